// The start of a block transfer: the scan set-up from the host's settings,
// the device LUTs, the window the device is prepared with, the block
// plans, and the block information the host reads before every block.

#include <algorithm>
#include <cstring>
#include <vector>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"
#include "scanner/interp/tone-table.h"
#include "scanner/interp/wire.h"

namespace rulak {

using CI = CommandInterpreter;

namespace {

// Bounds the attempts in PrepareDevice, where the window grows a little after each one that gives
// too few lines.
constexpr int kPrepareTries = 16;
constexpr std::uint32_t kMaxBlock = 65536;
constexpr std::uint32_t kMaxLineBlock = 65535;
// A block shares this area with its status byte, which is why ReadExtScanInfo divides one byte
// less among the lines.
constexpr std::uint32_t kReplyArea = 65536;
constexpr std::uint32_t kReferenceWaitMs = 100000;
constexpr std::uint8_t kReferenceVendorByte = 72;
enum BlockKind { kGreyBlocks, kPixelColourBlocks, kLineColourBlocks };

// Built on the first call and kept until the program ends, so the pointer stays valid and callers
// do not free it.
const std::uint16_t* GammaCurve18() {
  static const std::vector<std::uint16_t> curve = [] {
    std::vector<std::uint16_t> c(kCurvePoints);
    PrevGma18(c.data());
    return c;
  }();
  return curve.data();
}

// Rounds up, so 10 by 4 gives 3; a divisor of 0 gives 0 instead of a fault.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return b ? (a + b - 1) / b : 0;
}

}  // namespace

