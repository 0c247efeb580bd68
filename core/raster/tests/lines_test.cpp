// Raster line store: row copies with their blank counts, the phase rings,
// PackBits, and the preparation of one plane of a pass.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/raster/raster-private.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;

// Mono 720 x 720, 2 bits, pitch 6, rows of 40 bytes (48 in the lines).
class Lines : public testing::Test {
 protected:
  void SetUp() override {
    ctx = rt::open_mode({1, 720, 720, 2, 1, 0, 0}, &out, 40, 2000);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->page.row_bytes, 48);
  }
  void TearDown() override { raster_close(ctx); }

  // Takes rows `first` .. with the given contents (no passes allowed).
  bool put(i32 first, const std::vector<Bytes>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Bytes row = rows[i];
      row.resize(40);
      BandRecord b{};
      b.planes[0] = row.data();
      b.row_bytes = 40;
      b.first_row = first + static_cast<i32>(i);
      b.count = 1;
      if (!raster_put_band(ctx, &b, 0, 0, 0)) return false;
    }
    return true;
  }
  // A pass of region 2 whose slots stand over start, start + 6, ...
  PassRecord* pass_at(i32 start) {
    ctx->pass.region = 2;
    PassRecord* p = ctx->records[0];
    p->start = start;
    for (int i = 0; i < p->slot_count; ++i) {
      p->slots[i].nozzle = i;
      p->slots[i].raster = start + 6 * i;
      p->slots[i].flags = p->slots[i].raster > ctx->pass.last_taken ? kSlotIdle : 0;
    }
    return p;
  }

  Capture out;
  RasterContext* ctx = nullptr;
};

Bytes ink_at(int from, int to, std::uint8_t v = 0x5A) {
  Bytes b(40, 0);
  for (int i = from; i <= to; ++i)
    b[i] = v;
  return b;
}

TEST_F(Lines, CopyCountsBlankBytes) {
  RasterLine* line = line_take_free(ctx, 0);
  ASSERT_NE(line, nullptr);
  const std::uint8_t src[] = {0x00, 0x00, 0x5A, 0x00};
  ASSERT_EQ(line_copy_row(ctx, line, src, 0, 4, 0, 0), 1);
  EXPECT_EQ(line->leading[0], 2);
  EXPECT_EQ(line->trailing[0], 1 + (48 - 4));
  EXPECT_EQ(line->blank[0], 0);
  EXPECT_EQ(line->buffer[2], 0x5A);

  const std::uint8_t zeros[8] = {};
  ASSERT_EQ(line_copy_row(ctx, line, zeros, 0, 8, 0, 0), 1);
  EXPECT_EQ(line->blank[0], 1);
  EXPECT_EQ(line->leading[0], 48);
  EXPECT_EQ(line->trailing[0], 48);
}

TEST_F(Lines, CopyShiftsByTheBitShift) {
  RasterLine* line = line_take_free(ctx, 0);
  const std::uint8_t src[] = {0xFF, 0x00, 0x81};
  std::memset(line->buffer, 0xEE, 48);
  ASSERT_EQ(line_copy_row(ctx, line, src, 0, 3, 0, 3), 1);
  EXPECT_EQ(line->buffer[0], 0x1F);
  EXPECT_EQ(line->buffer[1], 0xE0);
  EXPECT_EQ(line->buffer[2], 0x10);
  EXPECT_EQ(line->buffer[3], 0x20);
  for (int i = 4; i < 48; ++i)
    ASSERT_EQ(line->buffer[i], 0) << i;
  // Whole bytes of shift and a start byte come before the data.
  ASSERT_EQ(line_copy_row(ctx, line, src, 2, 3, 0, 11), 1);
  EXPECT_EQ(line->buffer[2], 0);
  EXPECT_EQ(line->buffer[3], 0x1F);
  EXPECT_EQ(line->leading[0], 3);
  EXPECT_EQ(line->trailing[0], 48 - 3 - 4);
  // Without the dot-position switch the leading count is not kept.
  ctx->flags.dot_position = 0;
  ASSERT_EQ(line_copy_row(ctx, line, src, 0, 3, 0, 0), 1);
  EXPECT_EQ(line->leading[0], 0);
}

