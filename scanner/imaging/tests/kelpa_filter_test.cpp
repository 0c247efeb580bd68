// The streaming filters as a front-end drives them: block by block, with
// exec or with putblock and getblock, the lines on standard error, the
// calling contract and the failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/resolution-tables.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/kelpa-adaptor.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::BandPlan;
using tovantest::Image;
using tovantest::MakeImage;

// Fills the fields that the three parameter records share; the rest stay zero from the value
// initialisation until the caller sets them. The output keeps the input's bit depth, and outPad is
// added to the bytes its pixels need: 5 pixels of 24 bits with a pad of 4 give a stride of 19.
template <class Info>
Info Geometry(const Image& in, int outWidth, int outHeight, int outPad = 0) {
  Info info{};
  info.In_Width = in.width, info.In_Height = in.height, info.In_RowBytes = in.rowBytes;
  info.Out_Width = outWidth, info.Out_Height = outHeight;
  info.Out_RowBytes = tovantest::PixelRowBytes(in.bits, outWidth) + outPad;
  info.BitsPerPixel = in.bits;
  return info;
}

// Focus does not change the image size, so the input's row padding is worked out and passed back
// in, which makes the output stride equal to the input stride. Tests below rely on that when they
// use one row size for both sides.
kelpa::sharp_img_info Sharp(const Image& in, tagFILTER_SETTING f, int type) {
  auto info = Geometry<kelpa::sharp_img_info>(
      in, in.width, in.height, in.rowBytes - tovantest::PixelRowBytes(in.bits, in.width));
  info.filter = f;
  info.filter_type = static_cast<std::uint8_t>(type);
  return info;
}

// Output rows get two bytes of padding, so they differ from a tightly packed row: 10 pixels of 24
// bits take 32 bytes. Tests that size their own buffers repeat this sum.
kelpa::moire_img_info Moire(const Image& in, int outWidth, int outHeight, int resolution) {
  auto info = Geometry<kelpa::moire_img_info>(in, outWidth, outHeight, 2);
  info.resolution = resolution;
  return info;
}

kelpa::resize_img_info Resize(const Image& in, int outWidth, int outHeight, int method) {
  auto info = Geometry<kelpa::resize_img_info>(in, outWidth, outHeight, 4);
  info.method = static_cast<std::uint8_t>(method);
  return info;
}

// One gain entry per sample level, each holding the same strength, which is the form the
// sharpening model takes its strength in.
std::vector<std::uint16_t> FlatGain(short bits, unsigned strength) {
  return std::vector<std::uint16_t>(std::size_t{1} << tovan::LevelBitsFor(bits),
                                    static_cast<std::uint16_t>(strength));
}

// A filter to test, its output geometry and the bytes it must give.
struct FilterCase {
  std::string name;
  // A factory rather than a filter, because a filter keeps its place in the image and can't be
  // rewound; each run makes its own.
  std::function<std::unique_ptr<kelpa::filter>()> make;
  Image in;
  int outWidth, outHeight, outRowBytes;
  Image model;
};

