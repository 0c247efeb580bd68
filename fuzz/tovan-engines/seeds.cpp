// Seeds of the filter and zoom drivers: a header (byte 0: bit 0 zoom, bits
// 1-3 the method or filter type, bit 7 strides that fit the rows; the bits
// per pixel by index; widths and strides as signed 16-bit LE, heights as a
// signed byte + 120; a filter's strength, radius and threshold), then a
// step of 4 bytes per call (request, band lines, flags, stride change).

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

// Indices of the target's bits per pixel.
enum Bits : std::uint8_t { k1, k8, k12, k14, k16, k24, k36, k42, k48 };

Bytes Header(std::uint8_t kind, Bits bits, int inWidth, int inHeight, int outWidth, int outHeight) {
  Bytes b = {kind, bits};
  fuzzseeds::Put16le(b, static_cast<unsigned>(inWidth));
  b.push_back(static_cast<std::uint8_t>(inHeight - 120));
  fuzzseeds::Put16le(b, 0);  // stride: fitted
  fuzzseeds::Put16le(b, static_cast<unsigned>(outWidth));
  b.push_back(static_cast<std::uint8_t>(outHeight - 120));
  fuzzseeds::Put16le(b, 0);
  return b;
}

// Calls that each take the lines the driver quotes for `request`.
void Quoted(Bytes& b, std::uint8_t request, int calls) {
  for (int i = 0; i < calls; ++i)
    b.insert(b.end(), {request, 0, 1, 0});
}

Bytes Zoom(std::uint8_t method, Bits bits, int inW, int inH, int outW, int outH) {
  Bytes b = Header(static_cast<std::uint8_t>(0x81 | method << 1), bits, inW, inH, outW, outH);
  Quoted(b, 8, 6);
  return b;
}

Bytes Filter(std::uint8_t type, Bits bits, int w, int h, unsigned strength, std::uint8_t radius) {
  Bytes b = Header(static_cast<std::uint8_t>(0x80 | type << 1), bits, w, h, w, h);
  fuzzseeds::Put16le(b, strength);
  b.push_back(radius);
  fuzzseeds::Put16le(b, 4);  // threshold
  Quoted(b, 8, 5);
  return b;
}

void Engines(fuzzseeds::Maker& m) {
  m.Corpus("zoom-bicubic-down", Zoom(3, k8, 40, 40, 20, 20));
  m.Corpus("zoom-nearest-up", Zoom(1, k24, 16, 10, 48, 30));
  m.Corpus("zoom-bilinear-16-bit", Zoom(2, k16, 30, 12, 21, 9));
  m.Corpus("sharpen", Filter(1, k8, 32, 24, 100, 3));
  m.Corpus("smooth-48-bit", Filter(2, k48, 12, 16, 0, 2));
  // Strides as given, and calls that bend the band's record.
  Bytes odd = Header(0x02, k12, 20, 10, 20, 10);
  odd[5] = 41;  // an odd input stride
  fuzzseeds::Append(odd, {50, 0, 2, 0, 5, 3, 1, 0, 3});
  odd.insert(odd.end(), {8, 4, 2 | 4 | 64, 3, 8, 6, 16, 7, 8, 0, 8, 1});
  m.Corpus("strides-bent", odd);
}

const fuzzseeds::Target kEngines("tovan-engines/fuzz_tovan_engines", Engines);

}  // namespace
