// Builders of the printer's DTVM2 commands: the job's command sequences and
// the raster pipeline's pass commands are both built here.
//
// Each builder copies its fixed template into the caller's buffer, fills in
// the parameters and returns the byte count. Fixed-size commands need at most
// kMaxFixedCommand bytes; the builders that copy caller data also take the
// buffer's capacity and return 0 (never a valid count) when the command
// would not fit or its 16-bit length field would overflow.
#ifndef VRK_CORE_PORT_COMMANDS_H
#define VRK_CORE_PORT_COMMANDS_H

#include <cstddef>
#include <cstdint>

namespace job {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

struct CommandBuilder {
  static constexpr std::size_t kMaxFixedCommand = 27;  // D4Off is the longest
  static constexpr u8 kEsc = 0x1B;

  // Sequences.
  static u16 D4Off(u8* buf);
  static u16 StartRemote(u8* buf);
  static u16 EndRemote(u8* buf);
  static u16 Zeros(u8* buf, u16 n);
  static u16 Escape(u8* buf);
  // The printer's colour number for colour index 0..3, -1 outside.
  static int ColorNumber(int i);

  // Escape commands.
  static u16 ResetPrinter(u8* buf);
  static u16 SelectUnidir(u8* buf, u8 n);
  static u16 SetUnit(u8* buf, u8 unit);
  static u16 SetUnitEx(u8* buf, int v, int h);
  static u16 SelectBin(u8* buf, u8 n);
  static u16 SelectPrinterMW(u8* buf, u8 n);
  static u16 SelectDotsize(u8* buf, u8 n);
  static u16 SelectDotsizeEx(u8* buf, u8 n);
  // Both parameter bytes: the dot unit and the size.
  static u16 SelectDotsize(u8* buf, u8 unit, u8 size);
  static u16 SelectMonoMode(u8* buf, u8 n);
  static u16 SetPageLength(u8* buf, u16 length);
  static u16 SetPageLengthEx(u8* buf, std::int32_t length);
  static u16 SetPageFormat(u8* buf, u16 top, u16 bottom);
  static u16 SetPageFormatEx(u8* buf, std::int32_t top, std::int32_t bottom);
  static u16 SetPaperDimension(u8* buf, std::int32_t width, std::int32_t length);
  static u16 SetRelVPos(u8* buf, u16 amount);
  static u16 SetAbsVPos(u8* buf, u16 position);
  static u16 SetRelHPos(u8* buf, u16 amount);
  static u16 SetAbsHPos(u8* buf, u16 position);
  static u16 SetRelFineHPos(u8* buf, u16 amount);
  static u16 SetColorLt(u8* buf, u16 value);
  static u16 SetColorLt(u8* buf, u8 density, u8 colour);
  static u16 SelectColor(u8* buf, u8 n);
  static u16 SetLineAdvanceAmount(u8* buf, u8 n);
  static u16 SetGraphicsMode(u8* buf);
  static u16 SelectPrintSpeed(u8* buf, u8 n);
  static u16 ForcePrint(u8* buf);
  static u16 PrintRasterGraphics(u8* buf, u8 compression, u8 vdensity, u8 hdensity, u8 nozzles,
                                 u16 width);
  static u16 CarriageReturn(u8* buf);

  // The commands of the raster pipeline's passes.
  // ESC ( d in units of 1/1440 inch.
  static u16 SetEscD(u8* buf, u16 value);
  // ESC ( D: the raster units on a base of `base` units an inch.
  static u16 SetRasterResolution(u8* buf, u16 base, u8 vertical, u8 horizontal);
  // ESC i, the raster header of the extended raster form.
  static u16 PrintRasterI(u8* buf, u8 colour, u8 compression, u8 bits, u16 bytes, u16 lines);
  // The 4-byte forms of the moves.
  static u16 SetAbsVPosEx(u8* buf, std::int32_t position);
  static u16 SetRelVPosEx(u8* buf, std::int32_t amount);
  static u16 SetAbsHPosEx(u8* buf, std::int32_t position);
  static u16 SetEscM(u8* buf, u8 value);
  // The head of ESC ( f: `count` is the mask bytes that follow it plus 1.
  static u16 SendFirmMask(u8* buf, u16 count);
  static u16 LineFeed(u8* buf);
  static u16 FormFeed(u8* buf);

  // Remote-mode commands.
  static u16 SelectDTVM2(u8* buf);
  static u16 SetJobStart(u8* buf, std::size_t cap, const u8* data, std::size_t n);
  static u16 SetJobUserName(u8* buf, std::size_t cap, const u8* data, std::size_t n);
  static u16 SetJobHostName(u8* buf, std::size_t cap, const u8* data, std::size_t n, u8 tag,
                            std::uint32_t value);
  static u16 TimeStamp(u8* buf, int year, int month, int day, int hour, int minute, int second);
  static u16 SetDuplex(u8* buf, u8 n);
  static u16 SetDataNum(u8* buf, u16 a, u16 b);
  static u16 SetParaInOut(u8* buf, u8 n);
  static u16 SetCompKMode(u8* buf, u8 n);
  static u16 SetInkRest(u8* buf, u8 n);
  static u16 SN01H(u8* buf);
  static u16 SetSNxxH(u8* buf, std::size_t cap, u8 function, const u8* data, std::size_t n);
  static u16 SelectMechSeq(u8* buf, u8 n);
  static u16 SetGapSeq(u8* buf, u8 n);
  static u16 SetMechSeq(u8* buf, u8 code, u8 value);
  static u16 SetAdjustFeed(u8* buf, int a, u16 b, u16 c, int d);
  static u16 SetAdjustFeedEx(u8* buf, int a, int b, u16 c, u16 d, int e, int f);
  static u16 SetMediaPaperID(u8* buf, u8 media, u8 paper);
  static u16 SetUserSetting(u8* buf, u8 item, u8 value);
  static u16 SetNoSmearMode(u8* buf, u8 n);
  static u16 SetBannerMode(u8* buf, u8 n);
  static u16 SetCutLine(u8* buf, u8 n);
  static u16 SetOutTray(u8* buf, u8 n);
  // Up to 8 custom bytes; more are refused with 0.
  static u16 SetPrintingModeCustom(u8* buf, const u8* data, std::size_t n);
  static u16 SetTrimBanner(u8* buf, u8 high, u8 low);
  static u16 SetInk(u8* buf, u8 n);
  static u16 SetAutCut(u8* buf, u8 n);
  static u16 SetPaperThick(u8* buf, u8 n);
  static u16 SetPaperChkMode(u8* buf, u8 n);
  static u16 SetMedia(u8* buf, u8 n);
  static u16 SetPaperPath(u8* buf, u8 code, u8 value);
  static u16 SetPaperSize(u8* buf, u8 number, u8 flag, u16 width, u16 length);
  static u16 SetCutPos(u8* buf, u8 a, u8 b, u8 c, std::int32_t position);
  static u16 SetCopyNum(u8* buf, u16 copies);
  static u16 SetSimmCopyMode(u8* buf);
  static u16 EndSimmCopyMode(u8* buf);
  static u16 SetDryTime(u8* buf, u8 code, u16 value);
  static u16 SetFeedMode(u8* buf, u8 n);
  static u16 SetAutoTearOff(u8* buf, u8 n);
  static u16 JobEnd(u8* buf);
  static u16 LoadDefault(u8* buf);
};

}  // namespace job

#endif  // VRK_CORE_PORT_COMMANDS_H