// Derives the window flags, the block and line methods and the line size from the host's settings.
// It can be run repeatedly and leaves position, size and resolution of the window alone. Callers
// set scan_mode, option_unit, resolution and image width first, since the results depend on them.
void CI::ConfigureScan(ScanSetup& s) const {
  const HostImage& h = s.host;
  ScanWindowParams& w = s.scan;
  w.data_type = 1;
  s.acquisition = &CI::NextGreyBlock;
  s.line = nullptr;
  w.bit_depth = 8;
  switch (h.colour_mode) {
    case 0x00:
    case 0x20:
      w.colour_selection = 2;
      break;
    case 0x10:
      w.colour_selection = 1;
      break;
    case 0x30:
      w.colour_selection = 4;
      break;
    // The colour modes 0x12 and 0x13 end up here and keep the colour selection that was set
    // before.
    default:
      break;
  }
  s.grey_from_colour = false;
  s.line_art = false;
  w.byte54_value = h.param_u;
  w.bit7_flag = h.param_g == 0 ? 1 : 0;
  if (h.bit_depth == 8) {
    w.output_depth = 8;
  } else if (h.bit_depth == 16) {
    w.bit_depth = w.output_depth = 16;
  } else if (h.bit_depth == 1) {
    // Line art is scanned with eight-bit output, while the image line is sized for one bit a pixel
    // further down. As the next block covers depths 8 and 16 only, line art stays at data type 1
    // even in a colour mode.
    s.line = &CI::CompactLines;
    s.line_art = true;
    w.output_depth = 8;
  }
  if (h.bit_depth == 8 || h.bit_depth == 16) {
    if (h.colour_mode == 0x12) {
      w.data_type = 2;
      s.acquisition = &CI::NextLineColorBlock;
      s.line = &CI::SplitColorPlanes;
    } else if (h.colour_mode == 0x13) {
      w.data_type = 2;
      s.acquisition = &CI::NextPixelColorBlock;
    } else if (h.colour_mode == 0x00 && h.param_g == 0) {
      // The device delivers colour for a grey image here; grey_from_colour marks that the host
      // still expects one channel, and the line size below is that of grey.
      w.data_type = 2;
      s.acquisition = &CI::NextPixelColorBlock;
      s.grey_from_colour = true;
    }
  }
  // DeviceWindow also takes this pointer as the sign that the window has to be taken from the
  // opposite edge.
  s.mirror = (w.scan_mode == 3 || h.option_unit == 5) ? &CI::MirrorLines : nullptr;
  w.bit6_flag = 1;
  if (h.option_unit == 5 && w.y_resolution <= 400 &&
      w.length > InchPixels(Base(), identity_.kind31_height))
    w.bit6_flag = 0;

  // Line art starts every line on a byte boundary, whatever the colour mode.
  const std::uint64_t width = s.image.width;
  // Worked out in 64 bits and capped at 32. A width of 1001 gives 3003 bytes in eight-bit colour,
  // 1001 in eight-bit grey and 1008 / 8 = 126 in line art.
  std::uint64_t bytes;
  if (h.bit_depth == 1)
    bytes = (width + 7) / 8;
  else if (h.colour_mode == 0x12 || h.colour_mode == 0x13)
    bytes = h.bit_depth * width * 3 / 8;
  else
    bytes = h.bit_depth * width / 8;
  s.image.bytes_per_line = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

// Clears the pointer as well, so that a later call does not free the same block again.
void CI::ReleaseLut() {
  FreeBlock(lut_, 0, 0x8000);
  lut_ = nullptr;
}

// Makes one table entry for each input value of the device's bit depth. Colour takes three tables,
// one per channel. Grey takes room for four and fills the last, leaving the others zero: with 12
// device bits and eight-bit output that is 16384 bytes with the data from 12288 on. Returns 0 and
// leaves no LUT behind if the depth is outside 8 to 16, memory runs out or a table cannot be
// expanded.
int CI::BuildDeviceLut(int data_type) {
  ReleaseLut();
  const int bits = info_.device_bits;
  if (bits < 8 || bits > 16) return 0;
  const std::uint32_t n = 1u << bits;
  const bool wide = setup_.host.bit_depth == 16;
  const std::uint32_t entry = wide ? 2 : 1;
  const std::uint16_t* curve = setup_.host.gamma_mode == 4 ? GammaCurve18() : nullptr;
  const bool colour = data_type == 2;
  const std::uint32_t size = (colour ? 3 : 4) * n * entry;
  lut_ = static_cast<std::uint8_t*>(AllocZeroed(0, size, 4096, 1));
  if (!lut_) return 0;
  int ok = 1;
  if (colour) {
    for (int c = 0; c < 3; ++c)
      ok &= ExpandToneTable(setup_.host.tone[c], curve, lut_ + c * n * entry, bits, wide ? 16 : 8);
  } else {
    const std::uint8_t cm = setup_.host.colour_mode;
    // Red and blue modes use their own tone table; the other grey modes, 0x00 included, use the
    // green one.
    const int table = cm == 0x10 ? 0 : cm == 0x30 ? 2 : 1;
    ok = ExpandToneTable(setup_.host.tone[table], curve, lut_ + 3 * n * entry, bits, wide ? 16 : 8);
  }
  if (!ok) ReleaseLut();
  return ok;
}

// The time is noted only if a prepared scan in mode 3 ends. Clearing scan_prepared_ keeps a second
// call from moving that time.
int CI::EndScan() {
  if (scan_prepared_ && window_.scan_mode == 3) {
    have_last_scan_end_ = true;
    last_scan_end_ms_ = MonotonicMs();
  }
  scan_prepared_ = false;
  return scanner_ ? scanner_->EndScan() : 1;
}

// Checks the settings and builds the LUT but does not prepare a scan. That happens on the first
// request for block information, for which restart_ is set here. An image size or line size of 0
// is refused, so a scan area has to be set beforehand.
int CI::StartScanCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return FailTransferStart();
  abort_ = 0;
  restart_ = 1;
  ConfigureScan(setup_);
  const ImageGeometry& img = setup_.image;
  if (!img.width || !img.height || !img.bytes_per_line || !BuildDeviceLut(setup_.scan.data_type))
    return FailTransferStart();
  status_ &= static_cast<std::uint8_t>(~kStatusAlways);
  transfer_open_ = true;
  return 1;
}

int CI::BlockScanCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return FailTransferStart();
  abort_ = 0;
  restart_ = 1;
  // Overrides three fields that ConfigureScan derives; its next call, for example at the start of
  // an image scan, puts the regular ones back.
  setup_.acquisition = &CI::NextReferenceBlock;
  setup_.line = nullptr;
  setup_.mirror = nullptr;
  transfer_open_ = true;
  return 1;
}

