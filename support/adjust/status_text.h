/* Readers of the printer status text that the daemon serves: fields such
 * as "ST:04;", "ER:00;", "IQ:6432;", "INK:11013202;" and "BI:31;". They
 * never look past the text's terminating zero or the given length. */
#ifndef VEXA_STATUS_TEXT_H
#define VEXA_STATUS_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The two hexadecimal digits after `key` (for example "ST:") as a number
 * 0 to 255; -1 when the text has no such key, -2 when the characters after
 * it are not two hexadecimal digits. `length` bounds the text (it also
 * ends at its first zero). */
int status_hex_field(const char* text, int length, const char* key);

/* The cartridge codes of the "INK:" field, four hexadecimal characters
 * each (a "," between two is stepped over), into `codes`: their count, or
 * -1 when there is no "INK:" field, a code is not four hexadecimal digits,
 * or there are more than `capacity`. */
int status_ink_codes(const char* text, int length, unsigned* codes, int capacity);

/* Codes an "INK:" field can hold within a status text. */
#define VEXA_STATUS_INK_CODES_MAX 64

#ifdef __cplusplus
}
#endif

#endif /* VEXA_STATUS_TEXT_H */
