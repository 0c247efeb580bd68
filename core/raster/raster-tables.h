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

// Values of the PageParamTable, by position (-1: not given).
enum PageParam : int {
  kPageParamCompression = 0,  // replaced by 253 at open
  kPageParamTopAdjust = 1,    // 1/360 inch
  kPageParamBottomAdjust = 2,
  kPageParamMinBottom = 3,  // 1/360 inch, when the paper is longer than the page
  kPageParamSparse = 4,     // sparse-pass switch
  kPageParamTailKind = 5,   // trailing values of a RasterModeTable row: 1 three, 2 four
  kPageParamWOffset = 6,    // 1/360 inch, the weave-switch modes' start above the top
};

// Values of the CommandOptionTable (RasterCommandOptions, in its order).
constexpr int kCommandOptionCount = 10;

// Columns of a RasterModeTable row.
enum ModeColumn : int {
  kModePrintKind = 0,  // -1: any
  kModeXDpi = 1,
  kModeYDpi = 2,
  kModeHeadMode = 3,
  kModeDirection = 4,  // direction code
  kModeRow = 5,        // the WeaveModeTable row or SixRegionTable key
  kModeDotSize = 6,
  kModeBitsPerDot = 7,   // -1 or 0: any
  kModeHeadDensity = 8,  // dpi; the nozzle pitch is y dpi / density
  kModeEndSelector = 9,  // the end region
  kModeFirstPass = 10,   // first-pass command value
  kModeNozzleCode = 11,  // bits 0-1 3 or 0; bits 2-7 the mw_nozzle_index key
  kModeTopAdjust = 12,   // -1: keep
  kModeEscM = 13,        // tail values from here on
  kModeFirmKey = 14,
  kModeSecondSwitch = 15,
  kModeOffset = 16,  // tail kind 2 only
};

// Columns of a WeaveModeTable row.
enum WeaveColumn : int {
  kWeaveFeed = 0,  // region 2's nozzle block
  kWeaveOverlap = 1,
  kWeaveExtra = 2,
  kWeaveReserve = 3,
  kWeaveTopRule = 4,  // region 1: feed rule or feed-sequence id
  kWeaveTopMask = 5,
  kWeaveBodyFeed = 6,  // region 2: feed-sequence id, -1 for rule -4
  kWeaveBodyMask = 7,
  kWeaveBottomRule = 8,  // region 3: feed rule or feed-sequence id
  kWeaveBottomMask = 9,
  kWeaveBottomPercent = 10,
  kWeavePassOverride = 11,
  kWeaveSet1Row = 12,  // -1: no set 1
  kWeaveColumnStep = 13,
  kWeaveSecondSet = 14,  // the set's second-set offset and, when given, region 2's rule
  kWeaveReservedA = 15,
};

// Columns of a SixRegionTable region row; the last four are not read.
enum SixColumn : int {
  kSixFeed = 0,
  kSixOverlap = 1,
  kSixExtra = 2,
  kSixReserve = 3,
  kSixReservedB = 4,
  kSixColumnStep = 5,
  kSixRule = 6,  // feed rule or feed-sequence id
  kSixMask = 7,
  kSixTableValue = 8,
  kSixPassLimit = 9,  // -1: to be computed, -2: unlimited
  kSixPercent = 10,   // a transition code
};

// Columns of an EndRegionTable row; the last three are not read.
enum EndColumn : int {
  kEndFeed = 0,
  kEndOverlap = 1,
  kEndExtra = 2,
  kEndReserve = 3,
  kEndFeedSequence = 4,
  kEndMask = 5,
  kEndCode = 6,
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