// Pairs each filter configuration with an expected image computed by the reference functions from
// the same input. The inputs carry row padding and random content, and their sizes are small and
// mostly odd, so that band limits and reduction ratios do not fall on even steps.
std::vector<FilterCase> Cases() {
  std::vector<FilterCase> cases;
  // Takes the factory last, although it is the second member of FilterCase, so that the lambdas
  // stand at the end of each call.
  auto add = [&](std::string name, Image in, int w, int h, int rowBytes, Image model,
                 std::function<std::unique_ptr<kelpa::filter>()> make) {
    cases.push_back(
        {std::move(name), std::move(make), std::move(in), w, h, rowBytes, std::move(model)});
  };
  for (short bits : {8, 24, 48}) {
    Image in = MakeImage(19, 37, bits, 4);
    tovantest::FillRandom(in, 100 + bits);
    for (int type : {1, 2, 3}) {
      if (type == 3 && bits == 8) continue;
      // Smoothing runs with radius 12 and sharpening with radius 9. Strength and threshold go into
      // the record for type 2 as well, but its model takes only the radius.
      const tagFILTER_SETTING f{180, type == 2 ? 12u : 9u, 2};
      const Image model = type == 2
                              ? tovantest::RefSmooth(in, f.Radius)
                              : tovantest::RefSharpen(in, f.Radius, FlatGain(bits, f.Strength),
                                                      f.Threshold, type == 3);
      add("focus type " + std::to_string(type) + " bits " + std::to_string(bits), in, in.width,
          in.height, in.rowBytes, model,
          [in, f, type] { return std::make_unique<kelpa::focus>(Sharp(in, f, type)); });
    }
    for (int method : {1, 2, 4}) {
      // One reduction and one enlargement of the 19 x 37 input, neither by a whole factor.
      for (auto [w, h] : {std::pair{9, 15}, std::pair{30, 61}}) {
        const auto info = Resize(in, w, h, method);
        // Method 4 of the record corresponds to method 3 of the reference zoom; methods 1 and 2
        // have the same number in both.
        add("scale method " + std::to_string(method) + " bits " + std::to_string(bits) + " to " +
                std::to_string(w) + "x" + std::to_string(h),
            in, w, h, info.Out_RowBytes, tovantest::RefZoom(in, w, h, method == 4 ? 3 : method),
            [info] { return std::make_unique<kelpa::scale>(info); });
      }
    }
  }
  {
    Image in = MakeImage(21, 33, 24, 2);
    tovantest::FillRandom(in, 7);
    const kelpa::dorn_image_info dorn{in.data.data(), in.width, in.height, in.rowBytes, 24};
    // This constructor receives an image record and no filter settings, so the model spells out
    // the defaults it must apply: radius 8, strength 200, threshold 3 and type 3 sharpening.
    add("focus default", in, in.width, in.height, in.rowBytes,
        tovantest::RefSharpen(in, 8, FlatGain(24, 200), 3, true),
        [dorn] { return std::make_unique<kelpa::focus>(dorn); });
  }
  // Descreening by the tables: smoothing, unsharp mask (none above 400 dpi
  // in the main table) and a bicubic reduction.
  for (auto [res, alt] : {std::pair{300, false}, std::pair{450, false}, std::pair{75, true}}) {
    Image in = MakeImage(26, 58, 24, 2);
    tovantest::FillRandom(in, res);
    unsigned long smooth = 0, radius = 0, strength = 0, threshold = 0, max = 0;
    // The model reads its parameters from the same lookup, so these cases check that the stages
    // run in the right order with the looked-up values, not that the table itself is right. The
    // maximum is fetched only because the function returns it.
    MoireParamsForRes(res, alt, &smooth, &radius, &strength, &threshold, &max);
    Image model = tovantest::RefSmooth(in, static_cast<int>(smooth));
    // A radius of 0 means that the table asks for no unsharp mask, and the smoothed image goes
    // straight to the reduction.
    if (radius)
      model = tovantest::RefSharpen(model, static_cast<int>(radius), FlatGain(24, strength),
                                    static_cast<int>(threshold), false);
    model = tovantest::RefZoom(model, 13, 29, 3);
    const auto info = Moire(in, 13, 29, res);
    // The init-capture of alt is needed because C++17 does not let a lambda capture a structured
    // binding by its plain name.
    add("moire " + std::to_string(res) + (alt ? " alt" : ""), in, 13, 29, info.Out_RowBytes, model,
        [info, alt = alt] { return std::make_unique<kelpa::moire>(info, alt); });
  }
  return cases;
}

// Banded, with exec or with putblock and getblock, every filter gives its
// model's bytes.
TEST(TovanKelpaFilters, BlocksGiveTheModelsBytes) {
  testing::internal::CaptureStderr();
  for (const FilterCase& c : Cases()) {
    const tovantest::OutputShape shape{c.outWidth, c.outHeight, c.outRowBytes, c.outRowBytes};
    for (bool split : {false, true})
      for (const BandPlan& plan : tovantest::StandardPlans()) {
        auto f = c.make();
        // A filter doesn't report how many lines it wrote, so the adaptor is given the output
        // height. It subtracts each request from that and trims the last one to what is left.
        tovantest::KelpaAdaptor a(*f, c.in.rowBytes, c.outRowBytes, c.outHeight, split);
        const auto r = tovantest::RunBands(a, c.in, shape, plan, false);
        const std::string what = c.name + (split ? " putblock/getblock " : " exec ") + plan.Name();
        ASSERT_TRUE(r.ok()) << what << ": " << r.Describe() << " " << a.error;
        std::string where;
        EXPECT_TRUE(tovantest::SamePixels(r.out, c.model, &where)) << what << ": " << where;
      }
  }
  testing::internal::GetCapturedStderr();
}

