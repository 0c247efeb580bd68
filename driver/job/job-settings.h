// Job settings: one upgraded job block, validated and completed from the
// printer model's rule tables.
//
// The settings split the job's flag words, check their combinations, then
// evaluate the rule tables the job needs, in a fixed order, each with a key
// filled from the job and from what the earlier tables gave. What they
// derive is one plain block that the command writer copies whole.
#ifndef VRK_DRIVER_JOB_JOB_SETTINGS_H
#define VRK_DRIVER_JOB_JOB_SETTINGS_H

#include <cstdint>

#include "core/port/job-params.h"
#include "driver/job/rule-tables.h"

namespace job {

// Bits of the three rule flag words that the print table gives (A and B of
// 16 bits, C of 32), by bit number. They choose the commands of the job's
// sequences and how the settings load the remote tables.
enum RuleFlagA : unsigned {
  kASnGroup = 0,        // the remote header's SN group
  kAShortMoveOn = 1,    // with kAShortForward: the 3 mm move is made, without micro weave
  kATimeStamp = 2,      // TI
  kACompKMode = 3,      // CB
  kANoSmearMode = 4,    // NS
  kABannerMode = 5,     // EX banner; with kAShortForward a banner page end
  kANoStages = 7,       // no stage marks: zero padding after the header and at the end
  kAPaperCommands = 8,  // PC, MT, the paper path and MS; no bin select
  kAPaperSize = 9,      // MS
  kANoRemoteHeader = 10,
  kAAxisSwitch = 11,      // the 4-byte unit and page commands; the raster axis switch
  kAPaperDimension = 12,  // ESC ( S
  kAShortForward = 14,    // the forward move is 3 mm, not 20 mm
  kAAlternateSet = 15,    // the other command set: ink, cut and paper thickness in the
                          // header, no DTVM2 select, no bin, dot size or weave command
};

enum RuleFlagB : unsigned {
  kBMonoInk = 0,          // ink command 1 when the tables give none
  kBPrintSpeed = 1,       // ESC ( s 2
  kBD4Off = 2,            // the job-language sequence first
  kBInkRest = 3,          // IR
  kBJobEndCommand = 5,    // JE
  kBParaInOut = 6,        // PN
  kBDryTimes = 8,         // DR
  kBInkOne = 9,           // the alternate set's ink command 1 when the tables give none
  kBDuplex = 10,          // DP, and SN 7
  kBMechResolution = 11,  // SN 6: the horizontal resolution
  kBMechTray = 12,        // SN 9: the automatic tray; the trim banner
  kBTrailingZeros = 13,   // three zero bytes after the job end's remote block
  kBRemoteBlocks = 14,    // the remote parameter blocks of tables 25000 to 26000
  kBDataNum = 15,         // DN with the copies
};

enum RuleFlagC : unsigned {
  kCFineUnit = 0,           // the raster unit value 8192, not 512
  kCWakeUp = 1,             // with the alternate set: 16384 bytes 0x11 first
  kCJobIdentity = 2,        // JS, JU and JH
  kCFeedAdjust = 3,         // AF from table 27000
  kCOutputTray = 4,         // EX output tray
  kCPaperCheck = 5,         // PC from kJobPaperCheck; no bin select
  kCFeedAdjustEx = 6,       // AF from table 27500
  kCUserSetting2 = 7,       // user setting 2 on
  kCFixedUserSetting2 = 8,  // user setting 2 does not follow kJobUserSetting2
  kCPaperPath = 9,          // PP
  kCInkCommand = 10,        // the ink command from the colour code
  kCSnGroup = 11,           // the SN01 group
  kCSnBlock = 12,           // with it remote block 1 and its tables
  kCHostName = 13,          // JH
  kCPageFeed = 14,          // a form feed between joined pages, and no forward move
};

// One entry of the remote command lists; code -1 ends a list.
struct RemoteEntry {
  std::int16_t code;
  std::int16_t value;
};

// Everything the settings derive. "P n" is rule parameter n, -1 while no
// table gave it.
struct DerivedSettings {
  static constexpr int kEntries = 16;
  static constexpr int kBlocks = 3;
  static constexpr int kBlockSize = 100;
  static constexpr int kCustomBytes = 8;
  static constexpr unsigned kWeaveBits = 10;  // weave flag bits 0 to 9
  static constexpr unsigned kJobBits = 28;    // job flag bits 0 to 26, then bit 31

