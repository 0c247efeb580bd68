// Random jobs through the raster pipeline: a print mode, page and band
// geometry chosen by the input, bands in and out of order, blank runs and
// page ends. The pipeline may refuse a band but must never read or write
// outside its buffers; whatever it writes, the virtual printer reads back
// without running off its data.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/raster/raster-private.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/testing/raster-test-support.h"

namespace {

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  int byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int word() {
    const int low = byte();  // read first, whichever compiler built this
    return low | byte() << 8;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const auto& modes = rt::all_modes();
  const rt::Mode& m = modes[static_cast<std::size_t>(in.byte()) % modes.size()];
  const int row_bytes = 1 + in.byte() % 64;
  const int rows = in.word() % 4000;
  const int left = in.word() % 600;
  const bool half = in.byte() & 1;
  rt::Capture out;
  RasterContext* ctx = rt::open_mode(m, &out, row_bytes, rows, left, half);
  if (!ctx) return 0;

  std::vector<std::uint8_t> band(static_cast<std::size_t>(row_bytes) * 16);
  int next = 0;
  bool failed = false;
  while (in.n && !failed) {
    const int op = in.byte();
    BandRecord b{};
    b.row_bytes = row_bytes;
    if (op < 16) {
      failed = !raster_put_band(ctx, &b, 1, op & 1, 1);  // page end
      next = 0;
      continue;
    }
    b.count = 1 + op % 16;
    b.first_row = next + (op >= 200 ? in.byte() - 8 : 0);  // now and then out of order
    for (auto& v : band)
      v = static_cast<std::uint8_t>(in.n ? in.byte() : 0x5A);
    for (int k = 0; k < m.planes; ++k)
      b.planes[k] = (op & 32) ? nullptr : band.data();
    failed = !raster_put_band(ctx, &b, 0, 1, op & 64 ? 1 : 0);
    next = b.first_row + b.count;
  }
  BandRecord end{};
  raster_put_band(ctx, &end, 1, 1, 1);
  raster_close(ctx);

  dtvm2::VirtualPrinter printer;
  printer.Print(out.bytes);
  printer.Finish();
  return 0;
}
