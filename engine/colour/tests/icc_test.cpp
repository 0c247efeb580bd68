// ICC source profiles: the reader, the refusal of malformed profiles, and
// the rebuild of the colour table, checked against Little CMS evaluating
// the same profile.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::Bytes;
using colour_test::Context;
using colour_test::IccProfile;
using colour_test::ItemList;
using colour_test::ItemRow;
using colour_test::kGrid17;
using colour_test::match_options;
using colour_test::OptionList;
using colour_test::render_params;
using colour_test::TaggedTable;

// Runs the reader in a context of its own and returns its code. When out is given it gets a copy
// of the parsed part, but the context ends with this function, so the copied clut pointer is
// cleared and not handed out dangling.
int read(const Bytes& profile, CmmIccPart* out = nullptr) {
  Context c(match_options(5), render_params());
  const int r = cmm_read_icc_profile(c.ctx, profile.data(), profile.size());
  if (out != nullptr) {
    *out = c.ctx->info->icc;
    out->clut = nullptr;  // released with the context
  }
  return r;
}

// Red takes some green and blue takes some red, so swapped axes give other numbers. The weights of
// a mixed channel sum to 1, so inputs in 0..1 stay in 0..1, and black and white map to themselves:
// (1, 1, 1) gives 0.9 + 0.1, 1 and 0.94 + 0.06.
void curved(const double in[3], double out[3]) {
  out[0] = 0.9 * std::pow(in[0], 0.8) + 0.1 * in[1];
  out[1] = std::pow(in[1], 1.25);
  out[2] = 0.94 * in[2] + 0.06 * in[0];
}

TEST(IccProfile, ReadsTheA2BClutAndOptionTags) {
  IccProfile p;
  p.map = curved;
  p.hasIptg = true;
  p.iptg[0] = 7;
  p.iptg[1] = 1;
  p.iptg[2] = 0;
  Context c(match_options(5), render_params());
  const Bytes b = colour_test::icc_profile(p);
  ASSERT_EQ(cmm_read_icc_profile(c.ctx, b.data(), b.size()), 0);
  const CmmIccPart& icc = c.ctx->info->icc;
  EXPECT_EQ(icc.connection, 2);
  EXPECT_EQ(icc.clutChannels, 3);
  EXPECT_EQ(icc.nodeCounts[2], 17);
  // Seventeen nodes lie 65536 / 16 = 4096 apart, but the last is held at 65535, since 16 x 4096
  // does not fit in 16 bits.
  EXPECT_EQ(icc.positions[0][1], 4096);
  EXPECT_EQ(icc.positions[1][16], 65535);
  EXPECT_EQ(icc.iptgFirst, 7);
  EXPECT_EQ(icc.grayAxis, 1);
  EXPECT_EQ(icc.keepGrayTable, 0);
  ASSERT_NE(icc.clut, nullptr);
  // Node (16, 0, 0): red 0.9, green 0, blue 0.06.
  const std::uint16_t* n = icc.clut + (16 * 17 * 17) * 3;
  EXPECT_EQ(n[0], std::lround(0.9 * 65535));
  EXPECT_EQ(n[1], 0);
  EXPECT_EQ(n[2], std::lround(0.06 * 65535));
}

TEST(IccProfile, Lut8ValuesAreWidenedAndGrdiSetsTheNodes) {
  IccProfile p;
  p.lut16 = false;
  p.grid = 9;
  p.hasGrdi = true;
  p.grdiMax = 255;
  Context c(match_options(5), render_params());
  const Bytes b = colour_test::icc_profile(p);
  ASSERT_EQ(cmm_read_icc_profile(c.ctx, b.data(), b.size()), 0);
  const CmmIccPart& got = c.ctx->info->icc;
  EXPECT_EQ(got.clut[(8 * 81 + 8 * 9 + 8) * 3], 65535);  // 255 x 257
  EXPECT_EQ(got.clut[(4 * 81) * 3], 128 * 257);
  EXPECT_EQ(got.grdiMax, 255);
  // With a maximum of 255 the spacing is truncated in 8-bit units before it is widened: 255 / 8 =
  // 31, and 31 x 256 = 7936. The last node is 65535 and not 255 x 256 = 65280.
  EXPECT_EQ(got.positions[0][1], (255 / 8) << 8);
  EXPECT_EQ(got.positions[2][8], 65535);
}

