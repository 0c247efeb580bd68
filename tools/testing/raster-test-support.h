// Helpers of the raster pipeline's tests, its fuzz target and the decoder's
// seeds: the print modes of the driver, a capturing output writer and
// model-table overrides.
#ifndef VRK_TOOLS_TESTING_RASTER_TEST_SUPPORT_H
#define VRK_TOOLS_TESTING_RASTER_TEST_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "core/port/port.h"
#include "core/raster/raster-private.h"

namespace rt {

using Bytes = std::vector<std::uint8_t>;

// One (planes, x dpi, y dpi, bits per dot, micro weave) of the driver's
// print-mode lists, with the head mode, direction variant and weave switch
// the raster flags give it.
struct Mode {
  int planes;
  int x;
  int y;
  int bits;
  int weave;         // micro weave: head mode 1
  int direction;     // SUPER micro weave
  int weave_switch;  // T4AUTO paper source
  std::string name() const;
  int plane_code() const { return planes == 4 ? 1 : planes == 3 ? 2 : 0; }
  std::uint32_t flags(bool half_step = false) const;
};

// Every distinct mode of the colour and mono print-mode lists, in every
// direction variant and weave switch the driver can give it.
const std::vector<Mode>& all_modes();

// Records what the pipeline writes; can be told to refuse the n-th write.
struct Capture {
  Bytes bytes;
  std::vector<int> flags;  // per write call
  int calls = 0;
  int fail_at = 0;  // 1 = the first call fails; 0 never
  OutputWriter writer{0, this, &Capture::Write};
  static int Write(const std::uint8_t* data, unsigned length, int flag, void* user);
  void clear() {
    bytes.clear();
    flags.clear();
    calls = 0;
  }
};

// Replaces some model tables for the lifetime of the object; the others
// stay the built-in ones.
class TableOverride {
 public:
  TableOverride();
  ~TableOverride();
  TableOverride(const TableOverride&) = delete;
  TableOverride& operator=(const TableOverride&) = delete;
  // Sets (or, with an empty vector, removes) a model table.
  void set(int type, std::vector<std::int16_t> values);
  // The built-in values of a table, to start a variant from.
  static std::vector<std::int16_t> builtin(int type);

 private:
  void apply();
  std::map<int, std::vector<std::int16_t>> tables_;
  std::vector<port::ModelTable> model_;
  port::TableSet set_{};
};

// Opens a pipeline for a mode with a page of `rows` rows of `row_bytes`;
// null, with the reason in *why when given, when it does not open.
RasterContext* open_mode(const Mode& m, Capture* out, std::int32_t row_bytes, std::int32_t rows,
                         std::int32_t start = 0, bool half_step = false,
                         const RasterPaperInfo* paper = nullptr, RasterOpenFailure* why = nullptr);

}  // namespace rt

#endif  // VRK_TOOLS_TESTING_RASTER_TEST_SUPPORT_H
