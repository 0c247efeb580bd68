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

#include "tools/quality/page-print.h"

namespace {

struct Patch {
  const char* name;
  std::uint8_t r, g, b;
  int colour;
};

const Patch kColourPatches[] = {{"C", 0, 255, 255, dtvm2::kCyan},
                                {"M", 255, 0, 255, dtvm2::kMagenta},
                                {"Y", 255, 255, 0, dtvm2::kYellow},
                                {"K", 0, 0, 0, dtvm2::kBlack}};
const Patch kMonoPatches[] = {{"K", 0, 0, 0, dtvm2::kBlack}};

constexpr int kSize = 48, kFrame = 2, kInset = 8;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> imageModes;
  for (int i = 1; i < argc; ++i)
    imageModes.push_back(argv[i]);
  if (imageModes.empty()) imageModes = {"PHOTO", "GRAPH"};

  std::printf("%-44s %-6s %s\n", "mode", "image",
              "per ink: dotted % (small/medium/large %) of a solid patch");
  double worst = 1.0;
  std::string worstAt;
  for (const quality::Mode& m : quality::all_modes()) {
    const bool mono = m.options.ink == "MONO";
    const Patch* patches = mono ? kMonoPatches : kColourPatches;
    const int count = mono ? 1 : 4;
    for (const std::string& image : imageModes) {
      if (mono && image != imageModes.front()) continue;
      quality::Image img =
          quality::blank(count * kSize + 2 * kFrame, kSize + 2 * kFrame, mono ? 1 : 3);
      for (int i = 0; i < count; ++i)
        quality::paint(&img, kFrame + i * kSize, kFrame, kFrame + (i + 1) * kSize, kFrame + kSize,
                       patches[i].r, patches[i].g, patches[i].b);
      quality::frame(&img, kFrame);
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
        std::printf("  %s %5.1f (%4.1f/%4.1f/%4.1f)", patches[i].name, 100 * c.dotted(),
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
