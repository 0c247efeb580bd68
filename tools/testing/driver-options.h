// Option lists for the driver interface, as a host builds them: a list of
// ContextNode records with text values, and a stream to catch the output.
#ifndef VRK_TOOLS_TESTING_DRIVER_OPTIONS_H
#define VRK_TOOLS_TESTING_DRIVER_OPTIONS_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/hosts/vrk-print/option-list.h"
#include "vexa/context_node.h"

namespace drivertest {

// An option list; the nodes are rebuilt, in id order, by head().
using Options = vrkprint::OptionList;

// The colour DRAFT job of the first print mode on A4 at 120 dpi: 992 x
// 1403 pixels, printable 960 x 1370.
inline Options draft_options() {
  Options o = vrkprint::HostDefaults();
  o.Set(kCapInputResolution, "120")
      .Set(kCapQuality, "DRAFT")
      .Set(kCapHighSpeed, "ON")
      .Set(kCapPaperWidth, "992")
      .Set(kCapPaperLength, "1403")
      .Set(kCapPrintableWidth, "960")
      .Set(kCapPrintableLength, "1370");
  return o;
}

// The same paper at 360 dpi: 2976 x 4209 pixels, printable 2892 x 4125.
inline Options options_360(const char* quality = "STD360") {
  Options o = draft_options();
  o.Set(kCapInputResolution, "360")
      .Set(kCapQuality, quality)
      .Set(kCapHighSpeed, "OFF")
      .Set(kCapPaperWidth, "2976")
      .Set(kCapPaperLength, "4209")
      .Set(kCapPrintableWidth, "2892")
      .Set(kCapPrintableLength, "4125");
  return o;
}

// A stream in memory.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (file_) (void)std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  std::vector<std::uint8_t> bytes() {
    std::fflush(file_);
    return std::vector<std::uint8_t>(data_, data_ + size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace drivertest

#endif  // VRK_TOOLS_TESTING_DRIVER_OPTIONS_H
