// The raster pipeline end to end: random dot planes handed to
// raster_put_band come back bit for bit from the virtual printer, for every
// print mode, with no dot laid twice and a stream the printer reads cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/port/commands.h"
#include "core/raster/raster-private.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;
using rt::Mode;

// Band planes C, M, Y, K print as colours 2, 1, 4, 0; a mono plane as 0.
int colour_of(const Mode& m, int band_plane) {
  static const int kColour4[4] = {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack};
  return m.planes == 4 ? kColour4[band_plane] : dtvm2::kBlack;
}

struct Job {
  Mode mode;
  int width = 160;  // dots
  int rows = 0;     // 0: three head spans and a bit
  int left = 37;    // dots
  bool half_step = false;
  int pages = 1;
  bool blank_stretches = false;
  unsigned seed = 1;
};

struct Result {
  std::vector<std::vector<Bytes>> pages;  // per page, per band plane
  Bytes stream;
  dtvm2::VirtualPrinter printer;
  int rows = 0, row_bytes = 0;
  long top = 0;
  explicit Result(dtvm2::PrinterOptions o) : printer(o) {}
};

// Prints `job` through the pipeline and the virtual printer.
std::unique_ptr<Result> print(const Job& job) {
  const Mode& m = job.mode;
  Capture out;
  const int row_bytes = (job.width * m.bits + 7) / 8;
  RasterContext* ctx = nullptr;
  int rows = job.rows;
  {
    // The page height comes from the head: three spans reach past the top,
    // the body and the bottom of the page.
    RasterContext* probe = rt::open_mode(m, &out, row_bytes, 100, job.left, job.half_step);
    if (!probe) return nullptr;
    if (!rows) rows = 3 * raster_head_span(probe, 0, 2) + 57;
    raster_close(probe);
  }
  ctx = rt::open_mode(m, &out, row_bytes, rows, job.left, job.half_step);
  if (!ctx) return nullptr;
  dtvm2::PrinterOptions o;
  o.x_dpi = m.x;
  o.y_dpi = m.y;
  o.origin_row = ctx->page.top_adjust - ctx->page.w_offset;
  auto r = std::make_unique<Result>(o);
  r->rows = rows;
  r->row_bytes = row_bytes;

  // The stream starts with the job's units, as the job-start sequence sends
  // them: doubled across for half steps.
  std::uint8_t unit[16];
  const int n = job::CommandBuilder::SetUnitEx(unit, m.y, job.half_step ? 2 * m.x : m.x);
  r->stream.assign(unit, unit + n);

  std::mt19937 rng(job.seed);
  for (int page = 0; page < job.pages; ++page) {
    std::vector<Bytes> planes(static_cast<std::size_t>(m.planes),
                              Bytes(static_cast<std::size_t>(row_bytes) * rows));
    const int tail_bits = (job.width * m.bits) % 8;
    for (auto& p : planes)
      for (int y = 0; y < rows; ++y) {
        const bool blank = job.blank_stretches && ((y / 41) % 3 == 1 || y % 89 < 30);
        for (int b = 0; b < row_bytes; ++b) {
          std::uint8_t v = blank ? 0 : static_cast<std::uint8_t>(rng());
          if (b == row_bytes - 1 && tail_bits)
            v &= static_cast<std::uint8_t>(0xFF << (8 - tail_bits));
          p[static_cast<std::size_t>(y) * row_bytes + b] = v;
        }
      }
    for (int y = 0; y < rows;) {
      const int count = std::min<int>(1 + static_cast<int>(rng() % 7), rows - y);
      BandRecord b{};
      for (int k = 0; k < m.planes; ++k)
        b.planes[k] =
            planes[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(y) * row_bytes;
      b.row_bytes = row_bytes;
      b.first_row = y;
      b.count = count;
      EXPECT_EQ(raster_put_band(ctx, &b, 0, 1, 0), 1)
          << m.name() << " row " << y << " error " << ctx->pass.error;
      y += count;
    }
    BandRecord end{};
    end.first_row = rows;
    EXPECT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1) << m.name() << " error " << ctx->pass.error;
    r->stream.insert(r->stream.end(), out.bytes.begin(), out.bytes.end());
    r->stream.push_back(0x0C);  // the job's page end: the printer starts a new page
    out.clear();
    r->pages.push_back(std::move(planes));
  }
  raster_close(ctx);
  r->printer.Print(r->stream);
  r->printer.Finish();
  return r;
}

// Compares the printed planes with the ones handed in, dot by dot.
void expect_identical(const Job& job, const Result& r) {
  const Mode& m = job.mode;
  ASSERT_TRUE(r.printer.problems().empty()) << r.printer.problems()[0].message;
  ASSERT_GE(r.printer.pages().size(), r.pages.size());
  const int per = 8 / m.bits, field = (1 << m.bits) - 1;
  for (std::size_t page = 0; page < r.pages.size(); ++page) {
    const dtvm2::Page& pg = r.printer.pages()[page];
    EXPECT_EQ(pg.stats.dots_twice, 0) << m.name();
    long want_dots = 0;
    for (int k = 0; k < m.planes; ++k) {
      const Bytes& data = r.pages[page][static_cast<std::size_t>(k)];
      const auto it = pg.planes.find(colour_of(m, k));
      long bad = 0;
      for (int y = 0; y < r.rows; ++y) {
        const dtvm2::Plane::Row* row = it == pg.planes.end() ? nullptr : it->second.row(y);
        for (int d = 0; d < job.width; ++d) {
          const int want = (data[static_cast<std::size_t>(y) * r.row_bytes + d / per] >>
                            (8 - m.bits * (d % per + 1))) &
                           field;
          want_dots += want != 0;
          const long i = job.left + d - (row ? row->first : 0);
          const int got = row && i >= 0 && i < static_cast<long>(row->codes.size())
                              ? row->codes[static_cast<std::size_t>(i)]
                              : 0;
          if (got != want && bad++ < 3) {
            ADD_FAILURE() << m.name() << " page " << page << " plane " << k << " row " << y
                          << " dot " << d << ": printed " << got << ", given " << want;
          }
        }
      }
      EXPECT_EQ(bad, 0) << m.name() << " plane " << k;
    }
    // Nothing was printed outside the page.
    EXPECT_EQ(pg.stats.dots, want_dots) << m.name();
  }
}

