// ICC source profiles: the RGB-to-RGB CLUT of a version 2 profile's A2B tag
// (lut8 or lut16; curves and matrix are not applied), two private option
// tags, and the rebuild of the colour table on the 17-node grid so that
// every node holds the device amounts of the profile's output colour.
//
// Profiles are big-endian. The reader checks every offset and count against
// the profile's size and against the 64-node position arrays.

#include <algorithm>
#include <cstring>

#include "engine/base/byte-order.h"
#include "engine/colour/cmm-private.h"

namespace {

constexpr std::size_t kHeaderSize = 128;
// The tag count occupies the 4 bytes after the header; the 12-byte tag entries start here.
constexpr std::size_t kTagTable = 132;
constexpr int kRebuildNodes = 17;
// The largest 20-bit fraction, used as full weight in profile_lookup.
constexpr std::uint32_t kFraction20 = 0xFFFFF;
// A table node must lie less than this far above the profile node below it, in 16-bit units.
constexpr std::uint32_t kMaxDistance = 4096;
// 8160 is 255 * 32, so an 8-bit amount i corresponds to code i * 32.
constexpr std::uint32_t kCodeMax = 8160;    // 13-bit dot-gain codes
constexpr std::uint32_t kLevelMax = 65280;  // 255 x 256

// Node positions in 8-bit units. Multiplying by 257 widens them exactly to 16 bits, as 255 * 257 =
// 65535.
const std::int16_t REBUILD_GRID_17[kRebuildNodes] = {0,   8,   20,  33,  47,  62,  77,  93, 110,
                                                     127, 144, 162, 180, 198, 217, 235, 255};

// Compares as many bytes as the reference has, so "A2B" matches a signature with any fourth
// character. The caller must make sure those bytes exist.
bool compare_words(const std::uint8_t* p, const char* reference) {
  return std::memcmp(p, reference, std::strlen(reference)) == 0;
}

std::uint16_t be_to_uint16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(bytes::be16(p));
}
std::uint32_t be_to_int32(const std::uint8_t* p) {
  return bytes::be32(p);
}

// Returns the index n of the upper node of the interval that holds v, from 1 to count - 1, so n -
// 1 can be used too; count must be at least 2. With positions 0, 100, 255, v = 100 gives 1 and v =
// 101 gives 2. A value past the end stays in the last interval.
template <class P>
int bracket(const P* pos, int count, std::int64_t v, std::int64_t scale = 1) {
  int n = 1;
  while (n < count - 1 && pos[n] * scale < v)
    ++n;
  return n;
}

// The denominator of the dot-gain decode at code x.
std::uint32_t decode_denominator(std::uint32_t g0, std::uint32_t g255, std::uint32_t x) {
  // Equals about g0 * 81.6 at code 0 and g255 * 81.6 at code 8160. With both gains at 100 it is
  // 8160 throughout, so a code's level is simply code * 8.
  return g255 * kCodeMax / 100 + ((g0 - g255) * (kCodeMax - x) / 100) * (kCodeMax - x) / kCodeMax;
}

// Decode table A (256) and encode table B (256 pairs base, slope) of the
// dot-gain model; 768 when the gains give a zero denominator, 512 when the
// encode table cannot be completed.
int build_code_tables(std::uint32_t g0, std::uint32_t g255, std::uint32_t* decode,
                      std::uint32_t* encode) {
  // Every code is checked up front because the decoder answers 0 for a zero denominator, which the
  // search below could not tell from a real level.
  for (std::uint32_t x = 0; x <= kCodeMax; ++x)
    if (decode_denominator(g0, g255, x) == 0) return kKorvMalformed;
  for (std::uint32_t i = 0; i < 256; ++i)
    decode[i] = cmm_dbg_gamma_decode_core(g0, g255, i * 32);
  // Targets are capped at the level of the highest code, so that the search does not look for a
  // level above it.
  const std::uint32_t m = cmm_dbg_gamma_decode_core(g0, g255, kCodeMax);
  std::uint32_t x = 0;
  encode[0] = 0;
  for (std::uint32_t k = 1; k < 256; ++k) {
    const std::uint32_t target = std::min(m, k * kLevelMax / 255);
    // Finds the first code that reaches the target. x is not reset between entries, since the
    // targets never decrease. With neutral gains, k = 1 has target 256 and stops at code 32.
    while (cmm_dbg_gamma_decode_core(g0, g255, x) < target) {
      if (++x > kCodeMax) return kKorvBadArgument;
    }
    encode[2 * k] = x;
  }
  // The slope is the distance to the next base, which conv_encode uses to interpolate within an
  // entry. The last entry has no successor and gets slope 0.
  for (std::uint32_t k = 0; k < 255; ++k)
    encode[2 * k + 1] = encode[2 * (k + 1)] - encode[2 * k];
  encode[2 * 255 + 1] = 0;
  return 0;
}