// Turns the settings into the window for the device without changing them, so a repeated start
// mirrors from the same values again. It also sets window_base_ for PrepareDevice and window_pad_,
// the count of surplus pixels at the line start.
ScanWindowParams CI::DeviceWindow() {
  ScanWindowParams w = setup_.scan;
  const std::uint32_t b = Base();
  window_base_ = b;
  window_pad_ = 0;
  // The option unit's image is mirrored: its window is taken from the
  // opposite edge, once per scan, on a copy of the settings.
  if (setup_.mirror && w.x_resolution) {
    const std::int64_t ratio = std::max<std::uint32_t>(1, b / w.x_resolution);
    const std::int64_t image = setup_.image.width;
    std::int64_t x = w.left;
    if (w.scan_mode == 3) {
      x = static_cast<std::int64_t>(InchPixels(b, identity_.kind28_width)) - x - ratio * image +
          DocumentOffsetX();
      w.top += static_cast<std::uint32_t>(std::max(0, DocumentOffsetY()));
    } else {
      x = static_cast<std::int64_t>(InchPixels(b, identity_.kind31_width)) - x - ratio * image +
          OptionMarginPixels();
    }
    // The line is rounded up at the window's start, which is the image's
    // far edge: those pixels are cut off again before the line is mirrored.
    const std::uint64_t align = setup_.line_art ? 32 : 4;
    // With ratio 2, width 2000 and line art, 1000 pixels are rounded up to 1024, the width becomes
    // 2048, x moves 48 units to the left and the pad is 24. If x is then -10, five pixels are lost
    // at the edge, left becomes 0 and the pad 19.
    const std::uint64_t pixels = w.width / static_cast<std::uint64_t>(ratio);
    const std::uint64_t rounded = CeilDiv(pixels, align) * align;
    w.width = static_cast<std::uint32_t>(rounded * static_cast<std::uint64_t>(ratio));
    x -= ratio * static_cast<std::int64_t>(rounded - pixels);
    // A window that would start before the area's edge starts at it, so
    // fewer of those pixels come first.
    const std::int64_t lost = x < 0 ? -x / ratio : 0;
    window_pad_ = static_cast<std::uint32_t>(
        std::max<std::int64_t>(0, static_cast<std::int64_t>(rounded - pixels) - lost));
    w.left = static_cast<std::uint32_t>(std::max<std::int64_t>(x, 0));
  }
  // At up to half the base resolution the device counts in half units. The length is rounded up so
  // that an odd last line is not lost. ScanParametersCommand tests the same condition to double
  // the values again.
  if (info_.half_res_calibration && b / 2 >= w.x_resolution) {
    w.left /= 2;
    w.top /= 2;
    w.width /= 2;
    w.length = (w.length + 1) / 2;
    window_base_ = b / 2;
  }
  return w;
}

// Repeats the preparation until the device promises the lines that FeedLines asks for. Each failed
// round is ended before the next, so no scan is left open when 0 is returned. The length of w is
// changed on the way.
int CI::PrepareDevice(ScanWindowParams& w) {
  const std::uint32_t need = FeedLines(w.y_resolution);
  for (int attempt = 0; attempt < kPrepareTries; ++attempt) {
    if (!scanner_->PrepareScan(w, geometry_, 0, 0, 0)) {
      // Whatever it reserved is released.
      scanner_->EndScan();
      return 0;
    }
    window_ = w;
    // The callers free the LUT after the preparation, so the kept copy of the window must not
    // point to it.
    window_.gamma_tables = nullptr;
    scan_prepared_ = true;
    if (geometry_.lines >= need) return 1;
    // Too few lines for the image: a taller window, and another try.
    EndScan();
    // The window has to grow by enough units for another scan line: at resolution 200 and base 600
    // that takes three. The lower limit of 1 for lo avoids a division by zero.
    const std::uint32_t hi = std::max<std::uint32_t>(w.y_resolution, window_base_);
    const std::uint32_t lo =
        std::max<std::uint32_t>(1, std::min<std::uint32_t>(w.y_resolution, window_base_));
    w.length += std::max<std::uint32_t>(1, hi / lo);
  }
  return 0;
}

