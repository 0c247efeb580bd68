// Pixel converters and the skin-tone correction.

#include "driver/band/pixel-converter.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/port/pixel-layout.h"

namespace job {
namespace {

// One run of a skin table: every v in first..last maps to v + delta.
struct SkinRun {
  int first;
  int last;
  int delta;
};

// True when the runs lie in 0..255, do not overlap and map into 0..255, so
// the tables built from them need no clamping.
template <std::size_t N>
constexpr bool RunsAreSound(const std::array<SkinRun, N>& runs) {
  bool seen[256] = {};
  for (const SkinRun& run : runs) {
    if (run.first < 0 || run.last > 255 || run.first > run.last) return false;
    for (int v = run.first; v <= run.last; ++v) {
      if (seen[v] || v + run.delta < 0 || v + run.delta > 255) return false;
      seen[v] = true;
    }
  }
  return true;
}

template <std::size_t N>
constexpr SkinLut BuildSkinLut(const std::array<SkinRun, N>& runs) {
  SkinLut lut{};
  for (int v = 0; v < 256; ++v)
    lut[v] = static_cast<std::uint8_t>(v);
  for (const SkinRun& run : runs)
    for (int v = run.first; v <= run.last; ++v)
      lut[v] = static_cast<std::uint8_t>(v + run.delta);
  return lut;
}

// Values outside every run map to themselves.
constexpr std::array<SkinRun, 0> kRuns1{};
constexpr std::array<SkinRun, 11> kRuns2{{{1, 1, -1},
                                          {2, 2, -2},
                                          {3, 3, -3},
                                          {4, 4, -4},
                                          {5, 44, -5},
                                          {45, 166, -6},
                                          {167, 191, -5},
                                          {192, 210, -4},
                                          {211, 226, -3},
                                          {227, 240, -2},
                                          {241, 254, -1}}};
constexpr std::array<SkinRun, 14> kRuns3{{{1, 21, 8},
                                          {22, 44, 9},
                                          {45, 73, 10},
                                          {74, 143, 11},
                                          {144, 166, 10},
                                          {167, 180, 9},
                                          {181, 192, 8},
                                          {193, 201, 7},
                                          {202, 210, 6},
                                          {211, 218, 5},
                                          {219, 226, 4},
                                          {227, 233, 3},
                                          {234, 240, 2},
                                          {241, 247, 1}}};
constexpr std::array<SkinRun, 5> kRuns2A{
    {{1, 1, -1}, {2, 2, -2}, {3, 191, -3}, {192, 226, -2}, {227, 254, -1}}};
constexpr std::array<SkinRun, 6> kRuns3A{
    {{1, 44, 4}, {45, 166, 5}, {167, 192, 4}, {193, 210, 3}, {211, 226, 2}, {227, 240, 1}}};

static_assert(RunsAreSound(kRuns1) && RunsAreSound(kRuns2) && RunsAreSound(kRuns3) &&
                  RunsAreSound(kRuns2A) && RunsAreSound(kRuns3A),
              "a skin table run leaves 0..255");

int Clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Blends each channel towards its table by how reddish the pixel is, then
// pulls the channels apart from their mean (harder for dark pixels).
int SkinToneCorrect(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count,
                    const SkinLut& t1, const SkinLut& t2, const SkinLut& t3) {
  if (src == nullptr) return kErrSkinNullSource;
  if (dst == nullptr) return kErrSkinNullDestination;
  if (count == 0) return kErrSkinNoPixels;
  for (std::size_t i = 0; i < count; ++i) {
    // Read the whole pixel first: src and dst are usually the same row.
    const std::uint8_t* in = src + 3 * i;
    int r = in[0];
    int g = in[1];
    int b = in[2];
    int c = 2 * r - g - b;
    if (c >= 1 && c <= 256) {
      r = ((256 - c) * r + c * t1[r]) >> 8;
      g = ((256 - c) * g + c * t2[g]) >> 8;
      b = ((256 - c) * b + c * t3[b]) >> 8;
    }
    int m = (r + g + b) / 3;
    int k = m >= 64 ? -12 : (m >= 16 ? -768 / m : -48);
    std::uint8_t* out = dst + 3 * i;
    out[0] = static_cast<std::uint8_t>(Clamp255(r + (r - m) * k / 256));
    out[1] = static_cast<std::uint8_t>(Clamp255(g + (g - m) * k / 256));
    out[2] = static_cast<std::uint8_t>(Clamp255(b + (b - m) * k / 256));
  }
  return 0;
}

}  // namespace

constexpr SkinLut skin_lut_1 = BuildSkinLut(kRuns1);
constexpr SkinLut skin_lut_2 = BuildSkinLut(kRuns2);
constexpr SkinLut skin_lut_3 = BuildSkinLut(kRuns3);
constexpr SkinLut skin_lut_2A = BuildSkinLut(kRuns2A);
constexpr SkinLut skin_lut_3A = BuildSkinLut(kRuns3A);

PixelConverter::PixelConverter(std::int32_t skinMode) : skinMode_(skinMode) {}

PixelConverter::~PixelConverter() = default;

int PixelConverter::Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* /*extra*/) {
  // The correction counts 3 bytes a pixel whatever the row holds; on 4-byte
  // rows it therefore stays inside the first 3 * count bytes, and
  // CreatePixelConverter keeps it off for shorter pixels.
  switch (skinMode_) {
    case kSkinToneA:
      return SkinToneCorrectA(row, row, count);
    case kSkinToneB:
      return SkinToneCorrectB(row, row, count);
    default:
      return 0;
  }
}

