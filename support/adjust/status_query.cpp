// The status query: one status request over the socket client, the
// readers of the status text, and the ink set named by the cartridge codes.
#include "support/adjust/status_query.h"
#include "support/adjust/status_text.h"

#include <cstring>

#include "support/adjust/sock_client.h"
#include "support/adjust/status_query-private.h"
#include "vexa/daemon_packet.h"

namespace {

// Turns the daemon's status text into numbers: hexadecimal fields, cartridge codes, ink bits and
// an ink-set kind. get_inkset fetches the text through get_status, and inkset_of_status then
// passes it down through status_ink_bits to status_ink_codes and the bits on to
// status_basic_inkset. The readers keep no state; the connection behind get_status is shared by
// the whole process.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Where `key` begins in the first `length` bytes of `text` (which also end
// at a zero), or -1.
int find_key(const char* text, int length, const char* key, int* end) {
  if (text == nullptr || length <= 0) return -1;
  const int n = static_cast<int>(strnlen(text, static_cast<std::size_t>(length)));
  const int k = static_cast<int>(std::strlen(key));
  // A key longer than the text makes the first test fail, so memcmp stays inside the n bytes.
  for (int i = 0; i + k <= n; ++i) {
    if (std::memcmp(text + i, key, static_cast<std::size_t>(k)) == 0) {
      *end = n;
      // The index is the one just past the key: "ST:" in "ST:04;" gives 3, with *end set to 6.
      // *end is written only on a match.
      return i + k;
    }
  }
  return -1;
}

}  // namespace

extern "C" int status_hex_field(const char* text, int length, const char* key) {
  int end = 0;
  const int at = find_key(text, length, key, &end);
  if (at < 0) return -1;
  // "ST:0" has at 3 and end 4, so the second digit would lie outside the text: -2.
  if (at + 2 > end) return -2;
  const int v = status_hex_byte(text + at);
  return v < 0 ? -2 : v;
}

extern "C" int status_hex_byte(const char* p) {
  const int hi = hex_digit(p[0]);
  if (hi < 0) return -1;
  const int lo = hex_digit(p[1]);
  return lo < 0 ? -1 : hi * 16 + lo;
}

extern "C" int status_ink_codes(const char* text, int length, unsigned* codes, int capacity) {
  int end = 0;
  int at = find_key(text, length, "INK:", &end);
  if (at < 0) return -1;
  int count = 0;
  // An empty field, "INK:;", gives a count of 0, not -1. A missing ";" is accepted at the end of
  // the text.
  while (at < end && text[at] != ';') {
    if (at + 4 > end || count >= capacity) return -1;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(text[at + i]);
      if (d < 0) return -1;
      code = code * 16 + static_cast<unsigned>(d);
    }
    codes[count++] = code;
    at += 4;
    // The comma is optional: "11013202" and "1101,3202" both give 0x1101 and 0x3202.
    if (at < end && text[at] == ',') ++at;
  }
  return count;
}

extern "C" int status_ink_bits(const char* text, int length) {
  struct Cartridge {
    unsigned code;
    int inks;
  };
  // A code with 0 inks is still a known one; a code left out of the table makes the whole field
  // unreadable.
  static constexpr Cartridge kCartridges[] = {
      {0x1101, VEXA_INK_K},
      {0x1140, VEXA_INK_K},
      {0x3202, 0},
      {0x4304, 0},
      {0x5408, 0},
      {0x6210, VEXA_INK_C},
      {0x7320, VEXA_INK_M},
      {0x9020, VEXA_INK_R},
      {0x9440, VEXA_INK_DY},
      {0xA040, VEXA_INK_V},
      {0xA140, VEXA_INK_LK},
      {0xB080, VEXA_INK_CL},
      {0xB101, VEXA_INK_MK},
      {0xB140, VEXA_INK_MK},
      {0xC040, VEXA_INK_LLK},
      {0xC140, VEXA_INK_LK2},
  };
  unsigned codes[VEXA_STATUS_INK_CODES_MAX];
  const int count = status_ink_codes(text, length, codes, VEXA_STATUS_INK_CODES_MAX);
  if (count < 0) return -1;
  int inks = 0;
  for (int i = 0; i < count; ++i) {
    const Cartridge* known = nullptr;
    for (const Cartridge& c : kCartridges)
      if (c.code == codes[i]) known = &c;
    if (known == nullptr) return -1;
    inks |= known->inks;
  }
  return inks;
}

// The order decides: K, C, M and LK together must give 4, which the C and M test would turn into 2
// if it came first.
extern "C" int status_basic_inkset(int inks) {
  const auto has = [inks](int ink) { return (inks & ink) != 0; };
  if (has(VEXA_INK_DY)) return 3;
  if (has(VEXA_INK_K) && has(VEXA_INK_LK)) return 4;
  if (has(VEXA_INK_MK) && !has(VEXA_INK_K)) return has(VEXA_INK_LK) ? 5 : 6;
  if (has(VEXA_INK_C) && has(VEXA_INK_M)) return 2;
  return 1;
}

int inkset_of_status(const char* text, int length) {
  const int inks = status_ink_bits(text, length);
  if (inks < 0 || (inks & VEXA_INK_WIDE_ONLY) != 0) return 0;
  return status_basic_inkset(inks);
}

extern "C" int get_status(char* dst) {
  static const char kRequest[] = VEXA_STATUS_REQUEST;
  // An empty text is the mark of failure, so it has to be there before a call can fail.
  dst[0] = '\0';
  int len = kStatusRequestSize;
  if (sock_write(kRequest, &len) < 0) {
    sock_reopen();
    // The failed sock_write has set len to 0, so the count is loaded again.
    len = kStatusRequestSize;
    sock_write(kRequest, &len);
  }
  if (len > 0) {
    int size = VEXA_STATUS_BUFFER - 1;
    sock_read(dst, &size);
    // size is 0 after a failed read, which also discards bytes of a partly received reply.
    dst[size] = '\0';
  }
  return dst[0] == '\0' ? 1 : 0;
}

extern "C" int get_inkset(void) {
  char status[VEXA_STATUS_BUFFER];
  get_status(status);
  return inkset_of_status(status, VEXA_STATUS_BUFFER - 1);
}
