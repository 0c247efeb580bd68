// grain-figures: the grain of the soft proof (dtvm2::proof_grain) where black
// dots show most, in every colour print mode: flat patches of skin, sky
// and the grey ramp's step 204, and the built-in chart's shaded sphere,
// with the black dot positions each patch takes per 100.
//
// Usage: grain-figures [IMAGE-MODE ...]   (default: PHOTO GRAPH)

#include <cstdio>
#include <string>
#include <vector>

#include "tools/hosts/quality/page-print.h"
#include "tools/hosts/vrk-print/chart.h"

namespace {

struct Flat {
  const char* name;
  std::uint8_t r, g, b;
};
// The order here is the column order: the header, the painting loop and the measuring loop all
// walk this table by index, so a new entry widens both the page and the printed row.
const Flat kFlats[] = {{"skin", 224, 172, 140}, {"sky", 135, 206, 235}, {"grey204", 204, 204, 204}};
constexpr int kFlatCount = sizeof kFlats / sizeof kFlats[0];

// Patches of 160 pixels on white, measured 16 pixels in from their edges.
constexpr int kSize = 160, kGap = 16, kFrame = 2, kInset = 16;
// The chart as the quality tests print it; the sphere's inner 80 %.
constexpr int kChartWidth = 720, kChartHeight = 600;
constexpr double kSphereShare = 0.8;

// Mask for proof_grain: `data` has to point at a Disc, since the cast is unchecked. Squared
// distances spare a root, and the edge itself is out: a radius of 100 gives r = 80, and a point
// exactly 80 away fails.
bool in_sphere(double x, double y, const void* data) {
  const auto* s = static_cast<const chart::Chart::Disc*>(data);
  const double dx = x - s->cx, dy = y - s->cy, r = kSphereShare * s->radius;
  return dx * dx + dy * dy < r * r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> imageModes = quality::image_modes(argc, argv);

  std::printf(
      "grain of the soft proof (%d input pixels to a side a picture pixel); K: black dot "
      "positions per 100\n",
      dtvm2::kGrainShrink);
  std::printf("%-44s %-6s", "mode", "image");
  for (const Flat& f : kFlats)
    std::printf(" %9s (K)", f.name);
  std::printf(" %9s (K)\n", "sphere");

  // Three patches make a page of 3 * 176 + 16 = 544 by 192 pixels; patch 1 covers columns 192 to
  // 351.
  quality::Image flats = quality::blank(kFlatCount * (kSize + kGap) + kGap, kSize + 2 * kGap, 3);
  for (int i = 0; i < kFlatCount; ++i)
    quality::paint(&flats, kGap + i * (kSize + kGap), kGap, (i + 1) * (kSize + kGap), kGap + kSize,
                   kFlats[i].r, kFlats[i].g, kFlats[i].b);
  // Without the frame the first ink would be the skin patch's corner, and read_back, which takes
  // the ink's corner as pixel (0, 0), would shift every measured rectangle by the gap.
  quality::frame(&flats, kFrame);
  const quality::Image chartImg = quality::chart_image(kChartWidth, kChartHeight, 3);
  const chart::Chart::Disc sphere = chart::Chart(kChartWidth, kChartHeight).sphere();

  for (const quality::Mode& m : quality::all_modes()) {
    if (m.options.ink != "COLOR") continue;
    const int dpi = std::stoi(m.options.resolution);
    // The model hangs on print resolution and media, not on the image mode, so one serves all rows
    // of this mode.
    const dtvm2::InkModel model =
        dtvm2::ink_model_for(m.printX, m.printY, quality::media_group(m.options.media));
    for (const std::string& image : imageModes) {
      quality::JobOptions o = m.options;
      o.imageMode = image;
      std::printf("%-44s %-6s", m.name.c_str(), image.c_str());
      const quality::Printed p = quality::print_page(o, flats);
      const quality::Printed cp = quality::print_page(o, chartImg);
      // Either page failing gives up the whole row, as its columns need both; the run goes on with
      // the next image mode and still returns 0.
      if (!p.ok() || !cp.ok()) {
        std::printf(" print failed\n");
        continue;
      }
      const quality::Readback r =
          quality::read_back(p.stream, m.printX, m.printY, dpi, flats.width, flats.height, model);
      for (int i = 0; i < kFlatCount; ++i) {
        // Patch 0 is measured over [32, 160) both ways, 128 pixels square, which keeps the white
        // gap's edge out of the grain.
        const long x0 = kGap + i * (kSize + kGap) + kInset, x1 = x0 + kSize - 2 * kInset;
        const long y0 = kGap + kInset, y1 = y0 + kSize - 2 * kInset;
        const quality::Coverage k =
            quality::coverage(r, dtvm2::kBlack, dpi, m.printX, m.printY, x0, y0, x1, y1);
        std::printf(" %9.1f (%2.0f)", dtvm2::proof_grain(*r.proof, x0, y0, x1, y1),
                    100 * k.dotted());
      }
      const quality::Readback cr = quality::read_back(cp.stream, m.printX, m.printY, dpi,
                                                      chartImg.width, chartImg.height, model);
      const double reach = kSphereShare * sphere.radius;
      // The box that just holds the reduced disc, its corners truncated to whole pixels.
      const long x0 = static_cast<long>(sphere.cx - reach),
                 x1 = static_cast<long>(sphere.cx + reach);
      const long y0 = static_cast<long>(sphere.cy - reach),
                 y1 = static_cast<long>(sphere.cy + reach);
      const quality::Coverage k =
          quality::coverage(cr, dtvm2::kBlack, dpi, m.printX, m.printY, x0, y0, x1, y1);
      // The + 1 takes in the last column and row that truncation cut into; in_sphere then drops
      // what lies outside the disc. The mask acts on the grain alone, while K is counted over the
      // box.
      std::printf(" %9.1f (%2.0f)\n",
                  dtvm2::proof_grain(*cr.proof, x0, y0, x1 + 1, y1 + 1, in_sphere, &sphere),
                  100 * k.dotted());
    }
  }
  return 0;
}
