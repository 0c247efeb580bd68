// Reference images for the interpreter's scans.

#include "tools/hosts/esc-host/scan-reference.h"

#include <cmath>

namespace scanref {

namespace {

// Works out expected scan output directly from the simulated page. PageImage builds whole images,
// DeviceRow takes one raw line, and InsertSensorGaps and ReduceRow transform such a line. Rows are
// flat, with the channels of a pixel side by side, and both transforms index them that way. Grey
// weighs the channels 3, 10 and 3 sixteenths and adds 8 to round, so full white stays 255.
int Grey(int r, int g, int b) {
  return (3 * r + 10 * g + 3 * b + 8) >> 4;
}

}  // namespace

Bytes PageImage(const scansim::SimScanner& sim, Kind kind, std::uint32_t width,
                std::uint32_t height, std::uint8_t threshold, bool mirrored) {
  const scansim::Geometry& g = sim.geometry();
  Bytes out;
  const std::uint32_t art_line = (width + 7) / 8;
  if (kind == Kind::kLineArt) out.assign(std::size_t{art_line} * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Mirroring counts down from the end of the window, not of the image: with x0 5 and 100
      // pixels, x 0 reads column 104.
      const std::uint32_t column = mirrored ? g.x0 + g.pixels - 1 - x : g.x0 + x;
      auto at = [&](int c) { return static_cast<int>(sim.PageSample(column, g.y0 + y, c)); };
      switch (kind) {
        case Kind::kColour:
          for (int c = 0; c < 3; ++c)
            out.push_back(static_cast<std::uint8_t>(at(c)));
          break;
        case Kind::kGreyFromColour:
          out.push_back(static_cast<std::uint8_t>(Grey(at(0), at(1), at(2))));
          break;
        case Kind::kGrey:
          out.push_back(static_cast<std::uint8_t>(at(0)));
          break;
        case Kind::kLineArt:
          // Only samples strictly above the threshold set a bit; x of 9 sets 0x40 in the line's
          // second byte.
          if (at(0) > threshold)
            out[std::size_t{y} * art_line + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          break;
      }
    }
  }
  return out;
}

std::vector<int> DeviceRow(const scansim::SimScanner& sim, std::uint32_t y, std::uint32_t pixels,
                           int channels) {
  const scansim::Geometry& g = sim.geometry();
  std::vector<int> row;
  row.reserve(std::size_t{pixels} * channels);
  for (std::uint32_t x = 0; x < pixels; ++x)
    for (int c = 0; c < channels; ++c)
      row.push_back(sim.PageSample(g.x0 + x, g.y0 + y, c));
  return row;
}

void InsertSensorGaps(std::vector<int>& row, std::uint32_t pixels, int channels) {
  const std::vector<int> in = row;
  std::vector<int> out;
  out.reserve(in.size());
  std::uint32_t next = 0;
  // A 1000-pixel line gains pixels before columns 344 and 688; the next multiple, 1032, lies
  // outside it.
  for (std::uint32_t k = 1; k <= 14 && 344 * k < pixels - 1; ++k) {
    const std::uint32_t column = 344 * k;
    for (; next < column; ++next)
      for (int c = 0; c < channels; ++c)
        out.push_back(in[std::size_t{next} * channels + c]);
    for (int c = 0; c < channels; ++c)
      out.push_back(
          (in[std::size_t{column} * channels + c] + in[std::size_t{column - 1} * channels + c]) >>
          1);
  }
  for (; next < pixels; ++next)
    for (int c = 0; c < channels; ++c)
      out.push_back(in[std::size_t{next} * channels + c]);
  // Each added pixel shifts the rest right, so as many pixels fall off the end.
  out.resize(in.size());
  row = out;
}

std::vector<double> ReduceRow(const std::vector<int>& row, std::uint32_t src, std::uint32_t dst,
                              int channels) {
  const double s = static_cast<double>(dst) / src;
  // The filter reaches this many source pixels to each side, 2 when halving; ratios between 0.83
  // and 0.95 get a wider reach.
  double r = 1 / s;
  if (s > 0.83 && s < 0.95) r *= 1.2;
  std::vector<double> out;
  for (std::uint32_t m = 0; m < dst; ++m) {
    // Positions count from 1. Halving puts the first output at 2, where source pixels 1, 2 and 3
    // weigh 0.25, 0.5 and 0.25.
    const double o = (m + 1) / s;
    std::vector<double> acc(channels, 0.0);
    double total = 0;
    for (long j = static_cast<long>(std::ceil(o - r)); j <= static_cast<long>(std::floor(o + r));
         ++j) {
      const double w = std::fabs(o - j) / r;
      const double weight = (w == 0 ? 1 : w < 1 ? 2 * w * w * w - 3 * w * w + 1 : 0) / r;
      if (weight == 0) continue;
      long i = j - 1;
      // On the left, index -1 reads sample 1; on the right, index src reads the last sample again.
      // The clamps keep very short rows in range.
      if (i < 0) i = std::min<long>(-i, src - 1);
      if (i >= static_cast<long>(src)) i = std::max<long>(0, 2L * src - 1 - i);
      for (int c = 0; c < channels; ++c)
        acc[c] += weight * row[static_cast<std::size_t>(i) * channels + c];
      total += weight;
    }
    for (int c = 0; c < channels; ++c)
      out.push_back(total ? acc[c] / total : 0);
  }
  return out;
}

}  // namespace scanref
