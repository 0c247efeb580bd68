// Random status texts into the readers the programs share, and random
// nozzle-check texts into the stream builder: nothing is read past the
// text, and results stay within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/adjust/remote_stream.h"
#include "support/adjust/status_query-private.h"
#include "support/adjust/status_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  // Exactly as large as the input, without a terminating zero, so that any
  // read past the given length shows.
  std::vector<char> text(data, data + size);
  const int length = static_cast<int>(size);
  for (const char* key : {"ST:", "ER:", "BI:", "WR:"}) {
    const int v = status_hex_field(text.data(), length, key);
    if (v < -2 || v > 255) std::abort();
  }
  unsigned codes[VEXA_STATUS_INK_CODES_MAX];
  const int n = status_ink_codes(text.data(), length, codes, VEXA_STATUS_INK_CODES_MAX);
  if (n < -1 || n > VEXA_STATUS_INK_CODES_MAX) std::abort();
  for (int i = 0; i < n; ++i)
    if (codes[i] > 0xFFFF) std::abort();
  const int kind = inkset_of_status(text.data(), length);
  if (kind < 0 || kind > 6) std::abort();

  const std::string nozzle(text.begin(), text.end());
  unsigned char stream[VEXA_REMOTE_STREAM_MAX];
  const int m = remote_nozzle_check(nozzle.c_str(), stream, sizeof stream);
  if (m != -1 && (m < 52 + 1 + 62 || m > VEXA_REMOTE_STREAM_MAX)) std::abort();
  return 0;
}
