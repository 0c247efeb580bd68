// The quality gate: every print mode of the driver prints a small page that
// the virtual printer can follow, and the soft proof of what it printed
// gives back the input: no ink on white, darker with every grey step, and
// the expected inks in each primary and secondary patch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/hosts/quality/lab.h"
#include "tools/hosts/quality/page-print.h"
#include "tools/hosts/vrk-print/chart.h"

namespace {

using quality::Image;
using quality::Mode;

struct Case {
  Mode mode;
  std::string imageMode;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.mode.name << " " << c.imageMode;
}

std::vector<Case> every_mode_and_image_mode() {
  std::vector<Case> cases;
  for (const Mode& m : quality::all_modes()) {
    if (m.options.ink == "MONO") {
      cases.push_back({m, "PHOTO"});  // image modes are for colour pages only
      continue;
    }
    for (const char* image : {"PHOTO", "GRAPH", "AUTO", "NONE"})
      cases.push_back({m, image});
  }
  return cases;
}

std::vector<Case> every_mode() {
  std::vector<Case> cases;
  for (const Mode& m : quality::all_modes())
    cases.push_back({m, "PHOTO"});
  return cases;
}

std::vector<Case> colour_modes() {
  std::vector<Case> cases;
  for (const Mode& m : quality::all_modes())
    if (m.options.ink == "COLOR") cases.push_back({m, "PHOTO"});
  return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.mode.name;
  if (info.param.mode.options.ink == "COLOR") name += "_" + info.param.imageMode;
  // Test names take letters, digits and underscores; list order keeps
  // names unique where two modes share their keywords.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name + "_" + std::to_string(info.index);
}

int input_dpi(const Case& c) {
  return std::stoi(c.mode.options.resolution);
}

int channels(const Case& c) {
  return c.mode.options.ink == "MONO" ? 1 : 3;
}

quality::JobOptions options(const Case& c) {
  quality::JobOptions o = c.mode.options;
  o.imageMode = c.imageMode;
  return o;
}

quality::Readback print_and_read(const Case& c, const Image& img) {
  const quality::Printed p = quality::print_page(options(c), img);
  EXPECT_TRUE(p.ok()) << "StartJob " << p.startJob << ", StartPage " << p.startPage
                      << ", BandOutput " << p.band << ", EndPage " << p.endPage << ", EndJob "
                      << p.endJob;
  const dtvm2::InkModel model =
      dtvm2::ink_model_for(c.mode.printX, c.mode.printY, quality::media_group(c.mode.options.media),
                           c.mode.options.ink == "MONO");
  quality::Readback r = quality::read_back(p.stream, c.mode.printX, c.mode.printY, input_dpi(c),
                                           img.width, img.height, model);
  for (const auto& problem : r.printer->problems())
    ADD_FAILURE() << "offset " << problem.offset << ": " << problem.message;
  return r;
}

// --- every mode prints --------------------------------------------------------

class EveryMode : public testing::TestWithParam<Case> {};

TEST_P(EveryMode, PrintsTheChartAndTheStreamDecodes) {
  const Case& c = GetParam();
  const Image img = quality::chart_image(200, 100, channels(c));
  const quality::Readback r = print_and_read(c, img);
  ASSERT_EQ(r.printer->pages().size(), 1u);
  const dtvm2::Page& page = *r.page;
  EXPECT_GT(page.stats.dots, 0);
  EXPECT_EQ(page.stats.dots_twice, 0);
  EXPECT_GT(page.stats.passes, 0);
  // The chart's frame is the edge of the ink: the image covers its dot
  // cells exactly.
  EXPECT_EQ(r.bounds.col1 - r.bounds.col0, 200 * c.mode.printX / input_dpi(c));
  EXPECT_EQ(r.bounds.row1 - r.bounds.row0, 100 * c.mode.printY / input_dpi(c));
  for (const auto& [colour, plane] : page.planes) {
    EXPECT_EQ(plane.bits, c.mode.bitsPerDot) << dtvm2::colour_name(colour);
    if (c.mode.options.ink == "MONO") {
      EXPECT_TRUE(colour == dtvm2::kBlack || plane.dots() == 0) << dtvm2::colour_name(colour);
    }
  }
  if (c.mode.options.ink == "COLOR") {
    for (int colour : {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack}) {
      const auto it = page.planes.find(colour);
      EXPECT_TRUE(it != page.planes.end() && it->second.dots() > 0) << dtvm2::colour_name(colour);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, testing::ValuesIn(every_mode_and_image_mode()),
                         case_name);

// --- soft proof ----------------------------------------------------------------

class Proof : public testing::TestWithParam<Case> {};

TEST_P(Proof, WhitePrintsNoDot) {
  const Case& c = GetParam();
  const quality::Readback r = print_and_read(c, quality::blank(120, 48, channels(c)));
  long dots = 0;
  for (const auto& printed : r.printer->pages())
    dots += printed.stats.dots;
  EXPECT_EQ(dots, 0);
}

TEST_P(Proof, GreyRampDarkensAtEveryStep) {
  const Case& c = GetParam();
  constexpr int kSteps = 11, kStep = 24, kFrame = 2;
  Image img = quality::blank(kSteps * kStep + 2 * kFrame, 36, channels(c));
  for (int k = 0; k < kSteps; ++k) {
    const auto g = static_cast<std::uint8_t>(255 - 255 * k / (kSteps - 1));
    quality::paint(&img, kFrame + k * kStep, 0, kFrame + (k + 1) * kStep, img.height, g, g, g);
  }
  quality::frame(&img, kFrame);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.proof);
  int lastLight = 256;
  double lastBlack = -1;
  for (int k = 0; k < kSteps; ++k) {
    // The middle of the step: away from the frame and from the neighbours.
    const long x0 = kFrame + k * kStep + 6, x1 = kFrame + (k + 1) * kStep - 6, y0 = 8, y1 = 28;
    const dtvm2::Rgb rgb = r.proof->mean_colour(x0, y0, x1, y1);
    const int light = (rgb.r + rgb.g + rgb.b) / 3;
    const double black = r.proof->mean_amount(dtvm2::kBlack, x0, y0, x1, y1);
    SCOPED_TRACE("step " + std::to_string(k));
    if (k == 0) {
      EXPECT_EQ(light, 255);
    } else {
      EXPECT_LT(light, lastLight) << "black " << black << " after " << lastBlack;
      EXPECT_GE(black, lastBlack);
    }
    // Grey stays grey: no band far from the others.
    EXPECT_LT(std::max({rgb.r, rgb.g, rgb.b}) - std::min({rgb.r, rgb.g, rgb.b}), 40)
        << int(rgb.r) << "," << int(rgb.g) << "," << int(rgb.b);
    lastLight = light;
    lastBlack = black;
  }
  EXPECT_LT(lastLight, 110);  // the black end is dark
}

INSTANTIATE_TEST_SUITE_P(Modes, Proof, testing::ValuesIn(every_mode()), case_name);

class Patches : public testing::TestWithParam<Case> {};

TEST_P(Patches, PrimariesAndSecondariesTakeTheirInks) {
  struct Patch {
    const char* name;
    std::uint8_t r, g, b;
    bool cyan, magenta, yellow;
  };
  const Patch kPatches[] = {
      {"cyan", 0, 255, 255, true, false, false},     {"magenta", 255, 0, 255, false, true, false},
      {"yellow", 255, 255, 0, false, false, true},   {"red", 255, 0, 0, false, true, true},
      {"green", 0, 255, 0, true, false, true},       {"blue", 0, 0, 255, true, true, false},
      {"white", 255, 255, 255, false, false, false},
  };
  constexpr int kSize = 32, kFrame = 2, kCount = sizeof kPatches / sizeof kPatches[0];
  const Case& c = GetParam();
  Image img = quality::blank(kCount * kSize + 2 * kFrame, kSize + 2 * kFrame, 3);
  for (int i = 0; i < kCount; ++i) {
    const Patch& p = kPatches[i];
    quality::paint(&img, kFrame + i * kSize, kFrame, kFrame + (i + 1) * kSize, kFrame + kSize, p.r,
                   p.g, p.b);
  }
  quality::frame(&img, kFrame);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.proof);
  for (int i = 0; i < kCount; ++i) {
    const Patch& p = kPatches[i];
    const long x0 = kFrame + i * kSize + 8, x1 = kFrame + (i + 1) * kSize - 8;
    const long y0 = kFrame + 8, y1 = kFrame + kSize - 8;
    SCOPED_TRACE(p.name);
    const auto check = [&](int colour, bool wanted) {
      const double a = r.proof->mean_amount(colour, x0, y0, x1, y1);
      if (wanted) {
        EXPECT_GT(a, 0.25) << dtvm2::colour_name(colour);
      } else {
        EXPECT_LT(a, 0.02) << dtvm2::colour_name(colour);
      }
    };
    check(dtvm2::kCyan, p.cyan);
    check(dtvm2::kMagenta, p.magenta);
    check(dtvm2::kYellow, p.yellow);
    check(dtvm2::kBlack, false);  // no grey in a pure colour
    // The proof keeps the bands the input keeps clearly lighter.
    const dtvm2::Rgb got = r.proof->mean_colour(x0, y0, x1, y1);
    const int in[3] = {p.r, p.g, p.b}, out[3] = {got.r, got.g, got.b};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        if (in[a] == 255 && in[b] == 0) {
          EXPECT_GT(out[a], out[b] + 40) << "bands " << a << " and " << b;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Patches, testing::ValuesIn(colour_modes()), case_name);

// --- solid patches ----------------------------------------------------------

std::vector<Case> modes_for_solids() {
  std::vector<Case> cases;
  for (const Mode& m : quality::all_modes()) {
    cases.push_back({m, "PHOTO"});
    if (m.options.ink == "COLOR") cases.push_back({m, "GRAPH"});
  }
  return cases;
}

class SolidPatches : public testing::TestWithParam<Case> {};

// In every print mode, on every media: a solid patch of each ink puts a
// dot on nearly every position, its dark end is carried by the largest
// drops the mode has, and the dots look as dark as the soft proof says.
// Black ink alone is solid in GRAPH (PHOTO's black is mixed: there every
// position of it takes some ink), and in mono modes.
TEST_P(SolidPatches, DotNearlyEveryPositionWithTheLargestDrops) {
  const Case& c = GetParam();
  const bool mono = c.mode.options.ink == "MONO";
  const std::vector<quality::InkPatch>& patches = quality::ink_patches(mono);
  const int count = static_cast<int>(patches.size());
  constexpr int kSize = 40, kFrame = 2, kInset = 8;
  const Image img = quality::ink_patch_image(mono, kSize, kFrame);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.proof);
  const int dpi = input_dpi(c);
  const bool twoBits = c.mode.bitsPerDot == 2;
  for (int i = 0; i < count; ++i) {
    const quality::InkPatch& p = patches[i];
    SCOPED_TRACE(p.name);
    const long x0 = kFrame + i * kSize + kInset, x1 = kFrame + (i + 1) * kSize - kInset;
    const long y0 = kFrame + kInset, y1 = kFrame + kSize - kInset;
    if (p.colour == dtvm2::kBlack && !mono && c.imageMode != "GRAPH") {
      // Each ink takes only its share of the positions within the ink
      // limit: count the positions that take any ink.
      const quality::Coverage k =
          quality::union_coverage(r, {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack},
                                  dpi, c.mode.printX, c.mode.printY, x0, y0, x1, y1);
      EXPECT_GE(k.dotted(), 0.90);
      continue;
    }
    const quality::Coverage k =
        quality::coverage(r, p.colour, dpi, c.mode.printX, c.mode.printY, x0, y0, x1, y1);
    EXPECT_GE(k.dotted(), 0.97);
    if (twoBits) {
      EXPECT_GE(k.share(3), 0.30) << "small " << k.share(1) << ", medium " << k.share(2);
      EXPECT_GT(k.share(3), k.share(1));
    }
    // The dot preview (each dot darkens its position by its size, one bit
    // fully) against the proof's coverage of the ink.
    const double preview =
        twoBits ? (k.share(1) + 2 * k.share(2) + 3 * k.share(3)) / 3 : k.share(1);
    double proof = 0;
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x)
        proof += r.proof->coverage(p.colour, x, y);
    proof /= static_cast<double>((x1 - x0) * (y1 - y0));
    EXPECT_NEAR(preview, proof, 0.12);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SolidPatches, testing::ValuesIn(modes_for_solids()), case_name);

// --- the test chart: ink limit, black on plain paper, neutral greys ---------

std::vector<Case> colour_modes_graph_and_photo() {
  std::vector<Case> cases;
  for (const Mode& m : quality::all_modes())
    if (m.options.ink == "COLOR")
      for (const char* image : {"PHOTO", "GRAPH"})
        cases.push_back({m, image});
  return cases;
}

class ChartInk : public testing::TestWithParam<Case> {};

// The decoded stream of the chart: every flat patch takes at most the
// media's ink limit of dot positions (summed over the inks, per 100; a
// little more where error diffusion has not settled), and on plain paper,
// but for its black-saving form, black is black ink and the 50 % grey
// dots black at least as often as any colour ink.
TEST_P(ChartInk, PatchesStayWithinTheLimitAndBlackIsBlackInk) {
  const Case& c = GetParam();
  const std::string& media = c.mode.options.media;
  const bool uncoated = quality::media_group(media) == dtvm2::Media::kPlain;
  const double limit = uncoated ? 200 : 300;
  const Image img = quality::chart_image(480, 400, 3);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.page);
  const chart::Chart layout(img.width, img.height);
  const int dpi = input_dpi(c);
  for (const chart::Patch& p : layout.patches()) {
    SCOPED_TRACE(p.name);
    const int mx = (p.x1 - p.x0) / 6, my = (p.y1 - p.y0) / 6;
    double d[4], total = 0;
    const int kInks[4] = {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack};
    for (int k = 0; k < 4; ++k)
      total += d[k] = 100 * quality::coverage(r, kInks[k], dpi, c.mode.printX, c.mode.printY,
                                              p.x0 + mx, p.y0 + my, p.x1 - mx, p.y1 - my)
                                .dotted();
    EXPECT_LE(total, limit + 2) << d[0] << " " << d[1] << " " << d[2] << " " << d[3];
    if (!uncoated || media == "BASIC_BKSAVE") continue;
    if (std::string(p.name) == "black") {
      EXPECT_GE(d[3], 90);
      EXPECT_LE(d[0] + d[1] + d[2], 100);
    }
    if (std::string(p.name) == "grey") {
      for (int k = 0; k < 3; ++k)
        EXPECT_GE(d[3], d[k]) << "ink " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ChartInk, testing::ValuesIn(colour_modes_graph_and_photo()),
                         case_name);

// The mode of the demo's page: SFINE720 on BASIC, PHOTO.
Case demo_case() {
  Case c;
  for (const Mode& m : quality::all_modes())
    if (m.options.ink == "COLOR" && m.options.media == "BASIC" && m.options.quality == "SFINE720")
      c = {m, "PHOTO"};
  return c;
}

// The demo's page: the soft proof keeps the grey patch and every step of
// the grey ramp neutral, and black no lighter than before the ink limit
// (L* 30.2 then).
TEST(ChartProof, DemoGreysStayNeutralAndBlackStaysDark) {
  const Case c = demo_case();
  ASSERT_FALSE(c.mode.name.empty());
  const Image img = quality::chart_image(720, 600, 3);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.proof);
  const chart::Chart layout(img.width, img.height);
  const auto lab = [&](long x0, long y0, long x1, long y1) {
    const dtvm2::Rgb rgb = r.proof->mean_colour(x0, y0, x1, y1);
    return quality::lab_of(rgb.r, rgb.g, rgb.b);
  };
  for (const chart::Patch& p : layout.patches()) {
    const std::string name = p.name;
    if (name != "grey" && name != "black" && name != "white") continue;
    const int mx = (p.x1 - p.x0) / 6, my = (p.y1 - p.y0) / 6;
    const quality::Lab l = lab(p.x0 + mx, p.y0 + my, p.x1 - mx, p.y1 - my);
    EXPECT_LE(std::fabs(l.a), 3) << name;
    EXPECT_LE(std::fabs(l.b), 3) << name;
    if (name == "black") {
      EXPECT_LE(l.L, 30.2 + 3);
    }
  }
  const int w = img.width - 2 * layout.frame() - 1;
  for (int k = 0; k < 11; ++k) {
    SCOPED_TRACE("ramp step " + std::to_string(k));
    const quality::Lab l = lab(layout.frame() + w * k / 11 + w / 44, layout.ramp_mid() + 2,
                               layout.frame() + w * (k + 1) / 11 - w / 44, layout.ramp_y1() - 2);
    EXPECT_LE(std::fabs(l.a), 3);
    EXPECT_LE(std::fabs(l.b), 3);
  }
}

// --- light tones ---------------------------------------------------------------

// Light colours (soft-proof L* above 70) print without black: its dots on
// light paper are the most visible grain there is. In every colour mode, in
// PHOTO and GRAPH, black takes at most 3 of 100 positions of a skin tone, a
// sky blue, light greys and a light blue-grey.
TEST_P(ChartInk, LightTonesTakeNoBlackDots) {
  struct Light {
    const char* name;
    std::uint8_t r, g, b;
  };
  const Light kLights[] = {{"skin", 224, 172, 140},
                           {"sky", 135, 206, 235},
                           {"grey 204", 204, 204, 204},
                           {"grey 240", 240, 240, 240},
                           {"blue-grey", 223, 223, 239}};
  constexpr int kSize = 48, kFrame = 2, kInset = 8, kCount = sizeof kLights / sizeof kLights[0];
  const Case& c = GetParam();
  Image img = quality::blank(kCount * kSize + 2 * kFrame, kSize + 2 * kFrame, 3);
  for (int i = 0; i < kCount; ++i)
    quality::paint(&img, kFrame + i * kSize, kFrame, kFrame + (i + 1) * kSize, kFrame + kSize,
                   kLights[i].r, kLights[i].g, kLights[i].b);
  quality::frame(&img, kFrame);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.proof);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kLights[i].name);
    const long x0 = kFrame + i * kSize + kInset, x1 = kFrame + (i + 1) * kSize - kInset;
    const long y0 = kFrame + kInset, y1 = kFrame + kSize - kInset;
    const dtvm2::Rgb rgb = r.proof->mean_colour(x0, y0, x1, y1);
    ASSERT_GT(quality::lab_of(rgb.r, rgb.g, rgb.b).L, 70);
    const quality::Coverage k = quality::coverage(r, dtvm2::kBlack, input_dpi(c), c.mode.printX,
                                                  c.mode.printY, x0, y0, x1, y1);
    EXPECT_LE(100 * k.dotted(), 3);
  }
}