// Trilinear interpolation through the profile's CLUT at a 16-bit colour.
void profile_lookup(const CmmIccPart& icc, const std::uint32_t in[3], std::uint32_t out[3]) {
  int lower[3];
  std::uint64_t f[3];
  for (int a = 0; a < 3; ++a) {
    // Finds the cell on each axis and the 20-bit fraction of the way through it. Neighbouring
    // positions must differ, as their distance is the divisor.
    const int n = bracket(icc.positions[a], icc.nodeCounts[a], in[a]);
    const std::int64_t lo = icc.positions[a][n - 1], hi = icc.positions[a][n];
    lower[a] = n - 1;
    f[a] =
        static_cast<std::uint64_t>(in[a] - lo) * kFraction20 / static_cast<std::uint64_t>(hi - lo);
  }
  const int g2 = icc.nodeCounts[1], g3 = icc.nodeCounts[2];
  std::uint64_t sum[3] = {0, 0, 0};
  // Visits the 8 corners of the cell; bits 0, 1 and 2 of t choose the upper node on axes 0, 1 and
  // 2.
  for (int t = 0; t < 8; ++t) {
    const int up[3] = {t & 1, (t >> 1) & 1, (t >> 2) & 1};
    std::uint64_t w = 1;
    std::uint64_t ws[3];
    for (int a = 0; a < 3; ++a)
      ws[a] = up[a] ? f[a] : kFraction20 - f[a];
    // Shifting after each product brings the weight back to 20 bits before the next factor.
    w = (ws[0] * ws[1]) >> 20;
    w = (w * ws[2]) >> 20;
    const std::size_t node =
        (static_cast<std::size_t>(lower[0] + up[0]) * g2 + (lower[1] + up[1])) * g3 +
        (lower[2] + up[2]);
    const std::uint16_t* v = icc.clut + node * 3;
    for (int ch = 0; ch < 3; ++ch) {
      // The weight is applied in two parts, its upper 8 bits and its lower 12. The sum keeps 8
      // fraction bits, which the final shift removes.
      const std::uint64_t low = ((w & 0xFFF) * v[ch]) >> 12;
      sum[ch] += (w >> 12) * v[ch] + low + (low & 15);
    }
  }
  for (int ch = 0; ch < 3; ++ch)
    out[ch] = static_cast<std::uint32_t>(std::min<std::uint64_t>((sum[ch] + 127) >> 8, 65535));
}

// The common exit of cmm_rebuild_grid. With an error code it drops both tables and passes that
// code on. With 0 it releases them strictly, and a failed release becomes the result while the
// remaining blocks are still dropped.
int release_tables(OsMemHandle* dh, std::uint32_t** decode, OsMemHandle* eh, std::uint32_t** encode,
                   int code) {
  if (code != 0) {
    cmm::block_drop(dh, decode);
    cmm::block_drop(eh, encode);
    return code;
  }
  int r = cmm::block_release(dh, decode);
  if (r != 0) {
    cmm::block_drop(dh, decode);
    cmm::block_drop(eh, encode);
    return r;
  }
  r = cmm::block_release(eh, encode);
  if (r != 0) cmm::block_drop(eh, encode);
  return r;
}

}  // namespace

