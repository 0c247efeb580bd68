// The driver interface's own costs: the stream callback writing the
// spooler's blocks (whole, against byte by byte with putc), and a job from
// StartJob to EndJob with one empty page.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/job/driver-private.h"
#include "driver/job/driver.h"
#include "tools/hosts/vrk-print/option-list.h"

namespace {

std::FILE* null_stream() {
  static std::FILE* f = std::fopen("/dev/null", "wb");
  return f;
}

// The spooler hands on blocks of up to 32767 bytes.
void BM_StreamBlocks(benchmark::State& state) {
  const std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        job::write_to_stream(null_stream(), block.data(), static_cast<unsigned>(block.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamBlocks)->Arg(64)->Arg(4096)->Arg(32767);

// The same blocks one putc a byte.
void BM_StreamBytes(benchmark::State& state) {
  const std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    for (std::uint8_t b : block)
      std::putc(b, null_stream());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamBytes)->Arg(64)->Arg(4096)->Arg(32767);

// A whole job of one page without bands: settings, spooler, sequences,
// raster pipeline open and close.
void BM_JobStartToEnd(benchmark::State& state) {
  vrkprint::OptionList options = vrkprint::HostDefaults();
  options.Set(kCapInputResolution, "720")
      .Set(kCapQuality, "SFINE720")
      .Set(kCapMicroWeave, "ON")
      .Set(kCapPaperWidth, "5953")
      .Set(kCapPaperLength, "8419")
      .Set(kCapPrintableWidth, "5785")
      .Set(kCapPrintableLength, "8251");
  ContextNode* nodes = options.head();

  void* handle = nullptr;
  OpenDriver(&handle);
  for (auto _ : state) {
    if (StartJob(handle, nodes, null_stream()) != 0 || StartPage(handle, nodes) != 0 ||
        EndPage(handle, 0) != 0 || EndJob(handle) != 0) {
      state.SkipWithError("the job failed");
      break;
    }
  }
  CloseDriver(handle);
}
BENCHMARK(BM_JobStartToEnd);

}  // namespace

BENCHMARK_MAIN();
