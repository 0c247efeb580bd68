// Colour table resources: the tagged form (little-endian tags), the fixed
// form (big-endian header), cLUT blocks and matrix-and-gamma blocks.
//
// The readers take the block with its size. Every count and offset read
// from a block is checked against the block's end and against the fixed
// arrays it fills (64 nodes an axis, 16 channels); a block that does not fit
// is malformed (768).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/colour/cmm-private.h"

namespace {

// Two colour-table readers fill the context and its info record from a raw block, and two smaller
// readers handle the cLUT and the matrix-and-gamma blocks. The tagged readers first index the tag
// directory, then check each tag they use at its offset; the fixed reader computes its offsets
// from header bytes. Both table readers do their layout checks before allocating the LUT, copy the
// LUT in, and only then let the grey rewrite alter it in place. That rewrite relies on the channel
// and node counts, table kind, black channel and dot gains already stored. A failing reader
// returns without freeing, so blocks already allocated stay reachable through the info and context
// handles.
constexpr std::size_t kTagDirectory = 20;

// Compares exactly four bytes, so the name in the block needs no terminator.
bool tag_is(const std::uint8_t* name, const char* tag) {
  return std::memcmp(name, tag, 4) == 0;
}

// Offsets of the last occurrence of each tag a reader knows; 0 for none.
struct TagIndex {
  // Zero can mean "absent" because the directory walk rejects offset 0 for these tags. Offsets
  // count from the start of the block.
  std::size_t clut = 0, cdbg = 0, mdbg = 0, gama = 0, encd = 0, cspc = 0, dncn = 0, hucn = 0,
              chcn = 0, mlut = 0, cgry = 0, gmcn = 0, egry = 0;
};

// Walks the tag directory at byte 20; false when it does not fit the block.
bool read_directory(const std::uint8_t* t, std::size_t size, TagIndex* index,
                    std::uint32_t* count) {
  // The directory is a 32-bit count at byte 20 followed by 8-byte entries from byte 24: a
  // four-letter name, then a 32-bit offset. The size must be tested first, or the subtraction in
  // the count check below would wrap.
  if (size < kTagDirectory + 4) return false;
  const std::uint32_t n = cmm::le32(t + kTagDirectory);
  // Dividing the remaining bytes, rather than multiplying the count, keeps a huge count from
  // overflowing. A 64-byte block has 40 bytes left and so room for at most 5 entries.
  if (n > (size - kTagDirectory - 4) / 8) return false;
  struct Entry {
    const char* name;
    std::size_t TagIndex::*field;
  };
  // "cspc" and "csin" share one field, so whichever comes later in the directory wins. Entries
  // with names not listed here are passed over, and their offsets are not checked.
  static const Entry kTags[] = {
      {"clut", &TagIndex::clut}, {"cdbg", &TagIndex::cdbg}, {"mdbg", &TagIndex::mdbg},
      {"gama", &TagIndex::gama}, {"encd", &TagIndex::encd}, {"cspc", &TagIndex::cspc},
      {"csin", &TagIndex::cspc}, {"dncn", &TagIndex::dncn}, {"hucn", &TagIndex::hucn},
      {"chcn", &TagIndex::chcn}, {"mlut", &TagIndex::mlut}, {"cgry", &TagIndex::cgry},
      {"gmcn", &TagIndex::gmcn}, {"egry", &TagIndex::egry},
  };
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t* entry = t + kTagDirectory + 4 + 8 * static_cast<std::size_t>(k);
    const std::uint32_t offset = cmm::le32(entry + 4);
    for (const Entry& e : kTags) {
      if (!tag_is(entry, e.name)) continue;
      // Offset 0 is the table's own header, never a tag.
      if (offset == 0 || offset >= size) return false;
      // This proves only that the tag's first byte lies in the block. Each reader must still check
      // the tag's full length before reading it.
      index->*e.field = offset;
    }
  }
  *count = n;
  return true;
}

// The layout of a "clut" tag once parsed. The three offsets count from the start of the block, not
// of the tag, and the LUT bytes stay in the block until the reader copies them.
struct ClutTag {
  int dims;
  int channels;
  int kind;
  int counts[4];
  std::size_t inkIds;
  std::size_t positions;
  std::size_t lut;
  std::size_t lutSize;
};