extern "C" {

std::uint32_t cmm_dbg_gamma_decode_core(std::uint32_t dotGain0, std::uint32_t dotGain255,
                                        std::uint32_t code) {
  const std::uint32_t d = decode_denominator(dotGain0, dotGain255, code);
  // The product stays within 32 bits for codes up to 8160, as 8160 * 65280 is 532684800.
  return d == 0 ? 0 : code * kLevelMax / d;
}

// Converts a level to an 8-bit amount: the high byte picks the table pair, the low byte
// interpolates along its slope, and adding 16 before the shift by 5 rounds the 13-bit code. With
// neutral tables, level 32640 gives 127 * 32 + 16 = 4080, and (4080 + 16) >> 5 = 128.
std::uint8_t conv_encode(std::uint32_t level, const std::uint32_t encode[512]) {
  const std::uint32_t v = std::min<std::uint32_t>(level, 65535);
  const std::uint32_t k = v >> 8;
  return static_cast<std::uint8_t>(((((v & 255) * encode[2 * k + 1]) >> 8) + encode[2 * k] + 16) >>
                                   5);
}

// Checks the header, scans the tag table for the wanted offsets, then reads the tags in a fixed
// order: A2B first, because it sets the even node positions that grdi may replace.
int cmm_read_icc_profile(ColorMatchContext* ctx, const std::uint8_t* p, std::size_t size) {
  CmmIccPart& icc = ctx->info->icc;
  if (size < kTagTable) return kKorvMalformed;
  const std::uint32_t declared = be_to_int32(p);
  if (declared < kTagTable || declared > size) return kKorvMalformed;
  // Later checks use the size the profile declares, so bytes supplied beyond it are ignored.
  const std::size_t limit = declared;
  if (!compare_words(p + 16, "RGB") || !compare_words(p + 36, "acsp")) return kKorvMalformed;
  // 2 stands for an RGB connection space and 1 for Lab. Both are accepted here, but
  // cmm_rebuild_grid works with 2 alone.
  int connection;
  if (compare_words(p + 20, "RGB"))
    connection = 2;
  else if (compare_words(p + 20, "Lab"))
    connection = 1;
  else
    return kKorvMalformed;
  const std::uint32_t intent = be_to_int32(p + 64);
  const std::uint32_t tags = be_to_int32(p + kHeaderSize);
  // Dividing the space left by 12, instead of multiplying the count, rules out an overflow with a
  // huge tag count.
  if (tags == 0 || tags > (limit - kTagTable) / 12) return kKorvMalformed;

  // 0 means that the tag was not found. If a tag occurs twice, the later entry wins.
  std::size_t a2b = 0, iptg = 0, grdi = 0;
  for (std::uint32_t k = 0; k < tags; ++k) {
    const std::uint8_t* entry = p + kTagTable + 12 * static_cast<std::size_t>(k);
    const std::uint32_t offset = be_to_int32(entry + 4);
    if (offset > limit) return kKorvMalformed;
    if (compare_words(entry, "A2B")) {
      // The intent is matched as one digit after "A2B", so it must not exceed 9. A profile without
      // such tags is not rejected for it.
      if (intent > 9) return kKorvMalformed;
      if (entry[3] == '0' + intent) a2b = offset;
    } else if (compare_words(entry, "iptg")) {
      iptg = offset;
    } else if (compare_words(entry, "grdi")) {
      grdi = offset;
    }
  }
  icc.connection = connection;

  int grid = 0;
  if (a2b != 0) {
    // 52 bytes cover the fixed fields, including the input table length at offset 48 that the
    // lut16 case reads.
    if (!cmm::fits(limit, a2b, 52)) return kKorvMalformed;
    const bool lut8 = compare_words(p + a2b, "mft1");
    if (!lut8 && !compare_words(p + a2b, "mft2")) return kKorvMalformed;
    if (p[a2b + 8] != 3 || p[a2b + 9] != 3) return kKorvMalformed;
    grid = p[a2b + 10];
    if (grid < 2 || grid > kCmmMaxNodes) return kKorvMalformed;
    // Finds the cLUT behind the three input tables. For lut8 these are 256 bytes each. For lut16
    // the length is stored: with 256 entries the cLUT starts 52 + 1536 = 1588 bytes into the tag.
    const std::size_t at =
        lut8 ? a2b + 48 + 3 * 256
             : a2b + 52 + 3 * static_cast<std::size_t>(be_to_uint16(p + a2b + 48)) * 2;
    const std::size_t values = static_cast<std::size_t>(grid) * grid * grid * 3;
    if (!cmm::fits(limit, at, values * (lut8 ? 1 : 2))) return kKorvMalformed;
    icc.clutChannels = 3;
    int r = cmm::block_alloc(values * sizeof(std::uint16_t), &icc.clutHandle, &icc.clut);
    if (r != 0) return r;
    std::memset(icc.positions, 0, sizeof icc.positions);
    // lut8 values are widened by 257, so 255 becomes 65535 and both formats share one 16-bit
    // scale.
    for (std::size_t i = 0; i < values; ++i)
      icc.clut[i] =
          lut8 ? static_cast<std::uint16_t>(p[at + i] * 257) : be_to_uint16(p + at + 2 * i);
    // Nodes are spread evenly. With 17 nodes the step is 4096, and the last position is set to
    // 65535 instead of 65536 to stay within 16 bits.
    for (int a = 0; a < 3; ++a) {
      icc.nodeCounts[a] = grid;
      for (int i = 0; i < grid; ++i)
        icc.positions[a][i] =
            static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 65536 / (grid - 1));
      icc.positions[a][grid - 1] = 65535;
    }
  }
  if (iptg != 0) {
    if (!cmm::fits(limit, iptg, 14) || !compare_words(p + iptg, "iptg")) return kKorvMalformed;
    icc.iptgFirst = be_to_uint16(p + iptg + 8);
    icc.grayAxis = be_to_uint16(p + iptg + 10);
    icc.keepGrayTable = be_to_uint16(p + iptg + 12);
  }
  // Replaces the even positions with the profile's own. They are gathered in a local array and
  // checked first, so a bad tag leaves the stored positions alone.
  if (grdi != 0) {
    if (!cmm::fits(limit, grdi, 14) || !compare_words(p + grdi, "grdi")) return kKorvMalformed;
    const int kind = be_to_uint16(p + grdi + 8);
    const int max = be_to_uint16(p + grdi + 10);
    const int n = be_to_uint16(p + grdi + 12);
    if (kind > 1 || (max != 65535 && max != 255)) return kKorvMalformed;
    // Without an A2B cLUT grid is 0 and there is no node count to match.
    if (grid != 0 && n != grid) return kKorvMalformed;
    if (n < 2 || n > kCmmMaxNodes || !cmm::fits(limit, grdi + 14, static_cast<std::size_t>(n) * 2))
      return kKorvMalformed;
    std::int32_t positions[kCmmMaxNodes];
    for (int i = 0; i < n; ++i) {
      const std::int32_t v = be_to_uint16(p + grdi + 14 + 2 * i);
      // Positions given in 8 bits are shifted up, so 128 becomes 32768. The last one would reach
      // just 65280 and is therefore set to 65535 below.
      positions[i] = max == 255 ? v << 8 : v;
    }
    positions[n - 1] = 65535;
    // The rebuild divides by the distance between neighbouring nodes.
    if (!cmm::positions_valid(positions, n, 65535)) return kKorvMalformed;
    icc.grdiKind = kind;
    icc.grdiMax = max;
    for (int a = 0; a < 3; ++a) {
      icc.nodeCounts[a] = n;
      std::memcpy(icc.positions[a], positions, sizeof(std::int32_t) * n);
    }
  }
  return 0;
}

