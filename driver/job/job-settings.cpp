// Job settings: validation, the rule-table loads and what they derive.

#include "driver/job/job-settings.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/port/job-error.h"
#include "driver/job/rule-ids.h"

namespace job {
namespace {

using Ext = JobSettings::ExtendedParams::Value;

// Tables whose key carries the colour class, the pass value and the
// parameters of the paper tables.
bool is_remote_table(int id) {
  // FillRuleKey gives the tables outside this set -1 in those places and the job's own paper
  // source. kPaperTable stays outside because it supplies the paper id that the keys of this set
  // carry.
  return id == kFeedTable || id == kInkModeTable || id == kPaperExtraTable || id == kBlockTable ||
         id == kAdjustTable || id == kAdjustExTable;
}

// Colour classes of the rule keys.
constexpr std::int32_t kClassMono = 0, kClassColor = 1, kClassTwo = 2;

// Remote block kinds (P 12600) the settings treat apart; the other kinds
// build block 1 and differ only in its job bytes.
constexpr int kBlockKindNone = -1;      // no remote block: the SN group is left out
constexpr int kBlockKindHalves = 0;     // block 1 in two halves, one per colour class
constexpr int kBlockKindPerSource = 8;  // blocks 2 and 3, one per paper-source pass

// Places of a remote block that carry the job's own bytes.
constexpr int kBlockDuplexByte = 6;
constexpr int kBlockMarginByte = 8;
constexpr int kBlockSettingByte = 10;  // the value of P 12602
constexpr int kBlockUserSettingByte = 11;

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

// Keeps the low 16 bits and reads them as signed: 40000 becomes -25536, and 65535 becomes -1, the
// mark for a value not given.
std::int16_t s16(long long v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

// value x resolution / 360, truncated toward zero, as input or print units.
std::int32_t at_resolution(std::int16_t value, std::int32_t resolution) {
  return static_cast<std::int32_t>(std::int64_t{value} * resolution / 360);
}

// False when the list is full: the table gives more than the printer takes.
bool append_entry(RemoteEntry* list, int* count, std::int16_t code, std::int16_t value) {
  if (*count >= DerivedSettings::kEntries) return false;
  list[(*count)++] = {code, value};
  return true;
}

// The partner pair that must follow the one at the cursor.
bool take_partner(ParamList& list, int id, std::int16_t* value) {
  // The cursor ends on the partner, so the caller's loop steps past the whole pair with its own
  // Next. On a mismatch the cursor has moved too, but the callers then give up the table.
  if (!list.Next() || list.CurrentId() != id) return false;
  *value = list.CurrentValue();
  return true;
}

}  // namespace

// --- ExtendedParams ---------------------------------------------------------

JobSettings::ExtendedParams::ExtendedParams(const job::ExtendedParams* block) {
  valid_ = block && UpgradeExtendedParams(block, &block_) == kUpgradeOk;
}

int JobSettings::ExtendedParams::Get_version(std::int32_t* version) const {
  *version = valid_ ? block_.version : 0;
  return valid_ ? 1 : 0;
}

int JobSettings::ExtendedParams::GetExt(int index, std::int32_t* value) const {
  *value = 0;
  // The range check also guards the shift below, where the index serves as the bit number in
  // extFlags: index 3 tests the mask 8. A return of 0 means not given, which differs from 1 with a
  // value of 0.
  if (!valid_ || block_.version == 0 || index < Value::kKeyOne || index > Value::kDryTimeLong)
    return 0;
  // The values from kUnidirectional on came with version 2.
  if (index >= Value::kUnidirectional && block_.version < 2) return 0;
  if (!((block_.extFlags >> index) & 1u)) return 0;
  switch (index) {
    case Value::kKeyOne: {
      // The scale can be set by the print table, so this value may differ before and after that
      // load. The 64-bit product is clamped, so a large result stops at the 32-bit limit instead
      // of wrapping.
      const std::int64_t v = std::int64_t{block_.value0} * scale_ / kScaleOne;
      *value = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      break;
    }
    case Value::kMechOffset:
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
  // Construction does the whole derivation: it leaves d_ filled or throws JobError, with
  // kIllegalParameter for a job block that contradicts itself or has an unknown colour code and
  // kLoadResource for a rule table without a usable answer.
  d_.inkCount = ink_count(job_.colorCode);
  if (d_.inkCount == 0) throw JobError(JobMessage::kIllegalParameter);
  // Every later step divides by the resolutions.
  if (job_.inputResX <= 0 || job_.inputResY <= 0 || job_.printResX <= 0 || job_.printResY <= 0)
    throw JobError(JobMessage::kIllegalParameter);

  d_.attribute50 = -1;
  for (unsigned i = 0; i < DerivedSettings::kWeaveBits; ++i)
    d_.weaveBits[i] = weaveBit(static_cast<WeaveFlag>(i));
  if ((weaveBit(kWeaveAttributeContexts) || weaveBit(kWeaveAttributeBlank)) &&
      !weaveBit(kWeaveAttributes))
    throw JobError(JobMessage::kIllegalParameter);
  if (weaveBit(kWeaveNoBlankMode) && !weaveBit(kWeaveClassTwo))
    throw JobError(JobMessage::kIllegalParameter);

  // Slot i holds job flag i except for the last slot, which is kept for kJobPaperSourceGiven; that
  // is why the loop stops one short.
  for (unsigned i = 0; i + 1 < DerivedSettings::kJobBits; ++i)
    d_.jobBits[i] = jobBit(static_cast<JobFlag>(i));
  d_.jobBits[DerivedSettings::kJobBits - 1] = jobBit(kJobPaperSourceGiven);
  // Later code tests one flag of a duplex or rule-setting pair first and would drop the other
  // unnoticed, so a job with both is refused here. The paper source must be given because the rule
  // keys carry it.
  if ((jobBit(kJobDuplex) && jobBit(kJobDuplexOther)) ||
      (jobBit(kJobRuleSettingOff) && jobBit(kJobRuleSettingOn)) ||
      (jobBit(kJobJoinedPages) && jobBit(kJobBanner)) || !jobBit(kJobPaperSourceGiven))
    throw JobError(JobMessage::kIllegalParameter);

  // Nothing is given until a table gives it.
  d_.axisSwitch = d_.weaveSwitch = 0;
  // The rule keys also carry -1 for a value no table has given yet, so these resets must come
  // before the first Load.
  d_.mediaClass = d_.printKind = d_.paperThickness = d_.mediaNumber = -1;
  d_.marginArea = 0;
  d_.dotConfig = d_.p10101 = -1;
  d_.dotSize = d_.printerWeave = -1;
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
  d_.mediaId = d_.paperId = d_.p20001 = d_.p20002 = d_.p20003 = -1;
  d_.passValue = job_.paperSource;
  // Places inside the sent length that no table row or job byte fills keep 0xFF, and WriteChecksum
  // counts each of them as 255.
  std::memset(d_.blocks, 0xFF, sizeof d_.blocks);
  d_.blockCount = -1;
  for (auto& v : d_.feed)
    v = -1;
  for (auto& v : d_.feedEx)
    v = -1;

  colorClass_ = job_.colorCode == 0        ? kClassMono
                : weaveBit(kWeaveClassTwo) ? kClassTwo
                                           : kClassColor;

  // The order of the loads matters because later keys carry earlier results. The dot table gives
  // the dot key and configuration, the print table the layout keys and the flag words, and the
  // layout table the block kind and length without which no remote block can be built.
  Load(kDotTable);
  Load(kMediaTable);
  if (job_.colorCode == 0)
    Load(kMonoPrintTable);
  else
    Load(weaveBit(kWeaveClassTwo) ? kWidePrintTable : kColorPrintTable);
  d_.axisSwitch = A(kAAxisSwitch);
  // A printerWeave of 0 turns the switch on, while -1, not given, leaves it off. The value comes
  // from the print table, so this must follow that load.
  d_.weaveSwitch = weaveBit(kWeaveMicro) && d_.printerWeave == 0;

  Load(kLayoutTable);
  LoadRemoteTables();
}

void JobSettings::Load(int id) {
  if (!LoadRuleTable(id)) throw JobError(JobMessage::kLoadResource);
}

// The remote parameter blocks, by bit 14 of B and the block kind.
void JobSettings::LoadRemoteTables() {
  const int kind = d_.blockKind;
  auto paper_tables = [&] {
    // The paper table goes first because its media and paper ids are part of the keys of the
    // tables after it. The extra table is asked only when the paper table gave no p20003, and the
    // ink mode key already carries the p20001 that the feed table gave.
    Load(kPaperTable);
    if (d_.p20003 == -1) Load(kPaperExtraTable);
    Load(kFeedTable);
    Load(kInkModeTable);
  };

  if (B(kBRemoteBlocks)) {
    if (kind == kBlockKindNone) {
      // No remote block: leave out the group that would send it. Bit 0 of A
      // is that group, so it is cleared rather than A counted down, which
      // would borrow into the other flags when the bit is already clear.
      d_.flagsA = static_cast<std::uint16_t>(d_.flagsA & ~1u);
      d_.flagsB = static_cast<std::uint16_t>(d_.flagsB & ~0x4000u);
      return;
    }
    paper_tables();
    if (kind == kBlockKindHalves) {
      // The same table is asked twice with only the colour class changed, and ApplyBlockTable
      // picks the half by that class. This path loads no feed adjustment, and it leaves
      // colorClass_ at kClassColor even for a mono job.
      colorClass_ = kClassMono;
      Load(kBlockTable);
      colorClass_ = kClassColor;
      Load(kBlockTable);
      return;
    }
    if (kind == kBlockKindPerSource) {
      // A fixed source needs one load, with passValue as the constructor set it, and fills
      // blocks[1]. An automatic source is asked as pass 1 and pass 2 and fills blocks[1] and
      // blocks[2]; passValue then stays 2, so the feed adjustment is looked up with 2 as its paper
      // source.
      if (job_.paperSource != kSourceAuto) {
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
    LoadFeedAdjustment();
    return;
  }

  if (!C(kCSnGroup) && !C(kCSnBlock)) return;
  Load(kPaperTable);
  // The paper table has already failed if it gave no paper id. The media id may come from it or
  // from the media table, so its absence can be judged only now.
  if (d_.mediaId == -1 || d_.paperId == -1) throw JobError(JobMessage::kLoadResource);
  if (!C(kCSnBlock)) return;
  if (kind == kBlockKindNone) throw JobError(JobMessage::kLoadResource);
  if (d_.p20003 == -1) Load(kPaperExtraTable);
  Load(kFeedTable);
  Load(kInkModeTable);
  Load(kBlockTable);
  LoadFeedAdjustment();
}

void JobSettings::LoadFeedAdjustment() {
  if (C(kCFeedAdjust))
    Load(kAdjustTable);
  else if (C(kCFeedAdjustEx))
    Load(kAdjustExTable);
}

// --- tables -----------------------------------------------------------------

bool JobSettings::LoadRuleTable(int id) {
  RuleKey key;
  if (!FillRuleKey(key, id)) return false;
  ParamListPtr list = reader_.Evaluate(id, key);
  if (!list) return false;
  return ApplyParams(*list, id);
}

bool JobSettings::FillRuleKey(RuleKey& key, int id) const {
  // A new table needs a case here and in ApplyParams, since each switch refuses an id it does not
  // list and Load then throws.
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
  key.Set(kAttrColorClass, remote ? s16(colorClass_) : -1);
  key.Set(kAttrMedia, s16(job_.mediaCode));
  key.Set(kAttrPaperSize, s16(job_.paperSize));
  key.Set(kAttrPrintResX, s16(job_.printResX));
  key.Set(kAttrPrintResY, s16(job_.printResY));
  key.Set(kAttrPaperSource, s16(remote ? d_.passValue : job_.paperSource));
  key.Set(kAttrBitsPerDot, s16(job_.bitsPerDot));
  key.Set(kAttrMicroWeave, weaveBit(kWeaveMicro));
  key.Set(kAttrSuperWeave, weaveBit(kWeaveSuper));
  key.Set(kAttrHighSpeed, weaveBit(kWeaveHighSpeed));
  key.Set(kAttrColorCode, s16(job_.colorCode));
  key.Set(kAttrInkSet, s16(job_.inkSet));
  key.Set(kAttrRuleAttribute, s16(job_.ruleAttribute));
  key.Set(kAttrTray, jobBit(kJobSideRegion) || jobBit(kJobAutomaticTray));
  key.Set(kAttrExtRuleKey, ext_.GetExt(Ext::kRuleKey, &v) ? s16(v) : -1);

  const JobIdentity* identity = job_.jobIdentity;
  if (identity && identity->version != 0 && identity->ruleBytes && identity->ruleByteCount >= 1 &&
      identity->ruleByteCount <= kIdentityByteCount) {
    for (int i = 0; i < identity->ruleByteCount; ++i)
      key.Set(kAttrIdentityBytes + i, identity->ruleBytes[i]);
  }

  key.Set(kAttrBottomMargin, !jobBit(kJobBottomMargin) ? 0 : jobBit(kJobAutomaticTray) ? 2 : 1);
  key.Set(kAttrRuleSettingOff, jobBit(kJobRuleSettingOff));
  key.Set(kAttrDuplex, jobBit(kJobDuplex) ? 1 : jobBit(kJobDuplexOther) ? 2 : 0);
  key.Set(kAttrNone, -1);
  key.Set(kAttrRuleSettingOn, jobBit(kJobRuleSettingOn));
  key.Set(kAttrBlackSaving, weaveBit(kWeaveBlackSaving));
  // A missing value counts as 0 here, not as the -1 used for kAttrExtRuleKey, so an explicit 0 and
  // no value at all give the same key.
  key.Set(kAttrExtUnidirectional, ext_.GetExt(Ext::kUnidirectional, &v) ? s16(v) : 0);
  key.Set(kAttrExtMechMode, ext_.GetExt(Ext::kMechMode, &v) ? s16(v) : 0);
  key.Set(kAttrWeaveOption, weaveBit(kWeaveRuleOption));
  key.Set(kAttrColorForced, jobBit(kJobColorForced));

  key.Set(kPMediaId, remote ? s16(d_.mediaId) : -1);
  key.Set(kPDotConfig, id != kMediaTable ? s16(d_.dotConfig) : -1);
  key.Set(kPDotKey, s16(d_.p10101));
  const bool layout = id == kLayoutTable;
  key.Set(kPDotSize, layout ? s16(d_.dotSize) : -1);
  key.Set(kPLayoutKeyA, layout ? s16(d_.p11019) : -1);
  key.Set(kPLayoutKeyB, layout ? s16(d_.p11021) : -1);
  key.Set(kPRasterExtra, layout && job_.rasterExtra != 0 && d_.rasterExtraOn ? 1 : 0);
  // These values fill up as the paper tables load. A table asked early may still see -1 in some of
  // them, while the block table's key carries all of kPRemoteKey1 to kPRemoteKey3.
  key.Set(kPRemoteKey, remote ? s16(d_.p11020) : -1);
  key.Set(kPPaperId, remote ? s16(d_.paperId) : -1);
  key.Set(kPRemoteKey1, remote ? s16(d_.p20001) : -1);
  key.Set(kPRemoteKey2, remote ? s16(d_.p20002) : -1);
  key.Set(kPRemoteKey3, remote ? s16(d_.p20003) : -1);
  key.Set(kAttrRuleSetting, remote ? s16(d_.p12602) : -1);
  return true;
}

bool JobSettings::ApplyParams(ParamList& list, int id) {
  switch (id) {
    case kMediaTable:
      if (list.Get(kPMediaClass) == -1 || list.Get(kPPrintKind) == -1) return false;
      d_.mediaClass = list.Get(kPMediaClass);
      d_.printKind = list.Get(kPPrintKind);
      d_.paperThickness = list.Get(kPPaperThickness);
      d_.mediaNumber = list.Get(kPMediaNumber);
      d_.marginArea = list.Get(kPMarginArea) == 1;
      if (list.Get(kPMediaId) != -1) d_.mediaId = list.Get(kPMediaId);
      return true;

    case kDotTable:
      if (list.Get(kPDotConfig) == -1) return false;
      d_.dotConfig = list.Get(kPDotConfig);
      d_.p10101 = list.Get(kPDotKey);
      return true;

    case kColorPrintTable:
    case kMonoPrintTable:
    case kWidePrintTable:
      return ApplyPrintTable(list);

    case kLayoutTable:
      return ApplyLayoutTable(list);

    case kPaperTable:
      if (list.Get(kPMediaId) != -1) d_.mediaId = list.Get(kPMediaId);
      d_.paperId = list.Get(kPPaperId);
      if (list.Get(kPRemoteKey3) != -1) d_.p20003 = list.Get(kPRemoteKey3);
      return !((B(kBRemoteBlocks) || C(kCSnGroup) || C(kCSnBlock)) && d_.paperId == -1);

    case kFeedTable:
    case kInkModeTable:
    case kPaperExtraTable: {
      if (list.Get(kPRemoteKey1) != -1) d_.p20001 = list.Get(kPRemoteKey1);
      if (list.Get(kPRemoteKey2) != -1) d_.p20002 = list.Get(kPRemoteKey2);
      if (list.Get(kPRemoteKey3) != -1) d_.p20003 = list.Get(kPRemoteKey3);
      // Each table answers for its own parameter.
      const int own = id == kFeedTable      ? kPRemoteKey1
                      : id == kInkModeTable ? kPRemoteKey2
                                            : kPRemoteKey3;
      return list.Get(own) != -1;
    }

    case kBlockTable:
      return ApplyBlockTable(list);

    case kAdjustTable:
      for (int i = 0; i < 4; ++i)
        d_.feed[i] = list.Get(kPFeedAdjust + i);
      return true;

    case kAdjustExTable:
      for (int i = 0; i < 6; ++i)
        d_.feedEx[i] = list.Get(kPFeedAdjustEx + i);
      return true;

    default:
      return false;
  }
}

bool JobSettings::ApplyPrintTable(const ParamList& list) {
  // A row without its flag words would leave every flag set; the print mode
  // has no row then, which is a failure, not a job with all options on.
  for (int p = kPFlagsAHigh; p <= kPFlagsC0; ++p)
    if (list.Get(p) == -1) return false;

  auto byte_pair = [&](int hi, int lo) {
    return static_cast<std::uint16_t>((list.Get(hi) * 256 + list.Get(lo)) & 0xFFFF);
  };
  d_.dotSize = list.Get(kPDotSize);
  d_.printerWeave = list.Get(kPPrinterWeave);
  d_.flagsA = byte_pair(kPFlagsAHigh, kPFlagsALow);
  d_.flagsB = byte_pair(kPFlagsBHigh, kPFlagsBLow);
  // The shifts are done in 64 bits because a top byte of 128 or more, such as 255 << 24 =
  // 4278190080, does not fit a signed 32-bit int.
  d_.flagsC = static_cast<std::uint32_t>(
      (std::int64_t{list.Get(kPFlagsC3)} << 24) + (std::int64_t{list.Get(kPFlagsC2)} << 16) +
      (std::int64_t{list.Get(kPFlagsC1)} << 8) + list.Get(kPFlagsC0));
  d_.topAdjust = list.Get(kPTopAdjust);
  d_.bottomAdjust = list.Get(kPBottomAdjust);
  d_.trayTopAdjust = list.Get(kPTrayTopAdjust);
  d_.trayBottomAdjust = list.Get(kPTrayBottomAdjust);
  d_.selector = list.Get(kPSelector);
  d_.dotMode = list.Get(kPDotMode);
  d_.colorMode = list.Get(kPColorMode);
  d_.rasterExtraOn = list.Get(kPRasterExtra) == 1;
  d_.p11019 = list.Get(kPLayoutKeyA);
  d_.p11020 = list.Get(kPRemoteKey);
  d_.p11021 = list.Get(kPLayoutKeyB);
  d_.doubleUnitX = list.Get(kPDoubleUnitX) == 1;
  d_.p11025 = list.Get(kPPrintSpare);
  if (list.Get(kPExtScale) != -1) ext_.SetScale(list.Get(kPExtScale));
  if (list.Get(kPExtOffset) != -1) ext_.SetOffset(list.Get(kPExtOffset));

  d_.inkCommand = list.Get(kPInkCommand);
  // Any negative table value counts as not given, and the command then follows from the flag
  // words, which must therefore be stored first. kBMonoInk gives 1 even for a colour job;
  // otherwise one of the three C flags gives 2 for colour and 1 for mono, and without them no
  // command is set.
  if (d_.inkCommand < 0) {
    if (B(kBMonoInk))
      d_.inkCommand = 1;
    else if (C(kCInkCommand) || C(kCSnGroup) || C(kCSnBlock))
      d_.inkCommand = job_.colorCode != 0 ? 2 : 1;
    else
      d_.inkCommand = -1;
  }

  // All ones is the mark for flags not loaded, so a row giving 255 and 255 is refused as well.
  if (d_.flagsA == 0xFFFF) return false;
  // LoadRemoteTables relies on this: it handles remote blocks and the SN flags as separate paths
  // and would skip the SN path if both were set.
  if (B(kBRemoteBlocks) && (C(kCSnGroup) || C(kCSnBlock))) return false;
  return true;
}

bool JobSettings::ApplyLayoutTable(ParamList& list) {
  if (list.Get(kPEngineLayout) == -1 || list.Get(kPRegionKind) == -1 ||
      list.Get(kPRegionFlagsHigh) == -1 || list.Get(kPRegionFlagsLow) == -1)
    return false;
  d_.engineLayout = list.Get(kPEngineLayout);
  d_.regionKind = list.Get(kPRegionKind);
  d_.regionFlags = s16(list.Get(kPRegionFlagsHigh) * 256 + list.Get(kPRegionFlagsLow));

  const bool tray = jobBit(kJobAutomaticTray);
  const bool across = jobBit(kJobAutomaticTray) || jobBit(kJobSideRegion);
  // The values above are fetched by id, but these are read in table order, because a pair or a run
  // of custom bytes is recognised by what directly follows its first entry.
  for (list.ResetIndex(); list.HasMore(); list.Next()) {
    const int id = list.CurrentId();
    const std::int16_t v = list.CurrentValue();
    std::int16_t partner = 0;
    switch (id) {
      case kPRegionTop:
        // For example 120 at an input resolution of 600 gives 120 * 600 / 360 = 200. A negative
        // value, or a job without the automatic tray, gives 0.
        d_.regionTop = tray && v >= 0 ? at_resolution(v, job_.inputResY) : 0;
        break;
      case kPRegionBottom:
        d_.regionBottom = tray && v >= 0 ? at_resolution(v, job_.inputResY) : 0;
        break;
      case kPRegionLeft:
        d_.regionLeft = across && v >= 0 ? at_resolution(v, job_.inputResX) : 0;
        break;
      case kPRegionRight:
        d_.regionRight = across && v >= 0 ? at_resolution(v, job_.inputResX) : 0;
        break;
      case kPFirstPrintedRow:
        // Unlike the region edges this is counted at the print resolution. It is 0 when the
        // parameter is present but does not apply, and stays -1 when the table has no such
        // parameter.
        d_.firstPrintedRow = tray && v >= 0 ? at_resolution(v, job_.printResY) : 0;
        break;
      case kPRepeatCount:
        d_.repeatCount = v;
        break;
      case kPInkSetCommand:
        if (v < 0) return false;
        d_.inkSetCommand = v;
        break;
      case kPLayoutSpare:
        d_.p12103 = v;
        break;
      case kPDryTimeCode:
        if (!take_partner(list, kPDryTimeValue, &partner)) return false;
        if (!append_entry(d_.dryTimes, &dryTimeCount_, v, partner)) return false;
        break;
      case kPTrimHigh:
        if (!take_partner(list, kPTrimLow, &partner)) return false;
        d_.trimValue = v * 256 + partner;
        break;
      case kPPaperPathCode:
        if (!take_partner(list, kPPaperPathValue, &partner)) return false;
        d_.paperPath = {v, partner};
        break;
      case kPCustomCount:
        // The next v entries belong to this count and are consumed here. One whose id lies outside
        // the custom byte range is skipped but still counted, and a list that ends early fails the
        // table.
        d_.customCount = v;
        for (int i = 0; i < v; ++i) {
          if (!list.Next()) return false;
          const int custom = list.CurrentId() - kPCustomByte;
          if (custom >= 0 && custom < DerivedSettings::kCustomBytes)
            d_.customBytes[custom] = static_cast<std::uint8_t>(list.CurrentValue() & 0xFF);
        }
        break;
      case kPRemoteMode:
      case kPRemoteMode + 1:
      case kPRemoteMode + 2:
      case kPRemoteMode + 3:
      case kPRemoteMode + 4: {
        // The five consecutive ids stand for these codes, so kPRemoteMode + 3 is stored with code
        // 128. The entries share one list, and its limit, with the free code and value pairs of
        // kPRemoteEntryCode.
        static constexpr std::int16_t kCodes[] = {0, 1, 2, 128, 129};
        if (!append_entry(d_.remoteModes, &remoteModeCount_, kCodes[id - kPRemoteMode], v))
          return false;
        break;
      }
      case kPRemoteEntryCode:
        if (!take_partner(list, kPRemoteEntryValue, &partner)) return false;
        if (!append_entry(d_.remoteModes, &remoteModeCount_, v, partner)) return false;
        break;
      case kPBlockKind:
        d_.blockKind = v;
        break;
      case kPBlockLength:
        d_.blockLength = v;
        break;
      case kPRuleSetting:
        // The job's flags replace the table's value only when the table has this parameter.
        // Without it p12602 stays -1 whatever the flags say, and setting10 in ApplyBlockTable
        // later turns that into 0.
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
  const int length = d_.blockLength;
  if (length < 2 || length > DerivedSettings::kBlockSize) return false;
  // Every place of the block's 100 bytes may be written, also past the
  // length that is sent; only places outside the block fail.
  auto put = [&](long place, std::int16_t v) {
    if (place < 0 || place >= DerivedSettings::kBlockSize) return false;
    block[place] = static_cast<std::uint8_t>(v & 0xFF);
    return true;
  };
  // The low byte goes first: 0x1234 is stored as 0x34 and then 0x12.
  auto put16 = [&](long place, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    return put(place, s16(u & 0xFF)) && put(place + 1, s16(u >> 8));
  };

  for (; list.HasMore(); list.Next()) {
    const int id = list.CurrentId();
    const std::int16_t v = list.CurrentValue();
    // -1 is the mark for a missing value, so a row that wants a byte of 0xFF has to give it as
    // 255.
    if (v == -1) return false;
    // With start 0, the word at index 2 goes to 1 + 2 * 2 = 5 and 6, the byte at index 2 goes to
    // 3, and the word with id kPBlockWordAt + 1 goes to 2 and 3. An id outside the three ranges
    // fails the whole block rather than being skipped.
    bool placed;
    if (id >= kPBlockWord && id < kPBlockWord + kBlockWords)
      placed = put16(start + 1 + 2L * (id - kPBlockWord), v);
    else if (id >= kPBlockByte && id < kPBlockByte + kBlockBytes)
      placed = put(start + 1 + (id - kPBlockByte), v);
    else if (id > kPBlockWordAt && id <= kPBlockWordAt + kBlockWordsAt)
      placed = put16(start + 2L * (id - kPBlockWordAt), v);
    else
      return false;
    if (!placed) return false;
  }
  return true;
}

// The last two places of the length take the sum of the bytes before them, low byte first: a sum
// of 300 is stored as 44 and 1. It overwrites whatever was there and must run after the job's own
// bytes are in place, or the sum would not cover them.
void JobSettings::WriteChecksum(std::uint8_t* block, int length) {
  unsigned sum = 0;
  for (int i = 0; i < length - 2; ++i)
    sum += block[i];
  block[length - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  block[length - 1] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
}

bool JobSettings::ApplyBlockTable(ParamList& list) {
  const int length = d_.blockLength;
  // The length comes from the layout table and is still -1 if that gave none, which is refused
  // here. At least 2 is needed because the checksum takes two bytes.
  if (length < 2 || length > DerivedSettings::kBlockSize) return false;
  const int kind = d_.blockKind;
  list.ResetIndex();

  // The job's bytes at fixed places of a block; the places lie inside the
  // 100 bytes of every block but may lie past a short block's length, where
  // they are not sent.
  auto duplex = [&] {
    return jobBit(kJobDuplex) && jobBit(kJobDuplexBoth) ? 2 : jobBit(kJobDuplex) ? 1 : 0;
  };
  // Adds 3 for kJobDuplexOther to the values 0 to 2 above; the kinds that use plain duplex() send
  // 0 for such a job.
  auto duplex8 = [&] { return duplex() != 0 ? duplex() : jobBit(kJobDuplexOther) ? 3 : 0; };
  auto margin8 = [&] { return jobBit(kJobAutomaticTray) ? 3 : jobBit(kJobBottomMargin) ? 1 : 0; };
  auto setting10 = [&] { return d_.p12602 == -1 ? 0 : d_.p12602 & 0xFF; };

  // Without remote blocks the table's bytes are taken as they are: none of the job's bytes are put
  // in, only the checksum.
  if (!B(kBRemoteBlocks)) {
    std::uint8_t* block = d_.blocks[0];
    if (!FillBlock(list, block, 0)) return false;
    WriteChecksum(block, length);
    return true;
  }
  if (kind == kBlockKindNone) return false;

  if (kind == kBlockKindHalves) {
    // Two halves, one per colour class; the half's data begins at its byte 0.
    const int half = colorClass_ * (length / 2);
    std::uint8_t* block = d_.blocks[0];
    // FillBlock places its first byte at start + 1, so half - 1 makes it land on the half's byte
    // 0. With a length of 64 the mono half starts at 0 and the colour half at 32. No checksum is
    // written for this kind.
    if (!FillBlock(list, block, half - 1)) return false;
    if (half + kBlockMarginByte >= DerivedSettings::kBlockSize) return false;
    block[half + kBlockDuplexByte] = static_cast<std::uint8_t>(duplex());
    block[half + kBlockMarginByte] = static_cast<std::uint8_t>(jobBit(kJobBottomMargin));
    return true;
  }

  if (kind == kBlockKindPerSource) {
    std::uint8_t* block = d_.blocks[d_.passValue == 2 && job_.paperSource == kSourceAuto ? 2 : 1];
    if (!FillBlock(list, block, 0)) return false;
    block[kBlockDuplexByte] = static_cast<std::uint8_t>(duplex8());
    block[kBlockMarginByte] = static_cast<std::uint8_t>(margin8());
    block[kBlockSettingByte] = static_cast<std::uint8_t>(setting10());
    // Here the rule flag alone decides; the job's kJobUserSetting2 has no say, unlike in the last
    // branch below.
    block[kBlockUserSettingByte] = static_cast<std::uint8_t>(C(kCUserSetting2));
    WriteChecksum(block, length);
    return true;
  }

  std::uint8_t* block = d_.blocks[0];
  if (!FillBlock(list, block, 0)) return false;
  // For these kinds places 10 and 11 are left as the table filled them; the remaining kinds have
  // them overwritten with the two settings.
  if ((kind >= 1 && kind <= 4) || kind == 6 || kind == 7) {
    block[kBlockDuplexByte] = static_cast<std::uint8_t>(duplex());
    block[kBlockMarginByte] = static_cast<std::uint8_t>(margin8());
  } else {
    block[kBlockDuplexByte] = static_cast<std::uint8_t>(duplex8());
    block[kBlockMarginByte] = static_cast<std::uint8_t>(margin8());
    block[kBlockSettingByte] = static_cast<std::uint8_t>(setting10());
    // kCUserSetting2 turns the setting on whatever the job asks. Otherwise the job's own flag
    // counts, unless kCFixedUserSetting2 shuts it out, and the byte is then 0.
    block[kBlockUserSettingByte] = static_cast<std::uint8_t>(
        C(kCUserSetting2) || (!C(kCFixedUserSetting2) && jobBit(kJobUserSetting2)));
  }
  WriteChecksum(block, length);
  return true;
}

}  // namespace job
