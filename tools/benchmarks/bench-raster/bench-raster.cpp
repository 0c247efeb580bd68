// bench-raster: rows per second through the raster pipeline for an A4
// page, from raster_put_band to the bytes the spooler hands on.
//
// Usage: bench-raster [--pages N] [--density PERCENT] [--height INCHES] [--out stream.prn]
//
// The dot planes are random 2-bit codes at the given density (the
// halftoning that will feed the pipeline is not part of the measure); bands
// of two rows come in as the band renderer hands them on. Every colour
// print mode at 1440 x 720 and 2880 x 1440 dpi is measured, with and
// without SUPER micro weave. --out writes the last page's stream at
// 1440 x 720 dpi, which dtvm2print can lay out (--origin 618,0: the page
// starts 618 rows down).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/port/commands.h"
#include "core/port/spooler.h"
#include "core/raster/raster-private.h"
#include "core/raster/raster.h"

namespace {

struct Sink {
  unsigned long long bytes = 0;
  std::vector<std::uint8_t>* keep = nullptr;
};

int count_bytes(void* context, const std::uint8_t* data, unsigned length) {
  auto* s = static_cast<Sink*>(context);
  s->bytes += length;
  if (s->keep) s->keep->insert(s->keep->end(), data, data + length);
  return 1;
}

struct Mode {
  const char* name;
  int x, y;
  bool super;
};

constexpr double kWidthInch = 8.27;

}  // namespace

int main(int argc, char** argv) {
  int pages = 1;
  int density = 30;
  double height = 11.69;  // A4
  const char* out_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pages")) {
      pages = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--density")) {
      density = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--height")) {
      height = std::atof(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--out")) {
      out_path = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--pages N] [--density PERCENT] [--height INCHES] [--out file]\n",
                   argv[0]);
      return 2;
    }
  }
  if (pages < 1 || density < 0 || density > 100 || height <= 0 || height > 50) return 2;

  const Mode modes[] = {
      {"1440x720", 1440, 720, false},
      {"2880x1440", 2880, 1440, false},
      {"2880x1440 SUPER", 2880, 1440, true},
  };
  std::printf(
      "%.2f x %.2f inch colour page, 4 planes, 2 bits per dot, %d%% of dots inked, %d page(s)\n",
      kWidthInch, height, density, pages);
  std::printf("%-16s %7s %7s %10s %10s %9s %9s %8s\n", "mode", "width", "rows", "rows/s", "Mdots/s",
              "MB out", "MB work", "s/page");
  std::vector<std::uint8_t> kept;
  for (const Mode& m : modes) {
    const int width = static_cast<int>(kWidthInch * m.x);
    const int rows = static_cast<int>(height * m.y);
    const int row_bytes = (width * 2 + 7) / 8;
    // A block of rows reused down the page keeps the data generation out of
    // the measure; 509 rows so passes do not meet the same rows in step.
    const int block = 509;
    std::mt19937 rng(42);
    std::vector<std::vector<std::uint8_t>> planes(4);
    for (auto& p : planes) {
      p.resize(static_cast<std::size_t>(row_bytes) * block);
      for (auto& byte : p) {
        int v = 0;
        for (int d = 0; d < 4; ++d)
          if (static_cast<int>(rng() % 100) < density)
            v |= (1 + static_cast<int>(rng() % 3)) << (2 * d);
        byte = static_cast<std::uint8_t>(v);
      }
    }

    Sink sink;
    const bool keep = out_path && &m == &modes[0];
    sink.keep = keep ? &kept : nullptr;
    job::Spooler spooler(false, count_bytes, &sink);
    OutputWriter writer{0, &spooler, SpoolerSendData};
    std::uint32_t flags = kRasterFlagAlways | kRasterFlagHeadMode1 | kRasterFlagTwoBits;
    if (m.super) flags |= kRasterFlagDirection;
    RasterContext* ctx = nullptr;
    if (!raster_open(&ctx, 1, static_cast<std::int16_t>(m.x), static_cast<std::int16_t>(m.y), -1,
                     flags, 0, row_bytes, rows, &writer, nullptr)) {
      std::fprintf(stderr, "%s: the pipeline does not open\n", m.name);
      return 1;
    }
    const long work =
        raster_work_size(1, static_cast<std::int16_t>(m.x), static_cast<std::int16_t>(m.y), -1,
                         flags, 0, row_bytes, rows);

    const auto t0 = std::chrono::steady_clock::now();
    for (int page = 0; page < pages; ++page) {
      if (keep) {
        // The stream starts with the job's units, as the job start sends them.
        std::uint8_t unit[16];
        kept.assign(unit, unit + job::CommandBuilder::SetUnitEx(unit, m.y, m.x));
      }
      BandRecord b{};
      b.row_bytes = row_bytes;
      for (int y = 0; y < rows; y += 2) {
        const int at = y % block;
        for (int k = 0; k < 4; ++k)
          b.planes[k] =
              planes[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(at) * row_bytes;
        b.first_row = y;
        b.count = (y + 2 <= rows && at + 2 <= block) ? 2 : 1;
        if (b.count == 1 && y + 1 < rows) {
          // The last row of the block: hand the two rows on one at a time.
          if (!raster_put_band(ctx, &b, 0, 1, 0)) break;
          b.first_row = y + 1;
          for (int k = 0; k < 4; ++k)
            b.planes[k] = planes[static_cast<std::size_t>(k)].data();
        }
        if (!raster_put_band(ctx, &b, 0, 1, 0)) {
          std::fprintf(stderr, "%s: band at row %d refused (error %d)\n", m.name, y,
                       raster_error(ctx));
          return 1;
        }
      }
      BandRecord end{};
      if (!raster_put_band(ctx, &end, 1, 1, 1)) {
        std::fprintf(stderr, "%s: page end refused (error %d)\n", m.name, raster_error(ctx));
        return 1;
      }
      spooler.Flush();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    raster_close(ctx);
    const double total_rows = static_cast<double>(rows) * pages;
    std::printf("%-16s %7d %7d %10.0f %10.1f %9.1f %9.1f %8.3f\n", m.name, width, rows,
                total_rows / s, total_rows * width * 4 / s / 1e6,
                static_cast<double>(sink.bytes) / pages / 1e6, static_cast<double>(work) / 1e6,
                s / pages);
  }
  if (out_path) {
    std::FILE* f = std::fopen(out_path, "wb");
    if (!f || std::fwrite(kept.data(), 1, kept.size(), f) != kept.size()) {
      std::fprintf(stderr, "%s: cannot write\n", out_path);
      if (f) (void)std::fclose(f);
      return 1;
    }
    if (std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: cannot write\n", out_path);
      return 1;
    }
  }
  return 0;
}
