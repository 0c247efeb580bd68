// Deterministic test pages for the scan imaging benchmarks, as PPM or PGM:
// a photograph-like page (gradients, discs, fine stripes and grain) or the
// same page printed with a halftone screen, as a scanner would see a
// magazine page. The content is laid out in inches, so pages of every
// resolution show the same picture.
//
//   tovan-mkimage [--dpi N] [--size WxH inches] [--pixels WxH] [--bits 8|16]
//                 [--grey] [--halftone LPI] [--seed N] out.ppm
//   tovan-mkimage --vips-mask RADIUS     the smoothing mask as a vips matrix
//
// The defaults are a 300-dpi, 8-bit RGB page of the flatbed's size
// (8.5 x 11.7 in), seed 1.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scanner/imaging/gauss-weights.h"
#include "scanner/imaging/imaging-private.h"
#include "tools/benchmarks/bench-tovan/pnm.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Options {
  int dpi = 300;
  double widthIn = 8.5, heightIn = 11.7;
  int width = 0, height = 0;  // pixels; 0: from the size and resolution
  int bits = 8;
  bool grey = false;
  int lpi = 0;  // 0: continuous tone
  std::uint32_t seed = 1;
  std::string out;
};

// A hash of the seed and a sample's position: the same grain whatever
// order the page is made in.
std::uint32_t Hash(std::uint32_t seed, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  std::uint64_t h =
      seed * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{x} << 32 | y) ^ (c * 0x632BE5ABull);
  h ^= h >> 33, h *= 0xFF51AFD7ED558CCDull, h ^= h >> 33, h *= 0xC4CEB9FE1A85EC53ull, h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

// Tone 0 (black) .. 1 (white) of channel c at (u, v) inches on a page of
// w x h inches.
double Tone(double u, double v, int c, double w, double h) {
  double t = 0.2 + 0.6 * (v / h) + 0.15 * std::sin(2 * kPi * u / w + c);
  // Three discs in saturated colours.
  const double discs[3][3] = {{0.3, 0.25, 0.18}, {0.7, 0.45, 0.22}, {0.4, 0.75, 0.16}};
  for (int d = 0; d < 3; ++d) {
    const double du = u / w - discs[d][0], dv = v / h - discs[d][1];
    if (du * du + dv * dv < discs[d][2] * discs[d][2]) t = d == c ? 0.9 : 0.25;
  }
  // A band of fine stripes, 25 lines an inch, like small type.
  if (v > 0.85 * h && v < 0.9 * h) t *= 0.6 + 0.4 * (std::sin(2 * kPi * 25 * u) > 0);
  return std::fmin(std::fmax(t, 0.0), 1.0);
}

// Whether the screen of channel c inks the point: round dots on a screen of
// `lpi` lines an inch, each channel at its own angle, the dot as large as
// the ink the tone needs.
bool Inked(double u, double v, int c, int lpi, double tone) {
  static const double kAngle[3] = {15 * kPi / 180, 75 * kPi / 180, 0};
  const double a = (u * std::cos(kAngle[c]) + v * std::sin(kAngle[c])) * lpi;
  const double b = (-u * std::sin(kAngle[c]) + v * std::cos(kAngle[c])) * lpi;
  const double spot = (std::cos(2 * kPi * a) + std::cos(2 * kPi * b)) / 2;
  return spot > 2 * tone - 1;
}