  std::int32_t inkCount;
  std::int32_t attribute50;  // stays -1
  std::int32_t weaveBits[kWeaveBits];
  std::int32_t jobBits[kJobBits];
  std::int32_t axisSwitch;   // bit 11 of flag word A
  std::int32_t weaveSwitch;  // micro weave on and P 11001 = 0

  // Table 20000.
  std::int32_t mediaClass;      // P 10000
  std::int32_t printKind;       // P 10001
  std::int32_t paperThickness;  // P 10003
  std::int32_t mediaNumber;     // P 10004
  std::int32_t marginArea;      // P 10005 = 1

  // Table 20050.
  std::int32_t dotConfig;  // P 10100
  std::int32_t p10101;

  // The print table (20500, 20520 or 20540).
  std::int32_t dotSize;           // P 11000
  std::int32_t printerWeave;      // P 11001: 0 lets micro weave turn the weave switch on
  std::uint16_t flagsA;           // P 11002 x 256 + P 11003
  std::uint16_t flagsB;           // P 11004 x 256 + P 11005
  std::uint32_t flagsC;           // P 11006 to P 11009, a byte each
  std::int32_t topAdjust;         // P 11010
  std::int32_t bottomAdjust;      // P 11011
  std::int16_t trayTopAdjust;     // P 11012
  std::int16_t trayBottomAdjust;  // P 11013
  std::int16_t selector;          // P 11014
  std::int16_t dotMode;           // P 11015
  std::int16_t colorMode;         // P 11016
  std::int32_t inkCommand;        // P 11017, or worked out from B and C
  std::int32_t rasterExtraOn;     // P 11018 = 1
  std::int32_t p11019;
  std::int32_t p11020;
  std::int32_t p11021;
  std::int32_t doubleUnitX;  // P 11022 = 1
  std::int16_t p11025;

  // Table 21000.
  std::int16_t engineLayout;  // P 12000
  std::int16_t regionKind;    // P 12001
  std::int16_t regionFlags;   // P 12002 x 256 + P 12003
  std::int32_t regionLeft;    // input pixels
  std::int32_t regionTop;
  std::int32_t regionRight;
  std::int32_t regionBottom;
  std::int32_t firstPrintedRow;
  std::int32_t repeatCount;    // P 12101
  std::int32_t inkSetCommand;  // P 12102
  std::int32_t p12103;
  RemoteEntry remoteModes[kEntries];
  RemoteEntry dryTimes[kEntries];
  RemoteEntry paperPath;
  std::int32_t trimValue;  // 0: none
  std::int32_t customCount;
  std::uint8_t customBytes[kCustomBytes];
  std::int32_t blockKind;    // P 12600
  std::int32_t blockLength;  // P 12601
  std::int32_t p12602;       // after the job-flag rule

  // Tables 25000 to 26000.
  std::int32_t mediaId;  // P 10002, MI's media
  std::int32_t paperId;  // P 20000, MI's paper
  std::int32_t p20001;
  std::int32_t p20002;
  std::int32_t p20003;
  std::int32_t passValue;  // paper-source pass of table 26000
  std::uint8_t blocks[kBlocks][kBlockSize];
  std::int32_t blockCount;  // -1: block 1 alone

  // Tables 27000 and 27500, in the argument order of the AF commands.
  std::int32_t feed[4];
  std::int32_t feedEx[6];
};

inline bool rule_flag(const DerivedSettings& d, RuleFlagA bit) {
  return (d.flagsA >> bit) & 1u;
}
inline bool rule_flag(const DerivedSettings& d, RuleFlagB bit) {
  return (d.flagsB >> bit) & 1u;
}
inline bool rule_flag(const DerivedSettings& d, RuleFlagC bit) {
  return (d.flagsC >> bit) & 1u;
}

class JobSettings {
 public:
  // The caller's optional values with the scale and offset the rule tables
  // may set. Getters give 1 and the value when it is there, else 0 and 0.
  class ExtendedParams {
   public:
    using Value = job::ExtendedParams::Value;
    // The scale of value kKeyOne that leaves it as it is.
    static constexpr std::int16_t kScaleOne = 1024;

