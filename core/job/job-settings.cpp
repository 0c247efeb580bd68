// Job settings: validation, the rule-table loads and what they derive.

#include "core/job/job-settings.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/port/job-error.h"

namespace job {
namespace {

// Rule-table ids the settings evaluate.
enum : int {
  kMediaTable = 20000,
  kDotTable = 20050,
  kColorPrintTable = 20500,
  kMonoPrintTable = 20520,
  kWidePrintTable = 20540,
  kLayoutTable = 21000,
  kPaperTable = 25000,
  kFeedTable = 25020,
  kInkModeTable = 25040,
  kPaperExtraTable = 25060,
  kBlockTable = 26000,
  kAdjustTable = 27000,
  kAdjustExTable = 27500,
};

// Tables whose key carries the colour class, the pass value and the
// parameters of the paper tables.
bool is_remote_table(int id) {
  // The paper table is left out, so its key holds -1 for the colour class and the job's own paper
  // source. What it yields is then part of the key for the tables listed here.
  return id == kFeedTable || id == kInkModeTable || id == kPaperExtraTable || id == kBlockTable ||
         id == kAdjustTable || id == kAdjustExTable;
}

// A result of 0 marks a code with no ink set, such as 5, and the constructor refuses the job on
// it.
int ink_count(int color_code) {
  switch (color_code) {
    case 0:
      return 1;
    case 1:
      return 4;
    case 2:
      return 3;
    case 3:
    case 8:
      return 6;
    case 4:
    case 6:
    case 7:
      return 7;
    case 9:
    case 10:
      return 8;
    default:
      return 0;
  }
}

// Keeps the low 16 bits and reads them as signed, so 65535 becomes -1 and 40000 becomes -25536.
std::int16_t s16(long long v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// value x resolution / 360, truncated toward zero, as input or print units.
std::int32_t at_resolution(std::int16_t value, std::int32_t resolution) {
  // The product is formed in 64 bits so that a high resolution cannot overflow it. For example,
  // 100 at 600 gives 60000 / 360 = 166.
  return static_cast<std::int32_t>(std::int64_t{value} * resolution / 360);
}

// False when the list is full: the table gives more than the printer takes.
bool append_entry(RemoteEntry* list, int* count, std::int16_t code, std::int16_t value) {
  // The caller keeps the count across calls, and a refusal here makes the whole table load fail
  // instead of dropping the entry.
  if (*count >= DerivedSettings::kEntries) return false;
  list[(*count)++] = {code, value};
  return true;
}

// The partner pair that must follow the one at the cursor.
bool take_partner(ParamList& list, int id, std::int16_t* value) {
  // On success the cursor stays on the partner, so the caller's own Next() moves on to the
  // following pair. On failure the value is untouched.
  if (!list.Next() || list.CurrentId() != id) return false;
  *value = list.CurrentValue();
  return true;
}

}  // namespace

// --- ExtendedParams ---------------------------------------------------------

JobSettings::ExtendedParams::ExtendedParams(const job::ExtendedParams* block) {
  // A null block or a failed upgrade leaves the object invalid, and every getter then reports 0.
  // The getters read the upgraded block_, not the caller's block.
  valid_ = block && UpgradeExtendedParams(block, &block_) == kUpgradeOk;
}

// The return value tells a valid block of version 0 (returns 1) from an unusable one (returns 0),
// since the version reads 0 in both cases.
int JobSettings::ExtendedParams::Get_version(std::int32_t* version) const {
  *version = valid_ ? block_.version : 0;
  return valid_ ? 1 : 0;
}

// A value counts as given only if the block is valid, its version is not 0, and the flag bit with
// the value's index is set. The output is zeroed first, so it is defined on every refusal.
int JobSettings::ExtendedParams::GetExt(int index, std::int32_t* value) const {
  *value = 0;
  if (!valid_ || block_.version == 0 || index < 0 || index > 9) return 0;
  // Values 7 to 9 exist from version 2 on. In an older block their flag bits are ignored.
  if (index >= 7 && block_.version < 2) return 0;
  if (!((block_.extFlags >> index) & 1u)) return 0;
  switch (index) {
    case 0: {
      // The scale is a fraction of 1024: a value of 1000 with scale 512 gives 500. The result is
      // clamped to 32 bits instead of wrapping. ApplyPrintTable may replace the scale, so the
      // answer can change once the print table is loaded.
      const std::int64_t v = std::int64_t{block_.value0} * scale_ / 1024;
      *value = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      break;
    }
    case 1:
      *value = block_.value1 + offset_;
      break;
    case 2:
      *value = block_.value2;
      break;
    case 3:
      *value = block_.value3;
      break;
    case 4:
      *value = block_.value4;
      break;
    case 5:
      *value = block_.value5;
      break;
    case 6:
      *value = block_.value6;
      break;
    case 7:
      *value = block_.value7;
      break;
    case 8:
      *value = block_.value8;
      break;
    case 9:
      *value = block_.value9;
      break;
  }
  return 1;
}

// --- construction -----------------------------------------------------------

JobSettings::JobSettings(const JobParams& job) : job_(job), ext_(job.extParams) {
  // Construction either ends with every needed table applied or throws JobError. The checks of the
  // job come first, then the "not given" defaults, then the tables in the order their keys depend
  // on each other.
  d_.inkCount = ink_count(job_.colorCode);
  if (d_.inkCount == 0) throw JobError(JobMessage::kIllegalParameter);
  // Every later step divides by the resolutions.
  if (job_.inputResX <= 0 || job_.inputResY <= 0 || job_.printResX <= 0 || job_.printResY <= 0)
    throw JobError(JobMessage::kIllegalParameter);

  d_.attribute50 = -1;
  for (unsigned i = 0; i < DerivedSettings::kWeaveBits; ++i)
    d_.weaveBits[i] = weaveBit(static_cast<WeaveFlag>(i));
  // Both refinements of the attribute flag make sense only together with it, so a job that sets
  // one alone is refused.
  if ((weaveBit(kWeaveAttributeContexts) || weaveBit(kWeaveAttributeBlank)) &&
      !weaveBit(kWeaveAttributes))
    throw JobError(JobMessage::kIllegalParameter);
  if (weaveBit(kWeaveNoBlankMode) && !weaveBit(kWeaveClassTwo))
    throw JobError(JobMessage::kIllegalParameter);

  // The loop stops one short because the last slot is filled by name with the paper-source flag,
  // not by its index.
  for (unsigned i = 0; i + 1 < DerivedSettings::kJobBits; ++i)
    d_.jobBits[i] = jobBit(static_cast<JobFlag>(i));
  d_.jobBits[DerivedSettings::kJobBits - 1] = jobBit(kJobPaperSourceGiven);
  // Each pair holds two settings that exclude each other. A job that does not state its paper
  // source is refused as well.
  if ((jobBit(kJobDuplex) && jobBit(kJobDuplexOther)) ||
      (jobBit(kJobRuleSettingOff) && jobBit(kJobRuleSettingOn)) ||
      (jobBit(kJobJoinedPages) && jobBit(kJobBanner)) || !jobBit(kJobPaperSourceGiven))
    throw JobError(JobMessage::kIllegalParameter);

  // Nothing is given until a table gives it.
  d_.axisSwitch = d_.weaveSwitch = 0;
  // In these fields -1 stands for "not given". The same -1 goes into the rule keys when a later
  // table is asked.
  d_.mediaClass = d_.printKind = d_.paperThickness = d_.mediaNumber = -1;
  d_.marginArea = 0;
  d_.dotConfig = d_.p10101 = -1;
  d_.dotSize = d_.p11001 = -1;
  d_.flagsA = d_.flagsB = 0xFFFF;
  d_.flagsC = 0xFFFFFFFFu;
  d_.topAdjust = d_.bottomAdjust = -1;
  d_.trayTopAdjust = d_.trayBottomAdjust = d_.selector = d_.dotMode = d_.colorMode = -1;
  d_.inkCommand = -1;
  d_.rasterExtraOn = d_.doubleUnitX = 0;
  d_.p11019 = d_.p11020 = d_.p11021 = -1;
  d_.p11025 = -1;
  d_.engineLayout = d_.regionKind = d_.regionFlags = -1;
  // A region not given is empty: the page then has no region at all, also
  // for jobs whose flags would turn the values into a shape.
  d_.regionLeft = d_.regionTop = d_.regionRight = d_.regionBottom = 0;
  d_.firstPrintedRow = -1;
  d_.repeatCount = d_.inkSetCommand = d_.p12103 = -1;
  for (auto& e : d_.remoteModes)
    e = {-1, -1};
  for (auto& e : d_.dryTimes)
    e = {-1, -1};
  d_.paperPath = {-1, -1};
  d_.trimValue = 0;
  d_.customCount = 0;
  std::memset(d_.customBytes, 0xFF, sizeof d_.customBytes);
  d_.blockKind = d_.blockLength = d_.p12602 = -1;
  d_.p10002 = d_.p20000 = d_.p20001 = d_.p20002 = d_.p20003 = -1;
  // Remote tables are keyed with this value in place of the paper source. It differs from the
  // source only when LoadRemoteTables fills two blocks in turn.
  d_.passValue = job_.paperSource;
  // Places that neither a table nor the job writes keep 0xFF, and they enter the checksum with
  // that value if they lie within the sent length.
  std::memset(d_.blocks, 0xFF, sizeof d_.blocks);
  d_.blockCount = -1;
  for (auto& v : d_.feed)
    v = -1;
  for (auto& v : d_.feedEx)
    v = -1;

  // Class 0 is colour code 0, class 2 is any other code with the class-two weave bit, and class 1
  // is the rest. Block kind 0 later overwrites this to ask for each half.
  colorClass_ = job_.colorCode == 0 ? 0 : weaveBit(kWeaveClassTwo) ? 2 : 1;

  // The dot table must come first: its parameter 10101 is part of the media table's key, and both
  // its results are part of the print table's key.
  Load(kDotTable);
  Load(kMediaTable);
  if (job_.colorCode == 0)
    Load(kMonoPrintTable);
  else
    Load(weaveBit(kWeaveClassTwo) ? kWidePrintTable : kColorPrintTable);
  // Both switches need the print table's results, so they cannot be set before it is loaded.
  d_.axisSwitch = A(kAAxisSwitch);
  d_.weaveSwitch = weaveBit(kWeaveMicro) && d_.p11001 == 0;

  // The layout key uses the dot size and parameters 11019 and 11021 from the print table. The
  // layout in turn gives the block kind and length that the remote tables work with.
  Load(kLayoutTable);
  LoadRemoteTables();
}

// Turns any failed load into an exception, so no later step runs on a table that is missing or was
// rejected.
void JobSettings::Load(int id) {
  if (!LoadRuleTable(id)) throw JobError(JobMessage::kLoadResource);
}

// The remote parameter blocks, by bit 14 of B and the block kind.
void JobSettings::LoadRemoteTables() {
  const int kind = d_.blockKind;
  // The order matters because each result joins the key of the next table. The extra table is
  // asked only while 20003 is still unknown; the feed table then gives 20001 and the ink mode
  // table 20002.
  auto paper_tables = [&] {
    Load(kPaperTable);
    if (d_.p20003 == -1) Load(kPaperExtraTable);
    Load(kFeedTable);
    Load(kInkModeTable);
  };

  if (B(kBRemoteBlocks)) {
    if (kind == -1) {
      // No remote block: leave out the group that would send it. Bit 0 of A
      // is that group, so it is cleared rather than A counted down, which
      // would borrow into the other flags when the bit is already clear.
      d_.flagsA = static_cast<std::uint16_t>(d_.flagsA & ~1u);
      d_.flagsB = static_cast<std::uint16_t>(d_.flagsB & ~0x4000u);
      return;
    }
    paper_tables();
    // One block is built from two evaluations, one per colour class, each filling its own half.
    // The feed adjustment is not loaded for this kind.
    if (kind == 0) {
      colorClass_ = 0;
      Load(kBlockTable);
      colorClass_ = 1;
      Load(kBlockTable);
      return;
    }
    // Paper source 7 needs two blocks, so the table is evaluated with pass values 1 and 2, and
    // ApplyBlockTable picks the block from the pass value. Any other source keeps its own number
    // as the pass value and fills one block.
    if (kind == 8) {
      if (job_.paperSource != 7) {
        d_.blockCount = 1;
        Load(kBlockTable);
      } else {
        d_.blockCount = 2;
        d_.passValue = 1;
        Load(kBlockTable);
        d_.passValue = 2;
        Load(kBlockTable);
      }
    } else {
      Load(kBlockTable);
    }
    // After a two-block load the pass value is still 2, and the adjustment table is asked with
    // that value.
    LoadFeedAdjustment();
    return;
  }

  // Without remote blocks, the group flag alone needs only the paper table's parameters. The block
  // flag also needs the rest of the chain and a block kind.
  if (!C(kCSnGroup) && !C(kCSnBlock)) return;
  Load(kPaperTable);
  // Parameter 10002 may come from the media table or the paper table, so it is checked only after
  // both had their chance.
  if (d_.p10002 == -1 || d_.p20000 == -1) throw JobError(JobMessage::kLoadResource);
  if (!C(kCSnBlock)) return;
  if (kind == -1) throw JobError(JobMessage::kLoadResource);
  if (d_.p20003 == -1) Load(kPaperExtraTable);
  Load(kFeedTable);
  Load(kInkModeTable);
  Load(kBlockTable);
  LoadFeedAdjustment();
}

void JobSettings::LoadFeedAdjustment() {
  // If both flags are set, the plain adjustment wins and the extended table is not read. With
  // neither flag nothing is loaded and the values stay -1.
  if (C(kCFeedAdjust))
    Load(kAdjustTable);
  else if (C(kCFeedAdjustEx))
    Load(kAdjustExTable);
}

// --- tables -----------------------------------------------------------------

bool JobSettings::LoadRuleTable(int id) {
  // The key is built from the settings as they stand now, so the same id can give another result
  // after the colour class or pass value changes. An unknown id, no result and rejected parameters
  // all return false.
  RuleKey key;
  if (!FillRuleKey(key, id)) return false;
  ParamListPtr list = reader_.Evaluate(id, key);
  if (!list) return false;
  return ApplyParams(*list, id);
}

// Fills the key from the job and from what earlier tables gave. Results that a table must not
// depend on are passed as -1, so a rule sees them as not given.
bool JobSettings::FillRuleKey(RuleKey& key, int id) const {
  switch (id) {
    case kMediaTable:
    case kDotTable:
    case kColorPrintTable:
    case kMonoPrintTable:
    case kWidePrintTable:
    case kLayoutTable:
    case kPaperTable:
    case kFeedTable:
    case kInkModeTable:
    case kPaperExtraTable:
    case kBlockTable:
    case kAdjustTable:
    case kAdjustExTable:
      break;
    default:
      return false;
  }
  const bool remote = is_remote_table(id);
  std::int32_t v = 0;

  key.Reset();
  key.Set(0, remote ? s16(colorClass_) : -1);
  key.Set(1, s16(job_.mediaCode));
  key.Set(2, s16(job_.paperSize));
  key.Set(3, s16(job_.printResX));
  key.Set(4, s16(job_.printResY));
  key.Set(5, s16(remote ? d_.passValue : job_.paperSource));
  key.Set(6, s16(job_.bitsPerDot));
  key.Set(7, weaveBit(kWeaveMicro));
  key.Set(8, weaveBit(kWeaveSuper));
  key.Set(9, weaveBit(kWeaveHighSpeed));
  key.Set(10, s16(job_.colorCode));
  key.Set(11, s16(job_.inkSet));
  key.Set(12, s16(job_.ruleAttribute));
  key.Set(13, jobBit(kJobSideRegion) || jobBit(kJobAutomaticTray));
  // A missing value is keyed as -1 here, while the missing values at 53 and 54 are keyed as 0.
  key.Set(14, ext_.GetExt5(&v) ? s16(v) : -1);

  // One to seven identity bytes go to keys 15 to 21. With any other count none of them is set, not
  // even the first seven.
  const JobIdentity* identity = job_.jobIdentity;
  if (identity && identity->version != 0 && identity->ruleBytes && identity->ruleByteCount >= 1 &&
      identity->ruleByteCount <= 7) {
    for (int i = 0; i < identity->ruleByteCount; ++i)
      key.Set(15 + i, identity->ruleBytes[i]);
  }

  // 0 means no bottom margin was asked for, 1 a plain one, and 2 one together with the automatic
  // tray. The tray flag alone still gives 0.
  key.Set(47, !jobBit(kJobBottomMargin) ? 0 : jobBit(kJobAutomaticTray) ? 2 : 1);
  key.Set(48, jobBit(kJobRuleSettingOff));
  key.Set(49, jobBit(kJobDuplex) ? 1 : jobBit(kJobDuplexOther) ? 2 : 0);
  key.Set(50, -1);
  key.Set(51, jobBit(kJobRuleSettingOn));
  key.Set(52, weaveBit(kWeaveBlackSaving));
  key.Set(53, ext_.GetExt7(&v) ? s16(v) : 0);
  key.Set(54, ext_.GetExt8(&v) ? s16(v) : 0);
  key.Set(55, weaveBit(kWeaveRuleOption));
  key.Set(56, jobBit(kJobColorForced));

  key.Set(10002, remote ? s16(d_.p10002) : -1);
  // The media table is asked without the dot configuration, though the dot table is already
  // loaded. It does receive 10101.
  key.Set(10100, id != kMediaTable ? s16(d_.dotConfig) : -1);
  key.Set(10101, s16(d_.p10101));
  const bool layout = id == kLayoutTable;
  key.Set(11000, layout ? s16(d_.dotSize) : -1);
  key.Set(11019, layout ? s16(d_.p11019) : -1);
  key.Set(11021, layout ? s16(d_.p11021) : -1);
  // For tables other than the layout this is 0, not -1. For the layout it is 1 only if the job
  // asks for the raster extra and the print table allows it.
  key.Set(11018, layout && job_.rasterExtra != 0 && d_.rasterExtraOn ? 1 : 0);
  key.Set(11020, remote ? s16(d_.p11020) : -1);
  key.Set(20000, remote ? s16(d_.p20000) : -1);
  key.Set(20001, remote ? s16(d_.p20001) : -1);
  key.Set(20002, remote ? s16(d_.p20002) : -1);
  key.Set(20003, remote ? s16(d_.p20003) : -1);
  // Key 20004 carries layout parameter 12602; the two numbers differ on purpose of the lookup, not
  // by row.
  key.Set(20004, remote ? s16(d_.p12602) : -1);
  return true;
}

// Stores a table's results and returns false when one it must give is missing. Load turns that
// into an exception.
bool JobSettings::ApplyParams(ParamList& list, int id) {
  switch (id) {
    case kMediaTable:
      if (list.Get(10000) == -1 || list.Get(10001) == -1) return false;
      d_.mediaClass = list.Get(10000);
      d_.printKind = list.Get(10001);
      d_.paperThickness = list.Get(10003);
      d_.mediaNumber = list.Get(10004);
      d_.marginArea = list.Get(10005) == 1;
      // Overwritten only by a given value, so a table that is silent on it does not erase an
      // earlier answer.
      if (list.Get(10002) != -1) d_.p10002 = list.Get(10002);
      return true;

    case kDotTable:
      if (list.Get(10100) == -1) return false;
      d_.dotConfig = list.Get(10100);
      d_.p10101 = list.Get(10101);
      return true;

    case kColorPrintTable:
    case kMonoPrintTable:
    case kWidePrintTable:
      return ApplyPrintTable(list);

    case kLayoutTable:
      return ApplyLayoutTable(list);

    case kPaperTable:
      if (list.Get(10002) != -1) d_.p10002 = list.Get(10002);
      d_.p20000 = list.Get(20000);
      if (list.Get(20003) != -1) d_.p20003 = list.Get(20003);
      // A missing 20000 is an error only if the print table's flags call for remote data, so the
      // print table must have been applied before.
      return !((B(kBRemoteBlocks) || C(kCSnGroup) || C(kCSnBlock)) && d_.p20000 == -1);

    case kFeedTable:
    case kInkModeTable:
    case kPaperExtraTable: {
      // Any of the three tables may also give the parameters of the other two. Those are kept when
      // present, and their absence is no failure.
      if (list.Get(20001) != -1) d_.p20001 = list.Get(20001);
      if (list.Get(20002) != -1) d_.p20002 = list.Get(20002);
      if (list.Get(20003) != -1) d_.p20003 = list.Get(20003);
      // Each table answers for its own parameter.
      const int own = id == kFeedTable ? 20001 : id == kInkModeTable ? 20002 : 20003;
      return list.Get(own) != -1;
    }

    case kBlockTable:
      return ApplyBlockTable(list);

    case kAdjustTable:
      for (int i = 0; i < 4; ++i)
        d_.feed[i] = list.Get(24000 + i);
      return true;

    case kAdjustExTable:
      for (int i = 0; i < 6; ++i)
        d_.feedEx[i] = list.Get(24100 + i);
      return true;

    default:
      return false;
  }
}

bool JobSettings::ApplyPrintTable(const ParamList& list) {
  // A row without its flag words would leave every flag set; the print mode
  // has no row then, which is a failure, not a job with all options on.
  for (int p = 11002; p <= 11009; ++p)
    if (list.Get(p) == -1) return false;

  // Joins two table values as high and low byte: 18 and 52 give 18 * 256 + 52 = 4660, or 0x1234.
  auto byte_pair = [&](int hi, int lo) {
    return static_cast<std::uint16_t>((list.Get(hi) * 256 + list.Get(lo)) & 0xFFFF);
  };
  d_.dotSize = list.Get(11000);
  d_.p11001 = list.Get(11001);
  d_.flagsA = byte_pair(11002, 11003);
  d_.flagsB = byte_pair(11004, 11005);
  // The shift is done in 64 bits because a high byte of 128 or more, shifted by 24, no longer fits
  // a signed 32-bit value.
  d_.flagsC = static_cast<std::uint32_t>((std::int64_t{list.Get(11006)} << 24) +
                                         (std::int64_t{list.Get(11007)} << 16) +
                                         (std::int64_t{list.Get(11008)} << 8) + list.Get(11009));
  d_.topAdjust = list.Get(11010);
  d_.bottomAdjust = list.Get(11011);
  d_.trayTopAdjust = list.Get(11012);
  d_.trayBottomAdjust = list.Get(11013);
  d_.selector = list.Get(11014);
  d_.dotMode = list.Get(11015);
  d_.colorMode = list.Get(11016);
  d_.rasterExtraOn = list.Get(11018) == 1;
  d_.p11019 = list.Get(11019);
  d_.p11020 = list.Get(11020);
  d_.p11021 = list.Get(11021);
  d_.doubleUnitX = list.Get(11022) == 1;
  d_.p11025 = list.Get(11025);
  if (list.Get(11023) != -1) ext_.SetScale(list.Get(11023));
  if (list.Get(11024) != -1) ext_.SetOffset(list.Get(11024));

  // A negative command means the table leaves the choice open. It is then derived from the flags,
  // which is why they are stored first: 1 for mono ink, otherwise 2 for colour or 1 for colour
  // code 0 if a flag needs the command.
  d_.inkCommand = list.Get(11017);
  if (d_.inkCommand < 0) {
    if (B(kBMonoInk))
      d_.inkCommand = 1;
    else if (C(kCInkCommand) || C(kCSnGroup) || C(kCSnBlock))
      d_.inkCommand = job_.colorCode != 0 ? 2 : 1;
    else
      d_.inkCommand = -1;
  }

  // The bytes 255 and 255 pass the test for missing values above but still form the "not given"
  // word, so they are refused here.
  if (d_.flagsA == 0xFFFF) return false;
  // Remote blocks and the group or block flags of C are two separate paths in LoadRemoteTables,
  // and a row that asks for both is rejected.
  if (B(kBRemoteBlocks) && (C(kCSnGroup) || C(kCSnBlock))) return false;
  return true;
}

bool JobSettings::ApplyLayoutTable(ParamList& list) {
  if (list.Get(12000) == -1 || list.Get(12001) == -1 || list.Get(12002) == -1 ||
      list.Get(12003) == -1)
    return false;
  d_.engineLayout = list.Get(12000);
  d_.regionKind = list.Get(12001);
  d_.regionFlags = s16(list.Get(12002) * 256 + list.Get(12003));

  // Top, bottom and first printed row count only with the automatic tray. Left and right also
  // count with a side region.
  const bool tray = jobBit(kJobAutomaticTray);
  const bool across = jobBit(kJobAutomaticTray) || jobBit(kJobSideRegion);
  // The pairs are walked in order instead of looked up by id, because some ids may repeat and some
  // values belong to the pair right after them.
  for (list.ResetIndex(); list.HasMore(); list.Next()) {
    const int id = list.CurrentId();
    const std::int16_t v = list.CurrentValue();
    std::int16_t partner = 0;
    switch (id) {
      case 12004:
        // With an input resolution of 600, a value of 90 becomes 150 rows. A negative value, or a
        // job without the tray, gives 0.
        d_.regionTop = tray && v >= 0 ? at_resolution(v, job_.inputResY) : 0;
        break;
      case 12005:
        d_.regionBottom = tray && v >= 0 ? at_resolution(v, job_.inputResY) : 0;
        break;
      case 12006:
        d_.regionLeft = across && v >= 0 ? at_resolution(v, job_.inputResX) : 0;
        break;
      case 12007:
        d_.regionRight = across && v >= 0 ? at_resolution(v, job_.inputResX) : 0;
        break;
      case 12100:
        // This one is measured in print resolution, unlike the region edges. A 0 means the row was
        // present but does not apply, while -1 means the table had no such row.
        d_.firstPrintedRow = tray && v >= 0 ? at_resolution(v, job_.printResY) : 0;
        break;
      case 12101:
        d_.repeatCount = v;
        break;
      case 12102:
        if (v < 0) return false;
        d_.inkSetCommand = v;
        break;
      case 12103:
        d_.p12103 = v;
        break;
      case 12200:
        if (!take_partner(list, 12201, &partner)) return false;
        if (!append_entry(d_.dryTimes, &dryTimeCount_, v, partner)) return false;
        break;
      case 12210:
        if (!take_partner(list, 12211, &partner)) return false;
        // The pair is a high and a low part: 1 and 44 give 300.
        d_.trimValue = v * 256 + partner;
        break;
      case 12240:
        if (!take_partner(list, 12241, &partner)) return false;
        d_.paperPath = {v, partner};
        break;
      case 12220:
        // Exactly this many following pairs are consumed. A pair whose id lies outside the custom
        // range still counts but stores nothing, and a list that ends early fails the load.
        d_.customCount = v;
        for (int i = 0; i < v; ++i) {
          if (!list.Next()) return false;
          const int custom = list.CurrentId() - 12221;
          if (custom >= 0 && custom < DerivedSettings::kCustomBytes)
            d_.customBytes[custom] = static_cast<std::uint8_t>(list.CurrentValue() & 0xFF);
        }
        break;
      case 12300:
      case 12301:
      case 12302:
      case 12303:
      case 12304: {
        // The id selects the mode's code by position, so 12303 stores code 128. These entries
        // share one list, and its limit, with the free pairs of 12500.
        static constexpr std::int16_t kCodes[] = {0, 1, 2, 128, 129};
        if (!append_entry(d_.remoteModes, &remoteModeCount_, kCodes[id - 12300], v)) return false;
        break;
      }
      case 12500:
        if (!take_partner(list, 12501, &partner)) return false;
        if (!append_entry(d_.remoteModes, &remoteModeCount_, v, partner)) return false;
        break;
      case 12600:
        d_.blockKind = v;
        break;
      case 12601:
        d_.blockLength = v;
        break;
      case 12602:
        // A rule setting in the job overrides the table's value, but only if the table has this
        // row. Without it the parameter stays -1.
        d_.p12602 = jobBit(kJobRuleSettingOff) ? 0 : jobBit(kJobRuleSettingOn) ? 1 : v;
        break;
      default:
        break;
    }
  }
  return true;
}

// --- remote parameter blocks ------------------------------------------------

bool JobSettings::FillBlock(ParamList& list, std::uint8_t* block, int start) {
  // The length must leave room for the two checksum bytes. The start is the place just before the
  // first data byte, so callers pass 0 to leave byte 0 alone.
  const int length = d_.blockLength;
  if (length < 2 || length > DerivedSettings::kBlockSize) return false;
  // Every place of the block's 100 bytes may be written, also past the
  // length that is sent; only places outside the block fail.
  auto put = [&](long place, std::int16_t v) {
    if (place < 0 || place >= DerivedSettings::kBlockSize) return false;
    block[place] = static_cast<std::uint8_t>(v & 0xFF);
    return true;
  };
  auto put16 = [&](long place, std::int16_t v) {
    // Words are stored low byte first: 4660 (0x1234) is written as 0x34, then 0x12.
    const auto u = static_cast<std::uint16_t>(v);
    return put(place, s16(u & 0xFF)) && put(place + 1, s16(u >> 8));
  };

  // Reading starts at the list's current position, so the caller must reset it first. A value of
  // -1 or an id outside the three ranges fails the block.
  for (; list.HasMore(); list.Next()) {
    const int id = list.CurrentId();
    const std::int16_t v = list.CurrentValue();
    if (v == -1) return false;
    bool placed;
    // With start 0, id 21003 fills bytes 7 and 8, id 22005 fills byte 6, and id 23001 fills bytes
    // 2 and 3. The first range holds words at odd places, the last one words at even places.
    if (id >= 21000 && id <= 21049)
      placed = put16(start + 1 + 2L * (id - 21000), v);
    else if (id >= 22000 && id <= 22099)
      placed = put(start + 1 + (id - 22000), v);
    else if (id >= 23001 && id <= 23025)
      placed = put16(start + 2L * (id - 23000), v);
    else
      return false;
    if (!placed) return false;
  }
  return true;
}

// Adds up all bytes but the last two and stores the sum there, low byte first: 1000 becomes 232
// and 3. It must run after the last change to the block, and the length must be at least 2.
void JobSettings::WriteChecksum(std::uint8_t* block, int length) {
  unsigned sum = 0;
  for (int i = 0; i < length - 2; ++i)
    sum += block[i];
  block[length - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  block[length - 1] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
}

// The flags, the block kind and the pass value decide which block is filled and which of the job's
// bytes are put over the table's data.
bool JobSettings::ApplyBlockTable(ParamList& list) {
  const int length = d_.blockLength;
  if (length < 2 || length > DerivedSettings::kBlockSize) return false;
  const int kind = d_.blockKind;
  list.ResetIndex();

  // The job's bytes at fixed places of a block; the places lie inside the
  // 100 bytes of every block but may lie past a short block's length, where
  // they are not sent.
  auto duplex = [&] {
    return jobBit(kJobDuplex) && jobBit(kJobDuplexBoth) ? 2 : jobBit(kJobDuplex) ? 1 : 0;
  };
  // Adds the value 3 for the other duplex mode, which the plain form reports as 0.
  auto duplex8 = [&] { return duplex() != 0 ? duplex() : jobBit(kJobDuplexOther) ? 3 : 0; };
  auto margin8 = [&] { return jobBit(kJobAutomaticTray) ? 3 : jobBit(kJobBottomMargin) ? 1 : 0; };
  auto setting10 = [&] { return d_.p12602 == -1 ? 0 : d_.p12602 & 0xFF; };

  // On this path the block holds table data and checksum only; none of the job's bytes are put in.
  if (!B(kBRemoteBlocks)) {
    std::uint8_t* block = d_.blocks[0];
    if (!FillBlock(list, block, 0)) return false;
    WriteChecksum(block, length);
    return true;
  }
  if (kind == -1) return false;

  if (kind == 0) {
    // Two halves, one per colour class; the half's data begins at its byte 0.
    const int half = colorClass_ * (length / 2);
    std::uint8_t* block = d_.blocks[0];
    // Since data begins one place after the start, half - 1 puts id 22000 on the half's first
    // byte. With length 36 the second half begins at byte 18. No checksum is written for this
    // kind.
    if (!FillBlock(list, block, half - 1)) return false;
    if (half + 8 >= DerivedSettings::kBlockSize) return false;
    block[half + 6] = static_cast<std::uint8_t>(duplex());
    block[half + 8] = static_cast<std::uint8_t>(jobBit(kJobBottomMargin));
    return true;
  }

  if (kind == 8) {
    // The pass value alone is not enough, because a job whose paper source is 2 also has pass
    // value 2 and yet fills only block 1.
    std::uint8_t* block = d_.blocks[d_.passValue == 2 && job_.paperSource == 7 ? 2 : 1];
    if (!FillBlock(list, block, 0)) return false;
    // The job's bytes are written after the table's, so they win at these places, and before the
    // checksum, so it covers them.
    block[6] = static_cast<std::uint8_t>(duplex8());
    block[8] = static_cast<std::uint8_t>(margin8());
    block[10] = static_cast<std::uint8_t>(setting10());
    block[11] = static_cast<std::uint8_t>(C(kCUserSetting2));
    WriteChecksum(block, length);
    return true;
  }

  std::uint8_t* block = d_.blocks[0];
  if (!FillBlock(list, block, 0)) return false;
  // These kinds take two bytes from the job. The remaining ones use the wider duplex values and
  // also take the bytes at 10 and 11.
  if ((kind >= 1 && kind <= 4) || kind == 6 || kind == 7) {
    block[6] = static_cast<std::uint8_t>(duplex());
    block[8] = static_cast<std::uint8_t>(margin8());
  } else {
    block[6] = static_cast<std::uint8_t>(duplex8());
    block[8] = static_cast<std::uint8_t>(margin8());
    block[10] = static_cast<std::uint8_t>(setting10());
    // The first flag turns the setting on whatever the job says. Otherwise the job's own choice
    // counts, unless the second flag fixes it to off.
    block[11] = static_cast<std::uint8_t>(C(kCUserSetting2) ||
                                          (!C(kCFixedUserSetting2) && jobBit(kJobUserSetting2)));
  }
  WriteChecksum(block, length);
  return true;
}

}  // namespace job
