// The neighbourhood filter driver: band protocol, quotes, carry and the
// checks of its settings and bands.

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::BandPlan;
using tovantest::Image;
using tovantest::MakeImage;
using tovantest::OutputShape;

std::unique_ptr<FilterEngine> Engine(const Image& img, unsigned radius, unsigned char type,
                                     unsigned strength = 100, unsigned threshold = 0) {
  tagIMAGE_SETTING s{img.width,  img.height,   img.rowBytes, img.width,
                     img.height, img.rowBytes, img.bits};
  tagFILTER_SETTING f{strength, radius, threshold};
  return std::unique_ptr<FilterEngine>(new FilterEngine(&s, &f, type));
}

OutputShape Same(const Image& img) {
  return {img.width, img.height, img.rowBytes, 0};
}

Image Model(const Image& in, unsigned radius, unsigned char type, std::uint16_t strength = 100,
            int threshold = 0) {
  if (type == 2) return tovantest::RefSmooth(in, radius);
  std::vector<std::uint16_t> gain(std::size_t{1} << tovan::LevelBitsFor(in.bits), strength);
  return tovantest::RefSharpen(in, radius, gain, threshold, type == 3);
}

// Exec with a band of `lines` input lines from `from`, asking for `want`.
struct Call {
  int code;
  int delivered;
};
Call Feed(FilterEngine& e, const Image& in, int from, int lines, int want, Image* out = nullptr,
          int at = 0) {
  std::vector<unsigned char> band(in.data.begin() + std::size_t(from) * in.rowBytes,
                                  in.data.begin() + std::size_t(from + lines) * in.rowBytes);
  std::vector<unsigned char> buf(std::size_t(std::max(want, 1)) * in.rowBytes);
  tagIMAGE_INFO bi{lines ? band.data() : nullptr, in.width, lines, in.rowBytes, in.bits};
  tagIMAGE_INFO bo{buf.data(), in.width, want, 0, in.bits};
  const int rc = e.Exec(&bi, &bo);
  if (out && rc == 0)
    std::copy(buf.begin(), buf.begin() + std::size_t(bo.Height) * in.rowBytes,
              out->data.begin() + std::size_t(at) * in.rowBytes);
  return {rc, bo.Height};
}

TEST(TovanFilterEngine, TinyImagesAreCopied) {
  for (int lines : {1, 2, 3}) {
    Image in = MakeImage(5, lines, 24, 1);
    tovantest::FillRandom(in, lines);
    for (const BandPlan& plan : tovantest::StandardPlans()) {
      auto e = Engine(in, 8, 3);
      const auto r = tovantest::RunBands(*e, in, Same(in), plan);
      ASSERT_TRUE(r.ok()) << lines << " " << plan.Name() << ": " << r.Describe();
      EXPECT_TRUE(tovantest::SamePixels(r.out, in)) << lines << " " << plan.Name();
    }
  }
  // Never more lines than asked for, and out.Height says how many.
  Image in = MakeImage(4, 3, 8);
  tovantest::FillRandom(in, 9);
  auto e = Engine(in, 8, 1);
  EXPECT_EQ(e->GetLineQuote(1), 1);
  EXPECT_EQ(e->GetLineQuote(LONG_MAX), 3);
  const Call c = Feed(*e, in, 0, 3, 1);
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.delivered, 1);
}

// Images of 4 to 2 * half lines that come whole are filtered, with the
// image's edge lines repeated.
TEST(TovanFilterEngine, ShortImagesAreFiltered) {
  for (unsigned radius : {12u, 18u, 30u})
    for (int lines = 4; lines <= 2 * tovan::KernelHalf(radius); ++lines)
      for (unsigned char type : {1, 2, 3}) {
        Image in = MakeImage(6, lines, 24);
        tovantest::FillRandom(in, radius + lines + type);
        for (const BandPlan& plan : tovantest::StandardPlans()) {
          auto e = Engine(in, radius, type);
          const auto r = tovantest::RunBands(*e, in, Same(in), plan);
          ASSERT_TRUE(r.ok()) << radius << " " << lines << " " << plan.Name() << ": "
                              << r.Describe();
          std::string where;
          EXPECT_TRUE(tovantest::SamePixels(r.out, Model(in, radius, type), &where))
              << radius << " lines " << lines << " type " << int(type) << " " << plan.Name() << ": "
              << where;
          EXPECT_FALSE(e->HasPendingLines());
        }
      }
}

