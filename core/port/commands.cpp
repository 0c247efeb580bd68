// Command templates of the DTVM2 language and their builders.

#include "core/port/commands.h"

#include <cstring>

namespace job {

// The fixed templates as the printer expects them; builders fill the
// parameter positions. Remote-mode templates carry their two letters and
// little-endian parameter count.
namespace PrinterCommandTemplates {

// D4OffCom is 27 bytes: three zeros, ESC 0x01, then two text lines each ended by '\n'.
// kMaxFixedCommand is set from this length, so a longer template added here needs that constant
// raised, because callers size their buffers by it.
constexpr u8 D4OffCom[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'K', 'V',  'R',
                           ' ',  '1',  '2',  '8',  '4',  '.', '4', '\n', '@',
                           'K',  'V',  'R',  ' ',  ' ',  ' ', ' ', ' ',  '\n'};
// The count of 8 covers the zero byte plus the seven characters of "REMOTE1".
constexpr u8 StartRemoteCom[] = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R',
                                 'E',  'M',  'O',  'T',  'E',  '1'};
constexpr u8 EndRemoteCom[] = {0x1B, 0x00, 0x00, 0x00};

// Escape templates come in two shapes. A plain one such as this has its parameters, if any,
// directly after the command byte, from index 2. The "ESC (" ones carry a letter and a
// little-endian count at 3 and 4, so their parameters begin at index 5. A builder's offsets must
// follow the shape of its template.
constexpr u8 ResetPrinterCom[] = {0x1B, 0x40};
constexpr u8 SelectUnidirCom[] = {0x1B, 0x55, 0x00};
constexpr u8 SetUnitCom[] = {0x1B, 0x28, 0x55, 0x01, 0x00, 0x00};
constexpr u8 SetUnitExCom[] = {0x1B, 0x28, 0x55, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SelectBinCom[] = {0x1B, 0x19, 0x00};
constexpr u8 SelectPrinterMWCom[] = {0x1B, 0x28, 0x69, 0x01, 0x00, 0x00};
// Three builders share this template. Those with one parameter touch only the last byte and so
// send index 5 as the zero given here.
constexpr u8 SelectDotsizeCom[] = {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x00};
constexpr u8 SelectMonoModeCom[] = {0x1B, 0x28, 0x4B, 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetPageLengthCom[] = {0x1B, 0x28, 0x43, 0x02, 0x00, 0x00, 0x00};
// Same letter as SetPageLengthCom; the count of 4 instead of 2 is what marks the parameter as 32
// bits wide. The other Ex templates with an unchanged letter work the same way.
constexpr u8 SetPageLengthExCom[] = {0x1B, 0x28, 0x43, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetPageFormatCom[] = {0x1B, 0x28, 0x63, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetPageFormatExCom[] = {0x1B, 0x28, 0x63, 0x08, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetPaperDimensionCom[] = {0x1B, 0x28, 0x53, 0x08, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetRelVPosCom[] = {0x1B, 0x28, 0x76, 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetAbsVPosCom[] = {0x1B, 0x28, 0x56, 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetRelHPosCom[] = {0x1B, 0x5C, 0x00, 0x00};
constexpr u8 SetAbsHPosCom[] = {0x1B, 0x24, 0x00, 0x00};
constexpr u8 SetRelFineHPosCom[] = {0x1B, 0x28, 0x5C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetColorLtCom[] = {0x1B, 0x28, 0x72, 0x02, 0x00, 0x00, 0x00};
constexpr u8 SelectColorCom[] = {0x1B, 0x72, 0x00};
constexpr u8 SetLineAdvanceAmountCom[] = {0x1B, 0x2B, 0x00};
constexpr u8 SetGraphicsModeCom[] = {0x1B, 0x28, 0x47, 0x01, 0x00, 0x00};
constexpr u8 SelectPrintSpeedCom[] = {0x1B, 0x28, 0x73, 0x01, 0x00, 0x00};
constexpr u8 ForcePrintCom[] = {0x1B, 0x06};
constexpr u8 PrintRasterGraphicsCom[] = {0x1B, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 CarriageReturnCom[] = {0x0D};

constexpr u8 SetEscDCom[] = {0x1B, 0x28, 0x64, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetRasterResolutionCom[] = {0x1B, 0x28, 0x44, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 PrintRasterICom[] = {0x1B, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetAbsVPosExCom[] = {0x1B, 0x28, 0x56, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetRelVPosExCom[] = {0x1B, 0x28, 0x76, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetAbsHPosExCom[] = {0x1B, 0x28, 0x24, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetEscMCom[] = {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x00};
// The count here is only a placeholder that SendFirmMask overwrites. The closing 0x01 is itself a
// counted byte, which is why the count is one more than the mask bytes.
constexpr u8 SendFirmMaskCom[] = {0x1B, 0x28, 0x66, 0x00, 0x00, 0x01};
constexpr u8 LineFeedCom[] = {0x0A};
constexpr u8 FormFeedCom[] = {0x0C};

// Remote templates hold two letters, a count at 2 and 3, and parameters from index 4. Where there
// are parameters, the first is a zero that no builder changes, so the caller's values start at
// index 5 or later. The count must stay equal to the array size minus 4.
constexpr u8 SelectDTVM2Com[] = {'P', 'M', 0x02, 0x00, 0x00, 0x00};
constexpr u8 TimeStampCom[] = {'T',  'I',  0x08, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetDuplexCom[] = {'D', 'P', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetDataNumCom[] = {'D', 'N', 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetParaInOutCom[] = {'P', 'N', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetCompKModeCom[] = {'C', 'B', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetInkRestCom[] = {'I', 'R', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SN01HCom[] = {'S', 'N', 0x01, 0x00, 0x00};
constexpr u8 SelectMechSeqCom[] = {'S', 'N', 0x03, 0x00, 0x00, 0x00, 0x00};
// The three SN templates with a count of 3 differ in index 5: it is fixed to 1 here, fixed to 0 in
// SelectMechSeqCom, and filled by the caller in SetMechSeqCom.
constexpr u8 SetGapSeqCom[] = {'S', 'N', 0x03, 0x00, 0x00, 0x01, 0x00};
constexpr u8 SetMechSeqCom[] = {'S', 'N', 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetAdjustFeedCom[] = {'A', 'F', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetAdjustFeedExCom[] = {'A',  'F',  0x07, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00};
// The 0x01 at index 5 is fixed; SetMediaPaperID writes only the two bytes after it.
constexpr u8 SetMediaPaperIDCom[] = {'M', 'I', 0x04, 0x00, 0x00, 0x01, 0x00, 0x00};
constexpr u8 SetUserSettingCom[] = {'U', 'S', 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetNoSmearModeCom[] = {'N', 'S', 0x02, 0x00, 0x00, 0x00};
// The EX commands share their letters and are told apart by index 8: 0x05 here, then 0x14, 0x17
// and 0x1A below. That byte must survive the builders, which write only after it.
constexpr u8 SetBannerModeCom[] = {'E', 'X', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
constexpr u8 SetCutLineCom[] = {'E', 'X', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00};
constexpr u8 SetOutTrayCom[] = {'E', 'X', 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00};
// The count of 13 is four zeros, the selector 0x1A and eight custom bytes from index 9, giving 17
// bytes in all.
constexpr u8 SetPrintingModeCustomCom[] = {'E',  'X',  0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetTrimBannerCom[] = {'F', 'P', 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetInkCom[] = {'I', 'K', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetAutCutCom[] = {'A', 'C', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetPaperThickCom[] = {'P', 'H', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetPaperChkModeCom[] = {'P', 'C', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetMediaCom[] = {'M', 'T', 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetPaperPathCom[] = {'P', 'P', 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetPaperSizeCom[] = {'M',  'S',  0x08, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetCutPosCom[] = {'C',  'O',  0x08, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetCopyNumCom[] = {'C', 'G', 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetSimmCopyModeCom[] = {'C', 'S', 0x02, 0x00, 0x00, 0x00};
constexpr u8 EndSimmCopyModeCom[] = {'C', 'E', 0x01, 0x00, 0x00};
constexpr u8 SetDryTimeCom[] = {'D', 'R', 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u8 SetFeedModeCom[] = {'P', 'I', 0x02, 0x00, 0x00, 0x00};
constexpr u8 SetAutoTearOffCom[] = {'T', 'O', 0x02, 0x00, 0x00, 0x00};
constexpr u8 JobEndCom[] = {'J', 'E', 0x01, 0x00, 0x00};
// The one remote template with no parameters: its count is 0 and the command ends right after it.
constexpr u8 LoadDefaultCom[] = {'L', 'D', 0x00, 0x00};

// Colour numbers of the printer for colour index 0..3.
constexpr u8 kColorNumber[4] = {2, 1, 4, 0};

}  // namespace PrinterCommandTemplates

namespace T = PrinterCommandTemplates;

namespace {

// N is deduced from the array itself, so the returned length cannot drift from the template. There
// is no capacity check; the caller's buffer must have room for N bytes.
template <std::size_t N>
u16 copy(u8* buf, const u8 (&tmpl)[N]) {
  std::memcpy(buf, tmpl, N);
  return static_cast<u16>(N);
}

// Writes the low 16 bits, low byte first, whatever the host's byte order or the alignment of p.
// 1440 is 0x05A0 and goes out as A0 05; higher bits are dropped.
void put16(u8* p, unsigned v) {
  p[0] = static_cast<u8>(v & 0xFF);
  p[1] = static_cast<u8>((v >> 8) & 0xFF);
}

// Little-endian like put16. Signed callers cast to uint32 first, so negative values go out in
// two's complement: -2 becomes FE FF FF FF.
void put32(u8* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<u8>((v >> (8 * i)) & 0xFF);
}

// A template whose last byte is its one parameter.
template <std::size_t N>
u16 with_last(u8* buf, const u8 (&tmpl)[N], u8 n) {
  // The copy has to come first, since it writes the whole template, including the last byte that
  // is then replaced.
  copy(buf, tmpl);
  buf[N - 1] = n;
  return static_cast<u16>(N);
}

// A remote command with `extra` fixed parameter bytes before `n` bytes of
// caller data, the count being extra + n (+ tail). Returns 0 when it does not
// fit the buffer or its size does not fit the 16-bit result.
u16 remote_with_data(u8* buf, std::size_t cap, char a, char b, std::size_t extra, const u8* data,
                     std::size_t n, std::size_t tail) {
  // The count covers everything after the 4-byte head: fixed bytes, caller data and tail.
  const std::size_t count = extra + n + tail;
  // All checks run before the first write, so a refused command leaves the buffer untouched. The
  // total of head and count must fit in 16 bits, which limits count to 65531. Null data is
  // accepted only when n is 0.
  if (4 + count > 0xFFFF || 4 + count > cap || (n && !data)) return 0;
  buf[0] = static_cast<u8>(a);
  buf[1] = static_cast<u8>(b);
  put16(buf + 2, static_cast<unsigned>(count));
  // Clearing the whole parameter area gives the fixed and tail bytes a defined zero, which callers
  // may then patch. With extra 1, n 3 and tail 1, count is 5, data lands at 5 to 7, and 4 and 8
  // stay zero.
  std::memset(buf + 4, 0, count);
  // Skipped for n of 0 because data may then be null, which memcpy does not allow even for zero
  // bytes.
  if (n) std::memcpy(buf + 4 + extra, data, n);
  return static_cast<u16>(4 + count);
}

}  // namespace

u16 CommandBuilder::D4Off(u8* buf) {
  return copy(buf, T::D4OffCom);
}
u16 CommandBuilder::StartRemote(u8* buf) {
  return copy(buf, T::StartRemoteCom);
}
u16 CommandBuilder::EndRemote(u8* buf) {
  return copy(buf, T::EndRemoteCom);
}

// The length is the caller's choice and is not bounded by kMaxFixedCommand, so the buffer must
// hold n bytes.
u16 CommandBuilder::Zeros(u8* buf, u16 n) {
  std::memset(buf, 0, n);
  return n;
}

u16 CommandBuilder::Escape(u8* buf) {
  buf[0] = kEsc;
  return 1;
}

// The result is int rather than u8 so that -1 can mark an index outside the table. Index 2, for
// example, gives 4.
int CommandBuilder::ColorNumber(int i) {
  return i >= 0 && i < 4 ? T::kColorNumber[i] : -1;
}

u16 CommandBuilder::ResetPrinter(u8* buf) {
  return copy(buf, T::ResetPrinterCom);
}
u16 CommandBuilder::SelectUnidir(u8* buf, u8 n) {
  return with_last(buf, T::SelectUnidirCom, n);
}
u16 CommandBuilder::SetUnit(u8* buf, u8 unit) {
  return with_last(buf, T::SetUnitCom, unit);
}

u16 CommandBuilder::SetUnitEx(u8* buf, int v, int h) {
  // The base is 1440 unless a finer resolution asks for more.
  int m = 1440;
  // Above 1440 the larger of the two resolutions becomes the base, so neither quotient below drops
  // to 0 for a positive input.
  if (v > 1440 || h > 1440) m = v > h ? v : h;
  copy(buf, T::SetUnitExCom);
  // Units are base divided by resolution, in whole numbers. v 360 and h 720 give 4, 4, 2 and base
  // 1440; v 2880 and h 1440 give 1, 1, 2 and base 2880. The quotient must be at most 255 to fit
  // its byte, and a resolution of 0 or less yields 0 instead of a division by zero.
  buf[5] = static_cast<u8>(v > 0 ? m / v : 0);
  // The vertical unit is sent twice, in the first two parameter bytes; only the third depends on
  // h.
  buf[6] = buf[5];
  buf[7] = static_cast<u8>(h > 0 ? m / h : 0);
  put16(buf + 8, static_cast<unsigned>(m));
  return sizeof T::SetUnitExCom;
}

u16 CommandBuilder::SelectBin(u8* buf, u8 n) {
  return with_last(buf, T::SelectBinCom, n);
}
u16 CommandBuilder::SelectPrinterMW(u8* buf, u8 n) {
  return with_last(buf, T::SelectPrinterMWCom, n);
}
u16 CommandBuilder::SelectDotsize(u8* buf, u8 n) {
  return with_last(buf, T::SelectDotsizeCom, n);
}
// Produces the same bytes as the one-parameter SelectDotsize.
u16 CommandBuilder::SelectDotsizeEx(u8* buf, u8 n) {
  return with_last(buf, T::SelectDotsizeCom, n);
}
// Overload that also sets index 5; a unit of 0 gives the same command as the one-parameter form.
u16 CommandBuilder::SelectDotsize(u8* buf, u8 unit, u8 size) {
  copy(buf, T::SelectDotsizeCom);
  buf[5] = unit;
  buf[6] = size;
  return sizeof T::SelectDotsizeCom;
}
u16 CommandBuilder::SelectMonoMode(u8* buf, u8 n) {
  return with_last(buf, T::SelectMonoModeCom, n);
}

u16 CommandBuilder::SetPageLength(u8* buf, u16 length) {
  copy(buf, T::SetPageLengthCom);
  put16(buf + 5, length);
  return sizeof T::SetPageLengthCom;
}

// The sign of length is kept through the cast to uint32, and the 32-bit field takes the full range
// of the argument.
u16 CommandBuilder::SetPageLengthEx(u8* buf, std::int32_t length) {
  copy(buf, T::SetPageLengthExCom);
  put32(buf + 5, static_cast<std::uint32_t>(length));
  return sizeof T::SetPageLengthExCom;
}

u16 CommandBuilder::SetPageFormat(u8* buf, u16 top, u16 bottom) {
  copy(buf, T::SetPageFormatCom);
  put16(buf + 5, top);
  put16(buf + 7, bottom);
  return sizeof T::SetPageFormatCom;
}

u16 CommandBuilder::SetPageFormatEx(u8* buf, std::int32_t top, std::int32_t bottom) {
  copy(buf, T::SetPageFormatExCom);
  put32(buf + 5, static_cast<std::uint32_t>(top));
  put32(buf + 9, static_cast<std::uint32_t>(bottom));
  return sizeof T::SetPageFormatExCom;
}

u16 CommandBuilder::SetPaperDimension(u8* buf, std::int32_t width, std::int32_t length) {
  copy(buf, T::SetPaperDimensionCom);
  put32(buf + 5, static_cast<std::uint32_t>(width));
  put32(buf + 9, static_cast<std::uint32_t>(length));
  return sizeof T::SetPaperDimensionCom;
}

u16 CommandBuilder::SetRelVPos(u8* buf, u16 amount) {
  copy(buf, T::SetRelVPosCom);
  put16(buf + 5, amount);
  return sizeof T::SetRelVPosCom;
}

u16 CommandBuilder::SetAbsVPos(u8* buf, u16 position) {
  copy(buf, T::SetAbsVPosCom);
  put16(buf + 5, position);
  return sizeof T::SetAbsVPosCom;
}

// This command has no count field, so the amount goes to index 2, not 5.
u16 CommandBuilder::SetRelHPos(u8* buf, u16 amount) {
  copy(buf, T::SetRelHPosCom);
  put16(buf + 2, amount);
  return sizeof T::SetRelHPosCom;
}

u16 CommandBuilder::SetAbsHPos(u8* buf, u16 position) {
  copy(buf, T::SetAbsHPosCom);
  put16(buf + 2, position);
  return sizeof T::SetAbsHPosCom;
}

u16 CommandBuilder::SetRelFineHPos(u8* buf, u16 amount) {
  copy(buf, T::SetRelFineHPosCom);
  // The base of 1440 is sent ahead of the amount, so the caller passes only the amount.
  put16(buf + 5, 1440);
  put16(buf + 7, amount);
  return sizeof T::SetRelFineHPosCom;
}

u16 CommandBuilder::SetColorLt(u8* buf, u16 value) {
  copy(buf, T::SetColorLtCom);
  put16(buf + 5, value);
  return sizeof T::SetColorLtCom;
}

u16 CommandBuilder::SetColorLt(u8* buf, u8 density, u8 colour) {
  // Density ends up in the first parameter byte and colour in the second, because put16 sends the
  // low byte first. Density 0x10 with colour 1 makes 0x0110, sent as 10 01.
  return SetColorLt(buf, static_cast<u16>(density | colour << 8));
}

u16 CommandBuilder::SelectColor(u8* buf, u8 n) {
  return with_last(buf, T::SelectColorCom, n);
}
u16 CommandBuilder::SetLineAdvanceAmount(u8* buf, u8 n) {
  return with_last(buf, T::SetLineAdvanceAmountCom, n);
}
u16 CommandBuilder::SetGraphicsMode(u8* buf) {
  // The mode is fixed to 1 here, replacing the template's 0.
  return with_last(buf, T::SetGraphicsModeCom, 1);
}
u16 CommandBuilder::SelectPrintSpeed(u8* buf, u8 n) {
  return with_last(buf, T::SelectPrintSpeedCom, n);
}
u16 CommandBuilder::ForcePrint(u8* buf) {
  return copy(buf, T::ForcePrintCom);
}

// Builds only the 8-byte header. The raster data is not a parameter, so the caller has to send it
// after these bytes.
u16 CommandBuilder::PrintRasterGraphics(u8* buf, u8 compression, u8 vdensity, u8 hdensity,
                                        u8 nozzles, u16 width) {
  copy(buf, T::PrintRasterGraphicsCom);
  buf[2] = compression;
  buf[3] = vdensity;
  buf[4] = hdensity;
  buf[5] = nozzles;
  put16(buf + 6, width);
  return sizeof T::PrintRasterGraphicsCom;
}

u16 CommandBuilder::CarriageReturn(u8* buf) {
  return copy(buf, T::CarriageReturnCom);
}
u16 CommandBuilder::LineFeed(u8* buf) {
  return copy(buf, T::LineFeedCom);
}
u16 CommandBuilder::FormFeed(u8* buf) {
  return copy(buf, T::FormFeedCom);
}

// --- raster passes ----------------------------------------------------------

u16 CommandBuilder::SetEscD(u8* buf, u16 value) {
  copy(buf, T::SetEscDCom);
  // The base comes first and value second, both as 16-bit fields, in the same layout as
  // SetRelFineHPos.
  put16(buf + 5, 1440);
  put16(buf + 7, value);
  return sizeof T::SetEscDCom;
}

// Unlike SetUnitEx, nothing is derived here: the caller supplies the base and the units already
// divided. The vertical unit precedes the horizontal one.
u16 CommandBuilder::SetRasterResolution(u8* buf, u16 base, u8 vertical, u8 horizontal) {
  copy(buf, T::SetRasterResolutionCom);
  put16(buf + 5, base);
  buf[7] = vertical;
  buf[8] = horizontal;
  return sizeof T::SetRasterResolutionCom;
}

// Header only, 9 bytes, with no count field. 100 bytes by 180 lines ends in 64 00 B4 00, the row
// width before the number of lines.
u16 CommandBuilder::PrintRasterI(u8* buf, u8 colour, u8 compression, u8 bits, u16 bytes,
                                 u16 lines) {
  copy(buf, T::PrintRasterICom);
  buf[2] = colour;
  buf[3] = compression;
  buf[4] = bits;
  put16(buf + 5, bytes);
  put16(buf + 7, lines);
  return sizeof T::PrintRasterICom;
}

u16 CommandBuilder::SetAbsVPosEx(u8* buf, std::int32_t position) {
  copy(buf, T::SetAbsVPosExCom);
  put32(buf + 5, static_cast<std::uint32_t>(position));
  return sizeof T::SetAbsVPosExCom;
}

u16 CommandBuilder::SetRelVPosEx(u8* buf, std::int32_t amount) {
  copy(buf, T::SetRelVPosExCom);
  put32(buf + 5, static_cast<std::uint32_t>(amount));
  return sizeof T::SetRelVPosExCom;
}

u16 CommandBuilder::SetAbsHPosEx(u8* buf, std::int32_t position) {
  copy(buf, T::SetAbsHPosExCom);
  // The short form is a plain ESC command with its position at index 2; this one is an "ESC ("
  // command with a count, so the position moves to index 5.
  put32(buf + 5, static_cast<std::uint32_t>(position));
  return sizeof T::SetAbsHPosExCom;
}

u16 CommandBuilder::SetEscM(u8* buf, u8 value) {
  return with_last(buf, T::SetEscMCom, value);
}

u16 CommandBuilder::SendFirmMask(u8* buf, u16 count) {
  copy(buf, T::SendFirmMaskCom);
  // Writes the count field itself, at index 3, and leaves the 0x01 at index 5 alone. For a 32-byte
  // mask the caller passes 33, sent as 21 00, and then sends the 32 bytes after this head.
  put16(buf + 3, count);
  return sizeof T::SendFirmMaskCom;
}

// --- remote mode ------------------------------------------------------------

u16 CommandBuilder::SelectDTVM2(u8* buf) {
  return copy(buf, T::SelectDTVM2Com);
}

u16 CommandBuilder::SetJobStart(u8* buf, std::size_t cap, const u8* data, std::size_t n) {
  // Puts one zero before the data and one after it. Five data bytes give a count of 7 and a result
  // of 11.
  return remote_with_data(buf, cap, 'J', 'S', 1, data, n, 1);
}

u16 CommandBuilder::SetJobUserName(u8* buf, std::size_t cap, const u8* data, std::size_t n) {
  // Same layout as SetJobStart but without the closing zero, so only the count tells where the
  // name ends.
  return remote_with_data(buf, cap, 'J', 'U', 1, data, n, 0);
}

u16 CommandBuilder::SetJobHostName(u8* buf, std::size_t cap, const u8* data, std::size_t n, u8 tag,
                                   std::uint32_t value) {
  // The six fixed bytes are a zero at 4, the tag at 5 and the value at 6 to 9, so the name starts
  // at 10. A 3-byte name gives a count of 9 and a result of 13.
  const u16 size = remote_with_data(buf, cap, 'J', 'H', 6, data, n, 0);
  // Must return before patching: after a refusal the buffer may be too short for the tag and
  // value.
  if (size == 0) return 0;
  buf[5] = tag;
  put32(buf + 6, value);
  return size;
}

u16 CommandBuilder::TimeStamp(u8* buf, int year, int month, int day, int hour, int minute,
                              int second) {
  // Fields are cut to their bytes without a range check, so the caller must pass a valid date. The
  // year is split by hand because put16 would reverse it: 2024 is 0x07E8 and must go out as 07 E8.
  copy(buf, T::TimeStampCom);
  buf[5] = static_cast<u8>((year >> 8) & 0xFF);  // the year is big-endian
  buf[6] = static_cast<u8>(year & 0xFF);
  buf[7] = static_cast<u8>(month);
  buf[8] = static_cast<u8>(day);
  buf[9] = static_cast<u8>(hour);
  buf[10] = static_cast<u8>(minute);
  buf[11] = static_cast<u8>(second);
  return sizeof T::TimeStampCom;
}

u16 CommandBuilder::SetDuplex(u8* buf, u8 n) {
  return with_last(buf, T::SetDuplexCom, n);
}

u16 CommandBuilder::SetDataNum(u8* buf, u16 a, u16 b) {
  copy(buf, T::SetDataNumCom);
  put16(buf + 5, a);
  put16(buf + 7, b);
  return sizeof T::SetDataNumCom;
}

u16 CommandBuilder::SetParaInOut(u8* buf, u8 n) {
  return with_last(buf, T::SetParaInOutCom, n);
}
u16 CommandBuilder::SetCompKMode(u8* buf, u8 n) {
  return with_last(buf, T::SetCompKModeCom, n);
}
u16 CommandBuilder::SetInkRest(u8* buf, u8 n) {
  return with_last(buf, T::SetInkRestCom, n);
}
u16 CommandBuilder::SN01H(u8* buf) {
  return copy(buf, T::SN01HCom);
}

// General form of the SN commands: the function goes to index 5 and data follows from 6. Function
// 1 with one data byte gives the same bytes as SetGapSeq.
u16 CommandBuilder::SetSNxxH(u8* buf, std::size_t cap, u8 function, const u8* data, std::size_t n) {
  const u16 size = remote_with_data(buf, cap, 'S', 'N', 2, data, n, 0);
  if (size == 0) return 0;
  buf[5] = function;
  return size;
}

u16 CommandBuilder::SelectMechSeq(u8* buf, u8 n) {
  return with_last(buf, T::SelectMechSeqCom, n);
}
// Equals SetMechSeq with code 1, as SelectMechSeq equals it with code 0.
u16 CommandBuilder::SetGapSeq(u8* buf, u8 n) {
  return with_last(buf, T::SetGapSeqCom, n);
}

u16 CommandBuilder::SetMechSeq(u8* buf, u8 code, u8 value) {
  copy(buf, T::SetMechSeqCom);
  buf[5] = code;
  buf[6] = value;
  return sizeof T::SetMechSeqCom;
}

u16 CommandBuilder::SetAdjustFeed(u8* buf, int a, u16 b, u16 c, int d) {
  copy(buf, T::SetAdjustFeedCom);
  // The last argument is an offset added to the first, and the sum is cut to one byte. With a -3
  // and d 1 the sum is -2, sent as FE.
  buf[5] = static_cast<u8>(a + d);
  put16(buf + 6, b);
  put16(buf + 8, c);
  return sizeof T::SetAdjustFeedCom;
}

u16 CommandBuilder::SetAdjustFeedEx(u8* buf, int a, int b, u16 c, u16 d, int e, int f) {
  copy(buf, T::SetAdjustFeedExCom);
  // The offsets pair up across the argument list: e belongs to a, and f to b.
  buf[5] = static_cast<u8>(a + e);
  buf[6] = static_cast<u8>(b + f);
  put16(buf + 7, c);
  put16(buf + 9, d);
  return sizeof T::SetAdjustFeedExCom;
}

u16 CommandBuilder::SetMediaPaperID(u8* buf, u8 media, u8 paper) {
  copy(buf, T::SetMediaPaperIDCom);
  buf[6] = media;
  buf[7] = paper;
  return sizeof T::SetMediaPaperIDCom;
}

u16 CommandBuilder::SetUserSetting(u8* buf, u8 item, u8 value) {
  copy(buf, T::SetUserSettingCom);
  buf[5] = item;
  buf[6] = value;
  return sizeof T::SetUserSettingCom;
}

u16 CommandBuilder::SetNoSmearMode(u8* buf, u8 n) {
  return with_last(buf, T::SetNoSmearModeCom, n);
}
u16 CommandBuilder::SetBannerMode(u8* buf, u8 n) {
  return with_last(buf, T::SetBannerModeCom, n);
}
u16 CommandBuilder::SetCutLine(u8* buf, u8 n) {
  return with_last(buf, T::SetCutLineCom, n);
}
u16 CommandBuilder::SetOutTray(u8* buf, u8 n) {
  return with_last(buf, T::SetOutTrayCom, n);
}

u16 CommandBuilder::SetPrintingModeCustom(u8* buf, const u8* data, std::size_t n) {
  // Refuses before writing anything. The limit of 8 is the room the template has after its
  // selector byte.
  if (n > 8 || (n && !data)) return 0;
  copy(buf, T::SetPrintingModeCustomCom);
  // Fewer than 8 bytes leave the template's zeros behind them, and the result is 17 either way.
  // Three bytes fill 9 to 11, with 12 to 16 staying zero.
  if (n) std::memcpy(buf + 9, data, n);
  return sizeof T::SetPrintingModeCustomCom;
}

u16 CommandBuilder::SetTrimBanner(u8* buf, u8 high, u8 low) {
  copy(buf, T::SetTrimBannerCom);
  // Sent high byte first, the reverse of put16, so the two arguments must not be merged into a
  // put16 call.
  buf[5] = high;
  buf[6] = low;
  return sizeof T::SetTrimBannerCom;
}

u16 CommandBuilder::SetInk(u8* buf, u8 n) {
  return with_last(buf, T::SetInkCom, n);
}
u16 CommandBuilder::SetAutCut(u8* buf, u8 n) {
  return with_last(buf, T::SetAutCutCom, n);
}
u16 CommandBuilder::SetPaperThick(u8* buf, u8 n) {
  return with_last(buf, T::SetPaperThickCom, n);
}
u16 CommandBuilder::SetPaperChkMode(u8* buf, u8 n) {
  return with_last(buf, T::SetPaperChkModeCom, n);
}
// Index 5 stays zero; only the second of the two bytes after the leading zero is the parameter.
u16 CommandBuilder::SetMedia(u8* buf, u8 n) {
  return with_last(buf, T::SetMediaCom, n);
}

u16 CommandBuilder::SetPaperPath(u8* buf, u8 code, u8 value) {
  copy(buf, T::SetPaperPathCom);
  buf[5] = code;
  buf[6] = value;
  return sizeof T::SetPaperPathCom;
}

u16 CommandBuilder::SetPaperSize(u8* buf, u8 number, u8 flag, u16 width, u16 length) {
  copy(buf, T::SetPaperSizeCom);
  // Filling starts at 6, since index 5 is a second fixed zero in this command.
  buf[6] = number;
  buf[7] = flag;
  put16(buf + 8, width);
  put16(buf + 10, length);
  return sizeof T::SetPaperSizeCom;
}

u16 CommandBuilder::SetCutPos(u8* buf, u8 a, u8 b, u8 c, std::int32_t position) {
  copy(buf, T::SetCutPosCom);
  buf[5] = a;
  buf[6] = b;
  buf[7] = c;
  // The position may be negative; its 32 bits complete the count of 8 together with the leading
  // zero and the three single bytes.
  put32(buf + 8, static_cast<std::uint32_t>(position));
  return sizeof T::SetCutPosCom;
}

u16 CommandBuilder::SetCopyNum(u8* buf, u16 copies) {
  copy(buf, T::SetCopyNumCom);
  put16(buf + 5, copies);
  return sizeof T::SetCopyNumCom;
}

u16 CommandBuilder::SetSimmCopyMode(u8* buf) {
  return copy(buf, T::SetSimmCopyModeCom);
}
u16 CommandBuilder::EndSimmCopyMode(u8* buf) {
  return copy(buf, T::EndSimmCopyModeCom);
}

u16 CommandBuilder::SetDryTime(u8* buf, u8 code, u16 value) {
  copy(buf, T::SetDryTimeCom);
  buf[5] = code;
  // The value sits at an odd distance from the code byte only one place on, which put16 can write
  // because it stores byte by byte.
  put16(buf + 6, value);
  return sizeof T::SetDryTimeCom;
}

u16 CommandBuilder::SetFeedMode(u8* buf, u8 n) {
  return with_last(buf, T::SetFeedModeCom, n);
}
u16 CommandBuilder::SetAutoTearOff(u8* buf, u8 n) {
  return with_last(buf, T::SetAutoTearOffCom, n);
}
u16 CommandBuilder::JobEnd(u8* buf) {
  return copy(buf, T::JobEndCom);
}
u16 CommandBuilder::LoadDefault(u8* buf) {
  return copy(buf, T::LoadDefaultCom);
}

}  // namespace job