// The "clut" tag of a colour table (three or four axes).
bool parse_clut_tag(const std::uint8_t* t, std::size_t size, std::size_t at, ClutTag* out) {
  // Eleven bytes cover the longer, four-axis head; with three axes the last of them is already the
  // first ink id.
  if (!cmm::fits(size, at, 11)) return false;
  out->dims = t[at + 4];
  out->channels = t[at + 5];
  out->kind = t[at + 6];
  for (int a = 0; a < 3; ++a)
    out->counts[a] = t[at + 7 + a];
  const bool three = out->dims == 3;
  // A dims byte other than 3 is read as four axes. A three-axis table gets a fourth count of 1, so
  // that products over all four axes need no special case.
  out->counts[3] = three ? 1 : t[at + 10];
  if (out->channels < 1 || out->channels > kCmmMaxChannels) return false;
  for (int a = 0; a < (three ? 3 : 4); ++a)
    if (out->counts[a] < 2 || out->counts[a] > kCmmMaxNodes) return false;
  // The parts follow one another: ink ids, node positions axis by axis, then the LUT. With three
  // axes of 17 nodes and 4 channels, the ids start at tag + 10, the positions at + 14 and the LUT
  // at + 65, with 17 x 17 x 17 x 4 = 19652 bytes.
  out->inkIds = at + (three ? 10 : 11);
  out->positions = out->inkIds + out->channels;
  std::size_t nodes = 1, positions = 0;
  for (int a = 0; a < (three ? 3 : 4); ++a) {
    nodes *= static_cast<std::size_t>(out->counts[a]);
    positions += static_cast<std::size_t>(out->counts[a]);
  }
  out->lut = out->positions + positions;
  out->lutSize = nodes * static_cast<std::size_t>(out->channels);
  // The positions lie before the LUT, so this one check also covers the position reads below.
  if (!cmm::fits(size, out->lut, out->lutSize)) return false;
  std::size_t p = out->positions;
  for (int a = 0; a < (three ? 3 : 4); ++a) {
    if (!cmm::positions_valid(t + p, out->counts[a], 255)) return false;
    p += static_cast<std::size_t>(out->counts[a]);
  }
  return true;
}

// Copies the parsed head into the info record; the LUT itself is left to the caller. The tag must
// have passed parse_clut_tag, since the copies here trust its counts and offsets.
void store_clut_tag(ColorMatchContext* ctx, const std::uint8_t* t, const ClutTag& tag) {
  ColorMatchInfo* info = ctx->info;
  // Kind 2 is folded into kind 1, as in the fixed form, so grey_kind and later tests need not know
  // it.
  info->tableKind = tag.kind == 2 ? 1 : tag.kind;
  info->channels = tag.channels;
  for (int a = 0; a < 4; ++a)
    info->nodeCounts[a] = tag.counts[a];
  // Unused slots get 255, which keeps them apart from ink id 0, the id that selects the black
  // channel below.
  for (int m = 0; m < kCmmMaxChannels; ++m)
    info->inkIds[m] = m < tag.channels ? t[tag.inkIds + m] : 255;
  // If several channels carry id 0 the last one wins; if none does, blackChannel keeps its earlier
  // value.
  for (int m = 0; m < tag.channels; ++m)
    if (info->inkIds[m] == 0) ctx->blackChannel = static_cast<std::int16_t>(m);
  std::size_t p = tag.positions;
  for (int a = 0; a < (tag.dims == 3 ? 3 : 4); ++a) {
    std::memcpy(info->nodePositions[a], t + p, static_cast<std::size_t>(tag.counts[a]));
    p += static_cast<std::size_t>(tag.counts[a]);
  }
}

// Either condition suffices: managementKind 1 makes the input RGB even when the layout is 0 or
// reserved11 is 50.
bool rgb_input(const ColorMatchContext* ctx) {
  return (ctx->render.inputLayout != 0 && ctx->options.reserved11 != 50) ||
         ctx->options.managementKind == 1;
}