// The LUT built by StartScanCommand is released once the device is prepared. If the preparation
// fails it stays allocated, and the next BuildDeviceLut frees it.
int CI::StartImageScan() {
  if (!scanner_) return 0;
  ScanWindowParams w = DeviceWindow();
  w.gamma_tables = lut_;
  if (!PrepareDevice(w)) return 0;
  ReleaseLut();
  return 1;
}

int CI::NextGreyBlock() {
  return NextImageBlock(kGreyBlocks);
}
int CI::NextPixelColorBlock() {
  return NextImageBlock(kPixelColourBlocks);
}
int CI::NextLineColorBlock() {
  return NextImageBlock(kLineColourBlocks);
}

// On a restart prepares the device and plans the whole transfer; on each call it then takes the
// next block from the plan and leaves its status, line size and line count for ReadScanInfo.
// restart_ is read but not cleared here. Returning 0 makes the caller end the transfer.
int CI::NextImageBlock(int kind) {
  if (restart_) {
    if (!StartImageScan()) return 0;
    const ImageGeometry& img = setup_.image;
    // In line colour a line is one colour's third of an image line. It must fit the 16-bit field
    // of the block information, which the next check ensures.
    const std::uint32_t line =
        kind == kLineColourBlocks ? img.bytes_per_line / 3 : img.bytes_per_line;
    if (line == 0 || line > 0xFFFF) return 0;
    std::uint32_t lines = 1;
    if (setup_.host.block_lines) {
      lines = setup_.host.block_lines;
      if (kind == kLineColourBlocks) {
        // Whole image lines of three colour lines each.
        if (lines >= 3) setup_.host.block_lines = static_cast<std::uint8_t>(lines - lines % 3);
        // Eight lines requested become six; at 20000 bytes a line only 65535 / 20000 = 3 fit,
        // which still is one whole image line. A result of 0 is raised to 1 below.
        lines = std::min(lines - lines % 3, kMaxLineBlock / line);
        lines -= lines % 3;
      } else {
        lines = std::min(lines, kMaxBlock / line);
      }
      lines = std::max<std::uint32_t>(lines, 1);
    }
    plan_ = BlockPlan{};
    plan_.line_bytes = line;
    plan_.lines_per_block = lines;
    plan_.bytes_left = std::uint64_t{img.bytes_per_line} * img.height;
    // The last block may be short: 100 lines of 5000 bytes in blocks of six lines give 17 blocks,
    // of which the last has the remaining 20000 / 5000 = 4 lines.
    plan_.blocks_left =
        static_cast<std::uint32_t>(CeilDiv(plan_.bytes_left, std::uint64_t{line} * lines));
  }
  if (plan_.blocks_left == 0) return 0;
  std::uint8_t bits = 0;
  const std::uint8_t cm = setup_.host.colour_mode;
  // Grey blocks carry the bit of their colour, or none in the other modes. Colour blocks that hold
  // complete pixels or several lines are marked red on the first block only, while single colour
  // lines cycle through green, red and blue.
  if (kind == kGreyBlocks) {
    bits = cm == 0x10 ? kStatusRed : cm == 0x20 ? kStatusGreen : cm == 0x30 ? kStatusBlue : 0;
  } else if (kind == kPixelColourBlocks || setup_.host.block_lines) {
    if (plan_.index == 0) bits = kStatusRed;
  } else {
    static constexpr std::uint8_t kOrder[3] = {kStatusGreen, kStatusRed, kStatusBlue};
    bits = kOrder[plan_.index % 3];
  }
  const bool last = plan_.blocks_left == 1;
  std::uint32_t lines = plan_.lines_per_block;
  if (last) {
    bits |= kStatusLastBlock;
    lines =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, plan_.bytes_left / plan_.line_bytes));
  }
  plan_.block_bytes = plan_.line_bytes * lines;
  plan_.last = last;
  --plan_.blocks_left;
  // Subtracts no more than is left, since the unsigned count would otherwise wrap round.
  plan_.bytes_left -= std::min<std::uint64_t>(plan_.bytes_left, plan_.block_bytes);
  ++plan_.index;
  block_status_ = bits;
  block_line_bytes_ = plan_.line_bytes;
  block_lines_ = lines;
  return 1;
}

