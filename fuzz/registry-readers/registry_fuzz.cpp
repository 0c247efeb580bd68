// Arbitrary bytes as the printer registry: every reader gives a text, a list
// or its failure, and never reads or writes outside its buffers or leaks.
// The bytes are read as they are, and also spliced into a well-formed
// registry so that they reach the readers' walks.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/utils/utils-private.h"

namespace {

const char kRegistry[] = R"(<?xml version="1.0"?>
<zutdrc>
  <defaultprinter>vrk5120</defaultprinter>
  <printer name="vrk5120">
    <aliasname>lp</aliasname>
    <devicepath>/dev/usb/lp0</devicepath>
  </printer>
  <printer name="other"><aliasname>photo</aliasname></printer>
</zutdrc>
)";

void Free(char** names) {
  for (char** n = names; n != nullptr && *n != nullptr; ++n)
    std::free(*n);
  std::free(names);
}

void ReadAll(const char* path) {
  std::free(utils::default_printer(path));
  std::free(utils::default_alias_name(path, 1));
  Free(utils::model_list_name(path, 1));
  Free(utils::sub_list_name(path, "aliasname"));
  Free(utils::sub_list_name(path, "devicepath"));
  std::free(utils::alias_name(path, "vrk5120"));
  std::free(utils::model_name(path, "lp"));
  utils::check_printer_name(path, "photo");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers report every fault of the file on the stream stderr; the
  // run has no use for that. The fuzzer and the sanitizers keep their own
  // way to the error output.
  if (FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int fd = memfd_create("zutdrc", MFD_CLOEXEC);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto set = [](const std::string& text) {
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) std::abort();
  };
  std::string bytes(reinterpret_cast<const char*>(data), size);
  set(bytes);
  ReadAll(path.c_str());
  if (size >= 2) {
    std::string spliced = kRegistry;
    std::size_t at = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (spliced.size() + 1);
    spliced.insert(at, bytes.substr(2));
    set(spliced);
    ReadAll(path.c_str());
  }
  return 0;
}
