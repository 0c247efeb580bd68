/* The printer status query over the daemon socket client: the status text
 * the daemon serves and the ink set it names. */
#ifndef VEXA_STATUS_QUERY_H
#define VEXA_STATUS_QUERY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a status buffer: 256 of text and a terminating zero. */
#define VEXA_STATUS_BUFFER 257

/* Asks the daemon for the printer's status text into `dst` (at least
 * VEXA_STATUS_BUFFER bytes), always zero-terminated: 0 when it is not
 * empty, 1 when it is (no daemon, no answer, no printer link). */
int get_status(char* dst);

/* The ink set the printer reports: 1 "CMYK", 2 "CMYKcm", 3 "CMYKcmDY",
 * 4 "CMYKcmLk", 5 "CMYcmMkLk", 6 "CMYcmMk", or 0 when the status holds no
 * cartridge codes or one it does not know. */
int get_inkset(void);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_STATUS_QUERY_H */