TEST(TovanFilterEngine, FirstBandMustCoverTheKernel) {
  Image in = MakeImage(8, 40, 8);
  tovantest::FillRandom(in, 3);
  for (unsigned radius : {8u, 12u, 30u}) {
    const int h = tovan::KernelHalf(radius);
    auto refused = Engine(in, radius, 2);
    EXPECT_EQ(Feed(*refused, in, 0, 2 * h, 40).code, kFFFirstBandShort) << radius;
    auto accepted = Engine(in, radius, 2);
    const Call c = Feed(*accepted, in, 0, 2 * h + 1, 40);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.delivered, h + 1) << radius;
  }
}

TEST(TovanFilterEngine, BandPlanOfTheHundredLineImage) {
  Image in = MakeImage(10, 100, 8);
  tovantest::FillRandom(in, 4);
  auto e = Engine(in, 8, 3);
  Image out = MakeImage(10, 100, 8);
  std::vector<long> quotes;
  int delivered = 0;
  for (int band = 0; band < 10; ++band) {
    const long q = e->GetLineQuote(10);
    quotes.push_back(q);
    const Call c = Feed(*e, in, e->linesReceived, static_cast<int>(q), 10, &out, delivered);
    ASSERT_EQ(c.code, 0);
    EXPECT_EQ(c.delivered, 10) << band;
    delivered += c.delivered;
  }
  EXPECT_EQ(quotes, (std::vector<long>{11, 10, 10, 10, 10, 10, 10, 10, 10, 9}));
  EXPECT_EQ(delivered, 100);
  EXPECT_EQ(e->GetLineQuote(10), 0);
  EXPECT_TRUE(tovantest::SamePixels(out, Model(in, 8, 3)));
}

// With Radius 30 the context above the image is its first line four times:
// a first line unlike the rest shows through to the fourth output line.
TEST(TovanFilterEngine, TopContextRepeatsTheFirstLine) {
  Image in = MakeImage(9, 30, 8);
  tovantest::Fill(in, 10);
  for (int x = 0; x < 9; ++x)
    tovantest::SetSample(in, x, 0, 0, 250);
  auto e = Engine(in, 30, 2);
  const auto r = tovantest::RunBands(*e, in, Same(in), BandPlan::Fixed(5));
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_TRUE(tovantest::SamePixels(r.out, tovantest::RefSmooth(in, 30)));
  EXPECT_GT(tovantest::Sample(r.out, 4, 3), 10u);
  EXPECT_EQ(tovantest::Sample(r.out, 4, 5), 10u);
}

TEST(TovanFilterEngine, CarriedLinesAreDeliveredWithoutInput) {
  Image in = MakeImage(6, 50, 16);
  tovantest::FillRandom(in, 5);
  auto e = Engine(in, 30, 1, 200);
  Image out = MakeImage(6, 50, 16);
  const long q = e->GetLineQuote(1);
  EXPECT_EQ(q, 9);  // 1 + 4, at least 2 * 4 + 1
  ASSERT_EQ(Feed(*e, in, 0, 9, 1, &out, 0).delivered, 1);
  EXPECT_EQ(e->carried, 4);
  EXPECT_TRUE(e->HasPendingLines());
  // Held lines count against the quote: all of 4, 2 of 6.
  EXPECT_EQ(e->GetLineQuote(4), 0);
  EXPECT_EQ(e->GetLineQuote(6), 2);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(e->GetLineQuote(1), 0);
    const Call c = Feed(*e, in, 9, 0, 1, &out, i);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.delivered, 1);
  }
  EXPECT_EQ(e->carried, 0);
  EXPECT_EQ(e->GetLineQuote(3), 5);  // at least half + 1
  EXPECT_EQ(e->GetLineQuote(LONG_MAX), 41);
  EXPECT_EQ(e->GetLineQuote(-1), 0);
}

TEST(TovanFilterEngine, SettingsAreChecked) {
  Image in = MakeImage(8, 20, 8);
  tovantest::FillRandom(in, 6);
  struct Case {
    unsigned char type;
    unsigned strength, radius, threshold;
    int code;
  };
  const Case cases[] = {
      {2, 1000, 8, 999, 0}, {1, 500, 8, 255, 0}, {1, 501, 8, 0, 4}, {3, 100, 8, 256, 4},
      {2, 100, 2, 0, 4},    {1, 100, 31, 0, 4},  {3, 100, 2, 0, 4}, {2, 100, 31, 0, 4},
      {5, 100, 8, 0, 4},    {0, 100, 8, 0, 4},
  };
  for (const Case& c : cases) {
    auto e = Engine(in, c.radius, c.type, c.strength, c.threshold);
    EXPECT_EQ(Feed(*e, in, 0, 20, 20).code, c.code)
        << int(c.type) << " " << c.strength << " " << c.radius << " " << c.threshold;
    // An unknown type is refused only once the band is counted.
    if (c.type == 5 || c.type == 0) {
      EXPECT_EQ(e->linesReceived, 20);
    }
    if (c.code == 4 && c.type != 5 && c.type != 0) {
      EXPECT_EQ(e->linesReceived, 0);
    }
  }
}