TEST_F(Lines, CopyNeverWritesPastThePlaneRow) {
  // Four planes: a copy that would spill into the next plane is refused.
  Capture c;
  RasterContext* four = rt::open_mode({4, 720, 720, 2, 1, 0, 0}, &c, 40, 2000);
  ASSERT_NE(four, nullptr);
  RasterLine* line = line_take_free(four, 0);
  std::memset(line->buffer, 0xEE, 4 * 48);
  const Bytes src(48, 0x77);
  EXPECT_EQ(line_copy_row(four, line, src.data(), 0, 48, 0, 3), 0);  // carry byte past the row
  EXPECT_EQ(four->pass.error, kRasterErrSpill);
  EXPECT_EQ(line_copy_row(four, line, src.data(), 10, 40, 1, 0), 0);
  EXPECT_EQ(line_copy_row(four, line, src.data(), 0, -1, 1, 0), 0);
  for (int i = 48; i < 4 * 48; ++i)
    ASSERT_EQ(line->buffer[i], 0xEE) << i;
  EXPECT_EQ(line_copy_row(four, line, src.data(), 0, 47, 0, 3), 1);
  raster_close(four);
}

TEST_F(Lines, PhasesAndRings) {
  EXPECT_EQ(line_phase(ctx, 13), 1);
  EXPECT_EQ(line_phase(ctx, 19), 1);
  EXPECT_EQ(line_phase(ctx, -1), 5);
  EXPECT_EQ(line_phase(ctx, -6), 0);
  // 6 phases x 94 lines: the store takes 564 rows, then is full.
  std::vector<Bytes> rows(564, ink_at(0, 0));
  ASSERT_TRUE(put(0, rows));
  EXPECT_FALSE(put(564, {ink_at(0, 0)}));
  EXPECT_EQ(ctx->pass.error, kRasterErrNoLine);
  // Freeing the oldest line of phase 0 lets the next raster of that phase in.
  RasterLine* oldest = line_find(ctx, 0);
  ASSERT_NE(oldest, nullptr);
  oldest->flags |= kLineFree;
  EXPECT_EQ(line_find(ctx, 0), nullptr);
  ASSERT_TRUE(put(564, {ink_at(3, 3)}));
  RasterLine* l = line_find(ctx, 564);
  ASSERT_EQ(l, oldest);
  EXPECT_EQ(l->leading[0], 3);
  // Every other line is still where its raster put it.
  for (i32 r = 1; r < 564; ++r)
    ASSERT_EQ(line_find(ctx, r)->raster, r);
  EXPECT_EQ(line_find(ctx, 565), nullptr);
}

TEST_F(Lines, BandIntakeAndInkCounts) {
  ASSERT_TRUE(put(0, {ink_at(0, 1), Bytes(40, 0), ink_at(5, 5)}));
  EXPECT_EQ(ctx->phase_ink[0], 1);
  EXPECT_EQ(ctx->phase_ink[1], 0);
  EXPECT_EQ(ctx->phase_ink[2], 1);
  EXPECT_EQ(ctx->pass.ink_group, 2);
  EXPECT_EQ(line_inked_planes(ctx, line_find(ctx, 0), 0), 1);
  EXPECT_EQ(line_inked_planes(ctx, line_find(ctx, 1), 0), 0);
  // A band five rows on first puts a blank run over the gap.
  Bytes row = ink_at(2, 2);
  BandRecord b{};
  b.planes[0] = row.data();
  b.row_bytes = 40;
  b.first_row = 8;
  b.count = 1;
  ASSERT_EQ(raster_put_band(ctx, &b, 0, 0, 0), 1);
  for (i32 r = 3; r < 8; ++r)
    EXPECT_EQ(line_find(ctx, r)->blank[0], 1) << r;
  EXPECT_EQ(line_find(ctx, 8)->blank[0], 0);
  // Bands out of order are refused.
  b.first_row = 4;
  EXPECT_EQ(raster_put_band(ctx, &b, 0, 0, 0), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrOrder);
}

