// Arbitrary bytes as a model capability file and as a common one, in both
// views: the reader gives a code or a database, and never reads or writes
// outside its records, leaks or prints. The bytes are read as they are, and
// also spliced into a well-formed file so that they reach every state.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/caps/caps-private.h"

namespace {

const char kModel[] = R"(<?xml version="1.0"?>
<printer name="p" model_name="m" filter_name="f">
  <feature id="53"><option id="55">1</option></feature>
  <feature id="1" param="ms" rawfilter="1">
    <option id="A4"><property name="name">A4</property><property name="width">2976</property>
      <property name="length">4209</property></option>
  </feature>
  <feature id="4" param="mt"><option id="BASIC">Plain</option><option id="def">BASIC</option></feature>
  <constraint id="AUTO" rawfilter="1"><option id="A4"><property name="pawidth">2892</property>
    <property name="bottommargin">42</property></option></constraint>
  <printmode name="COLOR"><mode name="a" rawfilter="1" default="1"><option id="2">AUTO/T4</option>
    <option id="4">BASIC/X</option></mode></printmode>
  <printmode name="MONO"><mode name="b"><option id="4">BASIC</option></mode></printmode>
</printer>
)";
const char kCommon[] = R"(<printer><feature id="7" rawfilter="1"><option id="def">ED</option>
  </feature></printer>)";

// A file in memory, named by a path the reader can open.
struct MemoryFile {
  int fd = memfd_create("caps", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void Set(const std::string& text) {
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) std::abort();
  }
};

void ReadBoth(const MemoryFile& model, const MemoryFile& common) {
  for (int view : {1, 2}) {
    CapParserState state = {};
    state.view = view;
    int recorded;
    int result = caps::read_database(model.path.c_str(), common.path.c_str(), &state, &recorded);
    if ((result == 0) != (state.database != nullptr)) std::abort();
    caps::free_database(state.database);
    std::free(state.error_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile model, common, fixed_model, fixed_common;
  static bool ready = (fixed_model.Set(kModel), fixed_common.Set(kCommon), true);
  (void)ready;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  model.Set(bytes);
  ReadBoth(model, fixed_common);
  ReadBoth(fixed_model, model);

  if (size >= 2) {
    std::string spliced = kModel;
    std::size_t at = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (spliced.size() + 1);
    spliced.insert(at, bytes.substr(2));
    model.Set(spliced);
    ReadBoth(model, fixed_common);
  }
  return 0;
}
