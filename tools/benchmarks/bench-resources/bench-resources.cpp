// How fast the resource store unpacks: one block at a time as a pull step
// does (fresh decoder, unpack, close), and the whole store as one engine
// open would if it pulled every block.
//
//   bench-resources [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/resources/resources.h"

namespace {

// Every id that has a block.
std::vector<std::uint32_t> store_ids() {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id <= kRscHighTableLast; ++id)
    if (rsc_find_block(id).data) ids.push_back(id);
  return ids;
}

int count_bytes(void* total, const std::uint8_t*, std::uint32_t size, int* nextId) {
  *static_cast<std::int64_t*>(total) += size;
  *nextId = -1;
  return 0;
}

void BM_PullStep(benchmark::State& state) {
  const std::uint32_t id = static_cast<std::uint32_t>(state.range(0));
  const RscBlock b = rsc_find_block(id);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    int next = 0;
    if (rsc_load_step(&bytes, count_bytes, b.data, b.size, &next) != 0)
      state.SkipWithError("unpack");
  }
  state.SetBytesProcessed(bytes);
}
// The item list, a colour table, a dot-weight set, the largest packed matrix.
BENCHMARK(BM_PullStep)->Arg(0)->Arg(310)->Arg(210)->Arg(204)->Unit(benchmark::kMicrosecond);

void BM_WholeStore(benchmark::State& state) {
  const std::vector<std::uint32_t> ids = store_ids();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (std::uint32_t id : ids) {
      const RscBlock b = rsc_find_block(id);
      int next = 0;
      if (rsc_load_step(&bytes, count_bytes, b.data, b.size, &next) != 0)
        state.SkipWithError("unpack");
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WholeStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
