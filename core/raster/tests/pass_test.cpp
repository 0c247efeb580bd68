// Band intake and pass output: the horizontal position of packed and
// half-step passes, blank bands, and what a failing writer does to the page
// and to the job's adapter.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/port/spooler.h"
#include "core/raster/raster-output.h"
#include "core/raster/raster-private.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;
using rt::Mode;

// Differs from kColour2880 only in the sixth field. Opened with half steps, this mode gets
// second_switch 6, which the first test relies on.
const Mode kSuper2880{4, 2880, 1440, 2, 1, 1, 0};
const Mode kColour2880{4, 2880, 1440, 2, 1, 0, 0};
const Mode kColour720{4, 720, 720, 2, 1, 0, 0};

// Sets the region and pass counter directly, so a position can be computed without feeding any
// bands. Both stay changed in the context. A refused position fails the test without stopping it,
// and -1 is the preset result.
long position(RasterContext* ctx, u16 mask, long counter, i32 x) {
  PassRecord p{};
  p.mask = mask;
  ctx->pass.region = 2;
  ctx->pass.pass_counter = static_cast<i32>(counter);
  long out = -1;
  EXPECT_TRUE(raster_horizontal_position(ctx, &p, x, &out));
  return out;
}

TEST(HorizontalPosition, HalfStepsOfTheSecondSwitch) {
  Capture c;
  RasterContext* ctx = rt::open_mode(kSuper2880, &c, 64, 2000, 0, /*half_step=*/true);
  ASSERT_NE(ctx, nullptr);
  // These three values fix the arithmetic of the expected positions; if the mode tables change,
  // the test stops here rather than failing on every number below.
  ASSERT_EQ(ctx->page.second_switch, 6);
  ASSERT_EQ(ctx->regions[2][0].nozzles.passes, 8);
  ASSERT_EQ(ctx->page.pitch, 12);
  // h = 8 x 12 / 2 = 48; mask 0x0C00 is phase 2 of 0xC000.
  EXPECT_EQ(position(ctx, 0x0C00, 30, 100), 205);  // 30 / 24 odd: 2x + 2k + 1
  EXPECT_EQ(position(ctx, 0x0C00, 20, 100), 204);  // 20 / 24 even: 2x + 2k
  EXPECT_EQ(position(ctx, 0xC000, 20, 100), 200);
  // 0x0003 is 0xC000 shifted right by 14 bits, phase 7. 25 / 24 = 1 is odd, so the result is 200 +
  // 14 + 1 = 215.
  EXPECT_EQ(position(ctx, 0x0003, 25, 100), 215);
  EXPECT_EQ(position(ctx, 0x1234, 0, 100), 216);  // no phase: k = n
  // The other second-switch values.
  struct Case {
    int s;
    long counter;
    // Half steps beyond 2x. Phase 2 gives 2 x 2 = 4 and an odd period one more: with switch 1 and
    // h = 48, counter 48 gives 5 and counter 47 gives 4.
    long offset;
  } cases[] = {{1, 48, 5}, {1, 47, 4}, {2, 3, 5}, {2, 4, 4}, {3, 2, 4}, {3, 1, 2},
               {4, 48, 3}, {4, 0, 6},  {5, 6, 5}, {5, 4, 4}, {9, 1, 2}};
  for (const Case& k : cases) {
    // Overwrites the value chosen at open, so one context serves for all switch values.
    ctx->page.second_switch = static_cast<i16>(k.s);
    EXPECT_EQ(position(ctx, 0x0C00, k.counter, 10), 20 + k.offset) << k.s << "/" << k.counter;
  }
  raster_close(ctx);
}

TEST(HorizontalPosition, FirstDotOfPackedMasks) {
  Capture c;
  RasterContext* ctx = rt::open_mode(kColour2880, &c, 64, 2000);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->page.second_switch, 0);
  // Masks made of bit pairs count empty pairs from the left: 0x0300 has three before its first, so
  // dot 3. Masks with isolated bits count single bits: 0x2222 starts 0010, so dot 2. With
  // second_switch 0 the left start is not doubled.
  const std::pair<u16, int> masks[] = {
      {0x0003, 7}, {0x000C, 6}, {0x0030, 5}, {0x00C0, 4}, {0x0300, 3}, {0x0303, 3},
      {0x0C00, 2}, {0x0C0C, 2}, {0x2222, 2}, {0x3000, 1}, {0x3030, 1}, {0x3333, 1},
      {0x4444, 1}, {0x5555, 1}, {0x1111, 3}, {0xC0C0, 0}, {0xAAAA, 0}, {0xFFFF, 0},
  };
  for (const auto& [mask, dot] : masks)
    EXPECT_EQ(position(ctx, mask, 0, 64), 64 + dot) << std::hex << mask;
  raster_close(ctx);
}