    ExtendedParams() = default;  // empty and not valid
    explicit ExtendedParams(const job::ExtendedParams* block);

    bool IsInit() const { return valid_; }
    int Get_version(std::int32_t* version) const;
    int GetExt(int index, std::int32_t* value) const;
    int GetExt0(std::int32_t* v) const { return GetExt(0, v); }
    int GetExt1(std::int32_t* v) const { return GetExt(1, v); }
    int GetExt2(std::int32_t* v) const { return GetExt(2, v); }
    int GetExt3(std::int32_t* v) const { return GetExt(3, v); }
    int GetExt4(std::int32_t* v) const { return GetExt(4, v); }
    int GetExt5(std::int32_t* v) const { return GetExt(5, v); }
    int GetExt6(std::int32_t* v) const { return GetExt(6, v); }
    int GetExt7(std::int32_t* v) const { return GetExt(7, v); }
    int GetExt8(std::int32_t* v) const { return GetExt(8, v); }
    int GetExt9(std::int32_t* v) const { return GetExt(9, v); }

    std::int16_t extScale() const { return scale_; }
    std::int16_t extOffset() const { return offset_; }
    void SetScale(std::int16_t scale) { scale_ = scale; }
    void SetOffset(std::int16_t offset) { offset_ = offset; }

   private:
    job::ExtendedParams block_{};
    bool valid_ = false;
    std::int16_t scale_ = kScaleOne;
    std::int16_t offset_ = 0;
  };

  // Throws JobError: kIllegalParameter for a job block that cannot
  // be printed, kLoadResource when a rule table fails.
  explicit JobSettings(const JobParams& job);
  virtual ~JobSettings() = default;
  JobSettings(const JobSettings&) = delete;
  JobSettings& operator=(const JobSettings&) = delete;

  const JobParams& job() const { return job_; }
  const DerivedSettings& derived() const { return d_; }
  const ExtendedParams& ext() const { return ext_; }
  std::int32_t colorClass() const { return colorClass_; }

  // True when the table was evaluated and its parameters accepted.
  bool LoadRuleTable(int id);
  // False for a table the settings do not know.
  bool FillRuleKey(RuleKey& key, int id) const;
  // False when a required parameter is missing or invalid.
  bool ApplyParams(ParamList& list, int id);
  // Writes the pairs from the list's cursor on into a remote block, the
  // first byte of the block's data at `start` + 1. False on an unknown id,
  // a pair without value, or a place outside the block's length.
  bool FillBlock(ParamList& list, std::uint8_t* block, int start);

  // The 16-bit sum of bytes 0 to length - 3, at length - 2 (low byte) and
  // length - 1. Needs 2 <= length <= the block size.
  static void WriteChecksum(std::uint8_t* block, int length);

 private:
  bool jobBit(JobFlag bit) const { return has_job_flag(job_, bit); }
  bool weaveBit(WeaveFlag bit) const { return has_weave_flag(job_, bit); }
  bool A(RuleFlagA bit) const { return rule_flag(d_, bit); }
  bool B(RuleFlagB bit) const { return rule_flag(d_, bit); }
  bool C(RuleFlagC bit) const { return rule_flag(d_, bit); }

  void Load(int id);  // throws kLoadResource
  void LoadRemoteTables();
  void LoadFeedAdjustment();
  bool ApplyPrintTable(const ParamList& list);
  bool ApplyLayoutTable(ParamList& list);
  bool ApplyBlockTable(ParamList& list);

  JobParams job_;
  DerivedSettings d_;
  ExtendedParams ext_;
  std::int32_t colorClass_ = 0;
  int remoteModeCount_ = 0;
  int dryTimeCount_ = 0;
  RuleTableReader reader_;
};

}  // namespace job

#endif  // VRK_DRIVER_JOB_JOB_SETTINGS_H
