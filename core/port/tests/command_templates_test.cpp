// Printer command templates: the bytes of every builder, and the decoder
// reading each of them back to its name and parameters.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/port/commands.h"
#include "tools/simulators/dtvm2/dtvm2.h"

namespace {

using job::CommandBuilder;
using Bytes = std::vector<std::uint8_t>;
using Params = std::vector<std::pair<std::string, long long>>;

// "PM" and friends: two letters, then the rest.
Bytes remote(const char* letters, Bytes rest) {
  // The second letter goes in first and the first letter is then put before it, so "PM" with 02 00
  // 00 00 becomes 'P', 'M', 02 00 00 00. The count word is part of `rest` and is written out by
  // hand in each row, so the helper cannot hide a wrong count.
  rest.insert(rest.begin(), static_cast<std::uint8_t>(letters[1]));
  rest.insert(rest.begin(), static_cast<std::uint8_t>(letters[0]));
  return rest;
}

// One row feeds both parameterised tests: `build` and `bytes` serve the comparison of the
// template, and the remaining fields say what the decoder must make of the same bytes.
struct Case {
  const char* label;
  // Writes the command at the given address and returns the number of bytes written. The generic
  // lambdas of the table convert to this type, with `b` becoming a std::uint8_t pointer.
  std::function<std::uint16_t(std::uint8_t*)> build;
  // The whole command and nothing around it; for a remote command the start and end sequences are
  // left out, since the decoding test adds them itself.
  Bytes bytes;
  bool in_remote;  // decoded inside a remote-mode block
  // The decoder goes by the bytes, so this can differ from the builder's name: SelectDotsizeEx
  // reads back as SelectDotsize, and SelectMechSeq and SetGapSeq both read back as SetMechSeq with
  // code 0 or 1.
  const char* decoded;
  // Compared as a sequence, so names, values and their order must all agree with the decoder's.
  Params params;
  // Holds the payload without the bytes the builder puts around it: the job start for "abc" ends
  // in a zero that does not appear here. The default lets rows without a payload leave the field
  // out.
  Bytes carried = {};  // text or block bytes the decoder keeps
};

// Not a C string: there is no terminator, so the length 3 has to be passed along with it.
const std::uint8_t kText[] = {'a', 'b', 'c'};
// Zeros as payload show that the length decides and not the content: the job start still carries
// both, between its own leading and closing zero, which gives a count of 4.
const std::uint8_t kTwoZeros[] = {0, 0};
// Shorter than the eight bytes SetPrintingModeCustom sends, so its row also shows the rest being
// filled with zeros.
const std::uint8_t kCustom[] = {0x11, 0x22, 0x33};
// In the SetSNxxH row these four follow a zero byte and the function byte, which makes the count
// 6.
const std::uint8_t kBlock[] = {9, 8, 7, 6};

// A function-local static: the rows are built at the first call and stay alive until the program
// ends.
const std::vector<Case>& cases() {
  // Rows are filled by position, so the order of the fields in Case matters. Multi-byte numbers
  // are mostly low byte first, but the year in TimeStamp is high byte first: 2007 is 07 D7. In a
  // remote command the word after the two letters counts what follows it. The SetUnitEx rows show
  // units as fractions of a base: 720 by 1440 gives base 1440, vertical 1440 / 720 = 2 and
  // horizontal 1; 2880 by 720 needs base 2880 and gives 1 and 4.
  static const std::vector<Case> all = {
      // Escape commands.
      {"ResetPrinter",
       [](auto* b) { return CommandBuilder::ResetPrinter(b); },
       {0x1B, 0x40},
       false,
       "ResetPrinter",
       {}},
      {"SelectUnidir",
       [](auto* b) { return CommandBuilder::SelectUnidir(b, 1); },
       {0x1B, 0x55, 0x01},
       false,
       "SelectUnidir",
       {{"mode", 1}}},
      {"SetUnit",
       [](auto* b) { return CommandBuilder::SetUnit(b, 10); },
       {0x1B, 0x28, 0x55, 0x01, 0x00, 0x0A},
       false,
       "SetUnit",
       {{"unit", 10}}},
      {"SetUnitEx 720x1440",
       [](auto* b) { return CommandBuilder::SetUnitEx(b, 720, 1440); },
       {0x1B, 0x28, 0x55, 0x05, 0x00, 0x02, 0x02, 0x01, 0xA0, 0x05},
       false,
       "SetUnitEx",
       {{"page", 2}, {"vertical", 2}, {"horizontal", 1}, {"base", 1440}}},
      {"SetUnitEx 2880x720",
       [](auto* b) { return CommandBuilder::SetUnitEx(b, 2880, 720); },
       {0x1B, 0x28, 0x55, 0x05, 0x00, 0x01, 0x01, 0x04, 0x40, 0x0B},
       false,
       "SetUnitEx",
       {{"page", 1}, {"vertical", 1}, {"horizontal", 4}, {"base", 2880}}},
      {"SetUnitEx 120x360",
       [](auto* b) { return CommandBuilder::SetUnitEx(b, 120, 360); },
       {0x1B, 0x28, 0x55, 0x05, 0x00, 0x0C, 0x0C, 0x04, 0xA0, 0x05},
       false,
       "SetUnitEx",
       {{"page", 12}, {"vertical", 12}, {"horizontal", 4}, {"base", 1440}}},
      {"SelectBin",
       [](auto* b) { return CommandBuilder::SelectBin(b, 0x31); },
       {0x1B, 0x19, 0x31},
       false,
       "SelectBin",
       {{"bin", 0x31}}},
      {"SelectPrinterMW",
       [](auto* b) { return CommandBuilder::SelectPrinterMW(b, 2); },
       {0x1B, 0x28, 0x69, 0x01, 0x00, 0x02},
       false,
       "SelectPrinterMW",
       {{"mode", 2}}},
      {"SelectDotsize",
       [](auto* b) { return CommandBuilder::SelectDotsize(b, 3); },
       {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x03},
       false,
       "SelectDotsize",
       {{"unit", 0}, {"size", 3}}},
      {"SelectDotsizeEx",
       [](auto* b) { return CommandBuilder::SelectDotsizeEx(b, 21); },
       {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x15},
       false,
       "SelectDotsize",
       {{"unit", 0}, {"size", 21}}},
      {"SelectMonoMode",
       [](auto* b) { return CommandBuilder::SelectMonoMode(b, 2); },
       {0x1B, 0x28, 0x4B, 0x02, 0x00, 0x00, 0x02},
       false,
       "SelectMonoMode",
       {{"mode", 2}}},
      {"SetPageLength",
       [](auto* b) { return CommandBuilder::SetPageLength(b, 0x1234); },
       {0x1B, 0x28, 0x43, 0x02, 0x00, 0x34, 0x12},
       false,
       "SetPageLength",
       {{"length", 0x1234}}},
      {"SetPageLengthEx",
       [](auto* b) { return CommandBuilder::SetPageLengthEx(b, 0x01020304); },
       {0x1B, 0x28, 0x43, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01},
       false,
       "SetPageLengthEx",
       {{"length", 0x01020304}}},
      {"SetPageFormat",
       [](auto* b) { return CommandBuilder::SetPageFormat(b, 14, 1417); },
       {0x1B, 0x28, 0x63, 0x04, 0x00, 0x0E, 0x00, 0x89, 0x05},
       false,
       "SetPageFormat",
       {{"top", 14}, {"bottom", 1417}}},
      {"SetPageFormatEx negative top",
       [](auto* b) { return CommandBuilder::SetPageFormatEx(b, -89, 1417); },
       {0x1B, 0x28, 0x63, 0x08, 0x00, 0xA7, 0xFF, 0xFF, 0xFF, 0x89, 0x05, 0x00, 0x00},
       false,
       "SetPageFormatEx",
       {{"top", -89}, {"bottom", 1417}}},
      {"SetPaperDimension",
       [](auto* b) { return CommandBuilder::SetPaperDimension(b, 2976, 1403); },
       {0x1B, 0x28, 0x53, 0x08, 0x00, 0xA0, 0x0B, 0x00, 0x00, 0x7B, 0x05, 0x00, 0x00},
       false,
       "SetPaperDimension",
       {{"width", 2976}, {"length", 1403}}},
      {"SetRelVPos",
       [](auto* b) { return CommandBuilder::SetRelVPos(b, 283); },
       {0x1B, 0x28, 0x76, 0x02, 0x00, 0x1B, 0x01},
       false,
       "SetRelVPos",
       {{"amount", 283}}},
      {"SetAbsVPos",
       [](auto* b) { return CommandBuilder::SetAbsVPos(b, 0x0102); },
       {0x1B, 0x28, 0x56, 0x02, 0x00, 0x02, 0x01},
       false,
       "SetAbsVPos",
       {{"position", 0x0102}}},
      {"SetRelHPos",
       [](auto* b) { return CommandBuilder::SetRelHPos(b, 100); },
       {0x1B, 0x5C, 0x64, 0x00},
       false,
       "SetRelHPos",
       {{"amount", 100}}},
      {"SetAbsHPos",
       [](auto* b) { return CommandBuilder::SetAbsHPos(b, 0x0203); },
       {0x1B, 0x24, 0x03, 0x02},
       false,
       "SetAbsHPos",
       {{"position", 0x0203}}},
      {"SetRelFineHPos",
       [](auto* b) { return CommandBuilder::SetRelFineHPos(b, 200); },
       {0x1B, 0x28, 0x5C, 0x04, 0x00, 0xA0, 0x05, 0xC8, 0x00},
       false,
       "SetRelFineHPos",
       {{"unit", 1440}, {"amount", 200}}},
      {"SetColorLt",
       [](auto* b) { return CommandBuilder::SetColorLt(b, 0x0201); },
       {0x1B, 0x28, 0x72, 0x02, 0x00, 0x01, 0x02},
       false,
       "SetColorLt",
       {{"density", 1}, {"colour", 2}}},
      {"SelectColor",
       [](auto* b) { return CommandBuilder::SelectColor(b, 4); },
       {0x1B, 0x72, 0x04},
       false,
       "SelectColor",
       {{"colour", 4}}},
      {"SetLineAdvanceAmount",
       [](auto* b) { return CommandBuilder::SetLineAdvanceAmount(b, 60); },
       {0x1B, 0x2B, 0x3C},
       false,
       "SetLineAdvanceAmount",
       {{"amount", 60}}},
      {"SetGraphicsMode",
       [](auto* b) { return CommandBuilder::SetGraphicsMode(b); },
       {0x1B, 0x28, 0x47, 0x01, 0x00, 0x01},
       false,
       "SetGraphicsMode",
       {{"mode", 1}}},
      {"SelectPrintSpeed",
       [](auto* b) { return CommandBuilder::SelectPrintSpeed(b, 2); },
       {0x1B, 0x28, 0x73, 0x01, 0x00, 0x02},
       false,
       "SelectPrintSpeed",
       {{"speed", 2}}},
      {"ForcePrint",
       [](auto* b) { return CommandBuilder::ForcePrint(b); },
       {0x1B, 0x06},
       false,
       "ForcePrint",
       {}},
      {"PrintRasterGraphics no data",
       [](auto* b) { return CommandBuilder::PrintRasterGraphics(b, 0, 10, 10, 0, 16); },
       {0x1B, 0x2E, 0x00, 0x0A, 0x0A, 0x00, 0x10, 0x00},
       false,
       "PrintRasterGraphics",
       {{"compression", 0}, {"vdensity", 10}, {"hdensity", 10}, {"nozzles", 0}, {"width", 16}}},
      {"CarriageReturn",
       [](auto* b) { return CommandBuilder::CarriageReturn(b); },
       {0x0D},
       false,
       "CarriageReturn",
       {}},
      {"LineFeed",
       [](auto* b) { return CommandBuilder::LineFeed(b); },
       {0x0A},
       false,
       "LineFeed",
       {}},
      {"FormFeed",
       [](auto* b) { return CommandBuilder::FormFeed(b); },
       {0x0C},
       false,
       "FormFeed",
       {}},

      // The raster pipeline's pass commands.
      {"SetColorLt by bytes",
       [](auto* b) { return CommandBuilder::SetColorLt(b, 1, 2); },
       {0x1B, 0x28, 0x72, 0x02, 0x00, 0x01, 0x02},
       false,
       "SetColorLt",
       {{"density", 1}, {"colour", 2}}},
      {"SelectDotsize unit and size",
       [](auto* b) { return CommandBuilder::SelectDotsize(b, 20, 2); },
       {0x1B, 0x28, 0x65, 0x02, 0x00, 0x14, 0x02},
       false,
       "SelectDotsize",
       {{"unit", 20}, {"size", 2}}},
      {"SetEscD",
       [](auto* b) { return CommandBuilder::SetEscD(b, 0x0102); },
       {0x1B, 0x28, 0x64, 0x04, 0x00, 0xA0, 0x05, 0x02, 0x01},
       false,
       "SetEscD",
       {{"unit", 1440}, {"value", 0x0102}}},
      {"SetRasterResolution",
       [](auto* b) { return CommandBuilder::SetRasterResolution(b, 14400, 120, 20); },
       {0x1B, 0x28, 0x44, 0x04, 0x00, 0x40, 0x38, 0x78, 0x14},
       false,
       "SetRasterResolution",
       {{"base", 14400}, {"vertical", 120}, {"horizontal", 20}}},
      {"PrintRasterI no rows",
       [](auto* b) { return CommandBuilder::PrintRasterI(b, 2, 1, 2, 0x0310, 0); },
       {0x1B, 0x69, 0x02, 0x01, 0x02, 0x10, 0x03, 0x00, 0x00},
       false,
       "PrintRasterI",
       {{"colour", 2}, {"compression", 1}, {"bits", 2}, {"bytes", 0x0310}, {"lines", 0}}},
      {"SetAbsVPosEx",
       [](auto* b) { return CommandBuilder::SetAbsVPosEx(b, 0x01020304); },
       {0x1B, 0x28, 0x56, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01},
       false,
       "SetAbsVPosEx",
       {{"position", 0x01020304}}},
      {"SetRelVPosEx",
       [](auto* b) { return CommandBuilder::SetRelVPosEx(b, 20000); },
       {0x1B, 0x28, 0x76, 0x04, 0x00, 0x20, 0x4E, 0x00, 0x00},
       false,
       "SetRelVPosEx",
       {{"amount", 20000}}},
      {"SetAbsHPosEx",
       [](auto* b) { return CommandBuilder::SetAbsHPosEx(b, 0x0A0B); },
       {0x1B, 0x28, 0x24, 0x04, 0x00, 0x0B, 0x0A, 0x00, 0x00},
       false,
       "SetAbsHPosEx",
       {{"position", 0x0A0B}}},
      {"SetEscM",
       [](auto* b) { return CommandBuilder::SetEscM(b, 6); },
       {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x06},
       false,
       "SetEscM",
       {{"value", 6}}},
      {"SendFirmMask with its bytes",
       [](auto* b) {
         // The builder writes the six header bytes only. Its argument 3 is the count, which covers
         // the 01 that ends the header and the two mask bytes added below.
         const std::uint16_t n = CommandBuilder::SendFirmMask(b, 3);
         // The mask bytes belong directly behind the header; without them the count would promise
         // more than the stream holds.
         b[n] = 0xAA;
         b[n + 1] = 0xBB;
         // The added bytes have to be in the returned length, because both tests take it as the
         // end of the command. The sum is an int, hence the cast back.
         return static_cast<std::uint16_t>(n + 2);
       },
       {0x1B, 0x28, 0x66, 0x03, 0x00, 0x01, 0xAA, 0xBB},
       false,
       "SendFirmMask",
       {},
       {0xAA, 0xBB}},

      // Remote-mode commands.
      {"SelectDTVM2",
       [](auto* b) { return CommandBuilder::SelectDTVM2(b); },
       remote("PM", {0x02, 0x00, 0x00, 0x00}),
       true,
       "SelectDTVM2",
       {}},
      {"SetJobStart two zeros",
       [](auto* b) { return CommandBuilder::SetJobStart(b, 256, kTwoZeros, 2); },
       remote("JS", {0x04, 0x00, 0x00, 0x00, 0x00, 0x00}),
       true,
       "SetJobStart",
       {},
       {0, 0}},
      {"SetJobStart text",
       [](auto* b) { return CommandBuilder::SetJobStart(b, 256, kText, 3); },
       remote("JS", {0x05, 0x00, 0x00, 'a', 'b', 'c', 0x00}),
       true,
       "SetJobStart",
       {},
       {'a', 'b', 'c'}},
      {"SetJobUserName",
       [](auto* b) { return CommandBuilder::SetJobUserName(b, 256, kText, 3); },
       remote("JU", {0x04, 0x00, 0x00, 'a', 'b', 'c'}),
       true,
       "SetJobUserName",
       {},
       {'a', 'b', 'c'}},
      {"SetJobHostName",
       [](auto* b) { return CommandBuilder::SetJobHostName(b, 256, kText, 3, 7, 0x01020304); },
       remote("JH", {0x09, 0x00, 0x00, 0x07, 0x04, 0x03, 0x02, 0x01, 'a', 'b', 'c'}),
       true,
       "SetJobHostName",
       {{"tag", 7}, {"value", 0x01020304}},
       {'a', 'b', 'c'}},
      {"TimeStamp",
       [](auto* b) { return CommandBuilder::TimeStamp(b, 2007, 3, 4, 5, 6, 7); },
       remote("TI", {0x08, 0x00, 0x00, 0x07, 0xD7, 0x03, 0x04, 0x05, 0x06, 0x07}),
       true,
       "TimeStamp",
       {{"year", 2007}, {"month", 3}, {"day", 4}, {"hour", 5}, {"minute", 6}, {"second", 7}}},
      {"SetDuplex",
       [](auto* b) { return CommandBuilder::SetDuplex(b, 2); },
       remote("DP", {0x02, 0x00, 0x00, 0x02}),
       true,
       "SetDuplex",
       {{"mode", 2}}},
      {"SetDataNum",
       [](auto* b) { return CommandBuilder::SetDataNum(b, 3, 0); },
       remote("DN", {0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}),
       true,
       "SetDataNum",
       {{"copies", 3}, {"value", 0}}},
      {"SetParaInOut",
       [](auto* b) { return CommandBuilder::SetParaInOut(b, 1); },
       remote("PN", {0x02, 0x00, 0x00, 0x01}),
       true,
       "SetParaInOut",
       {{"value", 1}}},
      {"SetCompKMode",
       [](auto* b) { return CommandBuilder::SetCompKMode(b, 0); },
       remote("CB", {0x02, 0x00, 0x00, 0x00}),
       true,
       "SetCompKMode",
       {{"value", 0}}},
      {"SetInkRest",
       [](auto* b) { return CommandBuilder::SetInkRest(b, 3); },
       remote("IR", {0x02, 0x00, 0x00, 0x03}),
       true,
       "SetInkRest",
       {{"value", 3}}},
      {"SN01H",
       [](auto* b) { return CommandBuilder::SN01H(b); },
       remote("SN", {0x01, 0x00, 0x00}),
       true,
       "SN01H",
       {}},
      {"SetSNxxH",
       [](auto* b) { return CommandBuilder::SetSNxxH(b, 256, 0, kBlock, 4); },
       remote("SN", {0x06, 0x00, 0x00, 0x00, 9, 8, 7, 6}),
       true,
       "SetSNxxH",
       {{"function", 0}},
       {9, 8, 7, 6}},
      {"SelectMechSeq",
       [](auto* b) { return CommandBuilder::SelectMechSeq(b, 5); },
       remote("SN", {0x03, 0x00, 0x00, 0x00, 0x05}),
       true,
       "SetMechSeq",
       {{"code", 0}, {"value", 5}}},
      {"SetGapSeq",
       [](auto* b) { return CommandBuilder::SetGapSeq(b, 5); },
       remote("SN", {0x03, 0x00, 0x00, 0x01, 0x05}),
       true,
       "SetMechSeq",
       {{"code", 1}, {"value", 5}}},
      {"SetMechSeq",
       [](auto* b) { return CommandBuilder::SetMechSeq(b, 0x82, 72); },
       remote("SN", {0x03, 0x00, 0x00, 0x82, 0x48}),
       true,
       "SetMechSeq",
       {{"code", 0x82}, {"value", 72}}},
      {"SetAdjustFeed",
       [](auto* b) { return CommandBuilder::SetAdjustFeed(b, 3, 500, 600, 2); },
       remote("AF", {0x06, 0x00, 0x00, 0x05, 0xF4, 0x01, 0x58, 0x02}),
       true,
       "SetAdjustFeed",
       {{"first", 5}, {"second", 500}, {"third", 600}}},
      {"SetAdjustFeedEx",
       [](auto* b) { return CommandBuilder::SetAdjustFeedEx(b, 1, 2, 300, 400, 3, 4); },
       remote("AF", {0x07, 0x00, 0x00, 0x04, 0x06, 0x2C, 0x01, 0x90, 0x01}),
       true,
       "SetAdjustFeedEx",
       {{"first", 4}, {"second", 6}, {"third", 300}, {"fourth", 400}}},
      {"SetMediaPaperID",
       [](auto* b) { return CommandBuilder::SetMediaPaperID(b, 38, 12); },
       remote("MI", {0x04, 0x00, 0x00, 0x01, 0x26, 0x0C}),
       true,
       "SetMediaPaperID",
       {{"media", 38}, {"paper", 12}}},
      {"SetUserSetting",
       [](auto* b) { return CommandBuilder::SetUserSetting(b, 2, 1); },
       remote("US", {0x03, 0x00, 0x00, 0x02, 0x01}),
       true,
       "SetUserSetting",
       {{"item", 2}, {"value", 1}}},
      {"SetNoSmearMode",
       [](auto* b) { return CommandBuilder::SetNoSmearMode(b, 1); },
       remote("NS", {0x02, 0x00, 0x00, 0x01}),
       true,
       "SetNoSmearMode",
       {{"mode", 1}}},
      {"SetBannerMode",
       [](auto* b) { return CommandBuilder::SetBannerMode(b, 2); },
       remote("EX", {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02}),
       true,
       "SetBannerMode",
       {{"mode", 2}}},
      {"SetCutLine",
       [](auto* b) { return CommandBuilder::SetCutLine(b, 1); },
       remote("EX", {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x01}),
       true,
       "SetCutLine",
       {{"mode", 1}}},
      {"SetOutTray",
       [](auto* b) { return CommandBuilder::SetOutTray(b, 2); },
       remote("EX", {0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0x02}),
       true,
       "SetOutTray",
       {{"tray", 2}}},
      {"SetPrintingModeCustom",
       [](auto* b) { return CommandBuilder::SetPrintingModeCustom(b, kCustom, 3); },
       remote("EX", {0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0}),
       true,
       "SetPrintingModeCustom",
       {},
       {0x11, 0x22, 0x33, 0, 0, 0, 0, 0}},
      {"SetTrimBanner",
       [](auto* b) { return CommandBuilder::SetTrimBanner(b, 176, 255); },
       remote("FP", {0x03, 0x00, 0x00, 0xB0, 0xFF}),
       true,
       "SetTrimBanner",
       {{"high", 176}, {"low", 255}}},
      {"SetInk",
       [](auto* b) { return CommandBuilder::SetInk(b, 1); },
       remote("IK", {0x02, 0x00, 0x00, 0x01}),
       true,
       "SetInk",
       {{"value", 1}}},
      {"SetAutCut",
       [](auto* b) { return CommandBuilder::SetAutCut(b, 65); },
       remote("AC", {0x02, 0x00, 0x00, 0x41}),
       true,
       "SetAutCut",
       {{"mode", 65}}},
      {"SetPaperThick",
       [](auto* b) { return CommandBuilder::SetPaperThick(b, 1); },
       remote("PH", {0x02, 0x00, 0x00, 0x01}),
       true,
       "SetPaperThick",
       {{"value", 1}}},
      {"SetPaperChkMode",
       [](auto* b) { return CommandBuilder::SetPaperChkMode(b, 0); },
       remote("PC", {0x02, 0x00, 0x00, 0x00}),
       true,
       "SetPaperChkMode",
       {{"mode", 0}}},
      {"SetMedia",
       [](auto* b) { return CommandBuilder::SetMedia(b, 17); },
       remote("MT", {0x03, 0x00, 0x00, 0x00, 0x11}),
       true,
       "SetMedia",
       {{"media", 17}}},
      {"SetPaperPath",
       [](auto* b) { return CommandBuilder::SetPaperPath(b, 1, 255); },
       remote("PP", {0x03, 0x00, 0x00, 0x01, 0xFF}),
       true,
       "SetPaperPath",
       {{"code", 1}, {"value", 255}}},
      {"SetPaperSize",
       [](auto* b) { return CommandBuilder::SetPaperSize(b, 3, 0, 2976, 4209); },
       remote("MS", {0x08, 0x00, 0x00, 0x00, 0x03, 0x00, 0xA0, 0x0B, 0x71, 0x10}),
       true,
       "SetPaperSize",
       {{"number", 3}, {"flag", 0}, {"width", 2976}, {"length", 4209}}},
      {"SetCutPos",
       [](auto* b) { return CommandBuilder::SetCutPos(b, 0, 1, 2, 5000); },
       remote("CO", {0x08, 0x00, 0x00, 0x00, 0x01, 0x02, 0x88, 0x13, 0x00, 0x00}),
       true,
       "SetCutPos",
       {{"first", 0}, {"second", 1}, {"third", 2}, {"position", 5000}}},
      {"SetCopyNum",
       [](auto* b) { return CommandBuilder::SetCopyNum(b, 2); },
       remote("CG", {0x03, 0x00, 0x00, 0x02, 0x00}),
       true,
       "SetCopyNum",
       {{"copies", 2}}},
      {"SetSimmCopyMode",
       [](auto* b) { return CommandBuilder::SetSimmCopyMode(b); },
       remote("CS", {0x02, 0x00, 0x00, 0x00}),
       true,
       "SetSimmCopyMode",
       {}},
      {"EndSimmCopyMode",
       [](auto* b) { return CommandBuilder::EndSimmCopyMode(b); },
       remote("CE", {0x01, 0x00, 0x00}),
       true,
       "EndSimmCopyMode",
       {}},
      {"SetDryTime",
       [](auto* b) { return CommandBuilder::SetDryTime(b, 64, 300); },
       remote("DR", {0x04, 0x00, 0x00, 0x40, 0x2C, 0x01}),
       true,
       "SetDryTime",
       {{"code", 64}, {"value", 300}}},
      {"SetFeedMode",
       [](auto* b) { return CommandBuilder::SetFeedMode(b, 1); },
       remote("PI", {0x02, 0x00, 0x00, 0x01}),
       true,
       "SetFeedMode",
       {{"mode", 1}}},
      {"SetAutoTearOff",
       [](auto* b) { return CommandBuilder::SetAutoTearOff(b, 1); },
       remote("TO", {0x02, 0x00, 0x00, 0x01}),
       true,
       "SetAutoTearOff",
       {{"mode", 1}}},
      {"JobEnd",
       [](auto* b) { return CommandBuilder::JobEnd(b); },
       remote("JE", {0x01, 0x00, 0x00}),
       true,
       "JobEnd",
       {}},
      {"LoadDefault",
       [](auto* b) { return CommandBuilder::LoadDefault(b); },
       remote("LD", {0x00, 0x00}),
       true,
       "LoadDefault",
       {}},
  };
  return all;
}

// GoogleTest finds this overload through the namespace of Case and prints the label when a row
// fails, instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// Needs no state of its own: each test builds into a local buffer, so rows cannot influence one
// another.
class CommandTemplate : public testing::TestWithParam<Case> {};

// Checks the builder alone, without the decoder, so a mistake shared by builder and decoder still
// shows up against the bytes written in the table.
TEST_P(CommandTemplate, BuildsTheTemplateBytes) {
  const Case& c = GetParam();
  std::uint8_t buf[256];
  // A known filler makes untouched bytes recognisable, which the check behind the end of the
  // command relies on.
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  const std::uint16_t n = c.build(buf);
  // Comparing vectors checks the length and the content together: a count that is one too small
  // fails even when all the bytes before it are right.
  EXPECT_EQ(Bytes(buf, buf + n), c.bytes);
  // Looks at the one byte behind the reported end. The longest command in the table has 17 bytes,
  // so this index stays well inside the buffer; a new row has to stay below 256 bytes.
  EXPECT_EQ(buf[n], 0xEE) << "wrote past its count";
  // The bound applies to rows with text or block bytes too, so a new row with a longer payload has
  // to keep within these 16 extra bytes.
  EXPECT_LE(n, CommandBuilder::kMaxFixedCommand + 16u);
}

// Runs the builder's output through the decoder, so a changed template has to be matched in the
// simulator as well as in the table.
TEST_P(CommandTemplate, DecodesBackToItsNameAndParameters) {
  const Case& c = GetParam();
  std::uint8_t buf[256];
  Bytes stream;
  // The builder call in the argument has finished before the body runs, so `buf` already holds the
  // command. Copying it into the stream at once allows the next builder to reuse the same buffer.
  auto append = [&](std::uint16_t n) { stream.insert(stream.end(), buf, buf + n); };
  // The two-letter commands are read as such only between these sequences. The start, the command
  // and the end each count as one decoded command.
  if (c.in_remote) append(CommandBuilder::StartRemote(buf));
  append(c.build(buf));
  if (c.in_remote) append(CommandBuilder::EndRemote(buf));

  const dtvm2::Listing l = dtvm2::Decode(stream);
  // The message is evaluated only when the expectation fails, and then there is at least one
  // problem, so index 0 exists.
  EXPECT_TRUE(l.problems.empty()) << l.problems[0].message;
  // An assertion and not an expectation, because the next line indexes the list. It also catches a
  // command that the decoder splits in two or swallows.
  ASSERT_EQ(l.commands.size(), c.in_remote ? 3u : 1u);
  // Index 1 skips the command that opened the remote block.
  const dtvm2::Command& got = l.commands[c.in_remote ? 1 : 0];
  EXPECT_EQ(got.name, c.decoded);
  EXPECT_EQ(got.remote, c.in_remote);
  // Copied into name and value pairs so that the whole list can be compared with the row in one
  // step, order included.
  Params params;
  for (const dtvm2::Param& p : got.params)
    params.emplace_back(p.name, p.value);
  EXPECT_EQ(params, c.params);
  // For a row that leaves `carried` out, this demands that the decoder kept no payload bytes.
  EXPECT_EQ(got.bytes, c.carried);
  // The decoded length spans the whole command, with introducer, count and payload: 7 for
  // SetPageLength, 8 for the firm mask with its two bytes.
  EXPECT_EQ(got.length, c.bytes.size());
}

// Each row becomes one instance of both tests above, so a new entry in cases() needs no further
// registration.
INSTANTIATE_TEST_SUITE_P(All, CommandTemplate, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the names must differ. "SetUnitEx 720x1440"
                           // becomes "SetUnitEx720x1440", so two labels must not differ in spaces
                           // or punctuation alone.
                           std::string name;
                           // The cast below matters where char is signed: std::isalnum is
                           // undefined for negative values other than EOF.
                           for (const char* p = info.param.label; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Covers the builders that the table leaves out because they take no parameters or are only pieces
// of a stream.
TEST(CommandSequences, FixedSequencesAreExact) {
  std::uint8_t buf[64];
  // All 27 bytes are spelled out, because the sequence has no variable part and has to be sent
  // exactly like this.
  const Bytes d4off = {0x00, 0x00, 0x00, 0x1B, 0x01, 0x40, 0x4B, 0x56, 0x52,
                       0x20, 0x31, 0x32, 0x38, 0x34, 0x2E, 0x34, 0x0A, 0x40,
                       0x4B, 0x56, 0x52, 0x20, 0x20, 0x20, 0x20, 0x20, 0x0A};
  // The builder call inside the second argument fills `buf` before the vector's constructor reads
  // from it; the returned count marks the end of the range.
  EXPECT_EQ(Bytes(buf, buf + CommandBuilder::D4Off(buf)), d4off);
  // The count 08 00 covers the zero byte and the seven characters of REMOTE1.
  EXPECT_EQ(Bytes(buf, buf + CommandBuilder::StartRemote(buf)),
            (Bytes{0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'}));
  // Shorter than the sequence before it, which leaves old bytes in `buf`; the range stops at the
  // returned count, so they do not matter.
  EXPECT_EQ(Bytes(buf, buf + CommandBuilder::EndRemote(buf)), (Bytes{0x1B, 0x00, 0x00, 0x00}));
  EXPECT_EQ(CommandBuilder::Escape(buf), 1);
  EXPECT_EQ(buf[0], 0x1B);
  // Refilled because the sequences above have left their bytes behind: position 24 would still
  // hold 0x20 from the first one, and the check below expects the filler there.
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  EXPECT_EQ(CommandBuilder::Zeros(buf, 24), 24);
  // Reads one byte more than was asked for: 24 zeros and then the untouched filler, so one zero
  // too many would fail. The lambda is called on the spot to build the expected vector.
  EXPECT_EQ(Bytes(buf, buf + 25), [] {
    Bytes b(24, 0);
    b.push_back(0xEE);
    return b;
  }());

  // The first sequence has to be recognised as a single command and not taken apart at the escape
  // byte in its middle.
  const dtvm2::Listing l = dtvm2::Decode(d4off);
  // Stops here on a wrong count, since the next line reads element 0.
  ASSERT_EQ(l.commands.size(), 1u);
  EXPECT_EQ(l.commands[0].name, "D4Off");
}

TEST(CommandSequences, ColorNumbers) {
  // The index is the caller's colour and the entry the printer's number. The mapping is not in
  // ascending order, so all four are listed.
  const int want[] = {2, 1, 4, 0};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(CommandBuilder::ColorNumber(i), want[i]);
  // The nearest values on either side of the valid range 0 to 3. The refusal has to be -1, because
  // 0 is a valid answer, the one for index 3.
  EXPECT_EQ(CommandBuilder::ColorNumber(4), -1);
  EXPECT_EQ(CommandBuilder::ColorNumber(-1), -1);
}

// Caller-sized data never runs past the buffer or the 16-bit count.
TEST(CommandSequences, DataBuildersRefuseWhatDoesNotFit) {
  // Small on purpose, so that a few payload bytes decide between fitting and not fitting.
  std::uint8_t buf[16];
  // Longer than the largest payload length passed below, 65530, so the source really holds the
  // bytes a builder may read.
  std::vector<std::uint8_t> big(70000, 'x');
  // The job start adds six bytes: two letters, the count word, a zero before the text and a zero
  // after it. With 10 text bytes that makes 16, which fills the buffer to its last byte.
  EXPECT_EQ(CommandBuilder::SetJobStart(buf, sizeof buf, big.data(), 10), 16);
  // One byte more makes 17. The command is refused as a whole with 0 and not shortened.
  EXPECT_EQ(CommandBuilder::SetJobStart(buf, sizeof buf, big.data(), 11), 0);
  // A user name has no closing zero, so only five bytes are added, and 12 is the first length that
  // no longer fits: 5 + 12 = 17.
  EXPECT_EQ(CommandBuilder::SetJobUserName(buf, sizeof buf, big.data(), 12), 0);
  // The tag and the four-byte value raise the fixed part to ten bytes, so 7 characters are already
  // one too many.
  EXPECT_EQ(CommandBuilder::SetJobHostName(buf, sizeof buf, big.data(), 7, 0, 0), 0);
  // Six fixed bytes, the function byte among them, and 11 of payload again give 17.
  EXPECT_EQ(CommandBuilder::SetSNxxH(buf, sizeof buf, 0, big.data(), 11), 0);
  // Larger than any length a 16-bit count can return, so in the next two checks the buffer is not
  // what limits the command.
  std::vector<std::uint8_t> huge(70010);
  // 65530 + 6 is 65536, which would wrap to 0 in the 16-bit return value.
  EXPECT_EQ(CommandBuilder::SetJobStart(huge.data(), huge.size(), big.data(), 65530), 0);
  // The largest job start there can be: 65529 + 6 = 65535.
  EXPECT_EQ(CommandBuilder::SetJobStart(huge.data(), huge.size(), big.data(), 65529), 65535);
  // This builder is given no buffer size because its command has a fixed length; the limit here is
  // its eight parameter bytes, and 9 is the first length above it.
  EXPECT_EQ(CommandBuilder::SetPrintingModeCustom(buf, big.data(), 9), 0);
  // A null text is refused as soon as a length is claimed for it.
  EXPECT_EQ(CommandBuilder::SetJobStart(buf, sizeof buf, nullptr, 2), 0);
  // With length 0 a null pointer is accepted, and the six bytes around the empty text remain.
  EXPECT_EQ(CommandBuilder::SetJobStart(buf, sizeof buf, nullptr, 0), 6);
}

}  // namespace
