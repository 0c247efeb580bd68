// Page times of libtovan's engines through the band protocol, one core,
// against the package's targets, and the engines' peak heap for pages of
// one width and two heights (it must not grow with the height).
//
//   tovan-pages [repetitions]
//
// Input bands are made on the fly, so nothing but the engine holds more
// than a band; only the engines' Exec calls are timed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/zoom-engine.h"
#include "tools/benchmarks/bench-tovan/heap-meter.h"

namespace {

struct Geometry {
  int width, height;
};

constexpr Geometry kA4At300 = {2480, 3508}, kA4At600 = {4960, 7016};
constexpr int kRequest = 64;  // output lines asked for per band

// A photo-like page: ramps with some texture, the same bytes every run.
void MakeRows(unsigned char* dst, int firstLine, int lines, int rowBytes) {
  for (int y = 0; y < lines; ++y) {
    const unsigned line = static_cast<unsigned>(firstLine + y);
    std::uint32_t s = line * 2654435761u;
    unsigned char* row = dst + std::size_t(y) * rowBytes;
    for (int i = 0; i < rowBytes; ++i) {
      s = s * 1664525u + 1013904223u;
      row[i] = static_cast<unsigned char>(((i / 3 + line) & 0xFF) ^ (s >> 28));
    }
  }
}

struct Result {
  double seconds = 0;
  std::size_t peakHeap = 0;  // beyond the caller's band buffers
  bool ok = false;
};

// Feeds a whole page through an engine the way a front-end does.
template <class Engine>
Result RunPage(Engine& engine, Geometry in, int inRowBytes, Geometry out, int outRowBytes,
               short bits, std::vector<unsigned char>& band, std::vector<unsigned char>& dst) {
  Result r;
  int fed = 0, delivered = 0;
  auto clock = std::chrono::steady_clock::now;
  while (delivered < out.height) {
    const long q = engine.GetLineQuote(kRequest);
    if (q < 0 || fed + q > in.height) return r;
    if (std::size_t(q) * inRowBytes > band.size()) band.resize(std::size_t(q) * inRowBytes);
    MakeRows(band.data(), fed, static_cast<int>(q), inRowBytes);
    tagIMAGE_INFO bi{band.data(), in.width, static_cast<std::int32_t>(q), inRowBytes, bits};
    tagIMAGE_INFO bo{dst.data(), out.width, kRequest, outRowBytes, bits};
    const auto t0 = clock();
    const int rc = engine.Exec(&bi, &bo);
    r.seconds += std::chrono::duration<double>(clock() - t0).count();
    if (rc != 0 || bo.Height <= 0) return r;
    fed += static_cast<int>(q), delivered += bo.Height;
  }
  r.ok = fed == in.height && delivered == out.height;
  return r;
}

// The default sharpening of the focus filter: unsharp mask on luminance,
// Strength 200, Radius 8 (3 x 3), Threshold 3.
Result Focus(Geometry page, int repetitions) {
  const int rowBytes = page.width * 3;
  std::vector<unsigned char> band(std::size_t(rowBytes) * (kRequest + 16));
  std::vector<unsigned char> dst(std::size_t(rowBytes) * kRequest);
  Result best;
  for (int i = 0; i < repetitions; ++i) {
    const HeapMeter heap;
    tagIMAGE_SETTING s{page.width, page.height, rowBytes, page.width, page.height, rowBytes, 24};
    tagFILTER_SETTING f{200, 8, 3};
    std::unique_ptr<FilterEngine> e(new FilterEngine(&s, &f, 3));
    Result r = RunPage(*e, page, rowBytes, page, rowBytes, 24, band, dst);
    r.peakHeap = heap.Peak();
    if (!r.ok) return r;
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

// Bicubic resizing, method 4.
Result Bicubic(Geometry in, Geometry out, int repetitions) {
  const int inRowBytes = in.width * 3, outRowBytes = out.width * 3;
  std::vector<unsigned char> band(std::size_t(inRowBytes) * (4 * kRequest));
  std::vector<unsigned char> dst(std::size_t(outRowBytes) * kRequest);
  Result best;
  for (int i = 0; i < repetitions; ++i) {
    const HeapMeter heap;
    tagIMAGE_SETTING s{in.width, in.height, inRowBytes, out.width, out.height, outRowBytes, 24};
    std::unique_ptr<ZoomEngine> e(new ZoomEngine(&s, 4));
    Result r = RunPage(*e, in, inRowBytes, out, outRowBytes, 24, band, dst);
    r.peakHeap = heap.Peak();
    if (!r.ok) return r;
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

int Report(const char* what, Geometry page, const Result& r, double target) {
  if (!r.ok) {
    std::printf("%-44s FAILED\n", what);
    return 1;
  }
  const double mpx = double(page.width) * page.height / 1e6;
  std::printf("%-44s %7.3f s  %7.1f Mpx/s  target %.1f s  %s", what, r.seconds, mpx / r.seconds,
              target, r.seconds <= target ? "met" : "MISSED");
  if (HeapMeter::kCounting) std::printf("  peak heap %.2f MiB", r.peakHeap / 1048576.0);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int failures = 0;
  std::printf("one core, %d-line requests, best of %d\n", kRequest, reps);
  failures += Report("focus default, A4 300 dpi RGB24", kA4At300, Focus(kA4At300, reps), 0.3);
  failures += Report("focus default, A4 600 dpi RGB24", kA4At600, Focus(kA4At600, reps), 1.2);
  failures += Report("bicubic 600 -> 300 dpi RGB24 (output pixels)", kA4At300,
                     Bicubic(kA4At600, kA4At300, reps), 0.5);

  // The same widths with twice the lines: the heap must stay the same.
  const Geometry tall300 = {kA4At300.width, 2 * kA4At300.height};
  const Geometry tall600 = {kA4At600.width, 2 * kA4At600.height};
  failures += Report("focus default, 300 dpi, twice the height", tall300, Focus(tall300, 1), 0.6);
  failures += Report("bicubic 600 -> 300 dpi, twice the height", tall300,
                     Bicubic(tall600, tall300, 1), 1.0);
  return failures ? 1 : 0;
}
