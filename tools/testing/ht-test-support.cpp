// Test support for the halftone side.

#include "tools/testing/ht-test-support.h"

#include "engine/colour/cmm.h"
#include "engine/resources/resources.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace httest {

// Held as 32-bit values, but none exceeds 255, so model_node_table() can narrow them to bytes
// without loss.
const std::uint32_t kLutNodes[32] = {0,   8,   17,  26,  35,  44,  53,  62,  71,  80,  89,
                                     98,  107, 116, 125, 134, 143, 152, 161, 170, 179, 188,
                                     197, 206, 215, 224, 233, 239, 244, 248, 252, 255};

const std::uint8_t kGrid17[17] = {0,   8,   20,  33,  47,  62,  77,  93, 110,
                                  127, 144, 162, 180, 198, 217, 235, 255};

// Writes the low 16 bits, low byte first: 0x1234 becomes 34 12. The block grows as needed and any
// gap before `at` is filled with zeros, so the builders can write by offset without sizing first.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

Bytes id_list(const std::vector<std::uint16_t>& ids, bool endMarker) {
  Bytes b;
  for (std::size_t i = 0; i < ids.size(); ++i)
    put16(b, 2 * i, ids[i]);
  // The marker takes one more 16-bit entry: three ids make 8 bytes with it and 6 without.
  if (endMarker) put16(b, 2 * ids.size(), 0xFFFF);
  return b;
}

Bytes node_table(const std::vector<std::uint8_t>& positions, std::uint16_t count) {
  Bytes b;
  // The count is written as given, not taken from positions, so a test can make the two disagree.
  put16(b, 0, count);
  b.insert(b.end(), positions.begin(), positions.end());
  return b;
}

Bytes model_id_list() {
  return id_list({201, 204, 203, 204, 205, 206});
}

Bytes model_node_table() {
  return node_table(std::vector<std::uint8_t>(std::begin(kLutNodes), std::end(kLutNodes)));
}

Bytes byte_header_matrix(std::uint8_t w, std::uint8_t h, const std::vector<std::uint16_t>& cells) {
  // The sizes take one byte each, so neither can exceed 255. Cells start at byte 4; their number
  // is not checked against w * h.
  Bytes b{w, h, 0, 0};
  for (std::size_t i = 0; i < cells.size(); ++i)
    put16(b, 4 + 2 * i, cells[i]);
  return b;
}

Bytes magic_matrix(std::uint32_t w, std::uint32_t h, std::uint32_t max,
                   const std::vector<std::uint16_t>& cells) {
  // The cells follow a 32-byte header; header bytes not set below stay zero.
  Bytes b(32, 0);
  b[4] = 0xCF;
  b[5] = 0xF9;
  b[6] = 0x2E;
  b[7] = 0x47;
  put32(b, 16, max);
  put32(b, 20, w);
  put32(b, 24, h);
  for (std::size_t i = 0; i < cells.size(); ++i)
    put16(b, 32 + 2 * i, cells[i]);
  return b;
}

std::vector<std::uint16_t> rank_cells(int w, int h, std::uint32_t seed) {
  std::vector<std::uint16_t> c(static_cast<std::size_t>(w) * h);
  // Ranks are 16-bit, so they are distinct only up to 65536 cells; 128 x 128 gives 0 to 16383.
  std::iota(c.begin(), c.end(), 0);
  std::mt19937 rng(seed);
  std::shuffle(c.begin(), c.end(), rng);
  return c;
}

