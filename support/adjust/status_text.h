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

/* The two hexadecimal digits at `p` as a number 0 to 255, or -1 when two
 * digits are not there (the text's zero ends them too: nothing past a
 * character that is not a digit is read). */
int status_hex_byte(const char* p);

/* The cartridge codes of the "INK:" field, four hexadecimal characters
 * each (a "," between two is stepped over), into `codes`: their count, or
 * -1 when there is no "INK:" field, a code is not four hexadecimal digits,
 * or there are more than `capacity`. */
int status_ink_codes(const char* text, int length, unsigned* codes, int capacity);

/* Codes an "INK:" field can hold within a status text. */
#define VEXA_STATUS_INK_CODES_MAX 64

/* The inks the cartridge codes name, one bit each. */
enum {
  VEXA_INK_K = 1 << 0,
  VEXA_INK_C = 1 << 1,
  VEXA_INK_M = 1 << 2,
  VEXA_INK_R = 1 << 3,
  VEXA_INK_DY = 1 << 4,
  VEXA_INK_V = 1 << 5,
  VEXA_INK_LK = 1 << 6,
  VEXA_INK_CL = 1 << 7,
  VEXA_INK_MK = 1 << 8,
  VEXA_INK_LLK = 1 << 9,
  VEXA_INK_LK2 = 1 << 10
};

/* The inks of the wider ink sets only: a printer of the six basic kinds
 * never reports them. */
#define VEXA_INK_WIDE_ONLY (VEXA_INK_R | VEXA_INK_V | VEXA_INK_CL | VEXA_INK_LLK | VEXA_INK_LK2)

/* The VEXA_INK_* bits of the inks the "INK:" field's codes name (the
 * yellow and the cm cartridges name none of their own); -1 when there is
 * no readable field or it holds a code no cartridge has. */
int status_ink_bits(const char* text, int length);

/* The basic ink-set kind 1 to 6 of those inks (see get_inkset), the wider
 * inks left out of the count. */
int status_basic_inkset(int inks);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_STATUS_TEXT_H */
