// What the engine opened on the built-in resources can print, for every
// combination of media class, resolution and dot mode the colour print
// modes reach and every image mode: the four-ink kernels take each pixel's
// amounts from one entry of the halftone side's 32 x 32 x 32 table, or the
// mean of two neighbouring entries, and each plane dots the share of
// positions its level tables give. Held to the media's ink limit, and on
// plain paper to black ink for black and the greys from 50 % grey down.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/halftone/halftone-private.h"
#include "engine/korv.h"
#include "tools/testing/colour-blocks.h"

namespace {

struct Combination {
  int media;  // media class
  int x, y;
};

// Colour jobs: every four-ink mode prints two bits a dot.
const Combination kCombinations[] = {
    {0, 360, 120},   {0, 360, 360},  {0, 360, 720},  {0, 720, 720},   {20, 720, 720},
    {20, 1440, 720}, {60, 360, 720}, {60, 720, 720}, {60, 1440, 720}, {60, 2880, 1440},
};

struct ImageMode {
  const char* name;
  int modeCode;
};
const ImageMode kImageModes[] = {{"PHOTO", 5}, {"GRAPH", 2}, {"AUTO", 0}, {"NONE", 4}};

// Dot positions per 100: 200 on uncoated media (plain paper, its
// black-saving form and envelopes), 300 on the coated ones.
int limit_of(int media) {
  return media == 0 ? 200 : 300;
}

class Engine {
 public:
  Engine(const Combination& c, const ImageMode& m, bool gamma) {
    if (gamma) list_.add_int(kKorvOptionGamma, 180);
    options_ = colour_test::match_options(m.modeCode, c.media);
    options_.optionList = list_.words();
    render_ = colour_test::render_params(1, 1, c.x, c.y, 2);
    params_.options1 = &options_;
    params_.options2 = &options_;
    params_.render = &render_;
    params_.override1 = -1;
    params_.override2 = -1;
    rc_ = KorvOpen(&h_, 1, &params_);
  }
  ~Engine() { KorvClose(h_); }
  int rc() const { return rc_; }
  const HtHandle* ht() const { return h_->halftone; }

  // Positions per 100 that plane p dots at amount a: plane 0 is ink slot
  // 1, plane 1 slot 2, plane 2 slot 3, plane 3 slot 0 (black).
  double Dotted(int plane, int a) const {
    const SmbLevel& l = ht()->dotLevels[(plane + 1) % 4][a];
    return 100.0 * std::min(65535, l.small + l.medium + l.large) / 65535;
  }
  double Total(const int a[4]) const {
    double sum = 0;
    for (int p = 0; p < 4; ++p)
      sum += Dotted(p, a[p]);
    return sum;
  }
  static void Amounts(std::uint32_t entry, int a[4]) {
    for (int p = 0; p < 4; ++p)
      a[p] = static_cast<int>((entry >> (8 * p)) & 0xFF);
  }

 private:
  colour_test::OptionList list_;
  ColorMatchOptions options_{};
  KorvRenderParams render_{};
  KorvOpenParams params_{};
  KorvCommonHandle* h_ = nullptr;
  int rc_ = -1;
};

std::string trace(const Combination& c, const ImageMode& m, bool gamma) {
  return std::to_string(c.media) + " " + std::to_string(c.x) + "x" + std::to_string(c.y) + " " +
         m.name + (gamma ? " gamma 180" : "");
}

TEST(InkLimit, EveryColourTheKernelsCanPrintStaysWithinTheMediaLimit) {
  for (const Combination& c : kCombinations) {
    for (const ImageMode& m : kImageModes) {
      for (bool gamma : {false, true}) {
        SCOPED_TRACE(trace(c, m, gamma));
        const Engine e(c, m, gamma);
        ASSERT_EQ(e.rc(), 0);
        const std::uint32_t* lut = ht_color_lut(e.ht());
        ASSERT_NE(lut, nullptr);
        const double limit = limit_of(c.media);
        double most = 0;
        for (int i = 0; i < 32; ++i)
          for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k) {
              int a[4];
              Engine::Amounts(lut[(i * 32 + j) * 32 + k], a);
              most = std::max(most, e.Total(a));
              // Neighbour smoothing: the mean with an entry at most one node
              // away on each axis, rounded up.
              for (int di = 0; di <= 1 && i + di < 32; ++di)
                for (int dj = -1; dj <= 1; ++dj)
                  for (int dk = -1; dk <= 1; ++dk) {
                    const int ni = i + di, nj = j + dj, nk = k + dk;
                    if (nj < 0 || nj > 31 || nk < 0 || nk > 31) continue;
                    int b[4], mean[4];
                    Engine::Amounts(lut[(ni * 32 + nj) * 32 + nk], b);
                    for (int p = 0; p < 4; ++p)
                      mean[p] = (a[p] + b[p] + 1) >> 1;
                    most = std::max(most, e.Total(mean));
                  }
            }
        EXPECT_LE(most, limit);
      }
    }
  }
}

// The grey axis of the 32-node table: black, the greys of its nodes below
// 128 and the 50 % grey, which the kernels print from the nodes at 125 and
// 134 by their distances (a pixel takes one of them, or their mean). The
// greys between are lighter and the colour inks' as much as black's. Only
// with the target gamma the driver gives: the engine's own default bends the
// tones, and its 50 % grey prints as a lighter one.
TEST(InkLimit, OnPlainPaperBlackInkCarriesBlackAndTheDarkerGreys) {
  for (const Combination& c : kCombinations) {
    if (c.media != 0) continue;
    for (const ImageMode& m : kImageModes) {
      for (bool gamma : {false, true}) {
        SCOPED_TRACE(trace(c, m, gamma));
        const Engine e(c, m, gamma);
        ASSERT_EQ(e.rc(), 0);
        const std::uint32_t* lut = ht_color_lut(e.ht());
        int black[4];
        Engine::Amounts(lut[0], black);
        EXPECT_GE(e.Dotted(3, black[3]), 90);
        EXPECT_LE(e.Dotted(0, black[0]) + e.Dotted(1, black[1]) + e.Dotted(2, black[2]), 100);
        if (!gamma) continue;
        double below[4] = {}, above[4] = {};
        int lo = 0, hi = 255;
        for (int n = 0; n < 32; ++n) {
          const int grey = e.ht()->lutNodes[n];
          int a[4];
          Engine::Amounts(lut[(n * 32 + n) * 32 + n], a);
          if (grey < 128) {
            for (int p = 0; p < 3; ++p)
              EXPECT_GE(e.Dotted(3, a[3]), e.Dotted(p, a[p])) << "grey " << grey << " plane " << p;
            lo = grey;
            for (int p = 0; p < 4; ++p)
              below[p] = e.Dotted(p, a[p]);
          } else if (hi == 255) {
            hi = grey;
            for (int p = 0; p < 4; ++p)
              above[p] = e.Dotted(p, a[p]);
          }
        }
        ASSERT_LT(lo, 128);
        ASSERT_GE(hi, 128);
        const double w = (128.0 - lo) / (hi - lo);
        for (int p = 0; p < 3; ++p)
          EXPECT_GE((1 - w) * below[3] + w * above[3], (1 - w) * below[p] + w * above[p])
              << "the 50 % grey, plane " << p;
      }
    }
  }
}

}  // namespace