// The rewrites below do nothing for an empty or missing row. Those that pack
// one byte per pixel write it at index i after reading pixel i (at 3i or 4i,
// never below i), so the packing can run forward in place; their end byte at
// index count lies inside the row, which has at least 3 * count bytes, as
// soon as count >= 1.

int SwapRBConverter::Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) {
  PixelConverter::Convert(row, count, extra);
  if (row == nullptr) return 0;
  for (std::size_t i = 0; i < count; ++i)
    std::swap(row[3 * i], row[3 * i + 2]);
  return 0;
}

int Rgb3ToGreyConverter::Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) {
  PixelConverter::Convert(row, count, extra);
  if (row == nullptr || count == 0) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = row + 3 * i;
    row[i] = static_cast<std::uint8_t>((11 * p[0] + 59 * p[1] + 30 * p[2]) / 100);
  }
  row[count] = 255;
  return 0;
}

int Rgb4ToGreyConverter::Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) {
  PixelConverter::Convert(row, count, extra);
  if (row == nullptr || count == 0) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = row + 4 * i;
    std::uint8_t x = p[3];
    row[i] = static_cast<std::uint8_t>((30 * p[0] + 59 * p[1] + 11 * p[2]) / 100);
    if (extra != nullptr) extra[i] = x;
  }
  row[count] = 255;
  return 0;
}

int RotatePixelBytesConverter::Convert(std::uint8_t* row, std::uint32_t count,
                                       std::uint8_t* extra) {
  PixelConverter::Convert(row, count, extra);
  if (row == nullptr) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = row + 4 * i;
    std::uint8_t x = p[3];
    p[3] = p[2];
    p[2] = p[1];
    p[1] = p[0];
    p[0] = x;
  }
  return 0;
}

int ExtractByte3Converter::Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) {
  PixelConverter::Convert(row, count, extra);
  if (row == nullptr || count == 0) return 0;
  for (std::size_t i = 0; i < count; ++i)
    row[i] = row[4 * i + 3];
  row[count] = 0;
  return 0;
}

PixelConverter* CreatePixelConverter(int pixelFormat, int engineLayout, int skinMode,
                                     int greyToColor) {
  int skin = greyToColor == 1 ? kSkinNone : skinMode;
  // The correction reads 3 bytes a pixel: on grey rows (1 byte a pixel) or
  // rows of an unknown format it would run past the end of the row.
  if (bytes_per_pixel(pixelFormat) < 3) skin = 0;
  const int f = pixelFormat;
  const bool g = greyToColor == 1;
  switch (engineLayout) {
    case kPixelGrey:  // never corrected
      if (f == kPixelRgbx) return new Rgb4ToGreyConverter(0);
      if (f == kPixelRgb0) return new ExtractByte3Converter(0);
      if (f == kPixelBgr) return new Rgb3ToGreyConverter(0);
      return new PixelConverter(0);
    case kPixelRgb:
      if (f == kPixelBgr) return new SwapRBConverter(skin);
      break;
    case kPixelBgr:
      if (g && f == kPixelBgr) return new Rgb3ToGreyConverter(skin);
      break;
    case kPixelXrgb:
      if (f == kPixelRgbx) return new RotatePixelBytesConverter(skin);
      break;
    case kPixelRgb0:
      if (g && f == kPixelRgb0) return new ExtractByte3Converter(skin);
      break;
    case kPixelRgbx:
      if (g && f == kPixelRgbx) return new Rgb4ToGreyConverter(skin);
      break;
    default:
      break;
  }
  return new PixelConverter(skin);
}

}  // namespace job

extern "C" {

int SkinToneCorrectA(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  return job::SkinToneCorrect(src, dst, count, job::skin_lut_1, job::skin_lut_2, job::skin_lut_3);
}

int SkinToneCorrectB(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
  return job::SkinToneCorrect(src, dst, count, job::skin_lut_1, job::skin_lut_2A, job::skin_lut_3A);
}

int HslSaturation(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int hi = std::max({r, g, b});
  int lo = std::min({r, g, b});
  if (hi == lo) return 0;
  if (hi + lo < 256) return (hi - lo) * 256 / (hi + lo);
  return (hi - lo) * 256 / (510 - hi - lo);
}

}  // extern "C"
