// Builders of the colour side's resource blocks for the tests and the fuzz
// target: item lists, tagged and fixed colour tables, cLUT and
// matrix-and-gamma blocks, ICC profiles. Each builds a well-formed block from
// a small description, so a test changes only the part it is about.
#ifndef VRK_TOOLS_TESTING_COLOUR_BLOCKS_H
#define VRK_TOOLS_TESTING_COLOUR_BLOCKS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/colour/cmm.h"
#include "engine/korv.h"

namespace colour_test {

using Bytes = std::vector<std::uint8_t>;

// The node positions of the built-in tables.
extern const std::vector<std::uint8_t> kGrid17;

// --- item list -------------------------------------------------------------

struct ItemRow {
  int table = 10;
  int clut = -1, conv = -1, matrix = -1;
  int profile = -1;  // written only when the list has the column
  int ink = 0;
  int colorSmb = 210, greySmb = 211;
  int ht = 200;
  std::string method = "ED";
  std::string media = "PLAIN";
  int x = 720, y = 720;
  std::string type = "PHOTO";
  int sub = 0;
  int bits = 2;
  std::string micro = "MW1";
  int colorDiv = 1, greyDiv = 1;
};

struct ItemList {
  int version = 511;
  bool profileColumn = false;  // "srcProf-ID" (version 520 on)
  std::vector<ItemRow> rows;
  std::string methods = "NO-HT\tED\tDA\tDB";
  std::string media;  // default: PLAIN at 0, MATTE at 20, GLOSSY at 60
  std::string colorTypes = "AUTO\tTYPE1\tGRAPH2\tTYPE3\tGRAPH\tPHOTO\tTYPE6\tTYPE7";
  std::string defaultType = "GRAPH";
  std::string area = "//\tareas\n3\t0\t10\t20";
};

// The media list of the built-in data: classes 0, 20 and 60 named.
std::string default_media();
std::string item_list_text(const ItemList& list);
Bytes item_list(const ItemList& list);

// --- colour tables ---------------------------------------------------------

// Fills one node's channels for the node positions (r, g, b).
using NodeFill = std::function<void(int r, int g, int b, std::uint8_t* out)>;

// Four inks 1, 2, 3, 0: c, m, y = 255 - R, G, B with half the common part
// moved to black. White is no ink; grey darkens monotonically.
void printer_fill(int r, int g, int b, std::uint8_t* out);

struct DotGain {
  int g0 = 100, g255 = 100;
};

struct GrayInk {
  int channels = 4;
  int value = 180;
  int kind = 8;
  std::vector<std::uint8_t> positions;  // default kGrid17
  std::vector<std::uint16_t> amounts;   // default: printer_fill of each grey
};

struct TaggedTable {
  int dims = 3;
  int channels = 4;
  int kind = 1;
  int counts[4] = {17, 17, 17, 1};
  std::vector<std::uint8_t> positions[4];  // default kGrid17 (axis 4: 0..255 spread)
  std::vector<std::uint8_t> inkIds = {1, 2, 3, 0};
  NodeFill fill = printer_fill;
  // A fourth-axis node's channels, for four-axis tables.
  std::function<void(int r, int g, int b, int k, std::uint8_t* out)> fill4;
  bool hasCdbg = true, hasMdbg = true, hasGama = true, hasCgry = true;
  DotGain cdbg, mdbg;
  int gamma = 180;
  bool hasEncd = false;
  int encd[4] = {0, 0, 1, 0};  // builder choice, encode value 2, scale mode, encode value 4
  bool hasCspc = false;
  int cspc[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
  bool hasDncn = false, hasHucn = false, hasChcn = false;
  int dncn[4] = {0, 0, 0, 0}, hucn[3] = {0, 0, 0}, chcn = 0;
  std::vector<std::uint8_t> mlut;  // mono curve; empty: no tag
  std::vector<std::uint8_t> cgry;  // default: the LUT's diagonal
  std::vector<std::uint8_t> gmcn;  // 256 bytes; empty: no tag
  bool hasEgry = false;
  GrayInk egry;
  // Raw extra tags (name, data after the name).
  std::vector<std::pair<std::string, Bytes>> extra;
};

Bytes tagged_table(const TaggedTable& t);

struct FixedTable {
  char form = '3';  // '1', '2', '3', or 128 for four axes
  int kind = 1;
  int nodes = 17;
  int axis4 = 1;
  int channels = 4;
  std::vector<std::uint8_t> positions;   // default kGrid17
  std::vector<std::uint8_t> positions4;  // four-axis only
  NodeFill fill = printer_fill;
  std::function<void(int r, int g, int b, int k, std::uint8_t* out)> fill4;
  DotGain gain;
  int damping[4] = {0, 0, 0, 0};
  int hue[3] = {0, 0, 0}, secondary[3] = {0, 0, 0}, vivid = 0;
  int fixed[4] = {1, -2, 3, -4};
  std::vector<std::uint8_t> mono;           // default: grey -> black
  std::vector<std::uint8_t> grayAxis;       // default: the LUT's diagonal
  std::vector<std::uint8_t> grayComponent;  // default: identity
  Bytes miscBlob;
};

Bytes fixed_table(const FixedTable& t);

// An RGB-to-RGB cLUT block, `fill` giving three or more channels.
struct Clut {
  int channels = 3;
  int counts[3] = {17, 17, 17};
  NodeFill fill;  // default identity
};
Bytes clut_block(const Clut& c);

Bytes matrix_block(const int matrix[9], int gamma);

// --- ICC profiles ----------------------------------------------------------

struct IccProfile {
  std::string deviceClass = "link";
  std::string pcs = "RGB ";
  std::uint32_t intent = 0;
  bool lut16 = true;
  int grid = 17;
  int inChannels = 3, outChannels = 3;
  // Maps an RGB in 0..1 to an RGB in 0..1; default identity.
  std::function<void(const double in[3], double out[3])> map;
  bool hasA2B = true;
  bool hasIptg = false;
  std::uint16_t iptg[3] = {0, 0, 1};
  bool hasGrdi = false;
  std::uint16_t grdiKind = 0, grdiMax = 65535;
  std::vector<std::uint16_t> grdiPositions;  // default: the A2B grid's
};
Bytes icc_profile(const IccProfile& p);

// --- option lists ----------------------------------------------------------

// Keeps the words of an option list and the data its values point to.
class OptionList {
 public:
  void add(int key, const void* value);
  void add_int(int key, std::int32_t value);
  void add_byte(int key, std::uint8_t value);
  const KorvWord* words();

