// The capability library's costs on the model's built capability files:
// opening a handle in the settings program's and the print filter's mode,
// the settings program's refresh after a change of media (the check and
// the ranges it refills), the print filter's command line settled into the
// driver's list, a save of the shared settings file, and the cost of
// hostile sizes: a settings block and a print mode of many options.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
  argv.reserve(texts.size());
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

// --- hostile sizes -------------------------------------------------------------

// A scratch file, removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& text) {
    char dir[] = "/tmp/bench-caps.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir_ + "/file";
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::abort();
  }
  ~ScratchFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

// `count` options of ids 1, 2, ... `distinct`, 1, 2, ...
std::string Options(long count, long distinct) {
  std::string text;
  for (long i = 0; i < count; ++i)
    text += "<option id=\"" + std::to_string(1 + i % distinct) + "\">v</option>\n";
  return text;
}

// Reference: a list built by adds that each search it from the head.
void BM_AddSearchingTheList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ContextNode* list = nullptr;
    for (int id = 1; id <= count; ++id)
      if (AddContextListCap(&list, id, "v") != 0) std::abort();
    DeleteContextListCap(&list);
  }
  state.counters["ids"] = count;
}
BENCHMARK(BM_AddSearchingTheList)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The loaders' adds, through an index, up to the ids a list may take.
void BM_AddIndexed(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ContextNode* list = nullptr;
    caps::ContextAdder adder(&list);
    for (int i = 0; i < count; ++i)
      if (adder.add(1 + i % static_cast<int>(caps::kMaxOptions), "v") != 0) std::abort();
    DeleteContextListCap(&list);
  }
  state.counters["adds"] = count;
}
BENCHMARK(BM_AddIndexed)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The model's block of a settings file with `count` options over
// `distinct` ids: every load of a hostile shared file costs this much.
void BM_LoadBlock(benchmark::State& state) {
  const long count = state.range(0), distinct = state.range(1);
  ScratchFile file("<vexarc><printer name=\"m\">" + Options(count, distinct) +
                   "</printer></vexarc>");
  for (auto _ : state) {
    ContextNode* list = nullptr;
    benchmark::DoNotOptimize(LoadVexarcFile("m", file.path(), &list));
    DeleteContextListCap(&list);
  }
  state.counters["options"] = static_cast<double>(count);
  state.counters["ids"] = static_cast<double>(distinct);
}
BENCHMARK(BM_LoadBlock)
    ->Args({1000, 1000})
    ->Args({200000, 100})
    ->Args({200000, 1000})
    ->Args({200000, 200000})
    ->Unit(benchmark::kMillisecond);

// A capability file whose one print mode holds `count` values over
// `distinct` ids, with the shipped common file.
void BM_ReadModeValues(benchmark::State& state) {
  const long count = state.range(0), distinct = state.range(1);
  ScratchFile model(
      "<printer model_name=\"m\"><printmode name=\"COLOR\">"
      "<mode name=\"a\" rawfilter=\"1\">" +
      Options(count, distinct) + "</mode></printmode></printer>");
  for (auto _ : state) {
    CapParserState parser = {};
    parser.view = 1;
    benchmark::DoNotOptimize(caps::read_database(model.path(), kCommon.c_str(), &parser, nullptr));
    caps::free_database(parser.database);
    std::free(parser.error_text);
  }
  state.counters["values"] = static_cast<double>(count);
  state.counters["ids"] = static_cast<double>(distinct);
}
BENCHMARK(BM_ReadModeValues)
    ->Args({1000, 1000})
    ->Args({200000, 1000})
    ->Args({200000, 200000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