bool one_ink(const ColorMatchContext* ctx) {
  return ctx->render.colorMode == 0;
}

// Expects a kind already folded by a reader, as 2 is not accepted here.
bool grey_kind(int kind) {
  return kind == 1 || (kind >= 3 && kind <= 10);
}

// Gain table F of the pure-black ramp: 2.55 x the dot gain at each level.
// It is kept in 32 bits (it exceeds a byte near level 0 for every usable
// table); a zero entry has no inverse.
bool build_inverse_gain(const ColorMatchInfo* info, std::uint8_t g[256]) {
  // Inverts the gain curve: g[k] is the level whose gained value is k. With both gains 200, every
  // f is 510 and level p lands at p / 2, so g[1] = 2, g[100] = 200 and g[k] = 255 from k = 128 on.
  // With both gains 100 the table is the identity.
  const std::uint32_t g0 = static_cast<std::uint32_t>(info->dotGain0);
  const std::uint32_t g255 = static_cast<std::uint32_t>(info->dotGain255);
  std::uint32_t f[256];
  for (std::uint32_t v = 0; v < 256; ++v) {
    f[v] = (g255 * 255 + ((255 - v) * (255 - v) * (g0 - g255) + 1) / 255) / 100;
    // Entry 0 is exempt because the division below starts at f[1].
    if (v > 0 && f[v] == 0) return false;
  }
  g[0] = 0;
  long double K = 0;
  int k = 1;
  // Walks the segments between neighbouring levels j and p = j + 1, whose gained values are K and
  // L. Each k falling in a segment is interpolated between j and p and truncated. On entry k is
  // already above K, so k <= L means the width L - K is not zero.
  for (int j = 0; k <= 255 && j < 255; ++j) {
    const int p = j + 1;
    const long double L = static_cast<long double>(p) * 255 / f[p];
    // The last segment takes every k still left, giving 255 to values beyond the reach of the
    // curve, so the whole table is filled.
    while (k <= 255 && (k <= L || p > 254)) {
      g[k] = j == 254
                 ? 255
                 : static_cast<std::uint8_t>(std::trunc((j * (L - k) + p * (k - K)) / (L - K)));
      ++k;
    }
    K = L;
  }
  return true;
}

}  // namespace

namespace cmm {

// The inner table goes first because its handle lives inside the record released second. Having no
// record counts as success, so a repeated call is harmless.
int drop_gray_ink_table(ColorMatchInfo* info) {
  GrayInkTable* g = info->grayInk;
  if (g == nullptr) return 0;
  int r = block_release(&g->tableHandle, &g->table);
  if (r != 0) return r;
  return block_release(&info->grayInkHandle, &info->grayInk);
}

// Relies on a three-axis table having a fourth count of 1; a count of 0 there would make the size
// 0.
std::size_t lut_size(const ColorMatchInfo* info) {
  std::size_t n = static_cast<std::size_t>(info->channels);
  for (int a = 0; a < 4; ++a)
    n *= static_cast<std::size_t>(info->nodeCounts[a]);
  return n;
}

// The gains must make every quotient a byte: a gain at 255 of at least 100
// and a gain at 0 not below it.
bool dot_gain_compensate(const ColorMatchInfo* info, std::uint8_t* bytes, std::size_t count) {
  // Works in 64 bits and changes the bytes in place, so running it twice over the same bytes
  // compensates twice. When the gains are refused, no byte has been touched.
  const std::int64_t g0 = info->dotGain0, g255 = info->dotGain255;
  if (g255 < 100 || g0 < g255) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t d = bytes[i];
    // e / 100 is 2.55 times the gain at this level, which slides from g0 at 0 to g255 at 255 along
    // a square curve. Adding e / 200, half the divisor, rounds the quotient. With g0 = 200, g255 =
    // 100 and d = 128, e is 31825 and the result is (32640 + 159) / 318 = 103.
    const std::int64_t e = g255 * 255 + ((255 - d) * (g0 - g255) * (255 - d) + 1) / 255;
    bytes[i] = static_cast<std::uint8_t>((d * 255 + e / 200) / (e / 100));
  }
  return true;
}