// The demo's mode (SFINE720 on BASIC, PHOTO): the proof of a patch of the
// grey ramp's step 204 is no grainier than 1.3 times the demo's step was
// before black took the greys (4.4 then).
TEST(ChartProof, DemoGreyStep204IsFineGrained) {
  const Case c = demo_case();
  ASSERT_FALSE(c.mode.name.empty());
  constexpr int kSize = 160, kFrame = 2, kInset = 16;
  Image img = quality::blank(kSize + 2 * kFrame, kSize + 2 * kFrame, 3);
  quality::paint(&img, kFrame, kFrame, kFrame + kSize, kFrame + kSize, 204, 204, 204);
  quality::frame(&img, kFrame);
  const quality::Readback r = print_and_read(c, img);
  ASSERT_TRUE(r.proof);
  EXPECT_LE(dtvm2::proof_grain(*r.proof, kFrame + kInset, kFrame + kInset, kFrame + kSize - kInset,
                               kFrame + kSize - kInset),
            1.3 * 4.4);
}

// --- identical bytes ----------------------------------------------------------

TEST(Repeat, SamePageTwiceGivesTheSameBytes) {
  const Image img = quality::chart_image(200, 100, 3);
  quality::JobOptions o;
  quality::fix_clock(true);
  const quality::Printed first = quality::print_page(o, img);
  const quality::Printed second = quality::print_page(o, img);
  quality::fix_clock(true, 7);
  const quality::Printed later = quality::print_page(o, img);
  quality::fix_clock(false);
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(first.stream.empty());
  EXPECT_TRUE(first.stream == second.stream);
  // The stream carries the time: only the fixed clock makes them equal.
  EXPECT_EQ(later.stream.size(), first.stream.size());
  EXPECT_FALSE(later.stream == first.stream);
}

}  // namespace
