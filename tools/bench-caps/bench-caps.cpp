// The capability library's costs on the model's built capability files:
// opening a handle in the settings program's and the print filter's mode,
// the settings program's refresh after a change of media (the check and
// the ranges it refills), the print filter's command line settled into the
// driver's list, and a save of the shared settings file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/caps/caps-private.h"

namespace {

const std::string kModel = std::string(VEXA_CAPFILE_DIR) + "/vrk5120.xml";
const std::string kCommon = std::string(VEXA_CAPFILE_DIR) + "/norda-common.xml";

CapHandle* Open(int mode) {
  CapHandle* handle = nullptr;
  if (caps::open_handle(&handle, {kModel.c_str(), kCommon.c_str(), nullptr}, mode, nullptr) != 0)
    std::abort();
  return handle;
}

void BM_OpenCap(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  for (auto _ : state)
    CloseCap(Open(mode));
}
BENCHMARK(BM_OpenCap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A change of media refreshes the menus 4, 5, 6, 7, 10 and 11, the paper
// size and the checks 3, 8 and 9.
void BM_MediaRefresh(benchmark::State& state) {
  CapHandle* handle = Open(1);
  const char* media[] = {"QVLUXE", "BASIC"};
  int turn = 0;
  for (auto _ : state) {
    if (SetCapOption(handle, CAP_MEDIA_TYPE, media[turn ^= 1]) != 0 ||
        FixCapContext(handle, 1) != 0)
      std::abort();
    for (int id : {4, 5, 6, 7, 10, 11, 1, 3, 8, 9}) {
      ElementNode* range = nullptr;
      ReferCapRange(handle, id, &range);
      caps::free_elements(range);
    }
  }
  CloseCap(handle);
}
BENCHMARK(BM_MediaRefresh)->Unit(benchmark::kMicrosecond);

// What the print filter does after opening.
void BM_FilterCommandLine(benchmark::State& state) {
  std::vector<std::string> texts = {
      "vexa-filter",      "-f",  "raw", "-p", "vrk5120", "-in", "COLOR", "-ms", "A4_AUTO", "-ql",
      "QVLUXE_PHOTO1440", "-is", "CMYK"};
  std::vector<char*> argv;
  for (std::string& t : texts)
    argv.push_back(&t[0]);
  for (auto _ : state) {
    state.PauseTiming();
    CapHandle* handle = Open(2);
    state.ResumeTiming();
    ContextNode* list = nullptr;
    if (SetCapList(handle, argv.data(), static_cast<int>(argv.size()), nullptr) != 0 ||
        FixCapContext(handle, 0) != 0 || ReferCapContext(handle, &list) != 0)
      std::abort();
    DeleteContextListCap(&list);
    state.PauseTiming();
    CloseCap(handle);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FilterCommandLine)->Unit(benchmark::kMicrosecond);

// The settings program's Save into a shared file with two other models.
void BM_SaveShared(benchmark::State& state) {
  char dir[] = "/tmp/bench-caps.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string path = std::string(dir) + "/vexarc";
  CapHandle* handle = Open(1);
  if (SaveVexarcFile("a", path.c_str(), handle->current, 2) != 0 ||
      SaveVexarcFile("b", path.c_str(), handle->current, 1) != 0)
    std::abort();
  for (auto _ : state)
    if (SaveVexarcFile("vrk5120", path.c_str(), handle->current, 1) != 0) std::abort();
  CloseCap(handle);
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_SaveShared)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