 private:
  std::vector<std::pair<int, const void*>> pairs_;
  std::vector<std::unique_ptr<std::int32_t>> ints_;
  std::vector<std::unique_ptr<std::uint8_t>> bytes_;
  std::vector<KorvWord> words_;
};

// --- contexts --------------------------------------------------------------

KorvRenderParams render_params(int layout = 1, int colorMode = 1, int x = 720, int y = 720,
                               int dotMode = 2, int method = 1);
ColorMatchOptions match_options(int mode = 5, int media = 0);

// Feeds a context the blocks it names, from `blocks` by id, until it names
// -1 or fails; the ids it asked for are recorded. A missing id gives 1.
int feed(ColorMatchContext* ctx, int firstId, const std::map<int, Bytes>& blocks,
         std::vector<int>* ids = nullptr);

// A context created from options and render parameters, destroyed at the
// end of the scope.
struct Context {
  ColorMatchContext* ctx = nullptr;
  int firstId = -1;
  int created = -1;
  Context(const ColorMatchOptions& o, const KorvRenderParams& r);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  int load(const std::map<int, Bytes>& blocks, std::vector<int>* ids = nullptr) {
    return feed(ctx, firstId, blocks, ids);
  }
};

}  // namespace colour_test

#endif  // VRK_TOOLS_TESTING_COLOUR_BLOCKS_H
