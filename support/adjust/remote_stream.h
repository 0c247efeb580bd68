/* The printer's remote command streams for maintenance: head cleaning,
 * nozzle check and print-head alignment. Each is a whole print job (the
 * job-language preamble, two resets and remote-mode blocks of two-letter
 * commands) that goes to the printer through the print command's standard
 * input. The builders write into the caller's area and return the stream's
 * length, or -1 when it cannot be built (nothing is then to be sent). */
#ifndef VEXA_REMOTE_STREAM_H
#define VEXA_REMOTE_STREAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the area every stream fits in. */
#define VEXA_REMOTE_STREAM_MAX 256

/* The nozzle-check command text used when the capability file gives none. */
#define VEXA_NOZZLE_CHECK_DEFAULT "N,C,0x02,0x00,0x00,0x00"

/* The 58-byte head-cleaning stream. */
int remote_head_cleaning(unsigned char* out, int size);

/* The nozzle-check stream around the command written as `text` (capability
 * option 57): tokens cut at ",", blanks around them ignored, a token of one
 * character giving its own code, a longer one a hexadecimal number ("0x"
 * allowed) of which the low 8 bits are taken. An empty text, or one without
 * tokens, stands for VEXA_NOZZLE_CHECK_DEFAULT. -1 for a token that is not
 * a number or more than 142 bytes. */
int remote_nozzle_check(const char* text, unsigned char* out, int size);

/* The alignment stream of adjustment `id` at page `page` with the values
 * chosen for its `count` pattern sets (values[i] for set i). At page 2 the
 * stream carries the values of ids 2, 6 and 8; -1 when one of them is not
 * among the page's choices (1 to 7; 1 to 9 for the colour sets of id 8). */
int remote_alignment(int id, int page, const int* values, int count, unsigned char* out, int size);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_REMOTE_STREAM_H */