TEST(HorizontalPosition, UnpackedPassesInHalfStepsMoveWholeDots) {
  // Column step 1 under the half-step switch: the move doubles the left
  // start, so the extent must be doubled too.
  Capture c;
  RasterContext* ctx = rt::open_mode(kColour720, &c, 64, 2000, 0, true);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->page.second_switch, 1);
  // The start only doubles, 32 to 64: the odd counter adds no half step and the mask adds no dot.
  EXPECT_EQ(position(ctx, 0xCCCC, 5, 32), 64);
  ctx->page.second_switch = 0;
  EXPECT_EQ(position(ctx, 0xCCCC, 5, 32), 32);
  raster_close(ctx);
}

TEST(HorizontalPosition, HalfStepsWithoutAPeriodAreRefused) {
  Capture c;
  RasterContext* ctx = rt::open_mode(kColour2880, &c, 64, 2000, 0, true);
  ASSERT_NE(ctx, nullptr);
  // 1 x 1 / 2 is 0 in whole numbers, which leaves no period to divide the pass counter by.
  ctx->regions[2][0].nozzles.passes = 1;
  ctx->page.pitch = 1;  // h = 0
  ctx->page.second_switch = 1;
  // Calls the function directly, because position() expects success.
  PassRecord p{};
  p.mask = 0x0303;
  ctx->pass.region = 2;
  long out = 0;
  EXPECT_FALSE(raster_horizontal_position(ctx, &p, 10, &out));
  ctx->page.pitch = 12;
  raster_close(ctx);
}

// Takes `rows` rows of ink into the pipeline; false on a refused band.
bool put_ink(RasterContext* ctx, int first, int rows, int planes, int blank = 0) {
  // One row serves all planes and rows. Its 16 bytes match the row size the callers open the
  // pipeline with.
  Bytes row(16, 0x5A);
  BandRecord b{};
  for (int k = 0; k < planes; ++k)
    b.planes[k] = row.data();
  b.row_bytes = 16;
  b.count = 1;
  for (int y = first; y < first + rows; ++y) {
    b.first_row = y;
    // The flags after the band are page end, may-emit and blank.
    if (!raster_put_band(ctx, &b, 0, 1, blank)) return false;
  }
  return true;
}

TEST(PassOutput, BlankBandsPrintNothingWhateverTheirPlanes) {
  Capture c;
  RasterContext* ctx = rt::open_mode(kColour720, &c, 16, 2000);
  ASSERT_NE(ctx, nullptr);
  // The planes still point at 0x5A bytes, so the blank argument has to win over the data.
  ASSERT_TRUE(put_ink(ctx, 0, 2000, 4, /*blank=*/1));
  BandRecord end{};
  ASSERT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1);
  EXPECT_TRUE(c.bytes.empty());
  raster_close(ctx);
}

TEST(PassOutput, WriterFailureStopsThePageWithErrorSeven) {
  Capture c;
  c.fail_at = 3;
  RasterContext* ctx = rt::open_mode(kColour720, &c, 16, 3000);
  ASSERT_NE(ctx, nullptr);
  // 3000 rows are more than the store holds, so passes are written while bands still arrive and
  // the failure shows up here, before any page end.
  EXPECT_FALSE(put_ink(ctx, 0, 3000, 4));
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  raster_close(ctx);
}

TEST(PassOutput, AFailedPageLeavesTheNextOneClean) {
  Capture c;
  RasterContext* ctx = rt::open_mode(kColour720, &c, 16, 3000);
  ASSERT_NE(ctx, nullptr);
  // 100 rows stay in the store, so the writer is first called at the page end and the failure
  // falls there.
  ASSERT_TRUE(put_ink(ctx, 0, 100, 4));
  c.fail_at = 1;
  BandRecord end{};
  EXPECT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 0);
  EXPECT_EQ(raster_error(ctx), kRasterErrCommand);
  c.fail_at = 0;
  // The call count restarts along with the switched-off failure. The next page begins at row 0
  // again and must not meet the old error or leftover rows.
  c.calls = 0;
  c.clear();
  ASSERT_TRUE(put_ink(ctx, 0, 100, 4));
  EXPECT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1);
  EXPECT_FALSE(c.bytes.empty());
  raster_close(ctx);
}

