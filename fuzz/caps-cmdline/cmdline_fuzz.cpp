// Arbitrary print-filter command lines on a small model in both open modes:
// the parser gives one of its codes, keeps its error text inside the
// caller's 256 bytes, and what it stores the constraints, the ranges and
// the settings list take without reading or writing outside their records.
//
// Input: one byte of choices (open mode, repair), then the arguments
// separated by zero bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/caps/caps-private.h"

namespace {

// Turns each input into an argument vector and takes a capability handle through its whole life:
// open, SetCapList, FixCapContext, the queries, CloseCap. The two XML texts become in-memory files
// once per process, while handle, arguments and buffers are fresh for each input. An unexpected
// code, an overlong value or a changed guard byte aborts. The model is small but uneven: ENVDL and
// L have no width or length, and L with AUTO is a pair neither constraint lists.
const char kModel[] = R"(<printer name="p" model_name="m" filter_name="f">
  <feature id="53"><option id="55">1</option><option id="60">1</option></feature>
  <feature id="1" param="ms" rawfilter="1">
    <option id="A4"><property name="name">A4</property><property name="width">2976</property>
      <property name="length">4209</property></option>
    <option id="ENVDL"><property name="name">DL</property></option>
    <option id="L"><property name="name">L</property></option></feature>
  <feature id="2" param="ps" rawfilter="1"><option id="AUTO">a</option><option id="T4AUTO">t</option></feature>
  <feature id="4" param="mt" rawfilter="1"><option id="BASIC">b</option><option id="QVLUXE">q</option></feature>
  <feature id="12" param="in" rawfilter="1"><option id="COLOR">c</option><option id="MONO">m</option></feature>
  <feature id="27" param="is" rawfilter="1"><option id="CMYK">c</option></feature>
  <constraint id="AUTO" rawfilter="1"><option id="A4"><property name="pawidth">2892</property></option>
    <option id="ENVDL"/></constraint>
  <constraint id="T4AUTO" rawfilter="1"><option id="L"/></constraint>
  <printmode name="COLOR">
    <mode name="D" rawfilter="1" default="1"><option id="2">AUTO/T4AUTO</option><option id="4">BASIC</option></mode>
    <mode name="P" rawfilter="1"><option id="2">AUTO</option><option id="4">QVLUXE/BASIC</option>
      <option id="9">ON</option></mode></printmode>
  <printmode name="MONO"><mode name="D" rawfilter="1"><option id="2">AUTO</option><option id="4">BASIC</option></mode></printmode>
</printer>)";
// Feature 16 has a minimum and no maximum, while 20 and 24 have both but no default, so range
// queries also meet incomplete entries.
const char kCommon[] = R"(<printer>
  <feature id="7" param="ht" rawfilter="1"><option id="ED">e</option><option id="def">ED</option></feature>
  <feature id="16" param="mg" rawfilter="1"><option id="min">0</option><option id="def">0</option></feature>
  <feature id="20" param="br" rawfilter="1"><option id="min">-50</option><option id="max">50</option></feature>
  <feature id="24" param="cb" rawfilter="1"><option id="min">-50</option><option id="max">50</option></feature>
</printer>)";

// The descriptor stays open, since the returned path resolves only while it does; the callers'
// statics keep that to two per process.
std::string MemoryFile(const char* text) {
  int fd = memfd_create("caps", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, std::strlen(text)) < 0) std::abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string model = MemoryFile(kModel);
  static const std::string common = MemoryFile(kCommon);
  if (size == 0) return 0;
  const int mode = (data[0] & 1) != 0 ? 2 : 1;
  const int autofix = (data[0] & 2) != 0 ? 1 : 0;

  std::vector<std::string> texts = {"vexa-filter"};
  std::string current;
  // The cap of 64 includes the program name. Bytes 2D 72 00 41 after the first give "-r" and "A";
  // two zeros in a row give an empty argument.
  for (std::size_t i = 1; i < size && texts.size() < 64; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // The last argument needs no closing zero, and a closing zero adds no empty one.
  if (!current.empty() && texts.size() < 64) texts.push_back(current);
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  // These pointers go into the strings' own storage, so texts must not change from here on.
  for (std::string& t : texts)
    argv.push_back(&t[0]);
  argv.push_back(nullptr);

  CapHandle* handle = nullptr;
  // The 16 bytes past the promised 256 are a guard filled with '#'.
  char error[256 + 16];
  std::memset(error, '#', sizeof error);
  if (caps::open_handle(&handle, {model.c_str(), common.c_str(), nullptr}, mode, error) != 0)
    std::abort();
  // The count leaves out the closing null. A refused line does not end the run, so the calls below
  // also meet the state it leaves.
  int result = SetCapList(handle, argv.data(), static_cast<int>(argv.size()) - 1, error);
  if (result != 0 && result != 3 && result != 4 && result != 5 && result != 6 && result != 7 &&
      result != 40)
    std::abort();
  for (std::size_t i = 256; i < sizeof error; ++i)
    if (error[i] != '#') std::abort();

  result = FixCapContext(handle, autofix);
  if (result != 0 && result != 6 && result != 7 && result != 40) std::abort();
  ContextNode* list = nullptr;
  if (ReferCapContext(handle, &list) != 0) std::abort();
  DeleteContextListCap(&list);
  char value[256];
  // Neither file has a feature 3, 40, 41 or 54, so lookups of absent ids are covered too.
  for (int id : {1, 2, 3, 4, 12, 27, 40, 41, 54}) {
    ElementNode* range = nullptr;
    ReferCapRange(handle, id, &range);
    caps::free_elements(range);
    GetCapOption(handle, id, value);
    if (std::strlen(value) >= sizeof value) std::abort();
  }
  PaperRsc paper = {};
  GetCapOption(handle, 2, value);
  char size_value[256];
  GetCapOption(handle, 1, size_value);
  GetPaperRsc(handle, value, size_value, &paper);
  CloseCap(handle);
  return 0;
}