TEST(IccProfile, MalformedProfilesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(IccProfile&)> edit;
    std::function<void(Bytes&)> patch;
    int code;
  };
  auto be32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      b[at + k] = static_cast<std::uint8_t>(v >> (8 * (3 - k)));
  };
  // The patches rely on the ICC layout: size at byte 0, colour space at 16, acsp at 36, tag count
  // at 128, then 12-byte tag entries from 132 holding signature, offset and size. Byte 135 is thus
  // the last letter of the first signature, and bytes 138 and 139 are the low half of its offset,
  // enough while the data starts below 65536. Renaming the tag of intent 1 to end in 0 expects
  // code 0: the reader falls back to that tag.
  const Case cases[] = {
      {"well formed", nullptr, nullptr, 0},
      {"Lab connection space is read", [](IccProfile& p) { p.pcs = "Lab "; }, nullptr, 0},
      {"shorter than its header", nullptr, [](Bytes& b) { b.resize(100); }, 768},
      {"size field beyond the block", nullptr, [&](Bytes& b) { be32(b, 0, 1u << 30); }, 768},
      {"size field below 132", nullptr, [&](Bytes& b) { be32(b, 0, 64); }, 768},
      {"colour space not RGB", nullptr, [](Bytes& b) { std::memcpy(&b[16], "CMYK", 4); }, 768},
      {"connection space XYZ", [](IccProfile& p) { p.pcs = "XYZ "; }, nullptr, 768},
      {"no acsp", nullptr, [](Bytes& b) { b[36] = 'x'; }, 768},
      {"no tags", nullptr, [&](Bytes& b) { be32(b, 128, 0); }, 768},
      {"tag table past the end", nullptr, [&](Bytes& b) { be32(b, 128, 1000000); }, 768},
      {"tag offset past the end", nullptr, [&](Bytes& b) { be32(b, 136, 1u << 30); }, 768},
      {"intent 12 with an A2B tag", [](IccProfile& p) { p.intent = 12; }, nullptr, 768},
      {"intent without its A2B tag", [](IccProfile& p) { p.intent = 1; },
       [](Bytes& b) { b[135] = '0'; }, 0},
      {"lutAtoB type", nullptr,
       [](Bytes& b) { std::memcpy(&b[b[139] | (b[138] << 8)], "mAB ", 4); }, 768},
      {"four input channels", [](IccProfile& p) { p.inChannels = 4; }, nullptr, 768},
      {"grid of 1", nullptr, [](Bytes& b) { b[(b[139] | (b[138] << 8)) + 10] = 1; }, 768},
      {"grid of 65", nullptr, [](Bytes& b) { b[(b[139] | (b[138] << 8)) + 10] = 65; }, 768},
      {"CLUT cut short", nullptr,
       [&](Bytes& b) {
         // The size field is set to the new length, so the refusal has to come from the CLUT,
         // whose 17 x 17 x 17 x 3 16-bit values need 29478 bytes.
         b.resize(2000);
         be32(b, 0, 2000);
       },
       768},
      {"iptg with another type", [](IccProfile& p) { p.hasIptg = true; },
       [](Bytes& b) {
         // Looks through the first two tag entries for iptg, wherever the builder put it, and
         // spoils the second letter of the type signature at that tag's offset.
         for (std::size_t at = 132; at < 132 + 24; at += 12)
           if (std::memcmp(&b[at], "iptg", 4) == 0) b[(b[at + 6] << 8 | b[at + 7]) + 1] = 'x';
       },
       768},
      {"grdi kind 2",
       [](IccProfile& p) {
         p.hasGrdi = true;
         p.grdiKind = 2;
       },
       nullptr, 768},
      {"grdi maximum 1000",
       [](IccProfile& p) {
         p.hasGrdi = true;
         p.grdiMax = 1000;
       },
       nullptr, 768},
      {"grdi count unlike the grid",
       [](IccProfile& p) {
         p.hasGrdi = true;
         p.grdiPositions = {0, 30000, 65535};
       },
       nullptr, 768},
      {"grdi positions not rising",
       [](IccProfile& p) {
         // A grid of 3 makes the count agree, which leaves the repeated 0 as the reason to refuse:
         // positions have to rise strictly.
         p.grid = 3;
         p.hasGrdi = true;
         p.grdiPositions = {0, 0, 65535};
       },
       nullptr, 768},
  };
  for (const Case& k : cases) {
    IccProfile p;
    if (k.edit) k.edit(p);
    Bytes b = colour_test::icc_profile(p);
    if (k.patch) k.patch(b);
    EXPECT_EQ(read(b), k.code) << k.name;
  }
}