Amounts linear_ink_amounts() {
  Amounts a(256);
  for (int v = 0; v < 256; ++v) {
    // t in thirds of the level range; coverage of each size in 0..65535.
    const double t = v / 255.0 * 3;
    // Level 102 has t = 1.2, so s = 0.8 and m = 0.2, stored as {52428, 13107, 0}. Its ink is 0.8 +
    // 2 * 0.2 = 1.2, equal to t, and the same holds in the other two thirds.
    double s = 0, m = 0, l = 0;
    if (t <= 1)
      s = t;
    else if (t <= 2)
      s = 2 - t, m = t - 1;
    else
      m = 3 - t, l = t - 2;
    // NOLINTBEGIN(bugprone-incorrect-roundings): never negative, so it rounds as lround
    a[v] = {static_cast<std::uint16_t>(s * 65535 + 0.5),
            static_cast<std::uint16_t>(m * 65535 + 0.5),
            static_cast<std::uint16_t>(l * 65535 + 0.5)};
    // NOLINTEND(bugprone-incorrect-roundings)
  }
  return a;
}

// `sizes` may be at most 3, the number of amounts a level holds.
Bytes smb_v3(const Amounts& a, int sizes) {
  Bytes b(32, 0);
  b[4] = 0xFB;
  b[5] = 0x69;
  b[6] = 0xF7;
  b[7] = 0xDC;
  put32(b, 8, 3);
  put16(b, 16, static_cast<std::uint32_t>(sizes));
  put16(b, 18, static_cast<std::uint32_t>(a.size()));
  put16(b, 20, 16);
  put16(b, 22, 8);
  put16(b, 24, 1);
  std::size_t at = 32;
  for (const auto& level : a)
    for (int k = 0; k < sizes; ++k, at += 2)
      put16(b, at, level[k]);
  // Skips four bytes between the amounts and the weights; put16 fills them with zeros. With 256
  // levels of three sizes the amounts end at byte 1568 and the weights start at 1572.
  at += 4;
  for (int k = 0; k < sizes; ++k)
    put16(b, at + 2 * k, static_cast<std::uint32_t>(k + 1));
  return b;
}

Bytes smb_v2(const Amounts& colour, const Amounts& black, int blackSizes, int bytes) {
  Bytes b(32, 0);
  b[4] = 0xFB;
  b[5] = 0x69;
  b[6] = 0xF7;
  b[7] = 0xDC;
  put32(b, 8, 2);
  b[16] = 3;
  b[17] = static_cast<std::uint8_t>(blackSizes);
  // The header has one level count, taken from colour alone, so black should have as many levels.
  put16(b, 18, static_cast<std::uint32_t>(colour.size()));
  b[20] = static_cast<std::uint8_t>(bytes);
  b[21] = static_cast<std::uint8_t>(bytes);
  std::size_t at = 32;
  // Appends one value at the running offset. With one-byte values only the low 8 bits survive, so
  // amounts must then stay within 255.
  auto put = [&](std::uint32_t v) {
    if (bytes == 1) {
      b.resize(at + 1);
      b[at++] = static_cast<std::uint8_t>(v);
    } else {
      put16(b, at, v);
      at += 2;
    }
  };
  for (const auto& level : colour)
    for (int k = 0; k < 3; ++k)
      put(level[k]);
  for (const auto& level : black)
    for (int k = 0; k < blackSizes; ++k)
      put(level[k]);
  return b;
}

std::array<std::uint8_t, 4> cmyk_from_rgb(int r, int g, int b) {
  // The shared part of the three inks moves to black: (200, 100, 50) gives c 55, m 155, y 205, so
  // k is 55 and the result {0, 100, 150, 55}.
  const int c = 255 - r, m = 255 - g, y = 255 - b, k = std::min({c, m, y});
  return {static_cast<std::uint8_t>(c - k), static_cast<std::uint8_t>(m - k),
          static_cast<std::uint8_t>(y - k), static_cast<std::uint8_t>(k)};
}

std::array<std::uint8_t, 4> grey_black(int r, int g, int b) {
  return {0, 0, 0, static_cast<std::uint8_t>(255 - (r + g + b) / 3)};
}