TEST(LineIntake, FourPlaneBandsPutTheirFourthPlaneFirst) {
  Capture c;
  RasterContext* ctx = rt::open_mode({4, 720, 720, 2, 1, 0, 0}, &c, 8, 1000);
  ASSERT_NE(ctx, nullptr);
  Bytes planes[4];
  BandRecord b{};
  for (int k = 0; k < 4; ++k) {
    planes[k] = Bytes(8, 0);
    planes[k][k] = static_cast<std::uint8_t>(0x10 + k);
    b.planes[k] = planes[k].data();
  }
  b.row_bytes = 8;
  b.count = 1;
  ASSERT_EQ(raster_put_band(ctx, &b, 0, 0, 0), 1);
  const RasterLine* line = line_find(ctx, 0);
  const i32 rb = ctx->page.row_bytes;
  EXPECT_EQ(line->buffer[0 * rb + 3], 0x13);  // K
  EXPECT_EQ(line->buffer[1 * rb + 0], 0x10);  // C
  EXPECT_EQ(line->buffer[2 * rb + 1], 0x11);  // M
  EXPECT_EQ(line->buffer[3 * rb + 2], 0x12);  // Y
  raster_close(ctx);
}

TEST_F(Lines, PassExtentOverThePrintingSlots) {
  ASSERT_TRUE(put(0, {ink_at(17, 20), Bytes(40, 0), Bytes(40, 0), Bytes(40, 0), Bytes(40, 0),
                      Bytes(40, 0), ink_at(25, 30)}));
  PassRecord* p = pass_at(0);
  i32 x = -1, bytes = -1;
  // Leading 17 and 25, trailing 27 and 17: both minima on the 8-byte grid.
  EXPECT_EQ(pass_plane_extent(ctx, p, 0, &x, &bytes), 16 * 94);
  EXPECT_EQ(x, 16 * 4);
  EXPECT_EQ(bytes, 16);
  EXPECT_EQ(p->work_leading, 16);
  EXPECT_EQ(p->work_trailing, 16);
  EXPECT_EQ(p->skip, 0);

  i32 n = 0;
  const std::uint8_t* data = pass_row_data(ctx, p, 0, 99, &n, 0, 0);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(data, line_find(ctx, 0)->buffer + 16);
  EXPECT_EQ(line_find(ctx, 0)->send_bytes, 16);
  data = pass_row_data(ctx, p, 5, 99, &n, 5, 0);  // idle slot: the zeroed row
  EXPECT_EQ(n, 99);
  EXPECT_EQ(data, ctx->zero_row);

  // No printing slot with ink: the plane is skipped.
  p->slots[0].flags = p->slots[1].flags = kSlotIdle;
  EXPECT_EQ(pass_plane_extent(ctx, p, 0, &x, &bytes), 0);
  EXPECT_EQ(p->skip, 1);
  EXPECT_EQ(bytes, 0);
}

TEST_F(Lines, PassCheckNeedsTheLinesOfPrintingSlots) {
  ASSERT_TRUE(put(0, {ink_at(1, 1), Bytes(40, 0)}));
  PassRecord* p = pass_at(-12);  // slots at -12, -6, 0, 6, 12, ...
  int ink = 0;
  ASSERT_EQ(pass_check_lines(ctx, p, &ink), 1);  // negative rasters are excused
  EXPECT_EQ(ink, 1);
  p->slots[3].flags = 0;  // raster 6 was never taken in
  EXPECT_EQ(pass_check_lines(ctx, p, &ink), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrFill);
  ctx->flags.end_of_page = 1;  // at the page end, past the last raster is fine
  EXPECT_EQ(pass_check_lines(ctx, p, &ink), 1);
  ctx->flags.end_of_page = 0;
  p->slots[3].flags = kSlotPageEnd;
  EXPECT_EQ(pass_check_lines(ctx, p, &ink), 1);
  p->slots[2].flags = kSlotIdle;
  p->slots[3].flags = kSlotIdle;
  EXPECT_EQ(pass_check_lines(ctx, p, &ink), 1);
  EXPECT_EQ(ink, 0);
}

TEST_F(Lines, CompressionOnlyWhenItPays) {
  std::mt19937 rng(7);
  Bytes noise(40);
  for (auto& b : noise)
    b = static_cast<std::uint8_t>(rng() | 1);
  ASSERT_TRUE(put(0, {noise}));
  PassRecord* p = pass_at(0);
  p->slots[0].flags = 0;
  for (int i = 1; i < p->slot_count; ++i)
    p->slots[i].flags = kSlotIdle;
  ctx->regions[2][0].nozzles.overlap = 0;  // one row: the blank ones would decide
  ctx->regions[2][0].nozzles.feed = 1;
  i32 x = 0, bytes = 0;
  ASSERT_EQ(pass_plane_prepare(ctx, p, 0, &x, &bytes), 1);
  EXPECT_EQ(bytes, 40);  // the 8 bytes of fill are cut
  EXPECT_EQ(ctx->flags.compression, 0);

  ASSERT_TRUE(put(1, {ink_at(0, 39, 0x33)}));
  PassRecord* q = pass_at(1);
  q->slots[0].flags = 0;
  ASSERT_EQ(pass_plane_prepare(ctx, q, 0, &x, &bytes), 1);
  EXPECT_EQ(ctx->flags.compression, 1);

  // Packed columns are always compressed.
  ctx->regions[2][0].nozzles.column_step = 2;
  ASSERT_EQ(pass_plane_prepare(ctx, p, 0, &x, &bytes), 1);
  EXPECT_EQ(ctx->flags.compression, 1);
}

