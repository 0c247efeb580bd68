// Job command sequences: job start with its remote header, page end, job end.

#include "driver/job/job-commands.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/port/commands.h"
#include "core/port/job-error.h"
#include "core/port/port.h"

namespace job {
namespace {

using CB = CommandBuilder;
using Ext = JobSettings::ExtendedParams::Value;

// The wake-up run of the alternate command set.
constexpr int kWakeUpBytes = 16384;
constexpr std::uint8_t kWakeUpByte = 0x11;

// Zero bytes that stand in for the stage marks without them, and the pause
// between the copies' two remote blocks.
constexpr std::uint16_t kHeaderPadding = 24;
constexpr std::uint16_t kStartPadding = 27;
constexpr std::uint16_t kCopiesPause = 45;
constexpr std::uint16_t kJobEndPadding = 3;

// Output bins: by paper source for the job start, and for a cut page.
constexpr std::uint8_t kBinSource2 = 0x32;
constexpr std::uint8_t kBinSource8 = 0x46;
constexpr std::uint8_t kBinOtherSources = 0x31;
constexpr std::uint8_t kBinCutPage = 67;

// Auto-cut modes of AC.
constexpr std::uint8_t kCutNone = 0, kCutAfterPage = 1, kCutAtLine = 2;
// These two go out in a second SetAutCut after the one that carries modes 0 to 2, so a job start
// on the alternate set sends the command twice.
constexpr std::uint8_t kCutJoined = 65, kCutSingle = 64;

// The trim banner of a page that runs across the tray, without a trim value.
constexpr std::uint8_t kTrayTrimHigh = 176, kTrayTrimLow = 255;

// Line advance: the printer's default, and the longest one command takes.
constexpr std::uint8_t kLineAdvanceDefault = 60;
// RepeatCommand splits a longer advance into several line feeds.
constexpr std::int32_t kLineAdvanceMax = 255;

// Remote mode entries whose value the caller's optional values adjust.
constexpr std::int16_t kMechOffsetEntry = 0x82;
constexpr std::int16_t kMechDirectionEntry = 1;
constexpr std::int16_t kMechWeightEntry = 5;
constexpr std::int16_t kMechModeEntry = 0x85;
constexpr std::int16_t kMechCutEntry = 0x84;
// The remote mode entries the job start adds without remote blocks.
constexpr std::uint8_t kMechResolutionEntry = 6;
constexpr std::uint8_t kMechDuplexEntry = 7;
constexpr std::uint8_t kMechTrayEntry = 9;

// Dry-time entries whose value the caller's optional values raise.
constexpr std::int16_t kDryTimeFirst = 0;       // the first dry time of the usual set
// Only one of the two first entries is adjusted per job: 64 on the alternate set, 0 on the usual
// one. The other passes through with its table value.
constexpr std::int16_t kDryTimeAlternate = 64;  // the first dry time of the alternate set
constexpr std::int16_t kDryTimeOne = 1;
constexpr std::int16_t kDryTimeLong = 66;

// Ends the sequence by exception. It takes back nothing that Put has already handed to the
// spooler, so a refusal halfway leaves the earlier commands written.
[[noreturn]] void refuse() {
  throw JobError(JobMessage::kIllegalParameter);
}

// Command fields take the value whole or not at all.
std::uint16_t field_u16(std::int64_t v) {
  // Without the check a value would wrap silently: 65536 would go out as 0.
  if (v < 0 || v > 0xFFFF) refuse();
  return static_cast<std::uint16_t>(v);
}
// The result is the two's complement pattern in an unsigned field, so -57 goes out as 65479.
std::uint16_t field_s16(std::int64_t v) {
  if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
    refuse();
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
}
std::int32_t field_s32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    refuse();
  return static_cast<std::int32_t>(v);
}
// Unlike the field functions this one cuts and never refuses: 300 becomes 44 and -1 becomes 255.
// Use it where the range is already known or where only the low byte is wanted, as in the split of
// the trim value.
std::uint8_t low_byte(std::int64_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

// 3 mm and 20 mm in rows at `dpi`: 14, 21, 42, 84, 168 and 94, 141, 283,
// 566, 1133 at 120, 180, 360, 720 and 1440 dpi.
std::int64_t three_mm(std::int64_t dpi) {
  // The product comes first because 42 / 360 alone would be 0 in integers.
  return 42 * dpi / 360;
}
// 20 mm is 200 tenths of a millimetre and an inch is 254 of them; 720 dpi gives 144000 / 254, cut
// to 566.
std::int64_t twenty_mm(std::int64_t dpi) {
  return 200 * dpi / 254;
}

struct PaperRow {
  int code;
  JobCommandWriter::PaperNumber number;
};
// The second number is a flag that keeps equal numbers apart: codes 1 and 293 both map to 8, with
// flags 0 and 1. The search is linear, so the rows need no order, but a repeated code would only
// find its first row.
constexpr PaperRow kPaperSizeNumbers[] = {
    {1, {8, 0}},    {5, {10, 0}},   {7, {28, 0}},   {8, {1, 0}},    {9, {3, 0}},
    {11, {5, 0}},   {12, {2, 0}},   {13, {4, 0}},   {20, {35, 0}},  {27, {39, 0}},
    {28, {42, 0}},  {31, {43, 0}},  {258, {32, 0}}, {260, {12, 0}}, {262, {45, 0}},
    {263, {6, 0}},  {264, {7, 0}},  {266, {9, 0}},  {267, {47, 0}}, {268, {48, 0}},
    {269, {51, 0}}, {270, {52, 0}}, {288, {3, 1}},  {292, {4, 1}},  {293, {8, 1}},
};

}  // namespace

// An unknown code is not refused. It yields 255 for both number and flag, and WritePaperSize still
// sends the measured width and length with it.
JobCommandWriter::PaperNumber JobCommandWriter::PaperSizeNumber(int code) {
  for (const PaperRow& row : kPaperSizeNumbers)
    if (row.code == code) return row.number;
  return {255, 255};
}

// Without extended parameters ext_ points to the object's own none_, so ext() can be called
// without a null check.
JobCommandWriter::JobCommandWriter(const JobParams& job, const DerivedSettings& derived,
                                   Spooler* spooler, const JobSettings::ExtendedParams* ext)
    : job_(job), d_(derived), spooler_(spooler), ext_(ext ? ext : &none_) {}

// Call this before JobStart: WritePageFormat runs from there and falls back on these values when a
// derived adjustment is -1.
void JobCommandWriter::SetPipelineValues(std::uint16_t top, std::uint16_t bottom) {
  topAdjust_ = top;
  bottomAdjust_ = bottom;
}

// Set these before each PageEnd, which reads all four. JobEnd reads the end flag once more, so the
// value of the last call also decides how a duplex job closes.
void JobCommandWriter::SetPageFacts(int endFlag, int pageCount, int nextRows, int blankMode) {
  endFlag_ = endFlag;
  pageCount_ = pageCount;
  nextRows_ = nextRows;
  blankMode_ = blankMode;
}

// The callers take a non-zero result to mean that the option is present, and read *value only
// then.
int JobCommandWriter::ext(Ext index, std::int32_t* value) const {
  return ext_->GetExt(index, value);
}

// A length of 0 from the builder counts as a failed command and ends the job. All commands are
// built in the same buf_, so each must be written before the next one is built.
void JobCommandWriter::Put(std::uint16_t n) {
  if (n == 0) refuse();
  spooler_->Write(buf_, n);
}

void JobCommandWriter::Stage(std::uint16_t stage) {
  spooler_->MarkStage(stage);
}

// The ratio is held in whole tenths. From 720 to 1440 dpi it is 20, so 566 rows become 1132; a
// ratio of 1.25 would be cut to 12 tenths, and 1000 rows would become 1200.
std::int64_t JobCommandWriter::ToPrinterRows(std::int64_t v) const {
  if (job_.inputResY <= 0) refuse();
  const std::int64_t s = std::int64_t{job_.printResY} * 10 / job_.inputResY;
  return v * s / 10;
}

// --- job start --------------------------------------------------------------

void JobCommandWriter::JobStart() {
  if (!A(kANoStages)) Stage(kStageJobStart);
  // The wake-up run has to come ahead of every command, the resets included. The no-identity bit
  // turns it off together with the identity and the job end command.
  if (A(kAAlternateSet) && C(kCWakeUp) && !jobBit(kJobNoIdentity)) {
    for (int i = 0; i < kWakeUpBytes; ++i)
      spooler_->Write(&kWakeUpByte, 1);
  }
  if (B(kBD4Off)) Put(CB::D4Off(buf_));
  Put(CB::ResetPrinter(buf_));
  Put(CB::ResetPrinter(buf_));
  if (!A(kANoRemoteHeader)) {
    WriteRemoteHeader();
    if (A(kANoStages)) Put(CB::Zeros(buf_, kHeaderPadding));
  }
  Put(CB::SetGraphicsMode(buf_));

  // With the axis switch, the Ex forms are used for unit, dot size, page length and page format
  // alike; keep the four in step. The plain unit command takes one number, 3600 / dpi: 5 at 720
  // dpi and 10 at 360. A resolution that is not positive gives 0.
  if (A(kAAxisSwitch))
    Put(CB::SetUnitEx(buf_, job_.printResY, d_.doubleUnitX ? job_.printResX * 2 : job_.printResX));
  else
    Put(CB::SetUnit(buf_, low_byte(job_.printResY > 0 ? 3600 / job_.printResY : 0)));

  std::int32_t v = 0;
  // The alternate set looks at the speed alone. On the usual set the caller's option can force one
  // direction at high speed, but an option of 0 cannot lift it at low speed.
  if (A(kAAlternateSet)) {
    Put(CB::SelectUnidir(buf_, highSpeed() ? 0 : 1));
  } else {
    const bool unidir = (ext(Ext::kUnidirectional, &v) && v != 0) || !highSpeed();
    Put(CB::SelectUnidir(buf_, unidir ? 1 : 0));
    Put(CB::SelectPrinterMW(buf_, low_byte(d_.weaveSwitch)));
    // With paper commands or the paper check, the remote header names the paper path through
    // WritePaperPath, and no bin is selected here.
    if (!A(kAPaperCommands) && !C(kCPaperCheck)) {
      const int source = job_.paperSource;
      Put(CB::SelectBin(buf_, source == 2   ? kBinSource2
                              : source == 8 ? kBinSource8
                                            : kBinOtherSources));
    }
  }

  // -1 means that no dot size was derived, and the command is left out.
  if (d_.dotSize != -1 && !A(kAAlternateSet))
    Put(A(kAAxisSwitch) ? CB::SelectDotsizeEx(buf_, low_byte(d_.dotSize))
                        : CB::SelectDotsize(buf_, low_byte(d_.dotSize)));
  const std::int64_t page_length = ToPrinterRows(job_.paperLength);
  // The plain command has a 16-bit field, so a page above 65535 printer rows is refused, about
  // 22.7 inches at 2880 dpi. The Ex form takes 32 bits.
  auto write_page_length = [&] {
    Put(A(kAAxisSwitch) ? CB::SetPageLengthEx(buf_, field_s32(page_length))
                        : CB::SetPageLength(buf_, field_u16(page_length)));
  };
  write_page_length();

  WritePageFormat();
  if (jobBit(kJobJoinedPages) || jobBit(kJobBanner)) {
    if (!A(kAAlternateSet) && !C(kCPageFeed)) {
      // Forward move to the first printed row.
      bool move = true;
      // The move is 20 mm, or 3 mm with the short forward bit, less the top adjustment. For 720
      // dpi input and 1440 dpi print the 20 mm are 566 input rows, hence 1132 printer rows before
      // the adjustment. The adjustment can make the result negative, so the field is signed.
      std::int64_t k = twenty_mm(job_.inputResY);
      if (A(kAShortForward)) {
        k = three_mm(job_.inputResY);
        // The short move is made only where the printer has it switched on and the job does not
        // use microweave; otherwise neither the move nor the second page length is sent.
        move = A(kAShortMoveOn) && !microWeave();
      }
      if (move) {
        Put(CB::SetRelVPos(buf_, field_s16(ToPrinterRows(k) - d_.topAdjust)));
        write_page_length();
      }
    }
  }

  if (A(kAPaperDimension)) {
    if (job_.inputResX <= 0) refuse();
    // The width is scaled from the horizontal input resolution to the vertical print resolution,
    // so both dimensions go out in the same unit. With 360 dpi input and 720 dpi print the factor
    // is 20 tenths, and a width of 2976 becomes 5952.
    const std::int64_t factor = std::int64_t{job_.printResY} * 10 / job_.inputResX;
    Put(CB::SetPaperDimension(buf_, field_s32(factor * job_.paperWidth / 10),
                              field_s32(page_length)));
  }
  if (B(kBPrintSpeed)) Put(CB::SelectPrintSpeed(buf_, 2));
  // A derived ink command wins over the colour code. With neither an ink command nor colour code
  // 0, nothing is sent.
  if (d_.inkCommand >= 0)
    Put(CB::SelectMonoMode(buf_, low_byte(d_.inkCommand)));
  else if (job_.colorCode == 0)
    Put(CB::SelectColor(buf_, low_byte(CB::ColorNumber(3))));

  if (A(kANoStages)) {
    Put(CB::Escape(buf_));
    Put(CB::Zeros(buf_, kStartPadding));
  } else {
    Stage(kStageJobStarted);
  }
}

// Turns the printable area from input rows into the printer's top and bottom. On single sheets the
// adjustments widen it at both ends: at equal resolutions, offset 100, length 3000 and adjustments
// 5 and 7 give top 95 and bottom 3107.
void JobCommandWriter::WritePageFormat() {
  std::int64_t length = job_.areaLength;
  // The tray's own margin length counts only when a tray size is given and the job uses the
  // automatic tray or the side region. Other bottom margin jobs take the general margin length.
  if (jobBit(kJobBottomMargin)) {
    length = job_.traySize && (jobBit(kJobAutomaticTray) || jobBit(kJobSideRegion))
                 ? job_.traySize->marginPrintableLength
                 : job_.marginAreaLength;
  }

  std::int64_t top, bottom;
  if (!jobBit(kJobJoinedPages) && !jobBit(kJobBanner)) {
    const bool tray = jobBit(kJobAutomaticTray);
    std::int64_t top_adjust = tray ? d_.trayTopAdjust : d_.topAdjust;
    std::int64_t bottom_adjust = tray ? d_.trayBottomAdjust : d_.bottomAdjust;
    // A single -1 among the four voids them all, even when it stands in the pair this job would
    // not use. Both values from SetPipelineValues then take over.
    if (d_.topAdjust == -1 || d_.bottomAdjust == -1 || d_.trayTopAdjust == -1 ||
        d_.trayBottomAdjust == -1) {
      top_adjust = topAdjust_;
      bottom_adjust = bottomAdjust_;
    }
    top = ToPrinterRows(job_.topOffset) - top_adjust;
    bottom = ToPrinterRows(length + job_.topOffset) + bottom_adjust;
  } else if (A(kAAlternateSet)) {
    // Joined pages on the alternate set start 3 mm down, less the top adjustment. On the usual set
    // they start at 0, and JobStart makes the forward move instead.
    top = ToPrinterRows(three_mm(job_.inputResY)) - d_.topAdjust;
    bottom = ToPrinterRows(length) + d_.bottomAdjust;
  } else {
    top = 0;
    bottom = ToPrinterRows(length);
  }
  if (A(kAAxisSwitch))
    Put(CB::SetPageFormatEx(buf_, field_s32(top), field_s32(bottom)));
  else
    Put(CB::SetPageFormat(buf_, field_s16(top), field_s16(bottom)));
}

// --- remote header ----------------------------------------------------------

void JobCommandWriter::WriteRemoteHeader() {
  // Everything up to EndRemote belongs to one remote block, so a new remote command must go
  // between the two, and an ordinary printer command must not.
  Put(CB::StartRemote(buf_));
  if (C(kCJobIdentity) && !jobBit(kJobNoIdentity)) WriteIdentity();
  if (!A(kAAlternateSet)) Put(CB::SelectDTVM2(buf_));
  if (A(kATimeStamp)) {
    // The tm structure counts years from 1900 and months from 0, hence the two additions.
    std::tm now{};
    os_local_time(&now);
    Put(CB::TimeStamp(buf_, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                      now.tm_min, now.tm_sec));
  }
  // Duplex off is sent explicitly only for printers with an SN group or block; for the others a
  // simplex job sends no duplex command.
  if (B(kBDuplex)) {
    if (jobBit(kJobDuplex))
      Put(CB::SetDuplex(buf_, 1));
    else if (jobBit(kJobDuplexOther))
      Put(CB::SetDuplex(buf_, 2));
    else if (C(kCSnGroup) || C(kCSnBlock))
      Put(CB::SetDuplex(buf_, 0));
  }
  if (B(kBDataNum)) Put(CB::SetDataNum(buf_, field_u16(job_.copies), 0));
  if (B(kBParaInOut)) Put(CB::SetParaInOut(buf_, 1));
  if (A(kACompKMode)) Put(CB::SetCompKMode(buf_, 0));
  // JobEnd sends the counterpart under the same bits: 0 after the 1 of joined pages, 2 after the 3
  // of sheets.
  if (B(kBInkRest)) Put(CB::SetInkRest(buf_, jobBit(kJobJoinedPages) ? 1 : 3));
  if (A(kASnGroup)) WriteSnGroup();
  if (A(kANoSmearMode)) Put(CB::SetNoSmearMode(buf_, job_.mediaCode == 2 ? 1 : 0));
  if (A(kABannerMode))
    Put(CB::SetBannerMode(buf_, jobBit(kJobJoinedPages) ? 1 : jobBit(kJobBanner) ? 2 : 0));
  // This comes down to the mech tray bit alone, or banner mode together with short forward. A
  // derived trim value goes first, split into high and low byte: 0x0134 is sent as 0x01 and 0x34.
  if ((A(kABannerMode) || B(kBMechTray)) && (A(kAShortForward) || B(kBMechTray))) {
    if (d_.trimValue != 0)
      Put(CB::SetTrimBanner(buf_, low_byte(d_.trimValue >> 8), low_byte(d_.trimValue)));
    else if (jobBit(kJobSideRegion) || jobBit(kJobAutomaticTray))
      Put(CB::SetTrimBanner(buf_, kTrayTrimHigh, kTrayTrimLow));
    else
      Put(CB::SetTrimBanner(buf_, 0, 0));
  }
  // A count outside the array is skipped, not refused. The upper bound keeps the builder from
  // reading past customBytes.
  if (d_.customCount >= 1 && d_.customCount <= DerivedSettings::kCustomBytes)
    Put(CB::SetPrintingModeCustom(buf_, d_.customBytes, static_cast<std::size_t>(d_.customCount)));
  if (B(kBDryTimes)) WriteDryTimes();

  std::int32_t v = 0;
  if (A(kAAlternateSet)) {
    Put(CB::SetInk(buf_, low_byte(d_.inkSetCommand != -1 ? d_.inkSetCommand
                                  : B(kBInkOne)          ? 1
                                                         : 0)));
    Put(CB::SetCutLine(buf_, jobBit(kJobCutLine)));
    // Auto-cut wins when the job also asks for a cut line.
    Put(CB::SetAutCut(buf_, jobBit(kJobAutoCut)   ? kCutAfterPage
                            : jobBit(kJobCutLine) ? kCutAtLine
                                                  : kCutNone));
    Put(CB::SetAutCut(
        buf_, jobBit(kJobJoinedPages) && jobBit(kJobAdvanceBetween) ? kCutJoined : kCutSingle));
    // A caller's thickness above 255 is sent as 255. Without one the derived thickness goes out,
    // and an unset one, -1, becomes 1.
    if (ext(Ext::kPaperThickness, &v))
      Put(CB::SetPaperThick(buf_, low_byte(std::min<std::int32_t>(v, 255))));
    else
      Put(CB::SetPaperThick(buf_, low_byte(d_.paperThickness == -1 ? 1 : d_.paperThickness)));
  }
  // With paper commands, the check mode is sent only to turn it off. With the paper check bit
  // alone, the job's choice is sent either way.
  if (A(kAPaperCommands)) {
    if (!jobBit(kJobPaperCheck)) Put(CB::SetPaperChkMode(buf_, 0));
    Put(CB::SetMedia(buf_, low_byte(d_.mediaNumber == -1 ? 0 : d_.mediaNumber)));
  } else if (C(kCPaperCheck)) {
    Put(CB::SetPaperChkMode(buf_, jobBit(kJobPaperCheck)));
  }
  if (A(kAPaperCommands) || A(kAAlternateSet) || C(kCPaperCheck) || C(kCPaperPath))
    WritePaperPath();
  if (C(kCOutputTray))
    Put(CB::SetOutTray(buf_, job_.outputTray == 1 || job_.outputTray == 2 ? job_.outputTray : 0));
  if (A(kAPaperCommands) || A(kAPaperSize)) WritePaperSize();
  // PageEnd closes this copy mode under the same test; change both together, or the mode is opened
  // without being closed.
  if (jobBit(kJobPrinterCopies) && job_.copies > 1) Put(CB::SetSimmCopyMode(buf_));
  WriteCutPositions();

  const RawCommandBlock* raw = job_.extraRemote;
  // These bytes bypass buf_, so its size does not limit them. They must come before EndRemote to
  // count as remote commands. A negative length is refused because the cast to unsigned would make
  // it huge.
  if (raw && raw->data) {
    if (raw->length < 0) refuse();
    // Written as they stand, straight to the spooler.
    spooler_->Write(raw->data, static_cast<unsigned>(raw->length));
  }
  Put(CB::EndRemote(buf_));
}

// A missing identity still sends a job start with two zero bytes. An identity of version 0 sends
// nothing at all, and any other version sends the fields that are present.
void JobCommandWriter::WriteIdentity() {
  const JobIdentity* id = job_.jobIdentity;
  static const std::uint8_t kTwoZeros[2] = {0, 0};
  if (!id) {
    Put(CB::SetJobStart(buf_, kBufferSize, kTwoZeros, 2));
    if (A(kAAlternateSet)) Put(CB::SetJobUserName(buf_, kBufferSize, kTwoZeros, 2));
    return;
  }
  if (id->version == 0) return;

  // Two zero bytes, then the caller's text: the text's length is checked
  // against what the command buffer can hold before anything is copied.
  std::uint8_t text[kBufferSize];
  // Returns the length including the two leading zeros, so a five-byte name gives 7. Null data
  // gives just the zeros, though its length is still checked.
  auto join = [&](const std::uint8_t* data, std::int32_t length) -> std::size_t {
    if (length < 0 || static_cast<std::size_t>(length) > sizeof text - 2) refuse();
    text[0] = text[1] = 0;
    if (!data) return 2;
    std::memcpy(text + 2, data, static_cast<std::size_t>(length));
    return 2 + static_cast<std::size_t>(length);
  };

  // join fills text while the arguments are evaluated, before the builder reads it. The user name
  // below reuses the same array, so this command must be written first.
  if (id->jobNameLength != JobIdentity::kTextAbsent)
    Put(CB::SetJobStart(buf_, kBufferSize, text, join(id->jobName, id->jobNameLength)));
  // An incomplete host name is left out silently, unlike a job or user name of bad length, which
  // is refused.
  if (C(kCHostName) && id->hostName && id->hostNameLength > 0 && id->hostTag >= 0)
    Put(CB::SetJobHostName(buf_, kBufferSize, id->hostName,
                           static_cast<std::size_t>(id->hostNameLength), low_byte(id->hostTag),
                           id->hostValue));
  if (A(kAAlternateSet) && id->userNameLength != JobIdentity::kTextAbsent)
    Put(CB::SetJobUserName(buf_, kBufferSize, text, join(id->userName, id->userNameLength)));
}

// Takes one of three forms: remote blocks, the SN group with media and user settings, or neither.
// The mech sequences go out in all three, but resolution, duplex and tray entries are added only
// in the last.
void JobCommandWriter::WriteSnGroup() {
  const int length = d_.blockLength;
  auto send_block = [&](int i) {
    if (length < 0 || length > DerivedSettings::kBlockSize) refuse();
    Put(CB::SetSNxxH(buf_, kBufferSize, low_byte(d_.blockKind), d_.blocks[i],
                     static_cast<std::size_t>(length)));
  };

  if (B(kBRemoteBlocks)) {
    // -1 selects block 0 alone. Otherwise block 0 is left out and the count starts at 1, so 3
    // sends blocks 1, 2 and 3, and the array size limits a larger count.
    if (d_.blockCount == -1) {
      send_block(0);
    } else {
      for (int i = 1; i <= d_.blockCount && i < DerivedSettings::kBlocks; ++i)
        send_block(i);
    }
    WriteFeedAdjustment();
  } else if (C(kCSnGroup) || C(kCSnBlock)) {
    std::int32_t v = 0;
    Put(CB::SN01H(buf_));
    if (C(kCSnBlock)) {
      send_block(0);
      WriteFeedAdjustment();
    }
    Put(CB::SetMediaPaperID(buf_, low_byte(d_.mediaId), low_byte(d_.paperId)));
    // The automatic tray gives 2 whatever the margin bit says; otherwise the bottom margin bit
    // itself is sent.
    Put(CB::SetUserSetting(buf_, 0, jobBit(kJobAutomaticTray) ? 2 : jobBit(kJobBottomMargin)));
    Put(CB::SetUserSetting(buf_, 1, low_byte(ext(Ext::kUnidirectional, &v) ? v : 0)));
    // The printer's own bit forces this setting to 1. The job's bit counts only where the setting
    // is not fixed.
    Put(CB::SetUserSetting(
        buf_, 2,
        C(kCUserSetting2) || (!C(kCFixedUserSetting2) && jobBit(kJobUserSetting2)) ? 1 : 0));
  }

  WriteMechSequences();

  if (!B(kBRemoteBlocks) && !C(kCSnGroup) && !C(kCSnBlock)) {
    if (B(kBMechResolution))
      Put(CB::SetMechSeq(buf_, kMechResolutionEntry, job_.printResX > 720 ? 1 : 0));
    if (B(kBDuplex))
      Put(CB::SetMechSeq(buf_, kMechDuplexEntry,
                         jobBit(kJobDuplex) && jobBit(kJobDuplexBoth) ? 2
                         : jobBit(kJobDuplex)                         ? 1
                                                                      : 0));
    if (B(kBMechTray)) Put(CB::SetMechSeq(buf_, kMechTrayEntry, jobBit(kJobAutomaticTray)));
  }
}

// At most one form is sent, and the plain one wins when both bits are set.
void JobCommandWriter::WriteFeedAdjustment() {
  if (C(kCFeedAdjust)) {
    Put(CB::SetAdjustFeed(buf_, low_byte(d_.feed[0]), static_cast<std::uint16_t>(d_.feed[1]),
                          static_cast<std::uint16_t>(d_.feed[2]), low_byte(d_.feed[3])));
  } else if (C(kCFeedAdjustEx)) {
    Put(CB::SetAdjustFeedEx(buf_, low_byte(d_.feedEx[0]), low_byte(d_.feedEx[1]),
                            static_cast<std::uint16_t>(d_.feedEx[2]),
                            static_cast<std::uint16_t>(d_.feedEx[3]), low_byte(d_.feedEx[4]),
                            low_byte(d_.feedEx[5])));
  }
}

void JobCommandWriter::WriteMechSequences() {
  for (const RemoteEntry& e : d_.remoteModes) {
    // A code of -1 ends the list early; entries behind it are not sent.
    if (e.code == -1) break;
    std::int32_t value = e.value;
    std::int32_t x = 0;
    switch (e.code) {
      case kMechOffsetEntry:
        // 71 is the middle of the range 1 to 141. A table value of 0 with option 0 gives 71, and
        // option -80 is held at 1. Without the option the table value goes out as it is, with no
        // 71 added.
        if (ext(Ext::kMechOffset, &x)) value = std::clamp<std::int32_t>(e.value + x + 71, 1, 141);
        break;
      case kMechDirectionEntry:
        // An option above 4 is ignored and the table value stays.
        if (ext(Ext::kUnidirectional, &x) && x <= 4) value = x;
        break;
      case kMechWeightEntry:
        if (ext(Ext::kMechWeight, &x)) {
          // Scales the table value by the option, where 50 means unchanged, then halves it with
          // rounding. A value of 101 gives 100 and then 51 at option 50, or 50 and then 26 at
          // option 25. The cap of 100 keeps the result from exceeding 51.
          const std::int32_t limit = std::min<std::int32_t>(x, 100);
          const std::int32_t f = std::min<std::int32_t>((e.value - 1) * limit / 50, 100);
          value = (f + 2) / 2;
        }
        break;
      case kMechModeEntry:
        if (ext(Ext::kMechMode, &x) && x < 4) value = x;
        break;
      case kMechCutEntry: {
        const CutOptions* cut = job_.cutOptions;
        // The table value is dropped here. Only auto-cut with version 1 options gives anything but
        // 0, and cut mode 3 also goes out as 0; WriteCutPositions is where that mode has an
        // effect.
        value = 0;
        if (jobBit(kJobAutoCut) && cut && cut->version == 1)
          value = cut->cutMode == 1 || cut->cutMode == 2 ? cut->cutMode : 0;
        break;
      }
      default:
        break;
    }
    Put(CB::SetMechSeq(buf_, low_byte(e.code), low_byte(value)));
  }
}

void JobCommandWriter::WriteDryTimes() {
  for (const RemoteEntry& e : d_.dryTimes) {
    if (e.code == -1) break;
    std::int64_t value = e.value;
    std::int32_t x = 0;
    const bool first = A(kAAlternateSet) ? e.code == kDryTimeAlternate : e.code == kDryTimeFirst;
    if (first) {
      // This option counts in hundreds: 3 on a table value of 50 gives 350. The other two are
      // added as they are. The sum is 64 bits wide, so field_u16 sees the true total and refuses
      // it when it does not fit.
      if (ext(Ext::kDryTime, &x)) value += 100 * std::int64_t{x};
    } else if (e.code == kDryTimeOne) {
      if (ext(Ext::kDryTimeOne, &x)) value += x;
    } else if (e.code == kDryTimeLong) {
      if (ext(Ext::kDryTimeLong, &x)) value += x;
    }
    Put(CB::SetDryTime(buf_, low_byte(e.code), field_u16(value)));
  }
}

// A derived path wins. Otherwise the paper source is mapped to a code and value, and a source not
// listed below keeps the default of 2 and 1.
void JobCommandWriter::WritePaperPath() {
  if (d_.paperPath.code != -1) {
    Put(CB::SetPaperPath(buf_, low_byte(d_.paperPath.code), low_byte(d_.paperPath.value)));
    return;
  }
  const int s = job_.paperSource;
  std::uint8_t code = 2, value = 1;
  if (s == 1 || s == 2) {
    code = 1;
    value = static_cast<std::uint8_t>(s);
  } else if (s == kSourceAuto || s == 258 || s == kSourceT4Auto) {
    code = 1;
    value = 255;
  } else if (s == 8 || s == 256 || s == 257 || (s >= 260 && s <= 263) || s == 267 || s == 268 ||
             (s >= 512 && s <= 518) || s == 530 || s == 531) {
    code = 3;
    value = 1;
  }
  Put(CB::SetPaperPath(buf_, code, value));
}

// The size goes out in 1/360 inch whatever the input resolution.
void JobCommandWriter::WritePaperSize() {
  if (job_.inputResX <= 0 || job_.inputResY <= 0) refuse();
  const PaperNumber n = PaperSizeNumber(job_.paperSize);
  // The product is formed in 64 bits before the division: 5954 at 720 dpi gives 2977.
  const std::int64_t width = std::int64_t{job_.paperWidth} * 360 / job_.inputResX;
  const std::int64_t length = std::int64_t{job_.paperLength} * 360 / job_.inputResY;
  Put(CB::SetPaperSize(buf_, n.number, n.flag, field_u16(width), field_u16(length)));
}

// Sends nothing unless a joined job on the usual set has auto-cut and version 1 cut options.
void JobCommandWriter::WriteCutPositions() {
  const CutOptions* cut = job_.cutOptions;
  if (A(kAAlternateSet) || !jobBit(kJobJoinedPages) || !jobBit(kJobAutoCut) || !cut ||
      cut->version != 1)
    return;
  std::uint8_t f;
  // The resolution is sent as a code from 0 to 3. Any other resolution drops the cut positions
  // without an error.
  switch (job_.printResY) {
    case 360:
      f = 0;
      break;
    case 720:
      f = 1;
      break;
    case 1440:
      f = 2;
      break;
    case 2880:
      f = 3;
      break;
    default:
      return;
  }
  const std::int32_t g = field_s32(ToPrinterRows(cut->firstCut));
  const std::int32_t j = field_s32(ToPrinterRows(cut->secondCut));
  // Each mode sends both cuts, first then second, and differs only in the third argument: 1 and 0,
  // 0 and 0, or 1 and 2.
  switch (cut->cutMode) {
    case 1:
      Put(CB::SetCutPos(buf_, 0, 1, f, g));
      Put(CB::SetCutPos(buf_, 0, 0, f, j));
      break;
    case 2:
      Put(CB::SetCutPos(buf_, 0, 0, f, g));
      Put(CB::SetCutPos(buf_, 0, 0, f, j));
      break;
    case 3:
      Put(CB::SetCutPos(buf_, 0, 1, f, g));
      Put(CB::SetCutPos(buf_, 0, 2, f, j));
      break;
    default:
      break;
  }
}

// --- page end ---------------------------------------------------------------

void JobCommandWriter::PageEnd() {
  // Each way out of this method marks the page ended stage, so a new early return must do so too.
  // The marks are sent here even for printers whose job start leaves them out.
  Stage(kStagePageEnd);
  const bool banner = A(kABannerMode) && A(kAShortForward);

  // On the usual set the end flag matters only to joined banner jobs, which advance the paper and
  // stop. Other jobs go on to the common ending below.
  if (endFlag_) {
    if (A(kAAlternateSet)) {
      Put(CB::ResetPrinter(buf_));
      Put(CB::StartRemote(buf_));
      Put(CB::SetAutCut(buf_, kCutJoined));
      Put(CB::EndRemote(buf_));
      Put(CB::FormFeed(buf_));
      Stage(kStagePageEnded);
      return;
    }
    if (banner && jobBit(kJobJoinedPages)) {
      RepeatCommand();
      Stage(kStagePageEnded);
      return;
    }
  } else if (A(kAAlternateSet)) {
    if (job_.paperSource == kSourceAuto && jobBit(kJobEjectBlankPages) && nextRows_ == 0)
      Put(CB::LineFeed(buf_));
    Put(CB::FormFeed(buf_));
    if (jobBit(kJobJoinedPages) && !jobBit(kJobAdvanceBetween) && jobBit(kJobEjectBlankPages) &&
        !blankMode_)
      WriteBlankPageEjects();
    Stage(kStagePageEnded);
    return;
  }

  // Joined pages without banner handling get a form feed only where the page feed bit asks for it;
  // otherwise nothing moves the paper here.
  if (jobBit(kJobJoinedPages)) {
    if (banner) {
      if (jobBit(kJobAdvanceBetween))
        RepeatCommand();
      else
        Put(CB::FormFeed(buf_));
      if (jobBit(kJobEjectBlankPages) && !blankMode_) WriteBlankPageEjects();
      if (jobBit(kJobAutoCut) && jobBit(kJobCutBin)) Put(CB::SelectBin(buf_, kBinCutPage));
    } else if (C(kCPageFeed)) {
      Put(CB::FormFeed(buf_));
    }
  } else {
    if (jobBit(kJobEjectBlankPages) && nextRows_ == 0) Put(CB::LineFeed(buf_));
    Put(CB::FormFeed(buf_));
  }

  // Closes the copy mode opened in the remote header, in a block of its own, and sends the copy
  // count in a second one after the pause. The number is one less than the copies: 3 copies send
  // 2. The alternate set has returned before this point.
  if (jobBit(kJobPrinterCopies) && job_.copies > 1) {
    Put(CB::ResetPrinter(buf_));
    Put(CB::StartRemote(buf_));
    Put(CB::EndSimmCopyMode(buf_));
    Put(CB::EndRemote(buf_));
    Put(CB::Zeros(buf_, kCopiesPause));
    Put(CB::StartRemote(buf_));
    Put(CB::SetCopyNum(buf_, field_u16(std::int64_t{job_.copies} - 1)));
    Put(CB::EndRemote(buf_));
    Put(CB::Zeros(buf_, kHeaderPadding));
  }
  Stage(kStagePageEnded);
}

// Pages whose rows never reached the pipeline still leave the printer.
void JobCommandWriter::WriteBlankPageEjects() {
  const std::int64_t rows = ToPrinterRows(job_.areaLength);
  // An empty area would otherwise divide by zero below.
  if (rows == 0) return;
  // Counts the whole pages not covered by nextRows_. With 1000 rows a page, 5 pages and nextRows_
  // at 2300, 2700 rows remain and 2 pages are ejected. A nextRows_ beyond the total gives no
  // ejects.
  const std::int64_t n = (std::int64_t{pageCount_} * rows - nextRows_) / rows;
  for (std::int64_t i = 0; i < n; ++i) {
    // When no page was covered, one eject is dropped, since PageEnd has already sent its own feed
    // before calling: 5 uncovered pages give 4 here.
    if (i == 0 && n == pageCount_) continue;
    Put(CB::LineFeed(buf_));
    Put(CB::FormFeed(buf_));
  }
}

// Moves the paper by repeatCount in steps the command can hold. A negative count means two line
// feeds at the current advance, which is left as it was.
void JobCommandWriter::RepeatCommand() {
  const std::int32_t n = d_.repeatCount;
  if (n < 0) {
    Put(CB::LineFeed(buf_));
    Put(CB::LineFeed(buf_));
    return;
  }
  if (n <= kLineAdvanceMax) {
    Put(CB::SetLineAdvanceAmount(buf_, low_byte(n)));
    Put(CB::LineFeed(buf_));
  } else {
    Put(CB::SetLineAdvanceAmount(buf_, low_byte(kLineAdvanceMax)));
    // An advance of 600 takes two feeds of 255 and one of the remaining 90.
    for (std::int32_t i = 0; i < n / kLineAdvanceMax; ++i)
      Put(CB::LineFeed(buf_));
    if (n % kLineAdvanceMax != 0) {
      Put(CB::SetLineAdvanceAmount(buf_, low_byte(n % kLineAdvanceMax)));
      Put(CB::LineFeed(buf_));
    }
  }
  // The advance stays in force for later line feeds, so it is put back to the default.
  Put(CB::SetLineAdvanceAmount(buf_, kLineAdvanceDefault));
}

// --- job end ----------------------------------------------------------------

void JobCommandWriter::JobEnd() {
  Stage(kStageJobEnd);
  Put(CB::ResetPrinter(buf_));
  Put(CB::StartRemote(buf_));
  if (B(kBInkRest)) Put(CB::SetInkRest(buf_, jobBit(kJobJoinedPages) ? 0 : 2));
  // Duplex is reset before the defaults are loaded. A duplex job with neither the ends bit nor the
  // end flag sends neither command.
  if (!B(kBDuplex) || (!jobBit(kJobDuplex) && !jobBit(kJobDuplexOther))) {
    Put(CB::LoadDefault(buf_));
  } else if (jobBit(kJobDuplexEnds) || endFlag_) {
    Put(CB::SetDuplex(buf_, 0));
    Put(CB::LoadDefault(buf_));
  }
  if (B(kBJobEndCommand) && !jobBit(kJobNoIdentity)) Put(CB::JobEnd(buf_));
  Put(CB::EndRemote(buf_));
  if (B(kBTrailingZeros)) Put(CB::Zeros(buf_, kJobEndPadding));
  Stage(kStageJobEnded);
  // The flush comes last so that the closing stage mark goes out with the job.
  spooler_->Flush();
}

}  // namespace job
