// bench-halftone: pixels per second of the reachable halftone kernels on
// 5,000-pixel lines of a photo-like image, beside a plain Floyd-Steinberg
// loop over the same pixels.
//
// Each iteration halftones the next line of a 64-line image through
// ht_halftone_line, so error carries from line to line as on a page.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/halftone/tests/ht-test-support.h"

namespace {

constexpr int kWidth = 5000;
constexpr int kLines = 64;

// A photo-like RGB image: a sky gradient above, hills and foliage of slow
// waves below, with a little grain. Deterministic.
std::vector<std::uint8_t> photo(int width, int lines) {
  std::vector<std::uint8_t> img(static_cast<std::size_t>(width) * lines * 3);
  std::uint32_t seed = 12345;
  auto grain = [&seed]() {
    // Unsigned arithmetic wraps modulo 2^32, so each run gets the same sequence; the top four
    // bits, 0 to 15, become a grain of -8 to 7.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 28) - 8;
  };
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = x / static_cast<double>(width);
      // Stays between 0.15 and 0.85, so the sky ends between 9 and 51 percent of the height and
      // the lines cover both kinds of content.
      const double hill = 0.5 + 0.25 * std::sin(u * 9.0) + 0.1 * std::sin(u * 37.0 + y * 0.05);
      double r, g, b;
      if (y / static_cast<double>(lines) < hill * 0.6) {
        r = 120 + 90 * u;
        g = 160 + 60 * u;
        b = 230 - 20 * u;
      } else {
        const double leaf = 0.5 + 0.5 * std::sin(x * 0.07 + y * 0.3) * std::cos(x * 0.013);
        r = 40 + 120 * leaf;
        g = 70 + 140 * leaf * (0.7 + 0.3 * u);
        b = 30 + 60 * (1 - leaf);
      }
      std::uint8_t* p = &img[(static_cast<std::size_t>(y) * width + x) * 3];
      const double c[3] = {r, g, b};
      for (int k = 0; k < 3; ++k) {
        // Colours and grain now stay within 22 to 237; the clamp matters once a constant changes,
        // as the byte cast would turn 256 into 0.
        const int v = static_cast<int>(c[k]) + grain();
        p[k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return img;
}

std::vector<std::uint8_t> grey(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> g(rgb.size() / 3);
  // The weights add up to 256, so the shift keeps white at 255 and leaves a pixel of equal
  // channels unchanged.
  for (std::size_t i = 0; i < g.size(); ++i)
    g[i] = static_cast<std::uint8_t>((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  return g;
}

// Input pixels consumed per output pixel (2 for the two-pixel input).
void run_kernel(benchmark::State& state, int colorMode, int xDpi, int yDpi, int dotMode, int step,
                ht_line_kernel expected) {
  const int perPixel = step == -1 ? 2 : 1;
  const int inWidth = kWidth * perPixel;
  const std::vector<std::uint8_t> rgb = photo(inWidth, kLines);
  const std::vector<std::uint8_t> in = colorMode ? rgb : grey(rgb);
  const int bytesPerPixel = colorMode ? 3 : 1;
  httest::Blocks blocks;
  blocks.matrix = httest::byte_header_matrix(128, 128, httest::rank_cells(128, 128));
  auto h = httest::load(httest::render(colorMode, xDpi, yDpi, dotMode, (kWidth + 7) & ~7, 1, step),
                        blocks);
  int result = 0;
  // Without this check a changed selection rule would silently time another kernel under this
  // benchmark's name.
  if (h->rc || ht_select_kernel(h->h, &result) != expected) {
    state.SkipWithError("handle does not select the kernel");
    return;
  }
  // Two bits for each output pixel, rounded up to whole bytes: 1,250 for 5,000 pixels.
  const unsigned long stride = (kWidth * 2 + 7) / 8;
  std::vector<std::uint8_t> out(4 * stride);
  std::uint32_t y = 0;
  for (auto _ : state) {
    // Only the source line wraps at 64; the kernel gets y unwrapped, so its line numbers stay
    // consecutive across the seam.
    const std::uint8_t* line = in.data() + static_cast<std::size_t>(y % kLines) * inWidth * bytesPerPixel;
    const int rc = ht_halftone_line(h->h, line, out.data(), stride, 0, kWidth, 0, 1, y, 0, nullptr);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
    ++y;
  }
  // Counts output pixels, so the two-pixel input does not double its rate.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth);
}

// The arguments must lead ht_select_kernel to the kernel named last: dot mode 2 for smb, 1 for
// bin, and step -1 for 1x2 alone.
void BM_color_smb_1x1(benchmark::State& s) { run_kernel(s, 1, 720, 720, 2, 0, ht_ed_color_smb_1x1); }
void BM_color_smb_1x2(benchmark::State& s) { run_kernel(s, 1, 360, 720, 2, -1, ht_ed_color_smb_1x2); }
void BM_color_smb_2x1(benchmark::State& s) { run_kernel(s, 1, 1440, 720, 2, 0, ht_ed_color_smb_2x1); }
void BM_mono_smb_1x1(benchmark::State& s) { run_kernel(s, 0, 720, 720, 2, 0, ht_ed_mono_smb_1x1); }
void BM_mono_smb_2x1(benchmark::State& s) { run_kernel(s, 0, 1440, 720, 2, 0, ht_ed_mono_smb_2x1); }
void BM_mono_bin(benchmark::State& s) { run_kernel(s, 0, 720, 720, 1, 0, ht_ed_mono_bin); }
void BM_mono_bin_2x1(benchmark::State& s) { run_kernel(s, 0, 1440, 720, 1, 0, ht_ed_mono_bin_2x1); }

// The reference: Floyd-Steinberg (7, 3, 5, 1 sixteenths) from 8-bit grey to
// one bit, on two int32 error rows.
void BM_floyd_steinberg(benchmark::State& state) {
  const std::vector<std::uint8_t> in = grey(photo(kWidth, kLines));
  // A spare cell at both ends of each row takes the error pushed past the first and last pixel, so
  // the loop needs no edge tests.
  std::vector<std::int32_t> rows(2 * (kWidth + 2), 0);
  std::vector<std::uint8_t> out((kWidth + 7) / 8);
  std::uint32_t y = 0;
  for (auto _ : state) {
    const std::uint8_t* line = in.data() + static_cast<std::size_t>(y % kLines) * kWidth;
    std::int32_t* cur = rows.data() + (y & 1) * (kWidth + 2) + 1;
    std::int32_t* next = rows.data() + ((y + 1) & 1) * (kWidth + 2) + 1;
    // This row was the current one a line ago; errors left in it would be counted twice.
    std::fill(next - 1, next + kWidth + 1, 0);
    std::uint8_t acc = 0;
    for (int x = 0; x < kWidth; ++x) {
      // Values are in sixteenths of a grey level, inverted so that dark pixels give dots. Grey 100
      // gives 155 * 16 = 2480, over the threshold of 2048: a dot, and an error of 2480 - 4080 =
      // -1600, shared out as -700, -300, -500 and -100.
      const std::int32_t v = (255 - line[x]) * 16 + cur[x];
      const bool dot = v >= 128 * 16;
      const std::int32_t e = v - (dot ? 255 * 16 : 0);
      cur[x + 1] += e * 7 / 16;
      next[x - 1] += e * 3 / 16;
      next[x] += e * 5 / 16;
      next[x + 1] += e / 16;
      acc = static_cast<std::uint8_t>(acc << 1 | dot);
      // The first pixel ends up in the top bit. Only full groups of eight are stored, so kWidth
      // must stay a multiple of 8.
      if ((x & 7) == 7) out[x >> 3] = acc;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    ++y;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth);
}

BENCHMARK(BM_floyd_steinberg);
BENCHMARK(BM_color_smb_1x1);
BENCHMARK(BM_color_smb_1x2);
BENCHMARK(BM_color_smb_2x1);
BENCHMARK(BM_mono_smb_1x1);
BENCHMARK(BM_mono_smb_2x1);
BENCHMARK(BM_mono_bin);
BENCHMARK(BM_mono_bin_2x1);

}  // namespace

BENCHMARK_MAIN();