Info::Info(const std::function<std::array<std::uint8_t, 4>(int, int, int)>& fill) {
  const int c = 17;
  // 17 * 17 * 17 nodes of four bytes make 19652 bytes.
  lut.resize(static_cast<std::size_t>(c) * c * c * 4);
  for (int r = 0; r < c; ++r)
    for (int g = 0; g < c; ++g)
      for (int b = 0; b < c; ++b) {
        const auto v = fill(kGrid17[r], kGrid17[g], kGrid17[b]);
        // Blue runs fastest and red slowest: node (1, 2, 3) starts at ((1 * 17 + 2) * 17 + 3) * 4
        // = 1304. The same grid is stored as nodePositions below, so values and positions agree.
        std::copy(v.begin(), v.end(), lut.begin() + ((r * c + g) * c + b) * 4);
      }
  info.tableKind = 1;
  info.channels = 4;
  info.rgbInput = 1;
  const std::uint8_t inks[4] = {1, 2, 3, 0};
  // Unused ink slots hold 255; the first four are then overwritten.
  std::fill(std::begin(info.inkIds), std::end(info.inkIds), 255);
  std::copy(std::begin(inks), std::end(inks), info.inkIds);
  for (int a = 0; a < 3; ++a) {
    info.nodeCounts[a] = c;
    std::copy(std::begin(kGrid17), std::end(kGrid17), info.nodePositions[a]);
  }
  info.nodeCounts[3] = 1;
  // Points into this object's own vector, so lut must not be resized afterwards.
  info.lut = lut.data();
  // load() picks the block to hand over by these ids, so change them together with its tests on
  // id.
  info.halftoneId = 200;
  info.dotWeightId = 210;
  info.dotSizeDivisor = 1;
  info.lutBuilder = 0;
  info.itemListVersion = 511;
}

void Info::set_gray(const std::vector<std::uint8_t>& positions,
                    const std::vector<std::array<std::uint16_t, 4>>& values, int kind) {
  gray = GrayInkTable{};
  gray.kind = kind;
  gray.nodeCount = static_cast<std::int32_t>(positions.size());
  gray.channels = 4;
  std::copy(positions.begin(), positions.end(), gray.positions);
  grayValues.clear();
  for (const auto& v : values)
    grayValues.insert(grayValues.end(), v.begin(), v.end());
  // info leads to gray and gray leads to grayValues, so the pointer is taken only after the values
  // are in place. A second call replaces both.
  gray.table = grayValues.data();
  info.grayInk = &gray;
}

void Info::set_misc(const Bytes& blob) {
  // The blob is copied first, so the caller's may go away after the call.
  misc = blob;
  info.miscBlob = misc.data();
  info.miscBlobSize = static_cast<std::uint32_t>(misc.size());
}

KorvRenderParams render(int colorMode, int xDpi, int yDpi, int dotMode, int maxWidth, int method,
                        int inputStep) {
  KorvRenderParams r{};
  r.method = method;
  r.inputLayout = colorMode ? 1 : 0;
  r.colorMode = colorMode;
  r.xDpi = xDpi;
  r.yDpi = yDpi;
  r.dotMode = dotMode;
  r.inputStep = inputStep;
  r.maxWidth = maxWidth;
  return r;
}

Handle::~Handle() {
  // Runs before the members are destroyed, so the info the handle was created from is still alive
  // here.
  KorvHtFree(h);
}

std::unique_ptr<Handle> load(const KorvRenderParams& r, Blocks blocks, std::unique_ptr<Info> info) {
  auto out = std::make_unique<Handle>();
  out->info =
      info ? std::move(info) : std::make_unique<Info>(r.colorMode ? cmyk_from_rgb : grey_black);
  // Blocks came by value, so filling in the defaults leaves the caller's copy as it was.
  if (blocks.matrix.empty()) blocks.matrix = byte_header_matrix(128, 128, rank_cells(128, 128));
  if (blocks.smb.empty()) blocks.smb = smb_v3(linear_ink_amounts());
  int id = -1;
  out->rc = ht_create(&r, &out->info->info, nullptr, &id, &out->h);
  // Each step stores the next wanted id in `id`; -1 ends the loop, and so does the first failure.
  while (!out->rc && id != -1) {
    out->ids.push_back(id);
    // Every other id below 210 gets the same matrix, so 203 to 206 of the model's list share one
    // block.
    const Bytes* b = id == 200   ? &blocks.idList
                     : id == 201 ? &blocks.nodes
                     : id < 210  ? &blocks.matrix
                                 : &blocks.smb;
    out->rc = ht_load_resource(out->h, b->data(), b->size(), &id);
  }
  return out;
}