TEST(TovanFilterEngine, GainTableSizes) {
  for (auto [bits, entries] : {std::pair{8, 256}, std::pair{24, 256}, std::pair{12, 4096},
                               std::pair{42, 16384}, std::pair{48, 65536}, std::pair{32, 1}}) {
    EXPECT_EQ(1 << FilterEngine::LevelBits(static_cast<short>(bits)), entries) << bits;
    tagIMAGE_SETTING s{4, 10, 400, 4, 10, 400, static_cast<std::int16_t>(bits)};
    tagFILTER_SETTING f{321, 8, 0};
    FilterEngine e(&s, &f, 1);
    ASSERT_NE(e.gainTable, nullptr);
    EXPECT_EQ(e.gainTable[0], 321);
    EXPECT_EQ(e.gainTable[entries - 1], 321);
  }
  // 32 bits per pixel pass the driver and are refused by the kernel.
  tagIMAGE_SETTING s{4, 10, 16, 4, 10, 16, 32};
  tagFILTER_SETTING f{100, 8, 0};
  FilterEngine e(&s, &f, 3);
  std::vector<unsigned char> band(160), out(160);
  tagIMAGE_INFO bi{band.data(), 4, 10, 16, 32}, bo{out.data(), 4, 10, 0, 32};
  EXPECT_EQ(e.Exec(&bi, &bo), 1);
}

// Bands that do not fit the image are refused before anything is counted.
TEST(TovanFilterEngine, BandsThatDoNotFitAreRefused) {
  Image in = MakeImage(8, 20, 24);
  tovantest::FillRandom(in, 7);
  std::vector<unsigned char> band(in.data), out(in.data.size());
  const tagIMAGE_INFO good{band.data(), 8, 20, in.rowBytes, 24};
  const tagIMAGE_INFO goodOut{out.data(), 8, 20, 0, 24};
  struct Case {
    const char* what;
    tagIMAGE_INFO in, out;
  };
  auto with = [](tagIMAGE_INFO r, auto change) {
    change(r);
    return r;
  };
  const Case cases[] = {
      {"wider band", with(good, [](auto& r) { r.Width = 9; }), goodOut},
      {"other stride", with(good, [](auto& r) { r.RowBytes += 3; }), goodOut},
      {"other bits", with(good, [](auto& r) { r.BitsPerPixel = 48; }), goodOut},
      {"negative lines", with(good, [](auto& r) { r.Height = -1; }), goodOut},
      {"more lines than the image", with(good, [](auto& r) { r.Height = 21; }), goodOut},
      {"no input data", with(good, [](auto& r) { r.Data = nullptr; }), goodOut},
      {"no output data", good, with(goodOut, [](auto& r) { r.Data = nullptr; })},
      {"output stride too short", good, with(goodOut, [](auto& r) { r.RowBytes = 23; })},
      {"negative output stride", good, with(goodOut, [](auto& r) { r.RowBytes = -24; })},
  };
  for (const Case& c : cases) {
    auto e = Engine(in, 8, 3);
    tagIMAGE_INFO bi = c.in, bo = c.out;
    EXPECT_EQ(e->Exec(&bi, &bo), kFFBadParameter) << c.what;
    EXPECT_EQ(e->linesReceived, 0) << c.what;
  }
  // A row too short for its pixels, in the engine's own geometry.
  tagIMAGE_SETTING s{8, 20, 20, 8, 20, 20, 24};
  tagFILTER_SETTING f{100, 8, 0};
  FilterEngine e(&s, &f, 2);
  tagIMAGE_INFO bi{band.data(), 8, 20, 20, 24}, bo{out.data(), 8, 20, 0, 24};
  EXPECT_EQ(e.Exec(&bi, &bo), kFFBadParameter);
  // Once the image is in, only empty bands are taken.
  auto whole = Engine(in, 8, 3);
  EXPECT_EQ(Feed(*whole, in, 0, 20, 20).code, 0);
  EXPECT_EQ(Feed(*whole, in, 0, 1, 20).code, kFFBadParameter);
  EXPECT_EQ(Feed(*whole, in, 0, 0, 20).code, 0);
}