// Run this after the LUT has been copied and the black channel and gains stored. A four-axis table
// uses only the inverse gain and ignores the curve; a three-axis table takes its diagonal from the
// curve.
int rebuild_for_grey(ColorMatchContext* ctx, const std::uint8_t* monoCurve, int curveEntries) {
  ColorMatchInfo* info = ctx->info;
  const int c = info->channels;
  std::uint8_t* lut = info->lut;
  if (info->nodeCounts[3] != 1) {
    std::uint8_t g[256];
    if (!build_inverse_gain(info, g)) return kKorvMalformed;
    // The fourth axis varies fastest in the LUT, so its first nodeCounts[3] nodes are the ramp
    // where the other three axes are at 0. Every channel but the last is cleared there, and the
    // last is mapped through the inverse gain.
    for (int l = 0; l < info->nodeCounts[3]; ++l) {
      std::uint8_t* node = lut + static_cast<std::size_t>(l) * c;
      for (int m = 0; m < c - 1; ++m)
        node[m] = 0;
      node[c - 1] = g[node[c - 1]];
    }
    return 0;
  }
  // The diagonal walk needs a cube, and a curve entry for every node of it.
  const int n = info->nodeCounts[0];
  if (info->nodeCounts[1] != n || info->nodeCounts[2] != n || curveEntries < n)
    return kKorvMalformed;
  // Kind 1 and one-ink printing take the curve values as they stand; kinds 3 to 10 with more inks
  // have them compensated for dot gain.
  const bool compensate = info->tableKind >= 3 && info->tableKind <= 10 && !one_ink(ctx);
  const int black = ctx->blackChannel;
  for (int i = 0; i < n; ++i) {
    // One step along the diagonal moves one node on each axis, which is n * n + n + 1 nodes. For n
    // = 17 that is 307, and node 16 lands on 4912, the last of the 4913.
    std::uint8_t* node = lut + static_cast<std::size_t>(i) * (n * n + n + 1) * c;
    for (int m = 0; m < c; ++m)
      node[m] = m == black ? monoCurve[i] : 0;
    if (compensate && !dot_gain_compensate(info, node + black, 1)) return kKorvMalformed;
  }
  return 0;
}

}  // namespace cmm

