// Builders of the dot-weight setup's and the ic_data reader's blocks and
// option data, for the tests and the fuzz target: configuration and rate
// blocks, dot-weight sets, the level vector, "CW:" rows, remap lists,
// ic_data in both forms and rank tables.
#ifndef VRK_TOOLS_TESTING_PERIPHERY_BLOCKS_H
#define VRK_TOOLS_TESTING_PERIPHERY_BLOCKS_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/testing/colour-blocks.h"

namespace periphery_test {

using colour_test::Bytes;

// --- configuration block (991) ---------------------------------------------

// One record: u16 size of the whole record, type, body.
Bytes config_record(int type, const Bytes& body);
Bytes layout_record(int slots, int modes, int dotSizes);
// inks: per ink its id followed by `entries` slot numbers.
Bytes ink_list_record(int colorMode, const std::string& inkSet, int entries,
                      const std::vector<std::vector<int>>& inks);
// Micro-weave entries: name and value byte (255: no correction, else the
// low nibble the mode and the high nibble the one-size column).
Bytes micro_record(const std::vector<std::pair<std::string, int>>& entries);
Bytes end_record();
Bytes config_rc(const std::vector<Bytes>& records, int version = 1);

// --- rate block --------------------------------------------------------------

struct RateRow {
  int ink = 1;
  // Form 0: per column 256 stored rates (r stands for r / 256 + 0.5).
  std::vector<std::vector<std::uint16_t>> tables;
  // Form 1: per column {level A, rate A, level B, rate B}.
  std::vector<std::array<std::uint16_t, 4>> points;
};
Bytes rate_resource(int form, int columns, const std::vector<RateRow>& rows);
// A form 0 column whose every rate is 1.0.
std::vector<std::uint16_t> unit_rates();

// --- dot-weight sets ------------------------------------------------------

using AmountFn = std::function<int(int level, int size)>;

// Level by level, 16-bit values, weights after the values; the fields at
// 22 and 24 give the shift and the maximum kind.
Bytes smb_v3(int sizes, int levels, const AmountFn& amount, const std::vector<int>& weights,
             int shift = 0, int kind = 1);
// Version 0: 8-bit values, level by level.
Bytes smb_v0(int sizes, int levels, const AmountFn& amount, const std::vector<int>& weights);
// Version 4: one ink block per entry {flag, ink}; block e holds amount(v, j)
// + 1000 x e so that a test sees which block was read.
struct SmbV4Entry {
  int flag = 0;
  int ink = 12;
};
Bytes smb_v4(int levels, const std::vector<SmbV4Entry>& entries, const AmountFn& amount,
             const std::vector<int>& weights);

// --- options ----------------------------------------------------------------

// Option 514: byte 1 is the count plus 1, the level bytes from byte 3.
Bytes level_vector(const Bytes& levels);
// Option 512: "CW:", key, ids, 254 per row; 255 at the end.
Bytes job_rows(int key, const std::vector<Bytes>& rows);
// Option 513: count, then the digits.
Bytes job_digits(const Bytes& digits);

// --- ic_data blocks ----------------------------------------------------------

// Remap list (980): key, values, 254 per entry; 255 at the end.
Bytes remap_list(const std::vector<std::pair<int, Bytes>>& entries);
// Binary ic_data (990): the first byte, then the reference ids.
Bytes ic_binary(int first, const Bytes& ids);
// Text ic_data: the four magic bytes and the markup.
Bytes ic_text(const std::string& markup);
// Rank table: `ranks` rows of 256 bytes, entry(rank, level).
Bytes rank_table(int ranks, const std::function<int(int rank, int level)>& entry);

}  // namespace periphery_test

#endif  // VRK_TOOLS_TESTING_PERIPHERY_BLOCKS_H
