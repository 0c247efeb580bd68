// Plain models of the kernels and resamplers.

#include "scanner/imaging/tests/reference.h"

#include <algorithm>
#include <cmath>

#include "scanner/imaging/gauss-weights.h"

namespace tovantest {

namespace {

// Computes the expected image one sample at a time, straight from an unmodified input, for tests
// to compare with engine output. The two filters copy a channel, or the luminance, into a Plane of
// doubles, and Mean weighs a window whose reach of 1 to 4 comes from the radius. RefZoom instead
// reads source samples directly, with integer positions and tap weights chosen from the size
// ratio. Both paths repeat edge pixels by clamping coordinates, and write into a fresh image, so
// no result feeds a later sample.
int Half(int radius) {
  return radius <= 8 ? 1 : radius <= 14 ? 2 : radius <= 21 ? 3 : 4;
}

// Highest level used to index a gain table. It is not the output limit: 12-bit samples stop at
// level 4095 here, but RefSharpen clamps their results at 65535.
int LevelMax(short bits) {
  switch (bits) {
    case 8:
    case 24:
      return 255;
    case 12:
    case 36:
      return 4095;
    case 14:
    case 42:
      return 16383;
    default:
      return 65535;
  }
}

// A sample plane: one channel of an image, or the luminance of RGB.
struct Plane {
  int width, height;
  std::vector<double> v;
  // Coordinates outside the plane read the nearest edge sample, so at(-2, y) equals at(0, y). The
  // plane must not be empty, or the clamp bounds would cross.
  double at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return v[std::size_t(y) * width + x];
  }
};

Plane ChannelPlane(const Image& in, int ch) {
  Plane p{in.width, in.height, {}};
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      p.v.push_back(Sample(in, x, y, ch));
  return p;
}

// The weights sum to 128, so a pixel with three equal samples keeps that value as its luminance.
double Luma(const Image& in, int x, int y) {
  return std::floor(
      (14.0 * Sample(in, x, y, 0) + 76.0 * Sample(in, x, y, 1) + 38.0 * Sample(in, x, y, 2)) /
      128.0);
}

Plane LumaPlane(const Image& in) {
  Plane p{in.width, in.height, {}};
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      p.v.push_back(Luma(in, x, y));
  return p;
}

// The weighted mean of the window, rounded down.
double Mean(const Plane& p, int radius, int x, int y) {
  const std::int16_t* w = GaussWeightTable[radius];
  const int k = Half(radius);
  double s = 0;
  for (int dy = -k; dy <= k; ++dy)
    for (int dx = -k; dx <= k; ++dx) {
      // Weights are symmetric in sign and axis, so one triangle of offsets is enough: dx = -2, dy
      // = 1 gives a = 1, b = 2 and index 4. A reach of 4 ends at index 14.
      const int a = std::min(std::abs(dx), std::abs(dy)), b = std::max(std::abs(dx), std::abs(dy));
      // NOLINTNEXTLINE(bugprone-integer-division): a triangular index, always whole
      s += w[b * (b + 1) / 2 + a] * p.at(x + dx, y + dy);
    }
  // Entry 15 follows the last possible weight and holds the divisor.
  return std::floor(s / w[15]);
}

// True for columns whose window runs over both the left and right edges; the filters leave these
// unchanged. It takes a width below 2k: with k = 2 and width 3, only column 1 qualifies.
bool Keeps(int radius, int x, int width) {
  const int k = Half(radius);
  return x < k && x > width - 1 - k;
}

// Only the part of the difference beyond the threshold is applied, so there is no jump at the
// threshold. With sample 100 and t = 10, a diff of 12 gives 102, -12 gives 98, and 10 changes
// nothing.
double Moved(double sample, double diff, double t, double maxval) {
  double r = sample;
  if (diff > t) r = sample + diff - t;
  if (diff < -t) r = sample + diff + t;
  return std::clamp(r, 0.0, maxval);
}

}  // namespace

Image RefSmooth(const Image& in, int radius) {
  Image out =
      MakeImage(in.width, in.height, in.bits, in.rowBytes - PixelRowBytes(in.bits, in.width));
  for (int ch = 0; ch < Channels(in.bits); ++ch) {
    const Plane p = ChannelPlane(in, ch);
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x)
        SetSample(out, x, y, ch,
                  Keeps(radius, x, in.width) ? Sample(in, x, y, ch)
                                             : static_cast<std::uint32_t>(Mean(p, radius, x, y)));
  }
  return out;
}

