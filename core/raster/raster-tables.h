// Bounded readers of the model tables. A table is an array of signed 16-bit
// values; every offset a record names is checked against the table's length
// before it is read, so a malformed table fails the open instead of being
// read past its end.
#ifndef VRK_CORE_RASTER_RASTER_TABLES_H
#define VRK_CORE_RASTER_RASTER_TABLES_H

#include <cstddef>
#include <cstdint>

namespace raster_tables {

// Model table types the raster side reads.
enum : int {
  kWeaveMode = 1,
  kFeedSequence = 101,
  kMaskSequence = 102,
  kMaskBytes1 = 103,
  kMaskBytes2 = 104,
  kEndRegion = 105,
  kSixRegion = 106,
  kFirmMask = 109,
  kPageParam = 1001,
  kCommandOption = 1014,
  kModeRowTable = 1015,
  kEndRowTable = 1016,
  kNozzleIndex = 1017,
  kRasterMode1 = 1101,
  kRasterMode34 = 1102,
  kRasterMode6 = 1103,
};

constexpr int kWeaveRowLength = 16;
constexpr int kEndRowLength = 10;
constexpr int kSixRowLength = 15;
constexpr int kSixRecordLength = 3 + 6 * kSixRowLength;
constexpr int kModeRowLength = 17;
constexpr int kMaskBytesLength = 6657;

class View {
 public:
  View(int type, void* provider);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  bool ok() const { return data_ != nullptr; }
  std::size_t size() const { return size_; }
  bool has(std::size_t at, std::size_t n = 1) const { return at <= size_ && n <= size_ - at; }
  // The value at `at`, or `fallback` past the end.
  int at(std::size_t at, int fallback = -1) const { return has(at) ? data_[at] : fallback; }
  const std::int16_t* data() const { return data_; }

  // In a table {count; records {key, n, n values}}: the offset of the
  // record's values and its n. False when the key is absent or a record
  // runs past the table.
  bool find_sequence(int key, std::size_t* values, int* n) const;
  // In mw_nozzle_index {count; records {key, n, total, n pairs}}.
  bool find_nozzle_index(int key, std::size_t* pairs, int* n, int* total) const;
  // In the SixRegionTable {key, 6, 15, 6 rows} ... negative key: the offset
  // of the first row.
  bool find_six_region(int key, std::size_t* rows) const;

 private:
  void* provider_;
  const std::int16_t* data_;
  std::size_t size_ = 0;
};

}  // namespace raster_tables

#endif  // VRK_CORE_RASTER_RASTER_TABLES_H
