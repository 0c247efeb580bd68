// Mpx/s of the neighbourhood kernels and the resamplers on bands held in
// memory, one core. A band is 64 lines of a 300-dpi A4 width (2480 pixels).
//   bench-tovan [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "scanner/imaging/bicubic-zoom.h"
#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/linear-zoom.h"
#include "scanner/imaging/smooth-kernel.h"
#include "scanner/imaging/usm-kernel.h"

namespace {

// Fills a band with pseudo-random pixels once, then runs one library call over it again and again
// while the benchmark library takes the time. Noise makes the input, Bytes gives the pixel size
// that every buffer and row length is built from, and Kernel and Resample turn their numeric
// arguments into a call on a kernel or a zoom object. KernelArgs and the registration of Resample
// choose the combinations, in the order in which state.range reads them back. Input is made before
// the timed loop, so its cost stays out of the figures.
constexpr int kWidth = 2480, kLines = 64;

// A linear congruential generator whose top byte is kept, as its low bits repeat after short
// cycles. The same seed gives the same bytes, so runs are comparable. For 12 and 48 bits the odd
// bytes are the high halves of little-endian samples: 0x34, 0xF2 becomes 0x34, 0x02, the sample
// 0x0234.
std::vector<unsigned char> Noise(std::size_t bytes, std::uint32_t seed, int bits) {
  std::vector<unsigned char> v(bytes);
  const bool wide = bits != 8 && bits != 24;
  for (std::size_t i = 0; i < bytes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<unsigned char>(seed >> 24);
    if (wide && i % 2 == 1) v[i] &= 0x0F;  // 12 significant bits
  }
  return v;
}

// Bytes per pixel, not per sample; a depth other than 8, 12 or 24 counts as 48.
int Bytes(int bits) {
  return bits == 8 ? 1 : bits == 12 ? 2 : bits == 24 ? 3 : 6;
}

// mode 0 smoothing, 1 unsharp mask per channel, 2 on luminance.
void Kernel(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  const int radius = static_cast<int>(state.range(2));
  const int rowBytes = kWidth * Bytes(bits);
  const int k = tovan::KernelHalf(radius);
  auto in = Noise(std::size_t(rowBytes) * kLines, 1, bits);
  // Radius 8 has a 3 x 3 mask, so k is 1 and the context is two rows: 14880 bytes at 24 bits.
  auto context = Noise(std::size_t(rowBytes) * 2 * k, 2, bits);
  std::vector<unsigned char> out(in.size());
  // One entry for each level a sample can take, all equal.
  std::vector<std::uint16_t> gain(std::size_t{1} << tovan::LevelBitsFor(bits), 200);
  std::unique_ptr<SmoothKernel> smooth(new SmoothKernel(radius));
  std::unique_ptr<UsmKernel> usm(new UsmKernel(radius));
  for (auto _ : state) {
    // Filled anew in each pass, so a change made through the pointers would not reach the next
    // one.
    tagIMAGE_INFO bi{in.data(), kWidth, kLines, rowBytes, static_cast<std::int16_t>(bits)};
    tagIMAGE_INFO bo{out.data(), kWidth, kLines, 0, static_cast<std::int16_t>(bits)};
    short rc = mode == 0 ? smooth->Exec(&bi, &bo, context.data(), radius, false)
               : mode == 1
                   ? usm->ExecPerChannel(&bi, &bo, context.data(), gain.data(), radius, 3, false)
                   : usm->ExecLuminance(&bi, &bo, context.data(), gain.data(), radius, 3, false);
    if (rc) state.SkipWithError("kernel refused the band");
    benchmark::DoNotOptimize(out.data());
  }
  // A pass is 2480 x 64 = 158720 pixels; kIsRate divides the total by the time, so 100 passes in a
  // second give 15.9.
  state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kLines * state.iterations() / 1e6,
                                               benchmark::Counter::kIsRate);
}

// Gives 40 cases: 16 each for modes 0 and 1, and 8 for mode 2, which runs on colour only.
void KernelArgs(benchmark::internal::Benchmark* b) {
  for (int mode : {0, 1, 2})
    for (int bits : {8, 12, 24, 48})
      for (int radius : {8, 12, 18, 26}) {
        if (mode == 2 && (bits == 8 || bits == 12)) continue;  // grey: same as per channel
        b->Args({mode, bits, radius});
      }
  b->ArgNames({"mode", "bits", "radius"});
}
BENCHMARK(Kernel)->Apply(KernelArgs)->Unit(benchmark::kMillisecond);

// method 1 nearest, 2 bilinear, 3 bicubic; scale in percent of the input.
void Resample(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  const int scale = static_cast<int>(state.range(2));
  // The input doubles for a reduction, so the smaller side is one band either way: 50 percent
  // takes 4960 x 128 to 2480 x 64, 200 percent the reverse.
  const int inWidth = scale < 100 ? 2 * kWidth : kWidth;
  const int inLines = scale < 100 ? 2 * kLines : kLines;
  const int outWidth = inWidth * scale / 100, outLines = inLines * scale / 100;
  const int px = Bytes(bits);
  auto in = Noise(std::size_t(inWidth) * px * inLines, 3, bits);
  std::vector<unsigned char> out(std::size_t(outWidth) * px * outLines);
  for (auto _ : state) {
    // Built inside the loop, all three whatever the method, so their set-up is part of the time.
    BicubicZoom cubic(inLines, outLines);
    BilinearZoom linear(inLines, outLines);
    NearestZoom nearest(inLines, outLines);
    // Row lengths stay in bytes even for Zoom16, which takes its pixels as 16-bit pointers.
    const unsigned long ir = inWidth * px, orb = outWidth * px;
    auto* in16 = reinterpret_cast<unsigned short*>(in.data());
    auto* out16 = reinterpret_cast<unsigned short*>(out.data());
    const short b = static_cast<short>(bits);
    if (method == 3 && bits == 24)
      cubic.ZoomRgb24(inWidth, inLines, in.data(), ir, outWidth, outLines, out.data(), orb, b,
                      nullptr, nullptr, true);
    else if (method == 3)
      cubic.Zoom16(inWidth, inLines, in16, ir, outWidth, outLines, out16, orb, b, nullptr, nullptr,
                   true);
    else if (method == 2 && bits == 24)
      linear.ZoomRgb24(inWidth, inLines, in.data(), ir, outWidth, outLines, out.data(), orb, b,
                       nullptr, nullptr, true);
    else if (method == 2)
      linear.Zoom16(inWidth, inLines, in16, ir, outWidth, outLines, out16, orb, b, nullptr, nullptr,
                    true);
    else if (bits == 24)
      nearest.ZoomRgb24(inWidth, inLines, in.data(), ir, outWidth, outLines, out.data(), orb,
                        nullptr, nullptr, true);
    else
      nearest.ZoomRgb48(inWidth, inLines, in.data(), ir, outWidth, outLines, out.data(), orb,
                        nullptr, nullptr, true);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts output pixels: 158720 a pass at 50 percent, 634880 at 200.
  state.counters["out Mpx/s"] = benchmark::Counter(
      double(outWidth) * outLines * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(Resample)
    ->ArgsProduct({{1, 2, 3}, {24, 48}, {50, 200}})
    ->ArgNames({"method", "bits", "percent"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