// focus and scale take the whole image as one block when no quote came.
TEST(TovanKelpaFilters, WholeImageWithoutAQuote) {
  testing::internal::CaptureStderr();
  for (const FilterCase& c : Cases()) {
    // Moire is left out because it can't run without a quote, which MoireNeedsAQuote below checks.
    if (c.name.rfind("moire", 0) == 0) continue;
    for (bool split : {false, true}) {
      auto f = c.make();
      // The padding is recovered from the case's stride, so the buffer has exactly the byte count
      // that the filter's record describes; any other size would be refused.
      Image out = MakeImage(c.outWidth, c.outHeight, c.in.bits,
                            c.outRowBytes - tovantest::PixelRowBytes(c.in.bits, c.outWidth));
      if (split) {
        f->putblock(c.in.data.data(), c.in.data.size());
        f->getblock(out.data.data(), out.data.size());
      } else {
        f->exec(c.in.data.data(), c.in.data.size(), out.data.data(), out.data.size());
      }
      std::string where;
      EXPECT_TRUE(tovantest::SamePixels(out, c.model, &where)) << c.name << ": " << where;
    }
  }
  testing::internal::GetCapturedStderr();
}

// Without a quote moire's stages are asked for no lines; with the
// reduction on, that is refused.
TEST(TovanKelpaFilters, MoireNeedsAQuote) {
  Image in = MakeImage(20, 40, 24);
  kelpa::moire f(Moire(in, 10, 20, 300), false);
  // 20 lines of 10 pixels at 3 bytes plus 2 of padding make 640 bytes. The sizes therefore agree
  // with the record, and the exception comes from the processing, not from the size check.
  std::vector<unsigned char> out(20 * 32);
  EXPECT_THROW(f.exec(in.data.data(), in.data.size(), out.data(), out.size()), std::bad_alloc);
}