// `gain` holds percentages indexed by level and needs at least one entry; levels past its end use
// the last one. `luminance` only takes effect on three-channel images.
Image RefSharpen(const Image& in, int radius, const std::vector<std::uint16_t>& gain, int threshold,
                 bool luminance) {
  Image out =
      MakeImage(in.width, in.height, in.bits, in.rowBytes - PixelRowBytes(in.bits, in.width));
  const double maxval = SampleBytes(in.bits) == 1 ? 255 : 65535;
  const int levelMax = std::min<int>(LevelMax(in.bits), static_cast<int>(gain.size()) - 1);
  auto diff = [&](const Plane& p, int x, int y, double c) {
    if (Keeps(radius, x, in.width)) return 0.0;
    const double g = gain[std::min(static_cast<int>(c), levelMax)];
    // Truncation towards zero treats both signs alike: at gain 150, differences of 7 and -7 give
    // 10 and -10, where rounding down would give -11.
    return std::trunc((c - Mean(p, radius, x, y)) * g / 100.0);
  };
  if (luminance && Channels(in.bits) == 3) {
    const Plane p = LumaPlane(in);
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x) {
        // One difference, with its gain looked up by luminance, moves all three channels equally
        // before each is clamped.
        const double d = diff(p, x, y, p.at(x, y));
        for (int ch = 0; ch < 3; ++ch)
          SetSample(out, x, y, ch,
                    static_cast<std::uint32_t>(Moved(Sample(in, x, y, ch), d, threshold, maxval)));
      }
    return out;
  }
  for (int ch = 0; ch < Channels(in.bits); ++ch) {
    const Plane p = ChannelPlane(in, ch);
    for (int y = 0; y < in.height; ++y)
      for (int x = 0; x < in.width; ++x) {
        const double c = p.at(x, y);
        SetSample(out, x, y, ch,
                  static_cast<std::uint32_t>(Moved(c, diff(p, x, y, c), threshold, maxval)));
      }
  }
  return out;
}

// Four tap weights in 1024ths. Rows 0 to 64 are cubic phases in 64ths; the next three groups of 17
// rows spread over two, three and four taps in 16ths; later rows are flat.
std::vector<int> RefCubicRow(int row) {
  auto w = [](double x) {
    x = std::fabs(x);
    // Row 32 has t = 0.5 and gives -128, 640, 640, -128. The negative outer taps are why RefZoom
    // must clamp its sums.
    if (x <= 1) return x * x * x - 2 * x * x + 1;
    if (x < 2) return -x * x * x + 5 * x * x - 8 * x + 4;
    return 0.0;
  };
  auto round = [](double v) { return static_cast<int>(std::floor(v * 1024 + 0.5)); };
  if (row <= 64) {
    const double t = row / 64.0;
    return {round(w(1 + t)), round(w(t)), round(w(1 - t)), round(w(2 - t))};
  }
  if (row <= 81) return {0, 1024 - 64 * (row - 65), 64 * (row - 65), 0};
  if (row <= 98) {
    const int p = row - 82;
    const double share = p < 8 ? (16 - p) / 16.0 : p / 16.0;
    // The larger share is rounded and the other takes the remainder, so the taps always sum to
    // 1024 and phases mirror: p = 4 gives 342, 512, 170 and p = 12 gives 342, 170, 512.
    const int larger = static_cast<int>(std::floor(682 * share + 0.5));
    return p < 8 ? std::vector<int>{342, larger, 682 - larger, 0}
                 : std::vector<int>{342, 682 - larger, larger, 0};
  }
  if (row <= 115) return {256, 512 - 32 * (row - 99), 32 * (row - 99), 256};
  return {256, 256, 256, 256};
}

namespace {

// Kernel taps for a position with remainder r of `small` intervals onto
// `big` source intervals; `enlarge` when the output has more intervals.
std::vector<int> BicubicTaps(long long big, long long small, long long r, bool enlarge, bool box) {
  // Rounds the phase to the nearest 64th. A remainder close to `small` can reach row 64, which
  // puts the full weight on the next sample.
  if (enlarge) return RefCubicRow(static_cast<int>((r * 64 + small / 2) / small));
  if (box) {
    if (big <= 2 * small) return {0, 512, 512, 0};
    if (big <= 3 * small) return {341, 342, 341, 0};
    return {256, 256, 256, 256};
  }
  if (big >= 4 * small) return RefCubicRow(116);
  // The group depends on interval counts, not pixel counts: 60 lines onto 30 are 59 intervals onto
  // 29, just over two, so base 82 applies.
  const int base = big < 2 * small ? 65 : big < 3 * small ? 82 : 99;
  return RefCubicRow(base + static_cast<int>((r * 16 + small / 2) / small));
}

}  // namespace