// Looks up a neutral colour by walking the cube's diagonal, where all three indices are equal, and
// interpolates between two nodes. It uses axis 0's node count and positions for all axes, relying
// on cmm_read_icc_profile giving the three axes the same grid.
int LinearInterporate_source_16bit(const ColorMatchContext* ctx, std::uint32_t level,
                                   std::uint32_t output[3]) {
  const CmmIccPart& icc = ctx->info->icc;
  if (icc.connection != 2 || icc.clut == nullptr) return kKorvMalformed;
  const int g = icc.nodeCounts[0];
  const int n = bracket(icc.positions[0], g, level);
  const std::int64_t lo = icc.positions[0][n - 1], hi = icc.positions[0][n];
  // The two weights are 16-bit fractions of the interval and are truncated separately, so they can
  // add up to slightly less than 65536.
  const std::int64_t upperWeight = (static_cast<std::int64_t>(level) - lo) * 65536 / (hi - lo);
  const std::int64_t lowerWeight = (hi - static_cast<std::int64_t>(level)) * 65536 / (hi - lo);
  const std::uint16_t* low =
      icc.clut + ((static_cast<std::size_t>(n - 1) * g + (n - 1)) * g + (n - 1)) * 3;
  const std::uint16_t* high = icc.clut + ((static_cast<std::size_t>(n) * g + n) * g + n) * 3;
  for (int ch = 0; ch < 3; ++ch)
    output[ch] = static_cast<std::uint32_t>(
        std::min<std::int64_t>((low[ch] * lowerWeight + high[ch] * upperWeight) >> 16, 65535));
  return 0;
}

