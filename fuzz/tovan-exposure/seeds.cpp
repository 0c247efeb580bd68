// Seeds of the exposure analysis and tone tables: an image (width, height,
// row padding, then its RGB bytes), the area's four corners (signed 16-bit
// LE), the rectangle bit, order, mode, margin and two gammas; the tone
// tables' record, levels and picks, a gamma, five curve points; a text.
// A real is a byte (its value mod 8: 0 NaN, 1 infinite, 2 zero, else a
// signed 16-bit LE count of thousandths follows; bit 4 negates it).

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

void S16(Bytes& b, int v) {
  fuzzseeds::Put16le(b, static_cast<unsigned>(v));
}

void Real(Bytes& b, double v) {
  b.push_back(v < 0 ? 3 | 16 : 3);
  S16(b, static_cast<int>((v < 0 ? -v : v) * 1000));
}

struct Scene {
  int width, height;
  std::uint8_t mode;
  double baseGamma, targetGamma;
  bool nanGamma = false;
};

Bytes Input(const Scene& s) {
  Bytes b = {static_cast<std::uint8_t>(s.width), static_cast<std::uint8_t>(s.height), 0};
  // A dark-to-light ramp with a warm cast.
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c)
        b.push_back(static_cast<std::uint8_t>(
            (x * 200 / (s.width > 1 ? s.width - 1 : 1) + y * 2 + (2 - c) * 12) & 0xFF));
  for (int v : {0, 0, s.width - 1, 0, s.width - 1, s.height - 1, 0, s.height - 1})
    S16(b, v);
  b.insert(b.end(), {0, 0, s.mode, 1});  // as given, top down, the mode, a margin
  if (s.nanGamma) {
    b.push_back(0);
  } else {
    Real(b, s.baseGamma);
  }
  Real(b, s.targetGamma);
  // Tone tables: gamma, offset and cast per channel; gamma x 100,
  // highlight, shadow, cast percent; the mode.
  for (int c = 0; c < 3; ++c) {
    Real(b, 1.0 + 0.1 * c);
    Real(b, -2.0 * c);
    Real(b, 0.5);
  }
  for (int v : {180, 245, 10, 30})
    S16(b, v);
  b.push_back(s.mode);
  for (int v : {40, 128, 230})
    S16(b, v);
  b.push_back(1);
  Real(b, 2.2);
  Real(b, 1.8);
  for (int p = 0; p < 5; ++p) {
    S16(b, p * 60);
    S16(b, p * 55 + 10);
    b.push_back(p & 1);
  }
  fuzzseeds::Append(b, fuzzseeds::Text("180 245 10 30"));
  return b;
}

void Exposure(fuzzseeds::Maker& m) {
  m.Corpus("ramp-auto", Input({24, 16, 0, 1.8, 2.2}));
  m.Corpus("ramp-mode-3", Input({40, 30, 3, 1.0, 1.8}));
  Scene odd{7, 5, 4, 1.8, 2.2};
  odd.nanGamma = true;
  m.Corpus("small-nan-gamma", Input(odd));
  m.Corpus("empty-image", Input({0, 0, 1, 2.2, 2.2}));
}

const fuzzseeds::Target kExposure("tovan-exposure/fuzz_tovan_exposure", Exposure);

}  // namespace