Image RefZoom(const Image& in, int outWidth, int outHeight, int method, int pad) {
  Image out = MakeImage(outWidth, outHeight, in.bits, pad);
  const int C = Channels(in.bits);
  const long long inW = in.width, inH = in.height;
  // An output side of one pixel has zero intervals, by which the cubic path would divide.
  if (in.width == 1 || in.height == 1 || outWidth == 1 || outHeight == 1) method = 1;
  auto clampRow = [&](long long s) {
    return static_cast<int>(std::clamp<long long>(s, 0, inH - 1));
  };
  auto clampCol = [&](long long c) {
    return static_cast<int>(std::clamp<long long>(c, 0, inW - 1));
  };

  if (method == 1) {
    const long long dy = inH * 1024 / outHeight, dx = inW * 1024 / outWidth;
    // Line art is filled to whole bytes: width 13 runs to column 16.
    const int columns = in.bits == 1 ? (outWidth + 7) / 8 * 8 : outWidth;
    for (int y = 0; y < outHeight; ++y) {
      const int s = clampRow((y * dy + 512) >> 10);
      for (int x = 0; x < columns; ++x) {
        const int c = clampCol((x * dx + 512) >> 10);
        for (int ch = 0; ch < C; ++ch) {
          if (in.bits == 1 && x >= outWidth) {
            // Pad bits of line art come from source columns too.
            unsigned char* row = out.Row(y);
            if (Sample(in, c, s)) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
          } else {
            SetSample(out, x, y, ch, Sample(in, c, s, ch));
          }
        }
      }
    }
    return out;
  }
  if (method == 2) {
    // The fraction width decides where steps and results are truncated, so it affects the output
    // bytes.
    const int bits = SampleBytes(in.bits) == 1 ? 10 : 8;
    const long long one = 1LL << bits;
    const long long dy = inH * one / outHeight, dx = inW * one / outWidth;
    for (int y = 0; y < outHeight; ++y) {
      const long long p = y * dy, s = p >> bits, f = p & (one - 1);
      for (int x = 0; x < outWidth; ++x) {
        const long long q = x * dx, c = q >> bits, g = q & (one - 1);
        for (int ch = 0; ch < C; ++ch) {
          auto S = [&](long long cc, long long rr) {
            return static_cast<long long>(Sample(in, clampCol(cc), clampRow(rr), ch));
          };
          const long long top = S(c, s) * (one - g) + S(c + 1, s) * g;
          const long long bottom = S(c, s + 1) * (one - g) + S(c + 1, s + 1) * g;
          SetSample(out, x, y, ch,
                    static_cast<std::uint32_t>((top * (one - f) + bottom * f) >> (2 * bits)));
        }
      }
    }
    return out;
  }
  const bool box = method == 5;
  const long long W = inW - 1, V = outWidth - 1, H = inH - 1, G = outHeight - 1;
  const long long maxval = SampleBytes(in.bits) == 1 ? 255 : 65535;
  for (int y = 0; y < outHeight; ++y) {
    const long long sr = y * H / G, rr = y * H % G;
    const std::vector<int> rowTaps = BicubicTaps(H, G, rr, G > H, box);
    for (int x = 0; x < outWidth; ++x) {
      const long long sc = x * W / V, rc = x * W % V;
      // Equal counts are an enlargement for columns but not for rows. Without `box` both give 0,
      // 1024, 0, 0; with it, rows average two lines.
      const std::vector<int> colTaps = BicubicTaps(W, V, rc, W <= V, box);
      for (int ch = 0; ch < C; ++ch) {
        long long acc = 0;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j)
            acc += static_cast<long long>(colTaps[i]) * rowTaps[j] *
                   Sample(in, clampCol(sc - 1 + i), clampRow(sr - 1 + j), ch);
        // Both tap sets are in 1024ths, so the scale is 2^20 and 2^19 is one half. The floor
        // rounds negative sums down too, where an integer division would go towards zero.
        const long long v = static_cast<long long>(std::floor((acc + (1 << 19)) / double(1 << 20)));
        SetSample(out, x, y, ch, static_cast<std::uint32_t>(std::clamp(v, 0LL, maxval)));
      }
    }
  }
  return out;
}

}  // namespace tovantest
