// Test support for the halftone side: builders of the blocks a handle pulls
// (id list, LUT node table, threshold matrices, dot-weight sets), a colour
// side's info with its LUT, and handles loaded from them.
#ifndef VRK_TOOLS_TESTING_HT_TEST_SUPPORT_H
#define VRK_TOOLS_TESTING_HT_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/colour/cmm.h"
#include "engine/halftone/halftone-private.h"

namespace httest {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint32_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);

// This model's blocks: id list 201, 204, 203, 204, 205, 206 and the 32 LUT
// node positions.
extern const std::uint32_t kLutNodes[32];
Bytes id_list(const std::vector<std::uint16_t>& ids, bool endMarker = true);
Bytes node_table(const std::vector<std::uint8_t>& positions, std::uint16_t count = 32);
Bytes model_id_list();
Bytes model_node_table();

// Threshold matrices: cells given row by row.
Bytes byte_header_matrix(std::uint8_t w, std::uint8_t h, const std::vector<std::uint16_t>& cells);
Bytes magic_matrix(std::uint32_t w, std::uint32_t h, std::uint32_t max,
                   const std::vector<std::uint16_t>& cells);
// A shuffled rank matrix: every rank 0 .. w*h-1 once, fixed seed.
std::vector<std::uint16_t> rank_cells(int w, int h, std::uint32_t seed = 1);

// Dot amounts of one record: amounts[level][size].
using Amounts = std::vector<std::array<std::uint16_t, 3>>;

// A three-size set whose ink (small + 2 medium + 3 large) grows linearly:
// small dots up to a third, small into medium, medium into large.
Amounts linear_ink_amounts();
// Version-3 resource: one record for every ink, 256 levels, 16-bit values,
// maximum 65535 (kind 1, shift 8), weights 1, 2, 3.
Bytes smb_v3(const Amounts& a, int sizes = 3);
// Version-2 resource: a colour record of three sizes and a black record of
// `blackSizes` sizes taken from the first columns of `black`.
Bytes smb_v2(const Amounts& colour, const Amounts& black, int blackSizes, int bytes = 2);

// The 17 positions of the built-in colour tables' grid.
extern const std::uint8_t kGrid17[17];

// A colour side's info with a 17-node LUT of four channels.
struct Info {
  ColorMatchInfo info{};
  Bytes lut;
  GrayInkTable gray{};
  std::vector<std::uint16_t> grayValues;
  InkCurveTable curves{};
  Bytes misc;

  // fill(r, g, b) gives the four channel bytes of a node from its positions.
  explicit Info(const std::function<std::array<std::uint8_t, 4>(int, int, int)>& fill);
  Info(const Info&) = delete;
  Info& operator=(const Info&) = delete;

  void set_gray(const std::vector<std::uint8_t>& positions,
                const std::vector<std::array<std::uint16_t, 4>>& values, int kind = 8);
  void set_misc(const Bytes& blob);
};
// Plain RGB to ink: complementary colours with full grey-component removal.
std::array<std::uint8_t, 4> cmyk_from_rgb(int r, int g, int b);
// Black only, on the grey axis: the black amount 255 - mean.
std::array<std::uint8_t, 4> grey_black(int r, int g, int b);

KorvRenderParams render(int colorMode, int xDpi, int yDpi, int dotMode, int maxWidth,
                        int method = 1, int inputStep = 0);

// A handle and what it was loaded from; freed on destruction.
struct Handle {
  std::unique_ptr<Info> info;
  HtHandle* h = nullptr;
  int rc = 0;            // result of the last create or load step
  std::vector<int> ids;  // the ids the handle asked for, in order
  ~Handle();
  HtHandle* operator->() const { return h; }
};

struct Blocks {
  Bytes idList = model_id_list();
  Bytes nodes = model_node_table();
  Bytes matrix;  // empty: a 128 x 128 rank matrix
  Bytes smb;     // empty: smb_v3(linear_ink_amounts())
};

// Creates a handle and feeds it the blocks in the order it names them;
// rc holds the first failure.
std::unique_ptr<Handle> load(const KorvRenderParams& r, Blocks blocks = {},
                             std::unique_ptr<Info> info = nullptr);

// A colour context opened on the built-in store and a halftone handle that
// pulled its blocks from the store; both released on destruction.
struct Builtin {
  ColorMatchContext* ctx = nullptr;
  ColorMatchInfo* info = nullptr;
  HtHandle* h = nullptr;
  std::vector<int> ids;  // the ids the handle asked for
  int rc = -1;           // the first failure, else 0
  ~Builtin();
};
// media: the media code (0 plain, 20 matte, 60 glossy); mode: the
// colour-management mode code (0 for grey input).
std::unique_ptr<Builtin> open_builtin(const KorvRenderParams& r, int media, int mode,
                                      int selector = 0);

// Counts of each 2-bit code (or of set bits, for 1-bit planes).
struct Counts {
  long none = 0, small = 0, medium = 0, large = 0;
  long total() const { return none + small + medium + large; }
};
void count_codes(const std::uint8_t* row, int pixels, int bits, Counts* c);
unsigned code_at(const std::uint8_t* row, int pixel, int bits);

// One call of a random sequence of kernel calls on lines of `width`
// pixels: it continues the line, takes the next one or jumps (*y moves),
// and halftones random pixels into random bytes. With `whole`, a third of
// the calls start at pixel 0 and half run to the end of the line.
struct RandomCall {
  std::uint32_t x0, count;
  int bitPos;
  Bytes in;   // three bytes for each of twice the width, for any input mode
  Bytes out;  // `outBytes` bytes
};
RandomCall random_call(std::mt19937& rng, std::uint32_t* y, std::uint32_t width, int maxPos,
                       std::size_t outBytes, bool whole = false);

}  // namespace httest

#endif  // VRK_TOOLS_TESTING_HT_TEST_SUPPORT_H