TEST(IccDotGainModel, DecodeAndEncodeAreInverse) {
  // With neutral gains the model is linear: decode(x) = 8x.
  for (std::uint32_t x = 0; x <= 8160; x += 17)
    EXPECT_EQ(cmm_dbg_gamma_decode_core(100, 100, x), 8 * x);
  // Pairs of a base and the step to the next base: 32k for code k, then 32, or 0 for the last
  // code, which has no next one. This inverts the linear model above: code 100 is 3200 on that
  // scale, decodes to 8 x 3200 = 25600 = 100 x 256, and encodes back to 100.
  std::uint32_t encode[512];
  for (int k = 0; k < 256; ++k) {
    encode[2 * k] = static_cast<std::uint32_t>(32 * k);
    encode[2 * k + 1] = k < 255 ? 32 : 0;
  }
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(conv_encode(static_cast<std::uint32_t>(b) * 256, encode), b);
  EXPECT_EQ(conv_encode(70000, encode), 255);  // beyond 16 bits: clamped
  // A dot gain at 0 above the one at 255 darkens the middle codes.
  EXPECT_LT(cmm_dbg_gamma_decode_core(300, 100, 4080), 8 * 4080u);
}

// --- the rebuild, through a whole context load -------------------------------

struct Rebuild {
  IccProfile profile;
  TaggedTable table;
  int mode = 5;
  int colorMode = 1;

  // Returns the code of the whole load. check runs on success alone, while the context still
  // lives; whatever a test needs afterwards it has to copy, as the info goes with c.
  int load(const std::function<void(const ColorMatchInfo*)>& check = nullptr) {
    ItemRow r;
    r.profile = 900;
    r.type = mode == 2 ? "GRAPH" : "PHOTO";
    ItemList l;
    l.version = 520;
    l.profileColumn = true;
    l.rows.push_back(r);
    std::map<int, Bytes> blocks = {{0, colour_test::item_list(l)},
                                   {900, colour_test::icc_profile(profile)},
                                   {10, colour_test::tagged_table(table)}};
    OptionList list;
    // The target gamma is given because the engine's own default bends the tones, while
    // expected_inks is linear.
    list.add_int(kKorvOptionGamma, 180);
    ColorMatchOptions o = match_options(mode);
    o.optionList = list.words();
    Context c(o, render_params(1, colorMode));
    const int code = c.load(blocks);
    if (code == 0 && check) check(c.ctx->info);
    return code;
  }
};