// Delivers three one-line blocks, one per colour, from a separate colour scan of the reference. On
// a restart it prepares that scan, with a second attempt after a reset of the settings; a fourth
// request returns 0.
int CI::NextReferenceBlock() {
  const std::uint32_t b = Base();
  if (restart_) {
    const std::uint8_t unit = setup_.host.option_unit;
    const int kind = OptionKind();
    // Called anew for each attempt, because ResetScanSettings changes the settings that the window
    // starts from.
    auto window = [&] {
      ScanWindowParams w = setup_.scan;
      w.x_resolution = w.y_resolution = static_cast<std::uint16_t>(b);
      w.left = w.top = 0;
      std::uint32_t width = InchPixels(b, 8.5);
      if (kind == 2 && unit == 1) width = InchPixels(b, 1.95);
      if (kind == 3 && (unit == 1 || unit == 5)) width = InchPixels(b, identity_.kind31_width);
      if (unit == 5) width += static_cast<std::uint32_t>(OptionMarginPixels());
      w.width = width;
      w.length = b;
      w.data_type = 2;
      w.threshold = 128;
      w.bit_depth = w.output_depth = 8;
      w.scan_mode = unit == 1 ? 1 : unit == 5 ? 4 : 0;
      return w;
    };
    bool prepared = scanner_->WaitReady(kReferenceWaitMs) != 0;
    for (int attempt = 0; prepared && attempt < 2; ++attempt) {
      if (attempt) ResetScanSettings();  // the option unit stays as it was
      ScanWindowParams w = window();
      if (!BuildDeviceLut(2)) {
        prepared = false;
        break;
      }
      w.gamma_tables = lut_;
      scanner_->SetVendorByte(kReferenceVendorByte);
      if (scanner_->PrepareScan(w, geometry_, 0, 0, 0)) {
        window_ = w;
        window_.gamma_tables = nullptr;
        scan_prepared_ = true;
        break;
      }
      scanner_->EndScan();
      // True after the first failure, which lets the loop run once more, and false after the
      // second.
      prepared = attempt == 0;
    }
    ReleaseLut();
    if (!prepared || !scan_prepared_) {
      ResetScanSettings();
      return 0;
    }
    // A block is as wide as the area of the unit in use: 1.95 inches for an option unit, unless it
    // is of kind 1, and 8.5 inches otherwise.
    reference_block_ = (unit != 0 && kind != 1) ? InchPixels(b, 1.95) : InchPixels(b, 8.5);
    static constexpr std::uint8_t kOrders[3][3] = {
        {kStatusRed, kStatusGreen, kStatusBlue},
        {kStatusRed, kStatusBlue, kStatusGreen},
        {kStatusGreen, kStatusRed, kStatusBlue},
    };
    // The device tells in which order its colours arrive: 1 means red, blue, green, 2 means green,
    // red, blue, and other values red, green, blue.
    const int order = identity_.byte138_value == 1 ? 1 : identity_.byte138_value == 2 ? 2 : 0;
    std::memcpy(reference_bits_, kOrders[order], 3);
    plan_ = BlockPlan{};
  }
  if (plan_.index >= 3 || reference_block_ == 0 || reference_block_ > 0xFFFF) return 0;
  block_status_ = reference_bits_[plan_.index];
  if (plan_.index == 2) block_status_ |= kStatusLastBlock;
  block_line_bytes_ = reference_block_;
  block_lines_ = 1;
  return 1;
}

// The information is a fixed byte, the status, the line size and, if the host has set block lines,
// the line count. Both sizes are sent as 16 bits, so the block methods keep them within that
// range.
void CI::DeliverBlockInfo(unsigned char* data, unsigned& len, std::uint8_t status,
                          std::uint32_t line_bytes, std::uint32_t lines) {
  std::uint8_t info[6] = {0x02, status};
  PutLe16(info + 2, line_bytes);
  PutLe16(info + 4, lines);
  Deliver(data, len, info, setup_.host.block_lines ? 6 : 4);
}