class RoundTrip : public testing::TestWithParam<Mode> {};

TEST_P(RoundTrip, DotPlanesComeBackFromThePrinter) {
  Job job;
  job.mode = GetParam();
  job.seed = 17;
  const auto r = print(job);
  ASSERT_NE(r, nullptr);
  expect_identical(job, *r);
}

TEST_P(RoundTrip, SparsePagesOneAfterAnother) {
  Job job;
  job.mode = GetParam();
  job.width = 75;
  job.left = 100;
  job.pages = 2;
  job.blank_stretches = true;
  job.seed = 29;
  const auto r = print(job);
  ASSERT_NE(r, nullptr);
  expect_identical(job, *r);
}

// A whole A4 page height, narrow, so every region from the paper's top to
// its end is printed and read back.
TEST_P(RoundTrip, WholeA4PageHeight) {
  Job job;
  job.mode = GetParam();
  job.width = 40;
  job.left = 11;
  job.rows = static_cast<int>(297L * job.mode.y * 10 / 254);
  job.seed = 41;
  const auto r = print(job);
  ASSERT_NE(r, nullptr);
  expect_identical(job, *r);
}

INSTANTIATE_TEST_SUITE_P(PrintModes, RoundTrip, testing::ValuesIn(rt::all_modes()),
                         [](const auto& info) { return info.param.name(); });

// Modes whose passes print every second, fourth or eighth column, placed in
// half steps (raster flag 0x8000; the job's unit across is halved).
std::vector<Mode> packed_modes() {
  std::vector<Mode> v;
  for (const Mode& m : rt::all_modes())
    if (m.x >= 1440) v.push_back(m);
  return v;
}

class HalfSteps : public testing::TestWithParam<Mode> {};

TEST_P(HalfSteps, DotPlanesComeBackFromThePrinter) {
  Job job;
  job.mode = GetParam();
  job.half_step = true;
  job.left = 3;
  job.seed = 5;
  const auto r = print(job);
  ASSERT_NE(r, nullptr);
  expect_identical(job, *r);
  if (!job.mode.weave_switch) {
    EXPECT_GT(r->printer.pages()[0].stats.half_steps, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(PackedModes, HalfSteps, testing::ValuesIn(packed_modes()),
                         [](const auto& info) { return info.param.name(); });

// What the raster part of the stream consists of, read as commands.
std::multiset<std::string> command_names(const Bytes& stream) {
  std::multiset<std::string> names;
  for (const auto& c : dtvm2::Decode(stream).commands)
    names.insert(c.name);
  return names;
}

TEST(RoundTripStream, UsesTheExtendedRasterForm) {
  Job job;
  job.mode = {4, 720, 720, 2, 1, 0, 0};
  const auto r = print(job);
  ASSERT_NE(r, nullptr);
  const auto names = command_names(r->stream);
  for (const char* absent : {"SelectColor", "SetColorLt", "PrintRasterGraphics", "ForcePrint",
                             "SelectPrinterMW", "SelectDotsize", "SetRelVPos"})
    EXPECT_EQ(names.count(absent), 0u) << absent;
  EXPECT_EQ(names.count("SetRasterResolution"), 1u);
  EXPECT_EQ(names.count("SendFirmMask"), 1u);
  EXPECT_GT(names.count("PrintRasterI"), 0u);
  EXPECT_EQ(names.count("PrintRasterI"), names.count("CarriageReturn"));
  EXPECT_EQ(names.count("PrintRasterI"), names.count("SetAbsHPosEx"));

  // The first pass of the page opens with the raster resolution and the
  // firmware mask, then moves down to the pass.
  const auto list = dtvm2::Decode(r->stream).commands;
  ASSERT_GT(list.size(), 4u);
  EXPECT_EQ(list[1].name, "SetRasterResolution");
  EXPECT_EQ(list[1].param("vertical"), 120);
  EXPECT_EQ(list[1].param("horizontal"), 20);
  EXPECT_EQ(list[2].name, "SendFirmMask");
  EXPECT_EQ(list[3].name, "SetRelVPosEx");
}

TEST(RoundTripStream, BlankPageSendsNothing) {
  for (const Mode& m : rt::all_modes()) {
    Capture out;
    RasterContext* ctx = rt::open_mode(m, &out, 40, 3000);
    ASSERT_NE(ctx, nullptr);
    Bytes zeros(40 * 100, 0);
    BandRecord b{};
    for (int k = 0; k < m.planes; ++k)
      b.planes[k] = zeros.data();
    b.row_bytes = 40;
    for (int y = 0; y < 3000; y += 100) {
      b.first_row = y;
      b.count = 100;
      ASSERT_EQ(raster_put_band(ctx, &b, 0, 1, 0), 1) << m.name();
    }
    BandRecord end{};
    EXPECT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1) << m.name();
    EXPECT_TRUE(out.bytes.empty()) << m.name();
    // A page end with no rows at all: no pass either.
    EXPECT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1) << m.name();
    EXPECT_TRUE(out.bytes.empty()) << m.name();
    raster_close(ctx);
  }
}

}  // namespace
