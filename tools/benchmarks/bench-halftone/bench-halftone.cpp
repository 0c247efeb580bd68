// bench-halftone: pixels per second of the halftone kernels on 5,000-pixel
// lines of a photo-like image, on the built-in resources of a print mode,
// beside a plain Floyd-Steinberg loop over the same pixels. The four-ink
// kernels run with their diffusion on the processor's vector lanes (and on
// SSE4.1's too where the processor has AVX2) and in their plain form, and
// the ratios close the run. On a shared machine, pin it to one core and
// take the best of a few repetitions:
//
//   taskset -c 3 bench-halftone --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
//
// Each iteration halftones the next line of a 64-line image through
// ht_halftone_line, so error carries from line to line as on a page.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/halftone/halftone-vector.h"
#include "tools/testing/ht-test-support.h"

namespace {

constexpr int kWidth = 5000;
constexpr int kLines = 64;

// A photo-like RGB image: a sky gradient above, hills and foliage of slow
// waves below, with a little grain. Deterministic.
std::vector<std::uint8_t> photo(int width, int lines) {
  std::vector<std::uint8_t> img(static_cast<std::size_t>(width) * lines * 3);
  std::uint32_t seed = 12345;
  auto grain = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 28) - 8;
  };
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = x / static_cast<double>(width);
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
        const int v = static_cast<int>(c[k]) + grain();
        p[k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return img;
}