// Fetches the next block through the method chosen by ConfigureScan or BlockScanCommand and
// reports it. On failure the host still gets an answer, with sizes of 0, before the transfer is
// finished. A reservation conflict is reported in that answer but not noted in status_.
int CI::ReadScanInfo(unsigned char* data, unsigned& len) {
  std::uint8_t status = kStatusAlways | (OptionKind() ? kStatusOptionUnit : 0);
  // A transfer that failed at its start or after a block ends here.
  if (abort_ || !setup_.acquisition) {
    DeliverBlockInfo(data, len, kStatusFailed, 0, 0);
    status_ |= kStatusFailed;
    FinishTransfer();
    return 0;
  }
  if (!(this->*setup_.acquisition)()) {
    device_error_ = scanner_->GetLastError();
    status |= scanner_->HasReservationConflict() ? kStatusConflict : kStatusFailed;
    DeliverBlockInfo(data, len, status, 0, 0);
    status_ |= static_cast<std::uint8_t>(status & kStatusFailed);
    FinishTransfer();
    return 0;
  }
  DeliverBlockInfo(data, len, status | block_status_, block_line_bytes_, block_lines_);
  return 1;
}

// Gives the host the plan of the whole transfer in one reply of 14 bytes: block size, number of
// full blocks and size of the last one.
int CI::ReadExtScanInfo(unsigned char* data, unsigned& len) {
  std::uint8_t info[14] = {0x02};
  std::uint8_t status = kStatusAlways | (OptionKind() ? kStatusOptionUnit : 0);
  const ImageGeometry& img = setup_.image;
  const bool planes = setup_.host.colour_mode == 0x12 && setup_.line == &CI::SplitColorPlanes;
  const std::uint32_t unit = planes ? img.bytes_per_line / 3 : img.bytes_per_line;
  // StartImageScan stands last, so the device is not touched unless the other conditions hold.
  bool ok = !abort_ && setup_.acquisition && unit && unit < kReplyArea && StartImageScan();
  if (ok) {
    // A block and its status byte fit the reply area.
    std::uint32_t lines = setup_.host.block_lines ? setup_.host.block_lines : 1;
    lines = std::max<std::uint32_t>(1, std::min(lines, (kReplyArea - 1) / unit));
    const std::uint64_t total = std::uint64_t{img.bytes_per_line} * img.height;
    const std::uint64_t units = planes ? 3ull * img.height : img.height;
    ext_ = ExtPlan{};
    ext_.block_size = lines * unit;
    // Taking one off first leaves between one and a full block of lines for the last block: 100
    // lines by eight give 12 full blocks and four lines, 96 lines give 11 and eight.
    ext_.full_blocks = static_cast<std::uint32_t>((units - 1) / lines);
    ext_.last_size =
        static_cast<std::uint32_t>(total - std::uint64_t{ext_.full_blocks} * ext_.block_size);
    if (planes) status |= kStatusRed;
    PutLe32(info + 4, ext_.block_size);
    PutLe32(info + 8, ext_.full_blocks);
    PutLe16(info + 12, ext_.last_size & 0xFFFF);
  } else {
    status |= scanner_ && scanner_->HasReservationConflict() ? kStatusConflict : kStatusFailed;
    if (scanner_) sticky_ = scanner_->TestDeviceReady();
    status_ |= static_cast<std::uint8_t>(status & kStatusFailed);
  }
  info[1] = status;
  Deliver(data, len, info, sizeof info);
  if (ok) return 1;
  FinishTransfer();
  return 0;
}

// Announces the three tone tables as blocks of one 256-byte line, in the order red, green, blue.
// The index is read but not advanced here, and past the third table 0 is returned without an
// answer.
int CI::ReadToneTableInfo(unsigned char* data, unsigned& len) {
  if (abort_) {
    DeliverBlockInfo(data, len, kStatusFailed, 0, 0);
    status_ |= kStatusFailed;
    FinishTransfer();
    return 0;
  }
  if (restart_) plan_ = BlockPlan{};
  if (plan_.index >= 3) return 0;
  static constexpr std::uint8_t kBits[3] = {kStatusRed, kStatusGreen, kStatusBlue};
  std::uint8_t status = kStatusAlways | (OptionKind() ? kStatusOptionUnit : 0) | kBits[plan_.index];
  if (plan_.index == 2) status |= kStatusLastBlock;
  if (scanner_ && scanner_->HasReservationConflict()) status |= kStatusConflict;
  DeliverBlockInfo(data, len, status, 256, 1);
  return 1;
}

}  // namespace rulak
