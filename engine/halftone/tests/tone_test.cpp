// Tone: on flat patches every kernel prints the share of small, medium and
// large dots its level tables stand for, and a grey ramp rises in ink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tools/testing/ht-test-support.h"

namespace {

using httest::Blocks;
using httest::Counts;
using httest::load;
using httest::render;

constexpr int kW = 64;  // patch width, also the matrix size
constexpr int kLines = 64;
constexpr unsigned long kStride = 32;

// Shares of a patch: any dot, medium or large, large.
struct Shares {
  double any = 0, mediumLarge = 0, large = 0;
};

struct Member {
  const char* name;
  ht_line_kernel kernel;
  KorvRenderParams render;
  bool twoSizeBlack;  // load a set whose black record has two sizes
  bool reachable;     // a print mode of this model selects it
};

void PrintTo(const Member& m, std::ostream* os) {
  *os << m.name;
}

std::vector<Member> members() {
  auto r = [](int c, int x, int y, int d, int method = 1, int step = 0) {
    return render(c, x, y, d, kW, method, step);
  };
  return {
      {"mono_smb_1x1", ht_ed_mono_smb_1x1, r(0, 720, 720, 2), false, true},
      {"mono_smb_1x2", ht_ed_mono_smb_1x2, r(0, 360, 720, 2, 1, -1), false, false},
      {"mono_smb_2x1", ht_ed_mono_smb_2x1, r(0, 1440, 720, 2), false, true},
      {"mono_smb_4x1", ht_ed_mono_smb_4x1, r(0, 1440, 360, 2), false, false},
      {"mono_sb_2x1", ht_ed_mono_sb_2x1, r(0, 1440, 720, 2), true, false},
      {"mono_sb_4x1", ht_ed_mono_sb_4x1, r(0, 1440, 360, 2), true, false},
      {"mono_bin", ht_ed_mono_bin, r(0, 720, 720, 1), false, true},
      {"mono_bin_2x1", ht_ed_mono_bin_2x1, r(0, 1440, 720, 1), false, true},
      {"mono_bin_dot18", ht_ed_mono_bin_2x1, r(0, 720, 720, 18), false, false},
      {"color_smb_1x1", ht_ed_color_smb_1x1, r(1, 720, 720, 2), false, true},
      {"color_smb_1x2", ht_ed_color_smb_1x2, r(1, 360, 720, 2, 1, -1), false, true},
      {"color_smb_2x1", ht_ed_color_smb_2x1, r(1, 1440, 720, 2), false, true},
      {"color_smb_4x1", ht_ed_color_smb_4x1, r(1, 1440, 360, 2), false, false},
      {"color_sb_2x1", ht_ed_color_sb_2x1, r(1, 1440, 720, 2), true, false},
      {"color_sb_4x1", ht_ed_color_sb_4x1, r(1, 1440, 360, 2), true, false},
      {"color_bin", ht_ed_color_bin, r(1, 720, 720, 1), false, false},
      {"color_bin2", ht_ed_color_bin2, r(1, 720, 720, 18), false, false},
      {"color_bin2_1x2", ht_ed_color_bin2_1x2, r(1, 360, 720, 18, 1, -1), false, false},
      {"dither_color", ht_dither_color, r(1, 720, 720, 2, 3), false, false},
  };
}

// Test sets: three sizes everywhere, or a black record of two sizes, or
// (for one-size printing) a black record of one size whose amount is the
// level's ink.
Blocks patch_blocks(bool twoSizeBlack, bool oneSizeBlack = false) {
  Blocks b;
  b.matrix = httest::byte_header_matrix(kW, kW, httest::rank_cells(kW, kW, 5));
  if (oneSizeBlack) {
    httest::Amounts black(256);
    for (int v = 0; v < 256; ++v)
      black[v] = {static_cast<std::uint16_t>(v * 257), 0, 0};
    b.smb = httest::smb_v2(httest::linear_ink_amounts(), black, 1);
  }
  if (twoSizeBlack) {
    httest::Amounts black = httest::linear_ink_amounts();
    for (auto& l : black)
      l = {l[0], static_cast<std::uint16_t>(std::min(65535, l[1] + l[2])), 0};
    b.smb = httest::smb_v2(httest::linear_ink_amounts(), black, 2);
  }
  return b;
}

double share(std::uint32_t v, double unit) {
  return std::min(1.0, v / unit);
}

// What the tables promise at one level for one plane of a member.
Shares expected(const HtHandle* h, const Member& m, int plane, int level) {
  const double screen = h->matrixCells, full = 65535;
  Shares s;
  if (m.render.colorMode == 0) {
    const HtChannelEntry* t1 = ht_mono_t1(const_cast<HtHandle*>(h));
    const HtChannelEntry* t2 = ht_mono_t2(const_cast<HtHandle*>(h));
    if (m.render.dotMode != 2) {
      s.any = share(t1[level].val, full);
      return s;
    }
    s.any = share(t1[level].val & 0xFFFF, full);
    s.large = share(h->monoT4[level].lo, screen);
    s.mediumLarge = h->dotSizeSet == kHtTwoSizeBlack ? s.any : share(t2[level].val & 0xFFFF, full);
    return s;
  }
  const HtLevelEntry& e = h->workSlots[(plane + 1) % 4].level[level];
  if (m.kernel == ht_dither_color) {
    s.any = share(e.t5, screen);
    s.mediumLarge = share(std::min<std::uint32_t>(e.t5, e.t4.hi), screen);
    s.large = share(std::min<std::uint32_t>({e.t5, e.t4.hi, e.t4.lo}), screen);
    return s;
  }
  if (plane == 2) {
    s.any = level ? share(e.t3, screen) : 0;
    s.mediumLarge = level ? share(e.t4.hi, screen) : 0;
    s.large = level ? share(e.t4.lo, screen) : 0;
    return s;
  }
  if (plane == 3 && (m.kernel == ht_ed_color_bin2 || m.kernel == ht_ed_color_bin2_1x2)) {
    s.any = share(e.t1.val, full);
    return s;
  }
  if (level == 0) return s;
  s.any = share(e.t1.val & 0xFFFF, full);
  s.large = share(e.t4.lo, screen);
  s.mediumLarge =
      plane == 3 && h->dotSizeSet == kHtTwoSizeBlack ? s.any : share(e.t2.val & 0xFFFF, full);
  return s;
}

// The shares a flat patch of one level prints, per plane. Dot-mode-18
// pairs count as two one-bit dots.
std::vector<Shares> printed(HtHandle* h, const Member& m, int level) {
  const bool four = m.render.colorMode != 0;
  const bool pairs = m.render.inputStep == -1;
  const bool binaryPair = m.render.dotMode == 18;
  const int bits = (m.render.dotMode == 1) ? 1 : 2;
  std::vector<std::uint8_t> in;
  if (four) {
    static_cast<std::uint32_t*>(h->blocks[kHtBlockLut].memory)[0] = 0x01010101u * level;
    in.assign(3 * kW * (pairs ? 2 : 1), 0);
  } else {
    in.assign(kW * (pairs ? 2 : 1), static_cast<std::uint8_t>(level));
  }
  Counts c[4];
  for (int y = 0; y < kLines; ++y) {
    std::vector<std::uint8_t> out(4 * kStride, 0);
    EXPECT_EQ(ht_halftone_line(h, in.data(), out.data(), kStride, 0, kW, 0, 1, y, 0, nullptr), 0);
    for (int k = 0; k < (four ? 4 : 1); ++k) {
      const std::uint8_t* row = out.data() + k * kStride;
      if (binaryPair && (!four || k == 3))
        httest::count_codes(row, 2 * kW, 1, &c[k]);
      else
        httest::count_codes(row, kW, bits, &c[k]);
    }
  }
  std::vector<Shares> s;
  for (int k = 0; k < (four ? 4 : 1); ++k) {
    const double n = static_cast<double>(c[k].total());
    s.push_back({(c[k].small + c[k].medium + c[k].large) / n, (c[k].medium + c[k].large) / n,
                 c[k].large / n});
  }
  return s;
}

class ToneTest : public testing::TestWithParam<Member> {};

TEST_P(ToneTest, FlatPatchesPrintTheSharesOfTheirLevel) {
  const Member& m = GetParam();
  auto h = load(m.render, patch_blocks(m.twoSizeBlack));
  ASSERT_EQ(h->rc, 0);
  int result = -1;
  ASSERT_EQ(ht_select_kernel(h->h, &result), m.kernel);
  double worst = 0;
  for (int level = 0; level < 256; level += m.reachable ? 1 : 5) {
    const std::vector<Shares> got = printed(h->h, m, level);
    for (std::size_t k = 0; k < got.size(); ++k) {
      const Shares want = expected(h->h, m, static_cast<int>(k), level);
      const double d[3] = {got[k].any - want.any, got[k].mediumLarge - want.mediumLarge,
                           got[k].large - want.large};
      for (int i = 0; i < (m.render.dotMode == 2 || m.render.method == 3 ? 3 : 1); ++i) {
        worst = std::max(worst, std::fabs(d[i]));
        ASSERT_NEAR(d[i], 0, 0.02)
            << m.name << " level " << level << " plane " << k << " share " << i;
      }
    }
  }
  RecordProperty("worst", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Kernels, ToneTest, testing::ValuesIn(members()),
                         [](const testing::TestParamInfo<Member>& i) {
                           std::string s = i.param.name;
                           s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
                           return s;
                         });

// A dot-mode-1 packing that set a medium dot's bit only at even positions
// and a small dot's only at odd ones, while the error lines count every dot
// as printed, would halve the tone of a light flat patch; the one-bit
// member therefore prints every dot its channels count.
TEST(ToneOneBit, EveryCountedDotIsPrinted) {
  const KorvRenderParams r = render(1, 720, 720, 1, kW);
  auto h = load(r, patch_blocks(false));
  ASSERT_EQ(h->rc, 0);
  auto codes = load(render(1, 720, 720, 2, kW), patch_blocks(false));
  const int level = 40;  // small dots only
  static_cast<std::uint32_t*>(codes->h->blocks[kHtBlockLut].memory)[0] = 0x01010101u * level;
  long partBits = 0, pixels = 0;
  for (int y = 0; y < kLines; ++y) {
    std::vector<std::uint8_t> out(4 * kStride, 0), in(3 * kW, 0);
    ht_halftone_line(codes->h, in.data(), out.data(), kStride, 0, kW, 0, 1, y, 0, nullptr);
    for (int x = 0; x < kW; ++x, ++pixels) {
      const unsigned c = httest::code_at(out.data(), x, 2);
      partBits += c == 3 || (c == 2 && x % 2 == 0) || (c == 1 && x % 2 == 1);
    }
  }
  const double want = (h->h->workSlots[1].level[level].t1.val & 0xFFFF) / 65535.0;
  const double part = static_cast<double>(partBits) / pixels;
  EXPECT_LT(part, 0.6 * want);
  const Member m{"color_bin", ht_ed_color_bin, r, false, false};
  const double kept = printed(h->h, m, level)[0].any;
  EXPECT_NEAR(kept, want, 0.02);
  RecordProperty("wanted", std::to_string(want));
  RecordProperty("partPattern", std::to_string(part));
  RecordProperty("printed", std::to_string(kept));
}

// Ink per band of 16 grey levels of a ramp: small, medium and large dots
// weigh as the dot-weight set's weights (one for one-size dots).
std::vector<double> ramp_ink(const KorvRenderParams& r) {
  const int width = 256;
  KorvRenderParams wide = r;
  wide.maxWidth = width;
  auto h = load(wide, patch_blocks(false, r.dotMode != 2));
  EXPECT_EQ(h->rc, 0);
  const bool four = r.colorMode != 0;
  const int bits = r.dotMode == 1 ? 1 : 2;
  const std::int32_t* w = h->h->dotWeights.records[0].weights;
  std::vector<double> ink(16, 0);
  for (int y = 0; y < 96; ++y) {
    std::vector<std::uint8_t> in, out(4 * 64, 0);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t grey = static_cast<std::uint8_t>(255 - x);
      if (four)
        in.insert(in.end(), {grey, grey, grey});
      else
        in.push_back(grey);
    }
    EXPECT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 64, 0, width, 0, 1, y, 0, nullptr), 0);
    for (int k = 0; k < (four ? 4 : 1); ++k)
      for (int x = 0; x < width; ++x) {
        const unsigned c = httest::code_at(out.data() + 64 * k, x, bits);
        ink[x / 16] += bits == 1 ? c : c == 3 ? w[2] : c == 2 ? w[1] : c == 1 ? w[0] : 0;
      }
  }
  return ink;
}

TEST(ToneRamp, InkRisesWithDarkness) {
  for (const KorvRenderParams& r :
       {render(0, 720, 720, 2, kW), render(0, 1440, 720, 2, kW), render(0, 720, 720, 1, kW),
        render(1, 720, 720, 2, kW), render(1, 1440, 720, 2, kW), render(1, 360, 720, 2, kW)}) {
    const std::vector<double> ink = ramp_ink(r);
    for (int b = 1; b < 16; ++b)
      EXPECT_GT(ink[b], ink[b - 1])
          << r.colorMode << " " << r.xDpi << "x" << r.yDpi << " band " << b;
  }
}

}  // namespace