// Looks up a 16-bit colour in the table copy by tetrahedral interpolation and writes one byte per
// channel. lutCopy must not be the table that output points into, or later lookups would read
// nodes already replaced.
void TranslateColor_in16bit_out8bit_encdec(const ColorMatchContext* ctx,
                                           const std::uint8_t* lutCopy,
                                           const std::uint32_t decode[256],
                                           const std::uint32_t encode[512], std::uint32_t r,
                                           std::uint32_t g, std::uint32_t b, std::uint8_t* output) {
  const ColorMatchInfo* info = ctx->info;
  const int c = info->channels;
  const std::int64_t in[3] = {r, g, b};
  std::int64_t lo[3], hi[3];
  std::size_t stride[3];
  stride[2] = static_cast<std::size_t>(c);
  stride[1] = stride[2] * static_cast<std::size_t>(info->nodeCounts[2]);
  stride[0] = stride[1] * static_cast<std::size_t>(info->nodeCounts[1]);
  std::size_t offset = 0;
  for (int a = 0; a < 3; ++a) {
    // Table positions are 8-bit, so the scale of 257 compares them in the colour's 16-bit units.
    const int n = bracket(info->nodePositions[a], info->nodeCounts[a], in[a], 257);
    lo[a] = info->nodePositions[a][n - 1] * 257;
    hi[a] = info->nodePositions[a][n] * 257;
    offset += static_cast<std::size_t>(n - 1) * stride[a];
  }
  // The offsets on axes 1 and 2 are rescaled to the cell width of axis 0, so that all weights
  // share the divisor w. With w = 2056, an offset of 2570 in a cell 5140 wide becomes 1028.
  const std::uint64_t w = static_cast<std::uint64_t>(hi[0] - lo[0]);
  const std::uint64_t fx = static_cast<std::uint64_t>(in[0] - lo[0]);
  const std::uint64_t fy =
      w * static_cast<std::uint64_t>(in[1] - lo[1]) / static_cast<std::uint64_t>(hi[1] - lo[1]);
  const std::uint64_t fz =
      w * static_cast<std::uint64_t>(in[2] - lo[2]) / static_cast<std::uint64_t>(hi[2] - lo[2]);
  int corner[4];
  std::uint64_t weight[4];
  cmm::tetra_corners(w, fx, fy, fz, corner, weight);
  const std::uint8_t* node = lutCopy + offset;
  for (int m = 0; m < c; ++m) {
    std::uint64_t s = 0;
    for (int t = 0; t < 4; ++t) {
      const int k = corner[t];
      // Bits 4, 2 and 1 of a corner number select the upper node on axes 0, 1 and 2.
      const std::uint8_t* q =
          node + ((k & 4) ? stride[0] : 0) + ((k & 2) ? stride[1] : 0) + ((k & 1) ? stride[2] : 0);
      // Amounts are decoded before they are weighted, so the mixing happens on dot-gain levels and
      // not on the stored bytes.
      s += weight[t] * decode[q[m]];
    }
    // 8 x S over W, then back by 3: S / W truncated, kept in 64 bits.
    output[m] = conv_encode(static_cast<std::uint32_t>(((8 * s) / w) >> 3), encode);
  }
}