// Evaluates the profile's A2B0 pipeline with Little CMS.
class Lcms {
 public:
  // Little CMS copies the memory block, so the profile may be a temporary. The pipeline belongs to
  // the profile handle and is gone once the destructor closes that. If opening or reading fails
  // the pointer stays null, which ok() reports.
  explicit Lcms(const Bytes& profile) {
    handle_ = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (handle_ != nullptr)
      pipeline_ = static_cast<cmsPipeline*>(cmsReadTag(handle_, cmsSigAToB0Tag));
  }
  ~Lcms() {
    if (handle_ != nullptr) cmsCloseProfile(handle_);
  }
  bool ok() const { return pipeline_ != nullptr; }
  // Needs ok() to be true, as the pipeline is not tested here. The factor 257 takes 255 to exactly
  // 65535, and dividing by it goes back to the 8-bit scale with the fraction kept.
  void eval(int r, int g, int b, double out[3]) const {
    const cmsUInt16Number in[3] = {static_cast<cmsUInt16Number>(r * 257),
                                   static_cast<cmsUInt16Number>(g * 257),
                                   static_cast<cmsUInt16Number>(b * 257)};
    cmsUInt16Number o[3];
    cmsPipelineEval16(in, o, pipeline_);
    for (int k = 0; k < 3; ++k)
      out[k] = o[k] / 257.0;
  }

 private:
  cmsHPROFILE handle_ = nullptr;
  cmsPipeline* pipeline_ = nullptr;
};

// The table's inks at an 8-bit colour: c, m, y from 255 - R, G, B with half
// the common part as black (the colour tables of these tests).
void expected_inks(const double rgb[3], double out[4]) {
  // For example (100, 150, 200) gives c = 155, m = 105, y = 55 and k = 55, hence inks 127.5, 77.5,
  // 27.5 and 55. Black gives 127.5 of each colour and 255 of black.
  const double c = 255 - rgb[0], m = 255 - rgb[1], y = 255 - rgb[2];
  const double k = std::min(c, std::min(m, y));
  out[0] = c - k / 2;
  out[1] = m - k / 2;
  out[2] = y - k / 2;
  out[3] = k;
}

TEST(IccRebuild, NodesHoldTheTableAtTheProfilesColour) {
  Rebuild r;
  r.profile.map = curved;
  const Lcms lcms(colour_test::icc_profile(r.profile));
  ASSERT_TRUE(lcms.ok());
  int worst = 0;
  ASSERT_EQ(r.load([&](const ColorMatchInfo* info) {
    EXPECT_NE(info->lutCopy, nullptr);
    for (int i = 0; i < 17; ++i)
      for (int j = 0; j < 17; ++j)
        for (int k = 0; k < 17; ++k) {
          double rgb[3], inks[4];
          lcms.eval(kGrid17[i], kGrid17[j], kGrid17[k], rgb);
          expected_inks(rgb, inks);
          const std::uint8_t* n = info->lut + ((i * 17 + j) * 17 + k) * 4;
          for (int m = 0; m < 4; ++m)
            worst = std::max(worst, static_cast<int>(std::lround(std::fabs(n[m] - inks[m]))));
        }
  }),
            0);
  // Trilinear here against tetrahedral there, and 8-bit truncations.
  EXPECT_LE(worst, 2);
}

TEST(IccRebuild, GreyAxisOptionFollowsTheProfilesDiagonal) {
  Rebuild r;
  r.profile.map = [](const double in[3], double out[3]) {
    // On the diagonal the three inputs are equal, so y is that same value and the output is a
    // neutral grey; elsewhere the term pulls colours towards grey.
    const double y = (in[0] + in[1] + in[2]) / 3;
    for (int k = 0; k < 3; ++k)
      out[k] = 0.6 * std::pow(in[k], 1.1) + 0.4 * y;
  };
  r.profile.hasIptg = true;
  r.profile.iptg[1] = 1;
  const Lcms lcms(colour_test::icc_profile(r.profile));
  ASSERT_TRUE(lcms.ok());
  ASSERT_EQ(r.load([&](const ColorMatchInfo* info) {
    for (int i = 0; i < 17; ++i) {
      double rgb[3], inks[4];
      lcms.eval(kGrid17[i], kGrid17[i], kGrid17[i], rgb);
      expected_inks(rgb, inks);
      // One step along the diagonal moves by one on all three axes: 289 + 17 + 1 = 307 nodes, or
      // 1228 bytes.
      const std::uint8_t* n = info->lut + i * (17 * 17 + 17 + 1) * 4;
      for (int m = 0; m < 4; ++m)
        EXPECT_NEAR(n[m], inks[m], 1.01) << i << " " << m;
    }
  }),
            0);
}