extern "C" {

// Parses and checks the tags first, then allocates, then copies and rewrites. The info's grayInk
// record must already exist if the table has an "egry" tag, since this reader only fills it.
int cmm_read_tagged_table(ColorMatchContext* ctx, const std::uint8_t* t, std::size_t size) {
  ColorMatchInfo* info = ctx->info;
  TagIndex tags;
  std::uint32_t count = 0;
  if (!read_directory(t, size, &tags, &count)) return kKorvMalformed;
  // Without a "clut" tag there is no LUT to build on.
  ClutTag clut;
  if (tags.clut == 0 || !parse_clut_tag(t, size, tags.clut, &clut)) return kKorvMalformed;

  info->colorTableId = ctx->colorTableId;
  info->halftoneId = ctx->halftoneId;
  // Must come before the gray-axis size below, which is computed from the counts stored here.
  store_clut_tag(ctx, t, clut);
  // One-ink printing has its own gain tag. If the chosen tag is absent, the gains already in the
  // info stay.
  const std::size_t dbg = one_ink(ctx) ? tags.mdbg : tags.cdbg;
  if (dbg != 0) {
    if (!cmm::fits(size, dbg, 8)) return kKorvMalformed;
    info->dotGain0 = cmm::le16s(t + dbg + 4);
    info->dotGain255 = cmm::le16s(t + dbg + 6);
  }
  if (tags.gama != 0) {
    if (!cmm::fits(size, tags.gama, 6)) return kKorvMalformed;
    ctx->tableGamma = cmm::le16s(t + tags.gama + 4);
  }
  // Stays -1 without an "encd" tag, and is used only if an ink table is stored further down.
  int scaleMode = -1;
  if (tags.encd != 0) {
    if (!cmm::fits(size, tags.encd, 8)) return kKorvMalformed;
    info->lutBuilder = t[tags.encd + 4];
    info->encode2 = t[tags.encd + 5];
    scaleMode = t[tags.encd + 6];
    info->encode4 = t[tags.encd + 7];
  }
  if (tags.cspc != 0) {
    if (!cmm::fits(size, tags.cspc, 22)) return kKorvMalformed;
    for (int k = 0; k < 9; ++k)
      ctx->sourceMatrix[k] = cmm::le16s(t + tags.cspc + 4 + 2 * k);
  }
  if (tags.dncn != 0) {
    if (!cmm::fits(size, tags.dncn, 8)) return kKorvMalformed;
    for (int k = 0; k < 4; ++k)
      ctx->primaryDamping[k] = static_cast<std::int8_t>(t[tags.dncn + 4 + k]);
  }
  if (tags.hucn != 0) {
    if (!cmm::fits(size, tags.hucn, 7)) return kKorvMalformed;
    for (int k = 0; k < 3; ++k)
      ctx->hueShift[k] = static_cast<std::int8_t>(t[tags.hucn + 4 + k]);
  }
  if (tags.chcn != 0) {
    if (!cmm::fits(size, tags.chcn, 5)) return kKorvMalformed;
    ctx->vividBoost = static_cast<std::int8_t>(t[tags.chcn + 4]);
  }
  // The mono curve is located by its own count; its entries are taken by
  // index for the LUT's nodes.
  std::size_t curve = 0;
  int curveEntries = 0;
  if (tags.mlut != 0) {
    if (!cmm::fits(size, tags.mlut, 8)) return kKorvMalformed;
    // Byte 7 counts both a run of bytes to skip after the 8-byte head and the curve entries after
    // it; a count of 17 puts the curve at tag + 25. The entry count is cut to what the block
    // holds, and rebuild_for_grey refuses a curve shorter than the axis.
    const std::size_t g = t[tags.mlut + 7];
    curve = tags.mlut + 8 + g;
    if (curve > size) return kKorvMalformed;
    curveEntries = static_cast<int>(std::min<std::size_t>(g, size - curve));
  }
  const std::size_t grayAxisBytes =
      static_cast<std::size_t>(info->nodeCounts[0]) * static_cast<std::size_t>(info->channels);
  std::size_t cgry = 0;
  if (tags.cgry != 0) {
    if (!cmm::fits(size, tags.cgry, 8)) return kKorvMalformed;
    // The gray-axis data follow the 8-byte head and two runs whose lengths are bytes 5 and 7;
    // lengths 4 and 17 put the data at tag + 29.
    cgry = tags.cgry + 8 + t[tags.cgry + 5] + t[tags.cgry + 7];
    if (!cmm::fits(size, cgry, grayAxisBytes)) return kKorvMalformed;
  }
  // Checked in every mode, although the 256 bytes are copied only in mode 2.
  if (tags.gmcn != 0 && !cmm::fits(size, tags.gmcn, 6 + 256)) return kKorvMalformed;
  GrayInkTable* gray = info->grayInk;
  std::size_t amounts = 0;
  if (tags.egry != 0) {
    if (!cmm::fits(size, tags.egry, 14) || gray == nullptr) return kKorvMalformed;
    const int c = t[tags.egry + 5];
    const int g = t[tags.egry + 7];
    // After the 14-byte head come c bytes, g positions and then g x c 16-bit amounts. With c = 4
    // and g = 33, the positions start at tag + 18 and the 264 bytes of amounts at + 51. This axis
    // may exceed the 64-node limit of the LUT axes, hence the wider limit passed to
    // positions_valid.
    const std::size_t positions = tags.egry + 14 + c;
    amounts = positions + g;
    if (c < 1 || !cmm::fits(size, positions, g) ||
        !cmm::fits(size, amounts, static_cast<std::size_t>(g) * c * 2) ||
        !cmm::positions_valid(t + positions, g, 255, 256))
      return kKorvMalformed;
    gray->kind = t[tags.egry + 10];
    gray->nodeCount = g;
    gray->channels = c;
    gray->value = cmm::le16s(t + tags.egry + 8);
    std::memcpy(gray->positions, t + positions, static_cast<std::size_t>(g));
  }

  info->miscBlobHandle = nullptr;
  info->dotWeightId = ctx->dotWeightId;
  info->dotSizeDivisor = ctx->dotSizeDivisor;
  // Must be set before the grey rewrite and gray-axis choices below, which depend on it.
  info->rgbInput = rgb_input(ctx) ? 1 : 0;

  int r = cmm::block_alloc(clut.lutSize, &info->lutHandle, &info->lut);
  if (r != 0) return r;
  if (tags.egry != 0) {
    const std::size_t n = static_cast<std::size_t>(gray->nodeCount) * gray->channels;
    r = cmm::block_alloc(n * sizeof(std::uint16_t), &gray->tableHandle, &gray->table);
    if (r != 0) return r;
    gray->scaleMode = scaleMode;
    // The amounts are joined byte by byte, low byte first, so neither the host's byte order nor
    // the alignment of the block matters.
    for (std::size_t i = 0; i < n; ++i)
      gray->table[i] =
          static_cast<std::uint16_t>(t[amounts + 2 * i] | (t[amounts + 2 * i + 1] << 8));
  } else {
    // Without an "egry" tag the record itself is released, so the local pointer to it must not be
    // used after this.
    r = cmm::drop_gray_ink_table(info);
    if (r != 0) return r;
  }
  r = cmm::block_alloc(grayAxisBytes, &ctx->grayAxisHandle, &ctx->grayAxis);
  if (r != 0) return r;
  std::memcpy(info->lut, t + clut.lut, clut.lutSize);

  // Only grey input indexes the table by grey, so an RGB-input table keeps its LUT as copied.
  if (tags.mlut != 0 && info->rgbInput == 0 && grey_kind(info->tableKind)) {
    r = cmm::rebuild_for_grey(ctx, t + curve, curveEntries);
    if (r != 0) return r;
  }
  const bool mode2 = ctx->options.modeCode == kModeHueCorrections;
  // In mode 2 with RGB input the tag is required. When it is present but managementKind is not 0,
  // nothing is copied and the block keeps its zero fill.
  if (tags.cgry != 0) {
    if (mode2 && info->rgbInput == 1 && ctx->options.managementKind == 0 &&
        info->nodeCounts[0] > 0) {
      std::memcpy(ctx->grayAxis, t + cgry, grayAxisBytes);
      ctx->grayAxisLoaded = 1;
    }
  } else if (mode2 && info->rgbInput == 1) {
    return kKorvMalformed;
  }
  // Set first so that a "gmcn" table, when copied, replaces entry 0 along with the rest.
  ctx->grayComponent[0] = 255;
  if (mode2 && tags.gmcn != 0) std::memcpy(ctx->grayComponent, t + tags.gmcn + 6, 256);
  return 0;
}

int cmm_read_fixed_table(ColorMatchContext* ctx, const std::uint8_t* t, std::size_t size) {
  ColorMatchInfo* info = ctx->info;
  // 77 bytes reach the last header byte read here, the four-axis channel count at 76.
  if (size < 77) return kKorvMalformed;
  const int form = t[15];
  const bool fourAxis = form == kFormFourAxis;
  const int g = t[72];
  // A fourth axis puts its node count at byte 75 and pushes the channel count to 76, so the
  // positions start one byte later as well.
  const int g4 = fourAxis ? t[75] : 1;
  const int c = fourAxis ? t[76] : t[75];
  // The three colour axes share one count in this form.
  if (t[73] != g || t[74] != g || g < 2 || g > kCmmMaxNodes || c < 1 || c > kCmmMaxChannels)
    return kKorvMalformed;
  if (fourAxis && (g4 < 2 || g4 > kCmmMaxNodes)) return kKorvMalformed;
  const std::size_t positions = fourAxis ? 77 : 76;
  // With three axes of 17 nodes and 4 channels, the positions start at 76 and the LUT at 127,
  // ending at 19779.
  const std::size_t lut = positions + 3 * static_cast<std::size_t>(g) + (fourAxis ? g4 : 0);
  const std::size_t lutBytes = static_cast<std::size_t>(g) * g * g * g4 * c;
  if (!cmm::fits(size, lut, lutBytes)) return kKorvMalformed;
  for (int a = 0; a < (fourAxis ? 4 : 3); ++a)
    if (!cmm::positions_valid(t + positions + static_cast<std::size_t>(a) * g, a == 3 ? g4 : g,
                              255))
      return kKorvMalformed;
  const int kind = t[24] == 2 ? 1 : t[24];
  // Kind 4 has black at channel 5 and so needs at least six channels; the other kinds have it
  // last.
  const int black = kind == 4 ? 5 : c - 1;
  if (black >= c) return kKorvMalformed;

  const std::uint32_t blobOffset = cmm::le32(t + 16);
  const std::uint32_t blobLength = cmm::le32(t + 20);
  info->miscBlobHandle = nullptr;
  // A zero length means no blob, and its offset is then not looked at. The block is copied because
  // the info keeps it under a handle of its own.
  if (blobLength != 0) {
    if (!cmm::fits(size, blobOffset, blobLength)) return kKorvMalformed;
    int r = cmm::block_alloc(blobLength, &info->miscBlobHandle, &info->miscBlob);
    if (r != 0) return r;
    std::memcpy(info->miscBlob, t + blobOffset, blobLength);
    info->miscBlobSize = blobLength;
  }

  info->colorTableId = ctx->colorTableId;
  info->halftoneId = ctx->halftoneId;
  // This form sets all three to -1, which cannot be mistaken for the values 0 to 255 that the
  // tagged reader takes from "encd".
  info->lutBuilder = -1;
  info->encode4 = -1;
  info->encode2 = -1;
  info->tableKind = kind;
  for (int k = 0; k < 4; ++k)
    ctx->primaryDamping[k] = t[32 + k];
  for (int k = 0; k < 3; ++k) {
    ctx->hueShift[k] = static_cast<std::int8_t>(t[36 + k]);
    ctx->secondary[k] = static_cast<std::int8_t>(t[42 + k]);
  }
  ctx->vividBoost = static_cast<std::int8_t>(t[39]);
  info->dotGain0 = cmm::be16s(t + 48);
  info->dotGain255 = cmm::be16s(t + 50);
  for (int k = 0; k < 4; ++k)
    info->fixedValues[k] = cmm::be16s(t + 64 + 2 * k);
  info->channels = c;
  info->nodeCounts[0] = info->nodeCounts[1] = info->nodeCounts[2] = g;
  info->nodeCounts[3] = g4;
  ctx->blackChannel = static_cast<std::int16_t>(black);
  for (int a = 0; a < 3; ++a)
    std::memcpy(info->nodePositions[a], t + positions + static_cast<std::size_t>(a) * g,
                static_cast<std::size_t>(g));
  if (fourAxis)
    std::memcpy(info->nodePositions[3], t + positions + 3 * g, static_cast<std::size_t>(g4));

  info->rgbInput = rgb_input(ctx) ? 1 : 0;
  const std::size_t grayAxisBytes = static_cast<std::size_t>(g) * c;
  int r = cmm::block_alloc(lutBytes, &info->lutHandle, &info->lut);
  if (r != 0) return r;
  r = cmm::block_alloc(grayAxisBytes, &ctx->grayAxisHandle, &ctx->grayAxis);
  if (r != 0) return r;
  std::memcpy(info->lut, t + lut, lutBytes);

  // Three tables follow the LUT: g curve bytes, g x c gray-axis bytes and 256 gray-component
  // bytes. In the example above they start at 19779, 19796 and 19864. Each is checked only where
  // it is used, so a block may end early when the mode does not need them.
  const std::size_t curve = lut + lutBytes;
  const std::size_t grayTable = curve + g;
  const std::size_t grayComponent = grayTable + grayAxisBytes;
  if (info->rgbInput != 1 && grey_kind(kind)) {
    // With a fourth axis the rewrite never reads the curve, so the curve need not be present.
    if (g4 == 1 && !cmm::fits(size, curve, static_cast<std::size_t>(g))) return kKorvMalformed;
    r = cmm::rebuild_for_grey(ctx, t + curve, g);
    if (r != 0) return r;
  }
  if (ctx->options.modeCode == kModeHueCorrections) {
    // Only forms '2' and '3' carry the gray-axis table, and only '3' the gray-component table.
    // Other forms load in mode 2 without either, where the tagged reader insists on its gray-axis
    // tag for RGB input.
    if (info->rgbInput == 1 && (form == '2' || form == '3') && ctx->options.managementKind == 0) {
      if (!cmm::fits(size, grayTable, grayAxisBytes)) return kKorvMalformed;
      std::memcpy(ctx->grayAxis, t + grayTable, grayAxisBytes);
      ctx->grayAxisLoaded = 1;
    }
    if (form == '3') {
      if (!cmm::fits(size, grayComponent, 256)) return kKorvMalformed;
      std::memcpy(ctx->grayComponent, t + grayComponent, 256);
    }
  }
  // No neutral-axis ink table is read from this form, so the record is released, and a failure to
  // do so becomes the result.
  return cmm::drop_gray_ink_table(info);
}

int cmm_read_clut(ColorMatchContext*, const std::uint8_t* block, std::size_t size,
                  ClutBlock* clut) {
  // Cleared before any check, so a failed read leaves no stale data pointer, though counts and
  // positions may already be partly filled.
  clut->dataHandle = nullptr;
  clut->data = nullptr;
  TagIndex tags;
  std::uint32_t count = 0;
  if (!read_directory(block, size, &tags, &count) || count == 0 || tags.clut == 0)
    return kKorvMalformed;
  // Only the last "clut" tag's LUT is kept, so only it is read.
  const std::size_t at = tags.clut;
  if (!cmm::fits(size, at, 10)) return kKorvMalformed;
  // The channel count may go up to 255 here, because the LUT goes to a block sized for it and no
  // fixed per-channel array is filled.
  const int c = block[at + 5];
  // Interpolation reads three outputs of every node.
  if (c < 3) return kKorvMalformed;
  std::size_t nodes = 1;
  // The positions follow the 10-byte head and one byte per channel. The dims byte is not
  // consulted; three axes are read whatever it says.
  std::size_t p = at + 10 + c;
  for (int a = 0; a < 3; ++a) {
    const int n = block[at + 7 + a];
    if (n < 2 || n > kCmmMaxNodes || !cmm::fits(size, p, static_cast<std::size_t>(n)) ||
        !cmm::positions_valid(block + p, n, 255))
      return kKorvMalformed;
    clut->nodeCounts[a] = n;
    for (int i = 0; i < n; ++i)
      clut->positions[a][i] = block[p + i];
    // After the third axis p stands at the first LUT byte, which is where the size check and the
    // copy below take it from.
    p += static_cast<std::size_t>(n);
    nodes *= static_cast<std::size_t>(n);
  }
  const std::size_t bytes = nodes * static_cast<std::size_t>(c);
  if (!cmm::fits(size, p, bytes)) return kKorvMalformed;
  clut->channels = static_cast<std::uint8_t>(c);
  int r = cmm::block_alloc(bytes, &clut->dataHandle, &clut->data);
  if (r != 0) return r;
  std::memcpy(clut->data, block + p, bytes);
  return 0;
}

// In this block the "clut" tag holds nine 16-bit matrix entries after its 4-byte name, not a LUT.
// The context is written only after every check has passed, so a malformed block leaves the
// earlier matrix and gamma in place.
int cmm_read_clut_gamma(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size) {
  TagIndex tags;
  std::uint32_t count = 0;
  if (!read_directory(block, size, &tags, &count) || count == 0 || tags.clut == 0 || tags.gama == 0)
    return kKorvMalformed;
  if (!cmm::fits(size, tags.clut, 22) || !cmm::fits(size, tags.gama, 5)) return kKorvMalformed;
  // The output gamma table divides by the block gamma.
  if (block[tags.gama + 4] == 0) return kKorvMalformed;
  for (int k = 0; k < 9; ++k)
    ctx->blockMatrix[k] = cmm::le16s(block + tags.clut + 4 + 2 * k);
  ctx->blockGamma = block[tags.gama + 4];
  return 0;
}

}  // extern "C"