TEST(PackBits, RunsAndLiterals) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{0x41, 0x41, 0x41, 0x42}, {0xFE, 0x41, 0x00, 0x42}},
      {{0x41, 0x41, 0x42}, {0x02, 0x41, 0x41, 0x42}},
      {{0x01, 0x02, 0x03, 0x03, 0x03, 0x03}, {0x01, 0x01, 0x02, 0xFD, 0x03}},
      {Bytes(200, 0), {0x81, 0x00, 0xB9, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes got(c.in.size() * 2 + 8);
    const i32 n =
        packbits_encode(nullptr, c.in.data(), got.data(), static_cast<i32>(c.in.size()), 1, 3);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(packbits_encode(nullptr, c.in.data(), nullptr, static_cast<i32>(c.in.size()), 0, 3),
              n);
  }
  // Literal runs stop at 127 bytes.
  Bytes ramp(300);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<std::uint8_t>(i);
  Bytes got(400);
  packbits_encode(nullptr, ramp.data(), got.data(), 300, 1, 3);
  EXPECT_EQ(got[0], 126);
  EXPECT_EQ(got[128], 126);
  EXPECT_EQ(got[256], 300 - 254 - 1);
}

// The encoder as written out: runs of three or more, literals of at most
// 127 bytes that end where such a run begins.
Bytes reference_packbits(const Bytes& in) {
  Bytes out;
  std::size_t i = 0;
  const auto run_at = [&](std::size_t j) {
    std::size_t r = 1;
    while (j + r < in.size() && r < 128 && in[j + r] == in[j])
      ++r;
    return r;
  };
  while (i < in.size()) {
    const std::size_t r = run_at(i);
    if (r >= 3) {
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(r)));
      out.push_back(in[i]);
      i += r;
      continue;
    }
    const std::size_t begin = i;
    while (i < in.size() && i - begin < 127 && (i == begin || run_at(i) < 3))
      ++i;
    out.push_back(static_cast<std::uint8_t>(i - begin - 1));
    out.insert(out.end(), in.begin() + static_cast<long>(begin), in.begin() + static_cast<long>(i));
  }
  return out;
}

TEST(PackBits, MatchesTheRuleOnRowsOfEveryKind) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 400; ++trial) {
    Bytes in(1 + rng() % 900);
    const int kind = trial % 4;
    for (auto& b : in)
      b = static_cast<std::uint8_t>(kind == 0   ? rng()
                                    : kind == 1 ? rng() % 2
                                    : kind == 2 ? (rng() % 5 == 0) * 7
                                                : rng() % 4);
    Bytes got(in.size() + in.size() / 8 + 64);
    got.resize(static_cast<std::size_t>(
        packbits_encode(nullptr, in.data(), got.data(), static_cast<i32>(in.size()), 1, 3)));
    ASSERT_EQ(got, reference_packbits(in)) << trial;
  }
}

TEST(PackBits, DecodesBackToTheInput) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 700);
    Bytes in(static_cast<std::size_t>(n));
    const int runny = trial % 3;
    for (auto& b : in)
      b = static_cast<std::uint8_t>(runny == 0 ? rng() : runny == 1 ? rng() % 3 : (rng() % 9 == 0));
    Bytes enc(static_cast<std::size_t>(n + n / 8 + 64));
    const i32 len = packbits_encode(nullptr, in.data(), enc.data(), n, 1, 3);
    ASSERT_LE(len, n + n / 127 + 1);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(dtvm2::UnpackBits(enc.data(), static_cast<std::size_t>(len),
                                static_cast<std::size_t>(n), &out),
              static_cast<std::size_t>(len));
    ASSERT_EQ(out, in) << trial;
  }
}

}  // namespace
