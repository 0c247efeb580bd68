// Seeds of the raster pipeline: a byte picking the print mode, the row
// bytes (from 1), the page's rows and its left edge (16-bit LE), the
// half-step bit; then operations: below 16 a page end, else a band of
// 1 + op % 16 rows (op 200 and up: out of order by the next byte - 8; bit 5
// no planes; bit 6 the last flag) followed by its 16 rows of data.

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

Bytes Page(std::uint8_t mode, std::uint8_t rowBytes, unsigned rows, unsigned left, bool half) {
  Bytes b = {mode, static_cast<std::uint8_t>(rowBytes - 1)};
  fuzzseeds::Put16le(b, rows);
  fuzzseeds::Put16le(b, left);
  b.push_back(half ? 1 : 0);
  return b;
}

void Band(Bytes& b, std::uint8_t op, std::uint8_t rowBytes, std::uint8_t seed) {
  b.push_back(op);
  if (op >= 200) b.push_back(8 + 2);  // two rows further on
  for (int i = 0; i < rowBytes * 16; ++i)
    b.push_back(static_cast<std::uint8_t>(i % 5 == 0 ? 0 : i * seed));
}

void Raster(fuzzseeds::Maker& m) {
  Bytes first = Page(0, 8, 64, 0, false);
  Band(first, 16 + 3, 8, 7);
  Band(first, 16 + 3, 8, 11);
  Band(first, 64 + 16 + 3, 8, 13);
  first.push_back(1);
  m.Corpus("bands-and-page-end", first);

  Bytes half = Page(5, 4, 40, 120, true);
  Band(half, 16 + 15, 4, 3);
  Band(half, 32 + 16, 4, 0);  // a band without planes: blank rows
  Band(half, 16 + 15, 4, 9);
  half.push_back(0);
  m.Corpus("half-step-with-blank-band", half);

  Bytes order = Page(9, 16, 100, 8, false);
  Band(order, 16 + 7, 16, 5);
  Band(order, 200, 16, 17);
  Band(order, 16 + 7, 16, 19);
  order.push_back(1);
  m.Corpus("out-of-order", order);

  Bytes pages = Page(3, 2, 20, 0, false);
  for (int page = 0; page < 2; ++page) {
    Band(pages, 16 + 9, 2, 23);
    pages.push_back(0);
  }
  m.Corpus("two-pages", pages);
}

const fuzzseeds::Target kRaster("raster/fuzz_raster_pipeline", Raster);

}  // namespace