TEST(PassOutput, ThePageEndFlushesTheStore) {
  Capture c;
  RasterContext* ctx = rt::open_mode(kColour720, &c, 16, 3000);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(put_ink(ctx, 0, 100, 4));
  EXPECT_TRUE(c.bytes.empty());  // the store still holds every row
  BandRecord end{};
  ASSERT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1);
  EXPECT_FALSE(c.bytes.empty());
  const auto list = dtvm2::Decode(c.bytes);
  EXPECT_TRUE(list.problems.empty());
  // The page reset restores the pass state for the next page.
  EXPECT_EQ(ctx->pass.pass_counter, -1);
  EXPECT_EQ(ctx->pass.last_taken, -1);
  EXPECT_EQ(ctx->pass.position, 0);
  for (i32 i = 0; i < ctx->pool_size; ++i)
    ASSERT_TRUE(ctx->lines[i].flags & kLineFree);
  // Without may-emit the page end only marks the page.
  ASSERT_TRUE(put_ink(ctx, 0, 10, 4));
  // The call succeeds but leaves end_of_page set instead of printing and resetting the page.
  ASSERT_EQ(raster_put_band(ctx, &end, 1, 0, 1), 1);
  EXPECT_EQ(ctx->flags.end_of_page, 1);
  raster_close(ctx);
}

int keep(void* context, const std::uint8_t* data, unsigned length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), data, data + length);
  return 1;
}

// Refuses all data; the pipeline sees this through SpoolerSendData as kRasterErrCommand.
int refuse(void*, const std::uint8_t*, unsigned) {
  return 0;
}

// params points at the spooler and at the geometry member, so the fixture must stay in place and
// outlive the output built from it.
struct AdapterFixture {
  std::vector<std::uint8_t> stream;
  std::unique_ptr<job::Spooler> spooler;
  job::RasterGeometry geometry{4, 2, 0, 64, {720, 720}, {720, 720}, 2, 1};
  job::RasterOutputParams params{};
  explicit AdapterFixture(job::SpoolWriteFn fn = keep) {
    spooler = std::make_unique<job::Spooler>(false, fn, &stream);
    params.switch_b = 1;
    params.axis_switch = 1;
    params.printable_length = 2000;
    params.paper_length = 2000;
    params.pass_selector = -1;
    params.spooler = spooler.get();
    params.writer = SpoolerSendData;
    params.geometry = &geometry;
    params.first_printed_row = 0;
  }
  // Fills the whole row buffer, from which WriteRows takes its rows when the tests pass it no data
  // pointer.
  void ink() { std::memset(geometry.row_buffer(), 0x77, geometry.buffer_bytes()); }
};

TEST(AdapterOutput, DestroyingTheAdapterFlushesTheOpenPage) {
  AdapterFixture fx;
  {
    job::RasterOutput out(fx.params);
    ASSERT_EQ(out.adapter()->StartJob(), 0);
    ASSERT_EQ(out.adapter()->StartPage(), 0);
    fx.ink();
    for (std::uint32_t y = 0; y < 40; y += 2)
      ASSERT_EQ(out.WriteRows(2, y, nullptr, 0), 0);
    // Without this flush an empty stream could just mean that the spooler is still holding bytes.
    // With it, the check shows that all 40 rows are waiting in the pipeline.
    fx.spooler->Flush();
    EXPECT_TRUE(fx.stream.empty());
  }
  // The scope ended without EndPage or EndJob, so what arrives now was written by the destructor.
  // The spooler lives outside the scope and can still receive it.
  fx.spooler->Flush();
  EXPECT_FALSE(fx.stream.empty());
  EXPECT_TRUE(dtvm2::Decode(fx.stream).problems.empty());
}

TEST(AdapterOutput, RefusedWritesBecomeBandAndRowCodes) {
  AdapterFixture fx(refuse);
  job::RasterOutput out(fx.params);
  job::RasterPipelineAdapter* a = out.adapter();
  ASSERT_EQ(a->StartJob(), 0);
  fx.ink();
  int rc = 0;
  for (std::uint32_t y = 0; y < 2000 && rc == 0; y += 2)
    rc = out.WriteRows(2, y, nullptr, 0);
  EXPECT_EQ(rc, job::kErrRasterBand);
  EXPECT_EQ(raster_error(a->pipeline()), kRasterErrCommand);
  // The error sticks to the page, so EndPage reports it again, while EndJob still closes the job
  // with 0.
  EXPECT_EQ(a->EndPage(), job::kErrRasterBand);
  EXPECT_EQ(a->EndJob(), 0);

  // A band that starts above the first printed row is handed on row by
  // row; a refused single row reports -4002.
  AdapterFixture one(refuse);
  // The 600-row buffer lets one WriteRows call bring enough rows to force a pass out while they
  // are handed on singly. It is declared before out1, so it outlives it.
  job::RasterGeometry tall(4, 2, 0, 64, {720, 720}, {720, 720}, 600, 1);
  std::memset(tall.row_buffer(), 0x77, tall.buffer_bytes());
  one.params.geometry = &tall;
  one.params.first_printed_row = 1;
  job::RasterOutput out1(one.params);
  ASSERT_EQ(out1.adapter()->StartJob(), 0);
  EXPECT_EQ(out1.WriteRows(600, 0, nullptr, 0), job::kErrRasterRow);
}

}  // namespace