// Near the end the plain formula subtracts the held lines from a band that
// then no longer ends the image; the quote asks for enough instead.
TEST(TovanFilterEngine, QuoteCoversTheRequestWithLinesHeld) {
  Image in = MakeImage(5, 20, 8);
  tovantest::FillRandom(in, 13);
  for (unsigned char type : {1, 2, 3}) {
    auto e = Engine(in, 8, type);
    const auto r = tovantest::RunBands(*e, in, Same(in), BandPlan::Cycle({1, 18, 1}));
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.quotes[1], 17);  // all 17 lines left, not 16
    EXPECT_TRUE(tovantest::SamePixels(r.out, Model(in, 8, type)));
  }
  // Where the plain formula would go negative (7 - 4 - 4 held): the three
  // lines left, never a negative count.
  Image small = MakeImage(5, 12, 8);
  tovantest::FillRandom(small, 14);
  auto e = Engine(small, 30, 2);
  const auto r = tovantest::RunBands(*e, small, Same(small), BandPlan::Cycle({1, 7, 7}));
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_EQ(r.quotes, (std::vector<long>{9, 3, 0}));
  EXPECT_TRUE(tovantest::SamePixels(r.out, tovantest::RefSmooth(small, 30)));
}

// A caller that raises its requests after the first band: the carry grows.
TEST(TovanFilterEngine, CarryGrowsWithTheRequests) {
  Image in = MakeImage(7, 300, 8);
  tovantest::FillRandom(in, 8);
  for (unsigned char type : {1, 2, 3}) {
    auto e = Engine(in, 22, type);
    const auto r =
        tovantest::RunBands(*e, in, Same(in), BandPlan::Cycle({1, 3, 9, 27, 81, 2, 150}));
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_TRUE(tovantest::SamePixels(r.out, Model(in, 22, type)));
    EXPECT_GE(e->carryCapacity, 4u);
  }
}

TEST(TovanFilterEngine, HasPendingLines) {
  Image in = MakeImage(4, 20, 8);
  tovantest::FillRandom(in, 10);
  auto e = Engine(in, 8, 2);
  EXPECT_FALSE(e->HasPendingLines());
  ASSERT_EQ(Feed(*e, in, 0, 11, 10).delivered, 10);
  EXPECT_FALSE(e->HasPendingLines());
  ASSERT_EQ(Feed(*e, in, 11, 9, 5).delivered, 5);  // the last band, 5 lines held back
  EXPECT_TRUE(e->HasPendingLines());
  ASSERT_EQ(Feed(*e, in, 20, 0, 5).delivered, 5);
  EXPECT_FALSE(e->HasPendingLines());
  // A whole image in one band leaves nothing pending either.
  auto whole = Engine(in, 8, 2);
  ASSERT_EQ(Feed(*whole, in, 0, 20, 20).delivered, 20);
  EXPECT_FALSE(whole->HasPendingLines());
}

TEST(TovanFilterEngine, MissingMemoryGivesOne) {
  Image in = MakeImage(8, 20, 24);
  tovantest::FillRandom(in, 11);
  // The engine itself, then each of its allocations in turn: the context
  // buffers, the gain table, the kernel object.
  tovan::FailAllocationsAfter(0);
  FilterEngine* none = new FilterEngine(nullptr, nullptr, 1);
  tovan::ClearAllocationFault();
  EXPECT_EQ(none, nullptr);
  for (long successes = 1; successes <= 4; ++successes) {
    tovan::FailAllocationsAfter(successes);
    auto e = Engine(in, 8, 3);
    ASSERT_NE(e, nullptr);
    const Call c = Feed(*e, in, 0, 20, 20);
    tovan::ClearAllocationFault();
    EXPECT_EQ(c.code, kFFNoMemory) << successes;
  }
}

// The carry failing mid-stream: 1, and nothing read past a band after it.
TEST(TovanFilterEngine, MissingCarryGivesOne) {
  Image in = MakeImage(8, 20, 8);
  tovantest::FillRandom(in, 12);
  auto e = Engine(in, 8, 2);
  tovan::FailAllocationsAfter(0);
  const Call c = Feed(*e, in, 0, 11, 1);  // needs the carry buffer
  tovan::ClearAllocationFault();
  EXPECT_EQ(c.code, kFFNoMemory);
  // The band stays counted; what follows reads only its own lines.
  EXPECT_EQ(Feed(*e, in, 11, 5, 5).code, 0);
  EXPECT_EQ(Feed(*e, in, 16, 4, 9).code, 0);
  EXPECT_EQ(Feed(*e, in, 20, 0, 9).code, 0);
}

}  // namespace
