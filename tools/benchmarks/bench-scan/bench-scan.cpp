// bench-scan: the interpreter's image read of an A4 colour page at 600 dpi
// from a simulated scanner that answers at once, on a simulated clock (the
// device classes' sleeps cost nothing), with and without a Hermite
// reduction of every block (600 to 400 dpi both ways, and 2:1 down the
// page only, as scans below 150 dpi are made); and the peak heap of a
// whole scan for a full-height and a one-inch page.
//
// Usage: bench-scan [--quick]
//
// CPU time is the process's, less what the simulated scanner spent making
// its image; MB/s counts the image bytes handed out.

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "scanner/interp/hermite.h"
#include "scanner/interp/model-scanner.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

// Every heap block carries its size in front, so that the current and the
// peak use are known at every moment.
std::atomic<long long> g_heap{0};
std::atomic<long long> g_peak{0};
constexpr std::size_t kHeader = 16;

void* CountedAlloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  const long long now = g_heap += static_cast<long long>(n);
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p + kHeader;
}

void CountedFree(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  g_heap -= static_cast<long long>(n);
  std::free(p);
}

class CountingAllocator : public rulak::PlatformAllocator {
 public:
  void* Allocate(std::size_t size) override {
    void* p = CountedAlloc(size);
    if (p) std::memset(p, 0, size);
    return p;
  }
  void Release(void* block) override { CountedFree(block); }
};

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
  bool ok = false;
  std::uint32_t pixels = 0, rows = 0, out_rows = 0, want_rows = 0;
  double cpu = 0, sim = 0;
  long long peak_heap = 0;
  std::uint64_t commands = 0, slept_ms = 0;
};

constexpr double kA4Width = 8.27;
constexpr std::uint16_t kDpi = 600;
constexpr std::uint32_t kBuffer = 0x40000;  // what one read call may fill

// How the blocks are reduced: not at all, to two thirds both ways, or to
// half down the page.
enum class Reduce { kNone, kTwoThirds, kHalfDown };

Result Scan(double height, Reduce reduce) {
  Result res;
  scansim::SimClock clock;
  scansim::ScopedClock use(&clock);
  scansim::SimScanner sim(scansim::Inquiry::Profile("flatbed600"), &clock);
  sim.SetLogging(false);
  sim.MeasureGeneration(true);
  std::vector<std::uint8_t> tables(4 * 8192, 0);
  std::vector<std::uint8_t> buf(kBuffer);

  g_peak = g_heap.load();
  const long long base = g_heap.load();
  const double start = CpuSeconds();
  {
    rulak::ModelScanner scanner;
    rulak::HermiteResizer resizer;
    scanner.SetCallbacks(scansim::SimScanner::ReadCallback, scansim::SimScanner::WriteCallback);
    rulak::ScannerInfo info{};
    if (!scanner.OpenDevice(info)) return res;
    rulak::ScanWindowParams p{};
    p.x_resolution = p.y_resolution = kDpi;
    p.width = static_cast<std::uint32_t>(kA4Width * 600);
    p.length = static_cast<std::uint32_t>(height * 600);
    p.data_type = 2;
    p.threshold = 0x80;
    p.bit6_flag = p.bit7_flag = 1;
    p.gamma_tables = tables.data();
    p.bit_depth = p.output_depth = 8;
    rulak::ScanGeometry g{};
    if (!scanner.PrepareScan(p, g, 0, 0, 0)) return res;
    res.pixels = g.pixels_per_line;
    res.rows = g.lines;
    const bool resize = reduce != Reduce::kNone;
    const bool across = reduce == Reduce::kTwoThirds;
    const std::uint32_t dw = across ? g.pixels_per_line * 2 / 3 : g.pixels_per_line;
    const std::uint32_t dh = across ? g.lines * 2 / 3 : g.lines / 2;
    res.want_rows = resize ? dh : 0;
    std::uint32_t lines = 0;
    bool first = true;
    while (lines < g.lines) {
      std::uint32_t got = 0;
      // A reduced block may complete output lines held back before it.
      const std::uint32_t want = resize ? kBuffer - 3 * g.bytes_per_line : kBuffer;
      if (!scanner.ReadImage(buf.data(), kBuffer, want, got, 0, rulak::kFormatRgb) || !got)
        return res;
      const std::uint32_t n = got / g.bytes_per_line;
      if (resize)
        res.out_rows +=
            resizer.ResizeImage(buf.data(), buf.data(), g.bytes_per_line, g.pixels_per_line, n,
                                g.lines, dw, dw * 3, dh, 2, 0, first ? 0 : 1);
      first = false;
      lines += n;
    }
    if (!scanner.EndScan()) return res;
  }
  res.cpu = CpuSeconds() - start;
  res.sim = sim.generation_seconds();
  res.peak_heap = g_peak.load() - base;
  res.commands = sim.commands();
  res.slept_ms = clock.slept();
  res.ok = sim.violations().empty();
  return res;
}

void Report(const char* name, const Result& r) {
  const double mb = static_cast<double>(r.pixels) * r.rows * 3 / 1e6;
  const double lib = r.cpu - r.sim;
  std::printf(
      "%-22s %5u x %5u px  %7.1f MB  cpu %.3f s (simulator %.3f s)  library %.3f s  "
      "%7.1f MB/s  peak heap %.2f MiB  %llu commands  %llu ms slept (simulated)%s\n",
      name, r.pixels, r.rows, mb, r.cpu, r.sim, lib, lib > 0 ? mb / lib : 0.0,
      static_cast<double>(r.peak_heap) / (1 << 20), static_cast<unsigned long long>(r.commands),
      static_cast<unsigned long long>(r.slept_ms), r.ok ? "" : "  FAILED");
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return CountedAlloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return CountedAlloc(n);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  CountingAllocator allocator;
  rulak::SetPlatformAllocator(&allocator);
  const double full = quick ? 1.0 : 11.69;
  const Result read = Scan(full, Reduce::kNone);
  Report("read", read);
  const Result reduced = Scan(full, Reduce::kTwoThirds);
  Report("read + 600->400 dpi", reduced);
  const Result halved = Scan(full, Reduce::kHalfDown);
  Report("read + 2:1 down", halved);
  const Result inch = Scan(1.0, Reduce::kNone);
  Report("read, 1-inch page", inch);
  std::printf("peak heap: %.2f MiB for %.2f in, %.2f MiB for 1 in\n",
              static_cast<double>(read.peak_heap) / (1 << 20), full,
              static_cast<double>(inch.peak_heap) / (1 << 20));
  rulak::SetPlatformAllocator(nullptr);
  const bool ok = read.ok && reduced.ok && halved.ok && inch.ok &&
                  reduced.out_rows == reduced.want_rows && halved.out_rows == halved.want_rows;
  return ok ? 0 : 1;
}