pnm::Image Page(const Options& o) {
  pnm::Image img;
  img.width = o.width ? o.width : static_cast<int>(std::lround(o.widthIn * o.dpi));
  img.height = o.height ? o.height : static_cast<int>(std::lround(o.heightIn * o.dpi));
  img.channels = o.grey ? 1 : 3;
  img.maxval = o.bits == 16 ? 65535 : 255;
  img.Allocate();
  const double w = img.width / double(o.dpi), h = img.height / double(o.dpi);
  const double top = img.maxval;
  for (int y = 0; y < img.height; ++y) {
    unsigned char* row = img.Row(y);
    for (int x = 0; x < img.width; ++x) {
      const double u = (x + 0.5) / o.dpi, v = (y + 0.5) / o.dpi;
      for (int c = 0; c < img.channels; ++c) {
        const int channel = o.grey ? 1 : c;
        const double tone = Tone(u, v, channel, w, h);
        double level;
        if (o.lpi > 0) {
          level = Inked(u, v, channel, o.lpi, tone) ? 0.05 * top : 0.95 * top;
        } else {
          const double grain = (Hash(o.seed, x, y, c) % 2001 - 1000) / 1000.0;  // -1 .. 1
          level = tone * top + grain * 0.012 * top;
        }
        // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative, so it rounds as lround
        const auto sample = static_cast<std::uint32_t>(std::fmin(std::fmax(level, 0.0), top) + 0.5);
        const std::size_t i = std::size_t(x) * img.channels + c;
        if (img.maxval > 255) {
          const std::uint16_t s16 = static_cast<std::uint16_t>(sample);
          std::memcpy(row + 2 * i, &s16, 2);
        } else {
          row[i] = static_cast<unsigned char>(sample);
        }
      }
    }
  }
  return img;
}

// GaussWeightTable's row as the full square matrix the smoothing kernel
// applies, with its normaliser as the scale.
int PrintVipsMask(int radius) {
  if (radius < 0 || radius > tovan::kMaxRadius) {
    std::fprintf(stderr, "tovan-mkimage: radius %d: 0 to %d\n", radius, tovan::kMaxRadius);
    return 2;
  }
  const int k = tovan::KernelHalf(radius), n = 2 * k + 1;
  std::printf("%d %d %d 0\n", n, n, GaussWeightTable[radius][tovan::kNormaliserEntry]);
  for (int dy = -k; dy <= k; ++dy)
    for (int dx = -k; dx <= k; ++dx)
      std::printf("%d%c", GaussWeightTable[radius][tovan::DistanceClass(dx, dy)],
                  dx == k ? '\n' : ' ');
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tovan-mkimage [--dpi N] [--size WxH] [--pixels WxH] [--bits 8|16] "
               "[--grey] [--halftone LPI] [--seed N] out.ppm\n"
               "       tovan-mkimage --vips-mask RADIUS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto pair = [&](double* x, double* y) { return v && std::sscanf(v, "%lfx%lf", x, y) == 2; };
    if (a == "--vips-mask" && v) return PrintVipsMask(std::atoi(v));
    if (a == "--dpi" && v) {
      o.dpi = std::atoi(v), ++i;
    } else if (a == "--size") {
      if (!pair(&o.widthIn, &o.heightIn)) return Usage();
      ++i;
    } else if (a == "--pixels") {
      double w, h;
      if (!pair(&w, &h)) return Usage();
      o.width = static_cast<int>(w), o.height = static_cast<int>(h), ++i;
    } else if (a == "--bits" && v) {
      o.bits = std::atoi(v), ++i;
    } else if (a == "--grey") {
      o.grey = true;
    } else if (a == "--halftone" && v) {
      o.lpi = std::atoi(v), ++i;
    } else if (a == "--seed" && v) {
      o.seed = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)), ++i;
    } else if (a[0] != '-' && o.out.empty()) {
      o.out = a;
    } else {
      return Usage();
    }
  }
  if (o.out.empty() || o.dpi < 1 || (o.bits != 8 && o.bits != 16) || o.lpi < 0 || o.widthIn <= 0 ||
      o.heightIn <= 0 || o.width < 0 || o.height < 0)
    return Usage();
  const pnm::Image img = Page(o);
  if (img.width < 1 || img.height < 1) return Usage();
  std::string error;
  if (!pnm::Write(o.out, img, &error)) {
    std::fprintf(stderr, "tovan-mkimage: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