Builtin::~Builtin() {
  // The handle goes first, since it was created from the info that came with the context.
  KorvHtFree(h);
  cmm_destroy_context(ctx);
}

std::unique_ptr<Builtin> open_builtin(const KorvRenderParams& r, int media, int mode,
                                      int selector) {
  auto o = std::make_unique<Builtin>();
  ColorMatchOptions opts{};
  opts.modeCode = mode;
  opts.media = media;
  opts.selector = selector;
  o->rc = cmm_init_core(&o->ctx, &o->info, nullptr, &opts, &r);
  // On failure no handle is created: h stays null and rc tells why.
  if (o->rc) return o;
  int id = -1;
  o->rc = ht_create(&r, o->info, nullptr, &id, &o->h);
  while (!o->rc && id != -1) {
    o->ids.push_back(id);
    const std::uint8_t* block = GetResourceBlock(static_cast<std::uint32_t>(id));
    // An id the store does not have ends the loop with rc 1.
    o->rc = block ? KorvLoadHtResource(o->h, block, &id) : 1;
  }
  return o;
}

unsigned code_at(const std::uint8_t* row, int pixel, int bits) {
  // The first pixel sits in the top bits. At 1 bit, pixel 10 is bit 5 of byte 1; at 2 bits, pixel
  // 6 is byte 1 shifted right by 2.
  if (bits == 1) return (row[pixel >> 3] >> (7 - (pixel & 7))) & 1;
  return (row[pixel >> 2] >> (6 - 2 * (pixel & 3))) & 3;
}

// Adds to *c without clearing it, so counts build up over several rows.
void count_codes(const std::uint8_t* row, int pixels, int bits, Counts* c) {
  for (int x = 0; x < pixels; ++x) {
    switch (code_at(row, x, bits)) {
      case 0:
        ++c->none;
        break;
      case 1:
        // A set bit in a 1-bit plane counts as a large dot, while code 1 of a 2-bit plane is a
        // small one.
        bits == 1 ? ++c->large : ++c->small;
        break;
      case 2:
        ++c->medium;
        break;
      default:
        ++c->large;
        break;
    }
  }
}

RandomCall random_call(std::mt19937& rng, std::uint32_t* y, std::uint32_t width, int maxPos,
                       std::size_t outBytes, bool whole) {
  // 0 stays on the line, 1 takes the next, 2 jumps ahead by 2 to 4 lines.
  const int move = rng() % 3;
  if (move == 1) ++*y;
  if (move == 2) *y += 2 + rng() % 3;
  RandomCall c;
  c.x0 = whole && rng() % 3 == 0 ? 0 : rng() % width;
  // x0 + count never passes width, and count may be 0. width itself must not be 0, because it is a
  // divisor.
  c.count = whole && rng() % 2 ? width - c.x0 : rng() % (width - c.x0 + 1);
  c.bitPos = static_cast<int>(rng() % (maxPos + 1));
  c.in.resize(6 * width + 6);
  for (auto& v : c.in)
    v = static_cast<std::uint8_t>(rng());
  c.out.resize(outBytes);
  // Random contents let a test notice output bytes that a call changed or left alone.
  for (auto& v : c.out)
    v = static_cast<std::uint8_t>(rng());
  return c;
}

}  // namespace httest