std::vector<std::uint8_t> grey(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> g(rgb.size() / 3);
  for (std::size_t i = 0; i < g.size(); ++i)
    g[i] = static_cast<std::uint8_t>(
        (rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  return g;
}

// A kernel and the print mode whose built-in resources it runs on. media:
// the media code (0 plain, 20 matte, 60 glossy); step -1 takes two input
// pixels per output pixel. The two-size and one-size four-ink kernels are
// reached by no print mode: they run on a mode's tables with the dot mode
// and dot-size set that choose them (dotMode and dotSizeSet, 0 to keep the
// mode's).
struct Case {
  const char* name;
  int colorMode, xDpi, yDpi, dotMode, media, step;
  ht_line_kernel expected;
  int forceDotMode = 0, forceDotSizeSet = 0;
};

const Case kCases[] = {
    {"color_smb_1x1", 1, 720, 720, 2, 60, 0, ht_ed_color_smb_1x1},
    {"color_smb_1x2", 1, 360, 720, 2, 60, -1, ht_ed_color_smb_1x2},
    {"color_smb_2x1", 1, 1440, 720, 2, 60, 0, ht_ed_color_smb_2x1},
    {"color_sb_2x1", 1, 1440, 720, 2, 60, 0, ht_ed_color_sb_2x1, 0, kHtTwoSizeBlack},
    {"color_bin", 1, 720, 720, 2, 60, 0, ht_ed_color_bin, 1},
    {"color_bin2", 1, 720, 720, 2, 60, 0, ht_ed_color_bin2, 18, kHtOneSize},
    {"mono_smb_1x1", 0, 360, 360, 2, 0, 0, ht_ed_mono_smb_1x1},
    {"mono_smb_2x1", 0, 1440, 720, 2, 20, 0, ht_ed_mono_smb_2x1},
    {"mono_bin", 0, 720, 720, 1, 0, 0, ht_ed_mono_bin},
    {"mono_bin_2x1", 0, 1440, 720, 1, 0, 0, ht_ed_mono_bin_2x1},
};

const char* isa_name(ht::Isa isa) {
  return isa == ht::Isa::kAvx2 ? "avx2" : isa == ht::Isa::kSse41 ? "sse4.1" : "plain";
}

// Halftones the next line of the image through ht_halftone_line at each
// iteration, with the kernels of `isa`.
void run_kernel(benchmark::State& state, const Case& c, ht::Isa isa) {
  const int perPixel = c.step == -1 ? 2 : 1;
  const int inWidth = kWidth * perPixel;
  const std::vector<std::uint8_t> rgb = photo(inWidth, kLines);
  const std::vector<std::uint8_t> in = c.colorMode ? rgb : grey(rgb);
  const int bytesPerPixel = c.colorMode ? 3 : 1;
  const auto h = httest::open_builtin(
      httest::render(c.colorMode, c.xDpi, c.yDpi, c.dotMode, (kWidth + 7) & ~7, 1, c.step), c.media,
      c.colorMode ? 5 : 0);
  if (c.forceDotMode) h->h->render.dotMode = c.forceDotMode;
  if (c.forceDotSizeSet) h->h->dotSizeSet = c.forceDotSizeSet;
  h->h->isa = static_cast<std::int32_t>(isa);
  int result = 0;
  if (h->rc || ht_select_kernel(h->h, &result) != c.expected) {
    state.SkipWithError("the print mode does not open or select the kernel");
    return;
  }
  state.SetLabel(c.colorMode ? isa_name(isa) : "");
  const unsigned long stride = (kWidth * 2 + 7) / 8;
  std::vector<std::uint8_t> out(4 * stride);
  std::uint32_t y = 0;
  for (auto _ : state) {
    const std::uint8_t* line =
        in.data() + static_cast<std::size_t>(y % kLines) * inWidth * bytesPerPixel;
    const int rc = ht_halftone_line(h->h, line, out.data(), stride, 0, kWidth, 0, 1, y, 0, nullptr);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
    ++y;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth);
}

// The reference: Floyd-Steinberg (7, 3, 5, 1 sixteenths) from 8-bit grey to
// one bit, on two int32 error rows.
void BM_floyd_steinberg(benchmark::State& state) {
  const std::vector<std::uint8_t> in = grey(photo(kWidth, kLines));
  std::vector<std::int32_t> rows(2 * (kWidth + 2), 0);
  std::vector<std::uint8_t> out((kWidth + 7) / 8);
  std::uint32_t y = 0;
  for (auto _ : state) {
    const std::uint8_t* line = in.data() + static_cast<std::size_t>(y % kLines) * kWidth;
    std::int32_t* cur = rows.data() + (y & 1) * (kWidth + 2) + 1;
    std::int32_t* next = rows.data() + ((y + 1) & 1) * (kWidth + 2) + 1;
    std::fill(next - 1, next + kWidth + 1, 0);
    std::uint8_t acc = 0;
    for (int x = 0; x < kWidth; ++x) {
      const std::int32_t v = (255 - line[x]) * 16 + cur[x];
      const bool dot = v >= 128 * 16;
      const std::int32_t e = v - (dot ? 255 * 16 : 0);
      cur[x + 1] += e * 7 / 16;
      next[x - 1] += e * 3 / 16;
      next[x] += e * 5 / 16;
      next[x + 1] += e / 16;
      acc = static_cast<std::uint8_t>(acc << 1 | dot);
      if ((x & 7) == 7) out[x >> 3] = acc;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    ++y;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth);
}

// Keeps each kernel's best time per line (ns), for the ratios at the end: on a
// shared machine the best of a few repetitions (--benchmark_repetitions,
// best with --benchmark_enable_random_interleaving) is the least disturbed.
class Figures : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.run_name.function_name;
      const auto [at, added] = ns_.emplace(name, r.GetAdjustedRealTime());
      if (!added) at->second = std::min(at->second, r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The four-ink kernels' vector forms against their plain form.
  void PrintRatios() const {
    std::printf("\nvector over plain, best time per line:\n");
    for (const Case& c : kCases) {
      if (!c.colorMode) continue;
      const auto plain = ns_.find(std::string(c.name) + "/plain");
      if (plain == ns_.end()) continue;
      for (const std::string& form : {std::string(c.name), std::string(c.name) + "/sse4.1"}) {
        const auto fast = ns_.find(form);
        if (fast == ns_.end()) continue;
        std::printf(
            "  %-22s %5.2fx faster: %6.1f against %6.1f ns a pixel\n",
            (form + (form == c.name ? std::string("/") + isa_name(ht::choose_isa()) : "")).c_str(),
            plain->second / fast->second, fast->second / kWidth, plain->second / kWidth);
      }
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

// Every four-ink kernel in the processor's best form, on SSE4.1 where that
// is AVX2, and in the plain form (which VRK_HALFTONE_ISA=plain would force),
// one after the other.
int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("floyd_steinberg", BM_floyd_steinberg);
  const ht::Isa best = ht::choose_isa();
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c, best](benchmark::State& s) {
      run_kernel(s, c, c.colorMode ? best : ht::Isa::kPlain);
    });
    if (!c.colorMode) continue;
    if (best == ht::Isa::kAvx2)
      benchmark::RegisterBenchmark(
          (std::string(c.name) + "/sse4.1").c_str(),
          [&c](benchmark::State& s) { run_kernel(s, c, ht::Isa::kSse41); });
    benchmark::RegisterBenchmark((std::string(c.name) + "/plain").c_str(),
                                 [&c](benchmark::State& s) { run_kernel(s, c, ht::Isa::kPlain); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Figures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  figures.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
