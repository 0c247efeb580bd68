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
  // The values by number, which is their bit and their getter's.
  enum Value : int {
    kKeyOne = 0,          // the band renderer's option key 1; scaled by the rule tables
    kMechOffset = 1,      // added to the remote mode entry 0x82; offset by the rule tables
    kDryTime = 2,         // hundreds added to the first dry time
    kPaperThickness = 3,  // PH, at most 255
    kMechWeight = 4,      // the remote mode entry 5, per cent
    kRuleKey = 5,         // rule attribute 14
    kDryTimeOne = 6,      // added to dry time 1
    kUnidirectional = 7,  // also user setting 1, the entry 1 and rule attribute 53
    kMechMode = 8,        // the remote mode entry 0x85 below 4; rule attribute 54
    kDryTimeLong = 9,     // added to dry time 66
  };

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

// Bits of JobParams::weaveFlags, by bit number.
enum WeaveFlag : unsigned {
  kWeaveMicro = 0,
  kWeaveSuper = 1,  // super micro weave
  kWeaveHighSpeed = 2,
  kWeaveBlackSaving = 3,        // black-saving media (BASIC_BKSAVE)
  kWeaveAttributes = 4,         // a page may bring an attribute plane
  kWeaveAttributeContexts = 5,  // each attribute picks one of two colour contexts
  kWeaveAttributeBlank = 6,     // the attribute plane halftones blank rows from white
  kWeaveClassTwo = 7,           // colour class 2: the wide print table
  kWeaveRuleOption = 8,         // read only as a rule-table key (attribute 55)
  kWeaveNoBlankMode = 9,        // a page's extra record does not ask for blank mode
};

// Bits of JobParams::jobFlags, by bit number.
enum JobFlag : unsigned {
  kJobJoinedPages = 0,      // the pages run on as one; also the raster unit switch
  kJobFramed = 1,           // framed spooler output
  kJobPrinterCopies = 2,    // the printer makes the copies
  kJobPaperCheck = 3,       // the printer checks the paper
  kJobBottomMargin = 4,     // the 3 mm bottom margin
  kJobAutoCut = 5,          // cut after each page
  kJobCutLine = 6,          // print a cut line
  kJobMirror = 7,           // every band mirrored left to right
  kJobBottomUp = 8,         // a band's rows from the last to the first
  kJobEjectBlankPages = 9,  // pages whose rows never came still leave the printer
  kJobSideRegion = 10,      // the page region has its left and right edges only
  kJobAdvanceBetween = 11,  // joined pages: a paper advance instead of a form feed
  kJobDuplex = 12,
  kJobDuplexBoth = 13,        // with kJobDuplex: both sides
  kJobDuplexEnds = 15,        // the job end turns duplex off
  kJobAutomaticTray = 16,     // the automatic tray: its own page geometry and region
  kJobSkinToneA = 17,         // skin-tone correction A (both bits: none)
  kJobColorForced = 18,       // printed with the colour code; grey pixels as colour
  kJobCutBin = 19,            // with kJobAutoCut: the cut page goes to bin 67
  kJobSkinToneB = 20,         // skin-tone correction B
  kJobRuleSettingOff = 21,    // rule parameter 12602 taken as 0
  kJobDuplexOther = 22,       // the other duplex mode
  kJobNoIdentity = 23,        // no job identity, wake-up bytes or job-end command
  kJobRuleSettingOn = 24,     // rule parameter 12602 taken as 1
  kJobUserSetting2 = 25,      // user setting 2 on, unless the rule tables fix it
  kJobBanner = 26,            // banner printing; also the raster switch F
  kJobPaperSourceGiven = 31,  // always set by a valid job
};

// Paper sources (JobParams::paperSource) the job side tells apart by name;
// they are the two a keyword of the driver interface gives.
constexpr std::int32_t kSourceAuto = 7;
constexpr std::int32_t kSourceT4Auto = 259;  // the tray with its own size block

constexpr std::uint32_t weave_flag(WeaveFlag bit) {
  return std::uint32_t{1} << bit;
}
constexpr std::uint32_t job_flag(JobFlag bit) {
  return std::uint32_t{1} << bit;
}

// The job block, newest version 9. Fields stand in the order of the
// versions that introduced them, so a version's fields are a prefix.
struct JobParams {
  static constexpr std::uint16_t kNewest = 9;
  static constexpr std::uint16_t kNoRasterSelector = 65535;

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
  std::uint32_t weaveFlags;  // WeaveFlag bits
  std::uint32_t jobFlags;    // JobFlag bits
  std::int32_t unused15;
  std::int32_t paperSource;
  std::int32_t paperSize;
  std::uint16_t rasterSelector;  // kNoRasterSelector: none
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

inline bool has_weave_flag(const JobParams& job, WeaveFlag bit) {
  return (job.weaveFlags >> bit) & 1u;
}
inline bool has_job_flag(const JobParams& job, JobFlag bit) {
  return (job.jobFlags >> bit) & 1u;
}

// The page block, newest version 3.
struct PageParams {
  static constexpr std::uint16_t kNewest = 3;
  // The word of the pageExtra record that asks for blank mode.
  static constexpr int kExtraBlankWord = 9;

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
  const void* pageExtra;  // 32-bit words; word kExtraBlankWord is a flag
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