// A table without the dot-gain builder is rebuilt with neutral gains, like
// one that names the builder with gains of 100: not cleared to no ink.
TEST(IccRebuild, TablesWithoutTheDotGainBuilderKeepTheirInks) {
  std::vector<std::uint8_t> plain, neutral;
  Rebuild a;
  a.profile.map = curved;
  ASSERT_EQ(a.load([&](const ColorMatchInfo* info) {
    plain.assign(info->lut, info->lut + 17 * 17 * 17 * 4);
  }),
            0);
  Rebuild b = a;
  b.table.hasEncd = true;
  b.table.encd[0] = 1;
  ASSERT_EQ(b.load([&](const ColorMatchInfo* info) {
    neutral.assign(info->lut, info->lut + 17 * 17 * 17 * 4);
  }),
            0);
  EXPECT_EQ(plain, neutral);
  EXPECT_EQ(plain[3], 255);  // black stays black
}

TEST(IccRebuild, RefusalsAndOptions) {
  {
    Rebuild lab;
    lab.profile.pcs = "Lab ";
    lab.profile.deviceClass = "scnr";
    EXPECT_EQ(lab.load(), 768);  // read, but there is no RGB to rebuild on
  }
  {
    Rebuild coarse;
    coarse.profile.grid = 9;  // spacing 8192: table nodes lie 4096 or more above a node
    EXPECT_EQ(coarse.load(), 768);
  }
  {
    Rebuild labModeTwo;
    labModeTwo.profile.pcs = "Lab ";
    labModeTwo.colorMode = 0;  // no rebuild in one-ink mode, but mode 2 refuses Lab
    labModeTwo.mode = 2;
    EXPECT_EQ(labModeTwo.load(), 768);
  }
  {
    Rebuild drop;
    // The table brings a grey ink part, so the third iptg value alone decides whether grayInk is
    // set: 0 drops it, 1 keeps it.
    drop.table.hasEgry = true;
    drop.profile.hasIptg = true;
    drop.profile.iptg[2] = 0;
    EXPECT_EQ(drop.load([](const ColorMatchInfo* info) { EXPECT_EQ(info->grayInk, nullptr); }), 0);
    drop.profile.iptg[2] = 1;
    EXPECT_EQ(drop.load([](const ColorMatchInfo* info) { EXPECT_NE(info->grayInk, nullptr); }), 0);
  }
  {
    Rebuild small;
    small.table.counts[0] = small.table.counts[1] = small.table.counts[2] = 9;
    EXPECT_EQ(small.load(), 768);  // the rebuild fills a 17-node cube in place
  }
}

TEST(IccRebuild, GrayInkTableFollowsTheProfileGrey) {
  Rebuild r;
  // The power below 1 lifts the middle greys and leaves the ends alone: 0.5 becomes about 0.62,
  // while 0 and 1 stay. Black and white can therefore be checked exactly.
  r.profile.map = [](const double in[3], double out[3]) {
    for (int k = 0; k < 3; ++k)
      out[k] = std::pow(in[k], 0.7);  // lighter greys
  };
  r.table.hasEgry = true;
  r.table.hasEncd = true;
  r.table.encd[2] = 1;  // 8-bit amounts
  ASSERT_EQ(r.load([](const ColorMatchInfo* info) {
    const GrayInkTable* g = info->grayInk;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->table[3], 255);         // black at grey 0
    EXPECT_EQ(g->table[16 * 4 + 3], 0);  // none at white
    std::uint8_t raw[4];
    colour_test::printer_fill(127, 127, 127, raw);
    EXPECT_LT(g->table[9 * 4 + 3], raw[3]);  // the profile lightens the grey
  }),
            0);
}

}  // namespace
