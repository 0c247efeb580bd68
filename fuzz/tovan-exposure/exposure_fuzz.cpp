// Random images, areas and exposure values through the analysis, the tone
// tables and their helpers. No input may make them read outside the image
// or the tables, or convert a NaN or an out-of-range value to an integer
// (the undefined-behaviour sanitizer checks those casts), and a successful
// analysis keeps its levels in their ranges.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz/tovan-common/tovan-fuzz.h"
#include "scanner/imaging/exposure.h"
#include "scanner/imaging/kelpa.h"

namespace {

using tovanfuzz::Reader;

void Trap(bool broken) {
  if (broken) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const int width = r.u8() % 160, height = r.u8() % 160;
  const int rowBytes = 3 * width + r.u8() % 4;
  std::vector<unsigned char> pixels(std::size_t(rowBytes) * height);
  for (unsigned char& p : pixels)
    p = r.n ? r.u8() : static_cast<unsigned char>(&p - pixels.data());

  // The analysis over any quadrilateral, mode, margin and order.
  AE_BmpInfo b{};
  b.pixels = pixels.empty() ? nullptr : pixels.data();
  b.width = width, b.height = height, b.rowBytes = rowBytes, b.bits = 24;
  for (COORDINATE& c : b.area.corner)
    c = {r.s16() % 200, r.s16() % 200};
  if (r.u8() & 1) {  // often a rectangle
    b.area.corner[1] = b.area.corner[0];
    b.area.corner[3] = b.area.corner[2];
  }
  b.Order = r.u8() % 3;
  AE_PARA p{};
  p.Mode = r.u8() % 5, p.Margin = r.u8() % 2;
  p.BaseGamma = r.real(), p.TargetGamma = r.real();
  if (AE_Analyze(&b, &p)) {
    Trap(p.Highlight < 61 || p.Highlight > 490 || p.Shadow < 1 || p.Shadow > 60);
    Trap(p.Exposure < -10 || p.Exposure > 20);
  }

  // Tone tables from any record.
  AE_PARA t{};
  for (int c = 0; c < 3; ++c)
    t.ChGamma[c] = r.real(), t.ChOffset[c] = r.real(), t.ChCast[c] = r.real();
  t.Gamma100 = r.s16(), t.Highlight = r.s16(), t.Shadow = r.s16(), t.CastPercent = r.s16();
  t.Mode = r.u8() % 5;
  unsigned char lut[768];
  AE_BuildLut(&t, lut);
  const short levels[3] = {r.s16(), r.s16(), r.s16()};
  short out[3];
  AE_SetLevelFromPicks(&t, levels, r.u8() % 4);
  AE_MapLevels(t.ChGamma, t.ChOffset, t.ChCast, t.CastPercent, levels, out);
  for (short v : out)
    Trap(v < 0 || v > 255);
  const double gamma = r.real();
  AE_ApplyGamma(gamma, r.real());

  // A user curve from any five points.
  GAMMAPOINT points[5];
  for (GAMMAPOINT& g : points)
    g = {r.s16(), r.s16(), r.u8() & 1};
  GammaPointsToLut(points, lut);

  // Tokens from any text.
  char text[96] = {};
  for (int i = 0; i < 95 && r.n; ++i)
    text[i] = static_cast<char>(r.u8());
  unsigned char tokens[4][40];
  unsigned char* slots[4] = {tokens[0], tokens[1], tokens[2], tokens[3]};
  SplitTokens(reinterpret_cast<const unsigned char*>(text), 4, slots);
  for (auto& token : tokens)
    Trap(std::memchr(token, 0, 40) == nullptr);
  return 0;
}