// Replaces each table node by the device amounts of the colour that the profile gives for it. The
// original table is kept in lutCopy as the source, and the grey diagonal and the gray table follow
// with the same decode and encode tables.
int cmm_rebuild_grid(ColorMatchContext* ctx) {
  ColorMatchInfo* info = ctx->info;
  CmmIccPart& icc = info->icc;
  if (ctx->sourceProfileId == -1 || icc.connection != 2) return kKorvMalformed;
  if (info->lut == nullptr || info->lutCopy == nullptr || icc.clut == nullptr)
    return kKorvMalformed;
  // The rebuilt nodes fill the table in place, so it must be the 17-node cube.
  for (int a = 0; a < 3; ++a)
    if (info->nodeCounts[a] != kRebuildNodes) return kKorvMalformed;
  if (info->nodeCounts[3] != 1) return kKorvMalformed;
  // Refuses a profile grid too coarse for the table: a node 4096 or more above its lower profile
  // node is an error. This runs before any allocation or write.
  for (int i = 0; i < info->nodeCounts[0]; ++i) {
    for (int a = 0; a < 3; ++a) {
      const std::int64_t x = info->nodePositions[a][i] * 257;
      const int n = bracket(icc.positions[a], icc.nodeCounts[a], x);
      if (x - icc.positions[a][n - 1] >= kMaxDistance) return kKorvMalformed;
    }
  }

  OsMemHandle dh = nullptr, eh = nullptr;
  std::uint32_t* decode = nullptr;
  std::uint32_t* encode = nullptr;
  int r = cmm::block_alloc(256 * sizeof(std::uint32_t), &dh, &decode);
  if (r != 0) return r;
  r = cmm::block_alloc(512 * sizeof(std::uint32_t), &eh, &encode);
  if (r != 0) return release_tables(&dh, &decode, &eh, &encode, r);
  // A table without the dot-gain builder is rebuilt with the model's
  // neutral gains (100 at both ends), where decode and encode are exact
  // inverses; the zero tables would clear every node.
  if (info->lutBuilder == 1)
    r = build_code_tables(static_cast<std::uint32_t>(info->dotGain0),
                          static_cast<std::uint32_t>(info->dotGain255), decode, encode);
  else
    r = build_code_tables(100, 100, decode, encode);
  if (r != 0) return release_tables(&dh, &decode, &eh, &encode, r);

  const std::size_t c = static_cast<std::size_t>(info->channels);
  // Must precede the loops, since they overwrite info->lut while still looking up original nodes.
  std::memcpy(info->lutCopy, info->lut, cmm::lut_size(info));
  for (int ia = 0; ia < kRebuildNodes; ++ia) {
    for (int ib = 0; ib < kRebuildNodes; ++ib) {
      for (int ic = 0; ic < kRebuildNodes; ++ic) {
        const std::uint32_t in[3] = {static_cast<std::uint32_t>(REBUILD_GRID_17[ia] * 257),
                                     static_cast<std::uint32_t>(REBUILD_GRID_17[ib] * 257),
                                     static_cast<std::uint32_t>(REBUILD_GRID_17[ic] * 257)};
        std::uint32_t rgb[3];
        profile_lookup(icc, in, rgb);
        // Axis 0 varies slowest, the same node order that TranslateColor_in16bit_out8bit_encdec
        // uses for its strides.
        const std::size_t node =
            (static_cast<std::size_t>(ia) * kRebuildNodes + ib) * kRebuildNodes + ic;
        TranslateColor_in16bit_out8bit_encdec(ctx, info->lutCopy, decode, encode, rgb[0], rgb[1],
                                              rgb[2], info->lut + node * c);
      }
    }
  }
  // Runs after the full cube so that its values win on the diagonal. Diagonal nodes are 17 * 17 +
  // 17 + 1 = 307 apart, and the last one is 16 * 307 = 4912, the final node of 4913.
  if (icc.grayAxis == 1) {
    for (int i = 0; i < kRebuildNodes; ++i) {
      std::uint32_t rgb[3];
      r = LinearInterporate_source_16bit(ctx, static_cast<std::uint32_t>(REBUILD_GRID_17[i] * 257),
                                         rgb);
      if (r != 0) return release_tables(&dh, &decode, &eh, &encode, r);
      const std::size_t node =
          static_cast<std::size_t>(i) * (kRebuildNodes * kRebuildNodes + kRebuildNodes + 1);
      TranslateColor_in16bit_out8bit_encdec(ctx, info->lutCopy, decode, encode, rgb[0], rgb[1],
                                            rgb[2], info->lut + node * c);
    }
  }

  GrayInkTable* gray = info->grayInk;
  if (gray != nullptr && gray->table != nullptr) {
    const std::size_t count = static_cast<std::size_t>(gray->nodeCount) * gray->channels;
    OsMemHandle ch = nullptr;
    std::uint16_t* copy = nullptr;
    r = cmm::block_alloc(count * sizeof(std::uint16_t), &ch, &copy);
    if (r != 0) return release_tables(&dh, &decode, &eh, &encode, r);
    // Nodes are rewritten in place, while the interpolation may need neighbours that have already
    // been replaced.
    std::memcpy(copy, gray->table, count * sizeof(std::uint16_t));
    if (gray->kind == 8 && gray->scaleMode == 1) {
      for (int k = 0; k < gray->nodeCount && r == 0; ++k) {
        std::uint32_t rgb[3];
        // The profile shifts each neutral node to a new level. Its first component alone is taken
        // as the position at which the old gray table is sampled.
        r = LinearInterporate_source_16bit(ctx, gray->positions[k] * 257u, rgb);
        if (r != 0) break;
        const int n = bracket(gray->positions, gray->nodeCount, rgb[0], 257);
        const std::int64_t lo = gray->positions[n - 1] * 257, hi = gray->positions[n] * 257;
        const std::int64_t x = rgb[0];
        const std::int64_t w1 = (hi - x) * 65536 / (hi - lo), w2 = (x - lo) * 65536 / (hi - lo);
        for (int m = 0; m < gray->channels; ++m) {
          const std::uint16_t a = copy[static_cast<std::size_t>(n - 1) * gray->channels + m];
          const std::uint16_t b = copy[static_cast<std::size_t>(n) * gray->channels + m];
          // The 16-bit entries are limited to 255 because decode has 256 entries.
          const std::int64_t v = (decode[std::min<std::uint16_t>(a, 255)] * w1 +
                                  decode[std::min<std::uint16_t>(b, 255)] * w2) >>
                                 16;
          gray->table[static_cast<std::size_t>(k) * gray->channels + m] =
              conv_encode(static_cast<std::uint32_t>(v), encode);
        }
      }
    }
    const int rc = cmm::block_release(&ch, &copy);
    if (rc != 0) cmm::block_drop(&ch, &copy);
    // An error from the loop takes precedence over one from releasing the copy.
    if (r == 0) r = rc;
    if (r != 0) return release_tables(&dh, &decode, &eh, &encode, r);
  }

  // Brings the profile's positions down to 8 bits, now that the lookups are done: 4096 becomes 16
  // and 65535 becomes 255. The table axis gets 255 at the profile's last index, which is its own
  // end when both have 17 nodes.
  for (int a = 0; a < 3; ++a) {
    for (int i = 0; i < icc.nodeCounts[a]; ++i)
      icc.positions[a][i] >>= 8;
    const int last = icc.nodeCounts[a] - 1;
    info->nodePositions[a][last] = 255;
  }
  // A profile grid smaller than the table's would leave its axes unordered.
  for (int a = 0; a < 3; ++a)
    if (!cmm::positions_valid(info->nodePositions[a], info->nodeCounts[a], 255))
      return release_tables(&dh, &decode, &eh, &encode, kKorvMalformed);
  return release_tables(&dh, &decode, &eh, &encode, 0);
}

}  // extern "C"