TEST(TovanKelpaFilters, StandardErrorCarriesOnlyTheSizeLines) {
  Image in = MakeImage(10, 12, 24);
  tovantest::FillRandom(in, 3);
  struct Case {
    std::unique_ptr<kelpa::filter> f;
    unsigned request;
    std::string lines;
  };
  // The byte counts follow from the strides. Focus keeps 30 bytes a row: 7 x 30 = 210 in and 6 x
  // 30 = 180 out. Scale and moire want the whole input at once, 12 x 30 = 360, and give 3 lines of
  // 19 or 17 bytes, 57 or 51.
  Case cases[] = {
      // 6 output lines need 7 input lines at 30 bytes.
      {std::make_unique<kelpa::focus>(Sharp(in, {100, 8, 0}, 1)), 6,
       "putblock: expecting 210 bytes\ngetblock: expecting 180 bytes\n"},
      // The block bytes themselves never appear, only their count.
      {std::make_unique<kelpa::scale>(Resize(in, 5, 6, 4)), 3,
       "putblock: expecting 360 bytes\ngetblock: expecting 57 bytes\n"},
      // The output block is the smaller one.
      {std::make_unique<kelpa::moire>(Moire(in, 5, 6, 300), false), 3,
       "putblock: expecting 360 bytes\ngetblock: expecting 51 bytes\n"},
  };
  for (Case& c : cases) {
    const unsigned q = c.f->get_line_quote(c.request);
    std::vector<unsigned char> out(1000);
    testing::internal::CaptureStderr();
    c.f->putblock(in.data.data(), std::size_t(q) * in.rowBytes);
    const std::string lines = c.lines;
    // Takes the output size from the expected text itself. The last "expecting " belongs to
    // getblock, 10 is the length of that word with its space, and stoul stops at the blank before
    // "bytes".
    const std::size_t n = std::stoul(lines.substr(lines.rfind("expecting ") + 10));
    c.f->getblock(out.data(), n);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);

    // exec writes nothing.
    const unsigned q2 = c.f->get_line_quote(c.request);
    testing::internal::CaptureStderr();
    // Input goes on at the row after the first block. The request is the same as before, so the
    // output block is again n bytes even where fewer lines remain; focus has only 12 - 7 = 5 input
    // lines left.
    c.f->exec(in.data.data() + std::size_t(q) * in.rowBytes, std::size_t(q2) * in.rowBytes,
              out.data(), n);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// A block of another size than announced is never processed: each call
// below is refused with the condition it breaks, and the filter then
// finishes the image as if they had not been made.
TEST(TovanKelpaFilters, ContractBreachesAreReportedAndNotProcessed) {
  Image in = MakeImage(16, 30, 24);
  tovantest::FillRandom(in, 11);
  const tagFILTER_SETTING set{150, 9, 1};
  const Image model = tovantest::RefSharpen(in, 9, FlatGain(24, 150), 1, true);
  kelpa::focus f(Sharp(in, set, 3));
  const int rb = in.rowBytes;
  Image out = MakeImage(16, 30, 24);
  // Passes only when the call throws a logic_error whose text contains the given condition.
  // ADD_FAILURE records the miss without throwing, so the remaining steps still run, and an
  // exception of another type leaves the lambda and fails the test.
  auto expectBreach = [](const std::function<void()>& call, const char* condition) {
    try {
      call();
      ADD_FAILURE() << "no breach reported for " << condition;
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(condition), std::string::npos) << e.what();
    }
  };
  std::vector<unsigned char> spare(100000);
  int fed = 0, delivered = 0;
  testing::internal::CaptureStderr();
  // The size given is that of the full image, which is what the record holds before a quote, so
  // the missing block is the one condition broken.
  expectBreach([&] { f.getblock(spare.data(), in.data.size()); },
               "a block waits (putblock came first)");
  // Each round asks for 8 lines and mixes refused calls with one accepted putblock and getblock.
  // If a refused call moved the filter on, later quotes or pixels would no longer match the model.
  // Four rounds deliver 8, 8, 8 and 6 lines.
  while (delivered < 30) {
    const unsigned q = f.get_line_quote(8);
    const unsigned char* src = in.data.data() + std::size_t(fed) * rb;
    unsigned char* dst = out.Row(delivered);
    expectBreach([&] { f.exec(src, std::size_t(q + 1) * rb, dst, 8u * rb); },
                 "in_sz == (data->_parms.In_RowBytes * data->_parms.In_Height)");
    expectBreach([&] { f.exec(src, std::size_t(q) * rb, dst, 8u * rb - 1); },
                 "out_sz == (data->_parms.Out_RowBytes * data->_parms.Out_Height)");
    expectBreach([&] { f.putblock(src, std::size_t(q) * rb + 3); },
                 "n == (data->_parms.In_RowBytes * data->_parms.In_Height)");
    f.putblock(src, std::size_t(q) * rb);
    // This is refused while a block waits: 7 rows are 336 bytes, but 384 were announced. The block
    // has to survive the refusal, since the next getblock collects it.
    expectBreach([&] { f.getblock(spare.data(), 7u * rb); },
                 "n == (data->_parms.Out_RowBytes * data->_parms.Out_Height)");
    // The last block is still 8 rows long although only 6 rows of the image remain. It goes into a
    // buffer of its own first, because copying it whole into out would run past the end.
    std::vector<unsigned char> block(8u * rb);
    f.getblock(block.data(), block.size());
    const int lines = std::min(8, 30 - delivered);
    std::memcpy(dst, block.data(), std::size_t(lines) * rb);
    fed += static_cast<int>(q), delivered += lines;
  }
  testing::internal::GetCapturedStderr();
  std::string where;
  EXPECT_TRUE(tovantest::SamePixels(out, model, &where)) << where;
}

// Sizes are computed in 64 bits and negative fields match no size, so a
// count that wraps in 32 bits is not taken for the block's.
TEST(TovanKelpaFilters, BlockSizesDoNotWrap) {
  Image in = MakeImage(4, 8, 8);
  struct Case {
    std::int32_t rowBytes, height;
    std::size_t claimed;
  };
  // The two negative cases claim what the product becomes when converted to size_t: -3 x 2 = -6
  // turns into a huge unsigned number that a plain comparison would accept.
  const Case cases[] = {
      {70000, 70000, static_cast<std::uint32_t>(70000u * 70000u)},  // 4.9e9 wraps to 605 032 704
      {-3, 2, static_cast<std::size_t>(-6)},
      {4, -2, static_cast<std::size_t>(-8)},
  };
  // An output stride of 0 makes an empty block, which no engine line fits.
  {
    kelpa::sharp_img_info info = Sharp(in, {100, 8, 0}, 1);
    // A stride of 0 times any height is 0, so the claimed output size of 0 agrees with the record.
    // The refusal has to come from somewhere other than the size comparison.
    info.Out_RowBytes = 0;
    kelpa::focus f(info);
    std::vector<unsigned char> buf(in.data);
    EXPECT_THROW(f.exec(buf.data(), buf.size(), buf.data(), 0), std::logic_error);
  }
  for (const Case& c : cases) {
    kelpa::sharp_img_info info = Sharp(in, {100, 8, 0}, 1);
    // Input and output get the same stride and height, so one claimed size can be passed for both
    // sides of exec.
    info.In_RowBytes = info.Out_RowBytes = c.rowBytes;
    info.In_Height = info.Out_Height = c.height;
    kelpa::focus f(info);
    // The buffer is far smaller than the sizes claimed, so the calls must be refused before a
    // single claimed byte is read or written.
    std::vector<unsigned char> buf(64);
    EXPECT_THROW(f.exec(buf.data(), c.claimed, buf.data(), c.claimed), std::logic_error)
        << c.rowBytes << " x " << c.height;
    testing::internal::CaptureStderr();
    EXPECT_THROW(f.putblock(buf.data(), c.claimed), std::logic_error);
    testing::internal::GetCapturedStderr();
  }
}

