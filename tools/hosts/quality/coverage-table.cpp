// coverage-table: prints, for every print mode of the driver, how solid
// patches of each ink are laid down: the share of dot positions that hold a
// dot and the shares of small, medium and large dots (one-bit planes show
// their dots as large). A solid patch of an ink should dot nearly every
// position, and dark patches should be carried by the largest drops.
//
// Usage: coverage-table [IMAGE-MODE ...]   (default: PHOTO GRAPH)

#include <cstdio>
#include <string>
#include <vector>

#include "tools/hosts/quality/page-print.h"

namespace {

constexpr int kSize = 48, kFrame = 2, kInset = 8;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> imageModes = quality::image_modes(argc, argv);

  std::printf("%-44s %-6s %s\n", "mode", "image",
              "per ink: dotted % (small/medium/large %) of a solid patch");
  double worst = 1.0;
  std::string worstAt;
  for (const quality::Mode& m : quality::all_modes()) {
    const bool mono = m.options.ink == "MONO";
    const std::vector<quality::InkPatch>& patches = quality::ink_patches(mono);
    const int count = static_cast<int>(patches.size());
    for (const std::string& image : imageModes) {
      if (mono && image != imageModes.front()) continue;
      const quality::Image img = quality::ink_patch_image(mono, kSize, kFrame);
      quality::JobOptions o = m.options;
      o.imageMode = image;
      const quality::Printed p = quality::print_page(o, img);
      if (!p.ok()) {
        std::printf("%-44s %-6s print failed\n", m.name.c_str(), image.c_str());
        continue;
      }
      const int dpi = std::stoi(m.options.resolution);
      const quality::Readback r =
          quality::read_back(p.stream, m.printX, m.printY, dpi, img.width, img.height,
                             dtvm2::ink_model_for(m.printX, m.printY));
      std::printf("%-44s %-6s", m.name.c_str(), mono ? "-" : image.c_str());
      for (int i = 0; i < count; ++i) {
        const long x0 = kFrame + i * kSize + kInset, x1 = kFrame + (i + 1) * kSize - kInset;
        const long y0 = kFrame + kInset, y1 = kFrame + kSize - kInset;
        const quality::Coverage c =
            quality::coverage(r, patches[i].colour, dpi, m.printX, m.printY, x0, y0, x1, y1);
        const bool oneBit = m.bitsPerDot == 1;
        std::printf("  %c %5.1f (%4.1f/%4.1f/%4.1f)", patches[i].letter, 100 * c.dotted(),
                    oneBit ? 0.0 : 100 * c.share(1), oneBit ? 0.0 : 100 * c.share(2),
                    100 * (oneBit ? c.share(1) : c.share(3)));
        if (c.dotted() < worst) {
          worst = c.dotted();
          worstAt = m.name + " " + image + " " + patches[i].name;
        }
      }
      std::printf("\n");
    }
  }
  std::printf("lowest: %.1f %% (%s)\n", 100 * worst, worstAt.c_str());
  return 0;
}
