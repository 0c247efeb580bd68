// Seeds of the printer stream decoder: streams the driver writes (a whole
// small job, on a fixed clock, and the raster pipeline's passes alone), and
// streams cut short or with a wrong length.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "fuzz/seeds/seeds.h"
#include "tools/testing/driver-options.h"
#include "tools/testing/raster-test-support.h"

namespace {

using fuzzseeds::Bytes;

// A colour DRAFT job of one page of A6 at 120 dpi: at its top, two bands
// of a black square and a flat cyan bar beside white (flat areas keep the
// compressed rasters small).
Bytes DriverJob() {
  const port::FixedClock clock(1767225600);  // 2026-01-01 00:00:00 UTC
  // The driver tests' DRAFT job, on A6: 496 x 699 pixels, printable 464 x 666.
  drivertest::Options o = drivertest::draft_options();
  o.Set(kCapPaperSize, "A6")
      .Set(kCapPaperWidth, "496")
      .Set(kCapPaperLength, "699")
      .Set(kCapPrintableWidth, "464")
      .Set(kCapPrintableLength, "666");
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  void* handle = nullptr;
  const int width = 464, lines = 8;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * 3 * lines);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t x = i % (width * 3) / 3, channel = i % 3;
    rows[i] = x < 24 ? 0 : x < 64 && channel == 0 ? 0 : 255;
  }
  BandBuffer band{width * 3, rows.data()};
  bool ok = OpenDriver(&handle) == 0 && StartJob(handle, o.head(), out) == 0 &&
            StartPage(handle, o.head()) == 0;
  for (int b = 0; ok && b < 2; ++b)
    ok = BandOutput(handle, width, lines, &band, nullptr) == 0;
  ok = ok && EndPage(handle, 1) == 0 && EndJob(handle) == 0;
  if (handle != nullptr) CloseDriver(handle);
  if (std::fclose(out) != 0) fuzzseeds::Fail("dtvm2: the printer stream was not kept");
  Bytes bytes(data, data + size);
  std::free(data);
  if (!ok) fuzzseeds::Fail("dtvm2: the driver did not print the job");
  return bytes;
}

// The passes of a page of the raster pipeline alone, of its first mode.
Bytes Passes(std::size_t mode) {
  rt::Capture out;
  RasterContext* ctx = rt::open_mode(rt::all_modes().at(mode), &out, 8, 48);
  if (ctx == nullptr) fuzzseeds::Fail("dtvm2: the raster pipeline did not open");
  std::vector<std::uint8_t> band(8 * 16);
  for (std::size_t i = 0; i < band.size(); ++i)
    band[i] = static_cast<std::uint8_t>(i * 37);
  BandRecord b{};
  b.row_bytes = 8;
  b.count = 16;
  for (int k = 0; k < rt::all_modes().at(mode).planes; ++k)
    b.planes[k] = band.data();
  for (int first : {0, 16}) {
    b.first_row = first;
    raster_put_band(ctx, &b, 0, 1, 0);
  }
  BandRecord end{};
  raster_put_band(ctx, &end, 1, 1, 1);
  raster_close(ctx);
  return out.bytes;
}

void Decoder(fuzzseeds::Maker& m) {
  const Bytes job = DriverJob();
  m.CorpusFromWriter("driver-job", job);
  m.CorpusFromWriter("passes", Passes(0));
  m.CorpusFromWriter("job-cut-short",
                     Bytes(job.begin(), job.begin() + static_cast<long>(job.size() / 3)));
  // A raster command whose rows run past the stream, then a remote block
  // whose length does.
  m.Corpus("lengths-past-the-end",
           fuzzseeds::Lit("\x1b(U\x01\x00\x0a\x1bi\x01\x01\x02\x08\x00\x04\x00\x80\x00\xff"
                          "\x1b(R\x08\x00\x00REMOTE1TI\x20\x00\x00\x07"));
}

const fuzzseeds::Target kDecoder("dtvm2/fuzz_dtvm2_decoder", Decoder);

}  // namespace
