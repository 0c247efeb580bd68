// The built-in test chart: a page that shows at a glance how the driver
// renders colour patches, a grey ramp, a smooth photo-like area and fine
// lines and strokes. Rows are made on demand, so a page of any size costs
// one row of memory.
//
// Layout, from the top: two rows of eight colour patches (the primaries,
// secondaries, black and white, then mixed colours); a grey ramp, smooth
// above and in eleven steps below; a photo-like area of smooth hue and
// lightness gradients with a shaded sphere; fine lines of 1 to 4 pixels,
// a fan of diagonals and text-like strokes. A black frame two pixels wide
// (wider on large pages) marks the edge of the image.
#ifndef VRK_TOOLS_HOSTS_VRK_PRINT_CHART_H
#define VRK_TOOLS_HOSTS_VRK_PRINT_CHART_H

#include <cstdint>
#include <vector>

namespace chart {

struct Rgb {
  std::uint8_t r, g, b;
};

// A patch of one flat colour, in pixels of the chart.
struct Patch {
  const char* name;
  Rgb colour;
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

class Chart {
 public:
  Chart(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int frame() const { return frame_; }

  // One row of R,G,B bytes (3 x width) or grey bytes (width).
  void Row(int y, std::uint8_t* out, int channels) const;
  Rgb Pixel(int x, int y) const;

  // The flat colour patches, for tools that measure them.
  const std::vector<Patch>& patches() const { return patches_; }
  // The rows of the grey ramp: smooth in [ramp_y0, ramp_mid), stepped in
  // [ramp_mid, ramp_y1); white at the left, black at the right.
  int ramp_y0() const { return rampY0_; }
  int ramp_mid() const { return rampMid_; }
  int ramp_y1() const { return rampY1_; }
  // The shaded sphere of the photo-like area, in pixels.
  struct Disc {
    double cx, cy, radius;
  };
  Disc sphere() const;

 private:
  Rgb Photo(int x, int y) const;
  Rgb Lines(int x, int y) const;

  int width_, height_, frame_;
  int patchY0_, patchY1_, rampY0_, rampMid_, rampY1_, photoY0_, photoY1_, linesY0_;
  int innerX0_, innerX1_;
  std::vector<Patch> patches_;
};

// Grey of an R,G,B colour, as the host turns colour into grey.
inline std::uint8_t grey(Rgb c) {
  return static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b) / 1000);
}

}  // namespace chart

#endif  // VRK_TOOLS_HOSTS_VRK_PRINT_CHART_H
