// Contexts opened on the built-in resources for every combination of media
// class, resolution and dot mode the print modes reach, in every image mode
// and for grey input: each opens, maps white to no ink and darkens
// monotonically along the grey axis: black never grows towards white, and
// a colour ink grows towards white only where black gives it the grey.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "engine/colour/cmm-testing.h"
#include "tools/testing/colour-blocks.h"

namespace {

struct Combination {
  int media;  // media class
  int x, y;
  int dotMode;
  bool grey;  // a mono job: grey input, one ink
};

std::vector<Combination> combinations() {
  std::vector<Combination> c;
  for (auto [x, y] : {std::pair{360, 120}, {360, 360}, {360, 720}, {720, 720}})
    c.push_back({0, x, y, 2, false});
  for (auto [x, y] : {std::pair{720, 720}, {1440, 720}})
    c.push_back({20, x, y, 2, false});
  for (auto [x, y] : {std::pair{360, 720}, {720, 720}, {1440, 720}, {2880, 1440}})
    c.push_back({60, x, y, 2, false});
  c.push_back({0, 360, 120, 2, true});
  c.push_back({0, 360, 360, 2, true});
  c.push_back({0, 720, 720, 1, true});
  c.push_back({0, 1440, 720, 1, true});
  c.push_back({20, 720, 720, 2, true});
  c.push_back({20, 1440, 720, 2, true});
  return c;
}

// The band renderer's colour-management mode of each image mode.
struct ImageMode {
  const char* name;
  int modeCode;
};
const ImageMode kImageModes[] = {{"PHOTO", 5}, {"GRAPH", 2}, {"AUTO", 0}, {"NONE", 4}};

TEST(BuiltinResources, EveryPrintModeOpensWithANeutralGreyAxis) {
  // The store is built in: one that hands out no first block is broken.
  std::size_t size = 0;
  ASSERT_NE(cmm::builtin_block_source().get(nullptr, 0, &size), nullptr);
  ASSERT_GT(size, 0u);
  for (const Combination& c : combinations()) {
    for (const ImageMode& m : kImageModes) {
      for (bool gamma : {true, false}) {
        SCOPED_TRACE(std::to_string(c.media) + " " + std::to_string(c.x) + "x" +
                     std::to_string(c.y) + " dot " + std::to_string(c.dotMode) +
                     (c.grey ? " grey " : " colour ") + m.name + (gamma ? " gamma 180" : ""));
        colour_test::OptionList list;
        if (gamma) list.add_int(kKorvOptionGamma, 180);
        ColorMatchOptions o = colour_test::match_options(m.modeCode, c.media);
        o.optionList = list.words();
        const KorvRenderParams r =
            colour_test::render_params(c.grey ? 0 : 1, c.grey ? 0 : 1, c.x, c.y, c.dotMode);
        ColorMatchContext* ctx = nullptr;
        ColorMatchInfo* info = nullptr;
        ASSERT_EQ(cmm_init_core(&ctx, &info, nullptr, &o, &r), 0);
        std::uint8_t previous[kCmmMaxChannels], inks[kCmmMaxChannels];
        int black = -1;  // the channel of black ink
        for (int k = 0; k < info->channels; ++k)
          if (info->inkIds[k] == 0) black = k;
        for (int v = 0; v < 256; ++v) {
          cmm_interp_point3(info, v, v, v, inks);
          const bool blackFalls = v > 0 && black >= 0 && inks[black] < previous[black];
          for (int k = 0; k < info->channels; ++k) {
            if (v > 0 && !(k != black && blackFalls)) {
              EXPECT_LE(inks[k], previous[k]) << "channel " << k << " at grey " << v;
            }
          }
          for (int k = 0; k < info->channels; ++k)
            previous[k] = inks[k];
        }
        for (int k = 0; k < info->channels; ++k)
          EXPECT_EQ(inks[k], 0) << "white takes ink " << k;
        EXPECT_EQ(cmm_destroy_context(ctx), 0);
      }
    }
  }
}

}  // namespace
