// Versioned parameter blocks of the internal job interface.
//
// Every block begins with its 16-bit version. Callers may pass any version
// from 1 upward and fill only the fields their version has; the upgrades
// below read exactly those fields and produce a block of the newest version
// with the missing fields defaulted. A caller's block is never changed.
#ifndef VRK_CORE_PORT_JOB_PARAMS_H
#define VRK_CORE_PORT_JOB_PARAMS_H

#include <cstddef>
#include <cstdint>

#include "core/port/band-buffer.h"

namespace job {

// Bytes the job-start remote block carries just before it closes.
struct RawCommandBlock {
  const std::uint8_t* data;
  std::int32_t length;
};

// Cut positions are in input rows.
struct CutOptions {
  std::uint16_t version;  // 1
  std::int16_t cutMode;
  std::int32_t firstCut;
  std::int32_t secondCut;
};

// Optional values, one bit of extFlags per value. Version 1 carries
// values 0 to 6, version 2 adds 7 to 9. The slots are fixed; a value is
// meaningful only when its bit is set.
struct ExtendedParams {
  std::uint16_t version;
  std::uint32_t extFlags;
  std::int32_t value0;
  std::int16_t value1;
  std::int16_t value2;
  std::uint16_t value3;
  std::uint16_t value4;
  std::int32_t value5;
  std::int16_t value6;
  // Version 2.
  std::uint16_t value7;
  std::uint16_t value8;
  std::int16_t value9;
};

// A text length of kTextAbsent means the text is not there.
struct JobIdentity {
  static constexpr std::int32_t kTextAbsent = -2;

  std::uint16_t version;
  const std::uint8_t* ruleBytes;  // 1 to 7 bytes that become rule attributes
  std::int32_t ruleByteCount;
  const std::uint8_t* userName;
  std::int32_t userNameLength;
  const std::uint8_t* jobName;
  std::int32_t jobNameLength;
  // Version 2.
  const std::uint8_t* hostName;
  std::int32_t hostNameLength;
  std::int32_t hostTag;  // only the low byte is sent
  std::uint32_t hostValue;
};

struct TraySizeBlock {
  std::uint16_t version;  // 1
  std::int32_t printableWidth;
  std::int32_t printableLength;
  std::int32_t marginPrintableWidth;
  std::int32_t marginPrintableLength;
  std::int32_t trayParamA;
  std::int32_t trayParamB;
};

// The raster pipeline's optional byte table: first byte 0 (none) or 1
// (the table follows).
struct RasterTableRef {
  std::int32_t version;  // must be 1
  const std::uint8_t* bytes;
};

// The job block, newest version 9. Fields stand in the order of the
// versions that introduced them, so a version's fields are a prefix.
struct JobParams {
  static constexpr std::uint16_t kNewest = 9;

  // Version 1.
  std::uint16_t version;
  std::int32_t pixelFormat;
  std::int32_t colorCode;
  std::int32_t inputResX;
  std::int32_t inputResY;
  std::int32_t printResX;
  std::int32_t printResY;
  std::int32_t paperWidth;
  std::int32_t paperLength;
  std::int32_t areaWidth;
  std::int32_t areaLength;
  std::int32_t marginAreaWidth;
  std::int32_t marginAreaLength;
  std::int32_t leftOffset;
  std::int32_t topOffset;
  std::int32_t mediaCode;
  std::int32_t bitsPerDot;
  std::int32_t copies;
  std::uint32_t weaveFlags;
  std::uint32_t jobFlags;
  std::int32_t unused15;
  std::int32_t paperSource;
  std::int32_t paperSize;
  std::uint16_t rasterSelector;  // 65535: none
  // Version 2.
  const RawCommandBlock* extraRemote;
  // Version 3.
  std::int32_t inkSet;
  const CutOptions* cutOptions;
  // Version 4.
  std::int32_t ruleAttribute;
  std::int32_t rasterExtra;
  const ExtendedParams* extParams;
  const JobIdentity* jobIdentity;
  // Version 5.
  const TraySizeBlock* traySize;
  // Version 6.
  std::int32_t outputTray;
  // Version 7.
  const RasterTableRef* rasterTable;
  std::int32_t unused29;
  // Version 8.
  std::int32_t unused30;
  // Version 9.
  std::int32_t unused31;
};

// The page block, newest version 3.
struct PageParams {
  static constexpr std::uint16_t kNewest = 3;

  // Version 1.
  std::uint16_t version;
  std::int32_t imageMode;
  std::int32_t rotate;
  std::int32_t halftone;
  std::int32_t brightness;
  std::int32_t contrast;
  std::int32_t saturation;
  std::int32_t cyanBalance;
  std::int32_t magentaBalance;
  std::int32_t yellowBalance;
  std::int32_t renderParam1;
  std::int32_t renderParam2;
  std::int32_t renderParam3;
  std::int32_t renderParam4;
  // Version 2.
  std::int32_t renderParam5;
  // Version 3.
  std::int32_t renderParam6;
  std::int32_t renderParam7;
  const void* pageExtra;  // its tenth 32-bit word is a flag
};

struct PageEndParams {
  std::uint16_t version;  // 1
  std::int32_t endFlag;   // 0 or 1
};

// x1 and y1 are exclusive.
struct BandRect {
  std::int32_t x0;
  std::int32_t y0;
  std::int32_t x1;
  std::int32_t y1;
};

// One plane of band pixels (the driver interface's plain C record).
using BandBuffer = ::BandBuffer;

struct JobNameRecord {
  const char* name;
};

// Where the job's bytes go: write returns 0 for failure.
struct OutputTarget {
  const JobNameRecord* jobName;
  int (*write)(void* context, const std::uint8_t* data, unsigned length);
  void* context;
};

// An upgraded job block with its own copies of the two sub-blocks the job
// reads at once; the copy's pointers point at them. It refers to itself, so
// it is neither copied nor moved.
struct UpgradedJob {
  JobParams job;
  ExtendedParams ext;
  JobIdentity identity;

  UpgradedJob() = default;
  UpgradedJob(const UpgradedJob&) = delete;
  UpgradedJob& operator=(const UpgradedJob&) = delete;
};

// Result codes of the upgrades.
inline constexpr int kUpgradeOk = 0;
inline constexpr int kUpgradeFailed = -1;

// Upgrades a job block of any version from 1 (above 9 counts as 9) and the
// ExtendedParams and JobIdentity blocks it points to. A null block or a
// version 0 block, here or in either sub-block, gives kUpgradeFailed and
// leaves `out` untouched.
int UpgradeJobParams(const JobParams* in, UpgradedJob* out);

// The sub-block upgrades on their own (also kUpgradeFailed for version 0).
int UpgradeExtendedParams(const ExtendedParams* in, ExtendedParams* out);
int UpgradeJobIdentity(const JobIdentity* in, JobIdentity* out);

int UpgradePageParams(const PageParams* in, PageParams* out);

}  // namespace job

#endif  // VRK_CORE_PORT_JOB_PARAMS_H