// Processing failures are out of memory to the caller; a failed putblock
// leaves its zero-filled block waiting.
TEST(TovanKelpaFilters, EngineFailuresThrowBadAlloc) {
  Image in = MakeImage(20, 40, 24);
  tovantest::FillRandom(in, 2);
  struct Case {
    int outWidth, outHeight, resolution;
    bool alt;
  };
  // The first two cases give resolutions, 801 and 601, that their tables must refuse. The other
  // two ask for an output larger than the 20 x 40 input, by one column and by one line, which the
  // reduction does not accept.
  const Case cases[] = {
      {10, 20, 801, false}, {10, 20, 601, true}, {21, 20, 300, false}, {10, 41, 300, false}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      kelpa::moire f(Moire(in, c.outWidth, c.outHeight, c.resolution), c.alt);
      const unsigned q = f.get_line_quote(5);
      // Five lines at the padded output stride that Moire sets up: 5 x 32 = 160 bytes for 10
      // pixels, 5 x 65 = 325 for 21.
      const std::size_t outBytes = 5u * (3 * c.outWidth + 2);
      // The 0xAA fill makes the later count meaningful: a zero can only be there because getblock
      // wrote it.
      std::vector<unsigned char> out(outBytes, 0xAA);
      if (!split) {
        EXPECT_THROW(f.exec(in.data.data(), std::size_t(q) * in.rowBytes, out.data(), outBytes),
                     std::bad_alloc)
            << c.resolution;
        continue;
      }
      EXPECT_THROW(f.putblock(in.data.data(), std::size_t(q) * in.rowBytes), std::bad_alloc);
      EXPECT_NO_THROW(f.getblock(out.data(), outBytes));
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(outBytes));
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(TovanKelpaFilters, ConstructionFailuresThrowBadAlloc) {
  Image in = MakeImage(20, 40, 24);
  // Both constructors of focus are covered, along with moire and scale. Each maker runs twice,
  // once with its first allocation failing and once with its second.
  const std::function<void()> makers[] = {
      [&] {
        kelpa::focus f(Sharp(in, {100, 8, 0}, 1));
      },
      [&] {
        kelpa::focus f(kelpa::dorn_image_info{nullptr, 20, 40, 60, 24});
      },
      [&] { kelpa::moire f(Moire(in, 10, 20, 300), false); },
      [&] { kelpa::scale f(Resize(in, 10, 20, 4)); },
  };
  for (const auto& make : makers)
    for (long successes : {0L, 1L}) {  // the record, then the engine
      tovan::FailAllocationsAfter(successes);
      EXPECT_THROW(make(), std::bad_alloc) << successes;
      tovan::ClearAllocationFault();
    }
}

// Lines an engine does not write hold zeros, not what an earlier block left
// in the heap: the last block here asks for more lines than remain.
TEST(TovanKelpaFilters, UnwrittenLinesAreZero) {
  Image in = MakeImage(10, 10, 24);
  tovantest::Fill(in, 200);
  kelpa::focus f(Sharp(in, {100, 8, 0}, 1));
  const std::size_t block = 8u * in.rowBytes;
  // After the first block this buffer holds 200 throughout, so the zeros expected later must come
  // from the second getblock and can't be left over from its creation.
  std::vector<unsigned char> out(block);
  testing::internal::CaptureStderr();
  unsigned q = f.get_line_quote(8);
  f.putblock(in.data.data(), std::size_t(q) * in.rowBytes);
  f.getblock(out.data(), block);
  const unsigned fed = q;
  q = f.get_line_quote(8);
  f.putblock(in.data.data() + std::size_t(fed) * in.rowBytes, std::size_t(q) * in.rowBytes);
  f.getblock(out.data(), block);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(fed + q, 10u);
  // The first quote takes 9 lines and yields 8; the second takes the last line and leaves 2 to
  // deliver. Of the 240 bytes in the second block, the first 60 are therefore image, still 200
  // because sharpening does not alter a flat area, and the other 180 are zero.
  for (std::size_t i = 0; i < block; ++i)
    ASSERT_EQ(out[i], i < 2u * in.rowBytes ? 200 : 0) << "byte " << i;
}

// Every waiting block is freed exactly once, whoever frees it (checked
// under the address sanitizer), and a finished image quotes nothing more.
TEST(TovanKelpaFilters, WaitingBlocksAndTheEnd) {
  Image in = MakeImage(12, 20, 8);
  tovantest::FillRandom(in, 4);
  testing::internal::CaptureStderr();
  {
    kelpa::scale f(Resize(in, 6, 10, 2));
    f.putblock(in.data.data(), in.data.size());  // freed by the destructor
  }
  {
    kelpa::scale f(Resize(in, 6, 10, 2));
    const unsigned q = f.get_line_quote(4);
    f.putblock(in.data.data(), std::size_t(q) * in.rowBytes);
    const unsigned q2 = f.get_line_quote(4);
    // The second block starts at the first row again. That doesn't matter here, as the pixels are
    // never compared; only the size has to match the new quote.
    f.putblock(in.data.data(), std::size_t(q2) * in.rowBytes);  // replaces the first unread
  }
  {
    kelpa::focus f(Sharp(in, {100, 8, 0}, 2));
    std::vector<unsigned char> out(in.data.size());
    f.putblock(in.data.data(), in.data.size());
    f.getblock(out.data(), out.size());
    EXPECT_EQ(f.get_line_quote(5), 0u);
    std::vector<unsigned char> tail(5u * in.rowBytes);
    // After a quote of 0 lines the announced input is 0 bytes, so a null pointer with size 0 is a
    // valid block. The output size still follows the request, 5 rows.
    EXPECT_NO_THROW(f.exec(nullptr, 0, tail.data(), tail.size()));
    // The size matches the last quote, so the refusal is for the missing block: the earlier
    // getblock took the only one, and exec leaves none behind.
    EXPECT_THROW(f.getblock(out.data(), 5u * in.rowBytes), std::logic_error);
  }
  testing::internal::GetCapturedStderr();
}

TEST(TovanKelpaFilters, ParameterHelpers) {
  Image in = MakeImage(4, 4, 24);
  kelpa::focus f(Sharp(in, {100, 8, 0}, 1));
  struct Case {
    unsigned dpi;
    bool byTable, alt;
    unsigned long strength, radius;
  };
  // Without the table, the resolution and alt have no effect and the result is 200 and 8. With it,
  // 800 dpi gives different pairs for the two tables, and 5000 dpi still gets an answer. The
  // filter's own settings, 100 and 8 with threshold 0, are not what comes back.
  const Case cases[] = {{300, false, true, 200, 8},
                        {5000, false, false, 200, 8},
                        {800, true, true, 100, 18},
                        {800, true, false, 200, 9},
                        {5000, true, false, 200, 21}};
  for (const Case& c : cases) {
    // Starting from 0, which no case expects, shows up an output that set_parms failed to write.
    unsigned long strength = 0, radius = 0, threshold = 0;
    f.set_parms(c.dpi, c.byTable, c.alt, &strength, &radius, &threshold);
    EXPECT_EQ(strength, c.strength) << c.dpi;
    EXPECT_EQ(radius, c.radius) << c.dpi;
    EXPECT_EQ(threshold, 3u);
  }
  // A resolution is moved to one that the chosen table supports: 100 rises to 150 or 300 depending
  // on the table, 350 rises to 360, and 700 and 900 fall to 600.
  EXPECT_EQ(kelpa::moire::get_res_quote(100, true), 150u);
  EXPECT_EQ(kelpa::moire::get_res_quote(100, false), 300u);
  EXPECT_EQ(kelpa::moire::get_res_quote(350, false), 360u);
  EXPECT_EQ(kelpa::moire::get_res_quote(700, true), 600u);
  EXPECT_EQ(kelpa::moire::get_res_quote(900, false), 600u);

  // The base class asks for as many lines as it gives.
  struct Plain : kelpa::filter {
    filter& getblock(unsigned char*, std::size_t) override { return *this; }
    filter& putblock(const unsigned char*, std::size_t) override { return *this; }
  } plain;
  EXPECT_EQ(plain.get_line_quote(17), 17u);
}

}  // namespace
