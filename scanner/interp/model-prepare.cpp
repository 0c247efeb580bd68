// The scan set-up: the 58-byte window, the reservation, the geometry the
// device reports for the window, and the gamma tables.

#include <algorithm>
#include <cstring>

#include "scanner/interp/model-scanner.h"
#include "scanner/interp/platform.h"
#include "scanner/interp/wire.h"

namespace rulak {
namespace {

constexpr std::uint8_t kGammaType = 3;

// Modes 4 and 5 share their bits with 1 and 2; byte 55 of the window tells them apart.
std::uint8_t ScanModeBits(int mode) {
  switch (mode) {
    case 1:
    case 4:
      return 0x08;
    case 2:
    case 5:
      return 0x0C;
    case 3:
      return 0x10;
    default:
      return 0;
  }
}

// Data type 0 and unknown types both give 0, so GetWindowParams also checks the depth byte before
// it reports type 0.
std::uint8_t Composition(int data_type) {
  switch (data_type) {
    case 1:
      return 2;
    case 2:
      return 5;
    default:
      return 0;
  }
}

// Base qualifier and whether the table is doubled (two bytes an entry).
struct Qualifier {
  std::uint16_t base;
  bool doubled;
};

// Depths not listed get base 0, so an 8-bit device uses qualifiers 1 to 3. Ten bits stay at one
// byte an entry even when wide.
Qualifier ColourQualifier(std::uint8_t device_bits, bool wide) {
  switch (device_bits) {
    case 10:
      return {0x80, false};
    case 12:
      return wide ? Qualifier{0xA0, true} : Qualifier{0x90, false};
    case 14:
      return wide ? Qualifier{0xA5, true} : Qualifier{0x95, false};
    case 16:
      return wide ? Qualifier{0xAA, true} : Qualifier{0x9A, false};
    default:
      return {0, false};
  }
}

// Unlike colour, wide tables for 14 and 16 device bits fall back to 0xA0 unless max_output_bits is
// 14.
Qualifier GreyQualifier(std::uint8_t device_bits, bool wide, std::uint8_t max_output_bits) {
  const bool fourteen = max_output_bits == 14;
  switch (device_bits) {
    case 10:
      return {0x80, false};
    case 12:
      return wide ? Qualifier{0xA0, true} : Qualifier{0x90, false};
    case 14:
      return wide ? Qualifier{static_cast<std::uint16_t>(fourteen ? 0xA5 : 0xA0), true}
                  : Qualifier{0x95, false};
    case 16:
      return wide ? Qualifier{static_cast<std::uint16_t>(fourteen ? 0xAA : 0xA0), true}
                  : Qualifier{0x9A, false};
    default:
      return {0, false};
  }
}

}  // namespace

// w must have room for kWindowSize bytes. Bytes not set below stay zero from the memset.
void BuildWindow(const ScanWindowParams& p, const WindowInputs& in, std::uint8_t* w) {
  std::memset(w, 0, kWindowSize);
  // The 58 bytes less the 8 that end with this field.
  PutBe16(w + 6, 50);
  PutBe16(w + 10, p.x_resolution);
  PutBe16(w + 12, p.y_resolution);
  PutBe32(w + 14, p.left);
  PutBe32(w + 18, p.top);
  PutBe32(w + 22, p.width);
  PutBe32(w + 26, p.length);
  w[31] = p.threshold;
  w[33] = Composition(p.data_type);
  const bool art = p.data_type == 0;
  // Line art is sent as 1 bit and anything else as at least 8, so a depth of 4 becomes 8 and 12
  // stays 12. PrepareScan reads this byte back as window_bits_.
  w[34] = art ? 1 : p.bit_depth > 8 ? p.bit_depth : 8;
  if (in.pad) w[37] = 0x07;
  if (in.subsampling) w[40] = p.subsampling_code;
  w[48] = in.vendor_byte;
  // The code takes the top three bits: 3 gives 0x61.
  w[49] = static_cast<std::uint8_t>(0x01 | (p.byte49_code & 0x07) << 5);
  std::uint8_t b50 = ScanModeBits(p.scan_mode);
  // Marks byte 54 as meaningful; GetWindowParams ignores that byte when this bit is clear.
  if (p.byte54_value) b50 |= 0x01;
  if (in.window_flag == 0) b50 |= 0x20;
  if (p.bit6_flag) b50 |= 0x40;
  if (p.bit7_flag == 0) b50 |= 0x80;
  w[50] = b50;
  if (p.data_type == 0 || p.data_type == 1) {
    // The selected colour is the one byte left at 0 among 0xFF.
    w[51] = w[52] = w[53] = 0xFF;
    if (p.colour_selection == 1) w[51] = 0;
    if (p.colour_selection == 2) w[52] = 0;
    if (p.colour_selection == 4) w[53] = 0;
  }
  w[54] = p.byte54_value;
  w[55] = (p.scan_mode == 4 || p.scan_mode == 5) ? 1 : 0;
  w[56] = p.byte56_value;
  w[57] = p.byte57_value;
}

// Fills out, which needs room for three entries, and returns how many are used. Nothing is sent
// here; offsets are bytes into tables.
int PlanGammaSends(std::uint8_t device_bits, std::uint8_t window_bits, int data_type,
                   std::uint8_t max_output_bits, const std::uint8_t* tables, GammaSend* out) {
  // The mask turns 16 device bits into 0 entries, as 0x10000 does not fit, while 12 bits give
  // 4096. The & 31 keeps the shift defined.
  const std::uint32_t entries = (1u << (device_bits & 31)) & 0xFFFF;
  const bool wide = window_bits > 8;
  if (data_type == 2) {
    const Qualifier q = ColourQualifier(device_bits, wide);
    const std::uint32_t len = q.doubled ? 2 * entries : entries;
    const bool always_three =
        device_bits == 8 || device_bits == 9 || device_bits == 10 || device_bits == 11;
    // With no entries there is nothing to compare, so a 16-bit device gets the single empty send.
    bool equal = entries == 0;
    if (!always_three && !equal && tables)
      equal = std::memcmp(tables, tables + len, len) == 0 &&
              std::memcmp(tables, tables + 2 * len, len) == 0;
    // Three identical tables go out once, under base + 4: 0x94 for 12 bits with one-byte entries.
    if (!always_three && equal) {
      out[0] = {static_cast<std::uint16_t>(q.base + 4), 0, len};
      return 1;
    }
    // Otherwise each colour has its own table: 12 bits with one-byte entries give 0x91 to 0x93 at
    // offsets 0, 4096 and 8192.
    for (std::uint32_t i = 0; i < 3; ++i)
      out[i] = {static_cast<std::uint16_t>(q.base + 1 + i), i * len, len};
    return 3;
  }
  if (data_type == 0 || data_type == 1) {
    const Qualifier q = GreyQualifier(device_bits, wide, max_output_bits);
    const std::uint32_t len = q.doubled ? 2 * entries : entries;
    // The grey table follows the three colour ones, so the caller's block must hold four tables of
    // this length.
    out[0] = {q.base, 3 * len, len};
    return 1;
  }
  return 0;
}

// Must run after ReadWindowGeometry, which sets lut_repeat_ from the device's answer. The first
// failed send ends it, leaving earlier tables sent.
int ModelScanner::SendGammaTables(const ScanWindowParams& params) {
  GammaSend sends[3];
  const int n = PlanGammaSends(device_bits_, window_bits_, data_type_, max_output_bits_,
                               params.gamma_tables, sends);
  const int repeat = lut_repeat_ ? 2 : 1;
  for (int i = 0; i < n; ++i) {
    // Without tables there is nothing to send but empty ones.
    if (!params.gamma_tables && sends[i].length) continue;
    // A null table gets here only with length 0.
    std::uint8_t* table = params.gamma_tables ? params.gamma_tables + sends[i].offset : nullptr;
    for (int r = 0; r < repeat; ++r)
      if (!SendWithRetry(kGammaType, sends[i].qualifier, table, sends[i].length)) return 0;
  }
  return 1;
}

// The order matters: the parameters decide the window, the window decides the reported geometry,
// and that is checked before it is kept. The reservation must come before the window is sent.
int ModelScanner::PrepareScan(ScanWindowParams& p, ScanGeometry& g, int, int, int) {
  if (!TakeScanParams(p)) return 0;
  std::uint8_t window[kWindowSize];
  BuildWindow(p, {window_flag_, vendor_byte_, pad_ != 0, subsampling_flag_ != 0}, window);
  window_bits_ = window[34];
  if (!ReserveForScan()) return 0;
  // Saved because the member is cleared once the window is out, while ReadWindowGeometry still
  // needs its bit 3. The byte thus serves one window only.
  const std::uint8_t vendor_written = vendor_byte_;
  if (!SendWindow(window)) return 0;
  vendor_byte_ = 0;
  WindowGeometry reported;
  if (!ReadWindowGeometry(vendor_written, reported)) return 0;
  if (!CheckWindowGeometry(p, reported)) return 0;
  KeepWindowGeometry(p, reported, g);
  if (p.no_gamma != 1 && !SendGammaTables(p)) return 0;
  // Set last, so that the next read call starts a scan only after a complete set-up.
  first_read_ = 1;
  return 1;
}

// Members are written only once every check has passed, so refused parameters leave the earlier
// ones in place.
int ModelScanner::TakeScanParams(const ScanWindowParams& p) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  // A resolution above the device's base resolution, or none, leaves no
  // sensible ratio between the two; refuse it before anything is sent.
  if (base_resolution_ < kMinBaseResolution || p.x_resolution == 0 || p.y_resolution == 0 ||
      p.x_resolution > base_resolution_) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  x_resolution_ = p.x_resolution;
  y_resolution_ = p.y_resolution;
  // True when samples take two bytes; CheckWindowGeometry sizes lines by it and the reader chooses
  // its merge and calibration by it.
  sixteen_bit_ = p.data_type != 0 && p.bit_depth > 8;
  data_type_ = p.data_type;
  scan_mode_ = p.scan_mode;
  output_depth_ = p.output_depth;
  calibration_enabled_ = 1;
  transfer_size_ = transfer_limit_;
  colour_selection_ = (p.data_type == 0 || p.data_type == 1) ? p.colour_selection : 0;
  // Sub-sampling needs every one of these conditions; otherwise the code is cleared too, and
  // BuildWindow leaves byte 40 at 0.
  subsampling_flag_ = option_area_flag_ && p.bit6_flag && p.x_resolution >= 150 &&
                      p.data_type == 2 && p.bit7_flag == 0 && p.subsampling_code != 0;
  subsampling_code_ = subsampling_flag_ ? p.subsampling_code : 0;
  return 1;
}

int ModelScanner::ReserveForScan() {
  if (!device_->ReserveUnit()) {
    const std::int32_t code = device_->GetLastError();
    device_->SetReserved(0);
    reserved_by_scan_ = 0;
    ClassifyUnitError(code);
    vendor_byte_ = 0;
    return 0;
  }
  // The reserve call can succeed while the target still reports a conflict, so the status is
  // checked as well.
  if (device_->GetTargetStatus() == kTargetReservationConflict) {
    device_->SetReserved(0);
    KeepReservationConflict();
    return 0;
  }
  reserved_by_scan_ = 1;
  return 1;
}

// Must follow SendWindow, as the device reports the geometry for the window it last received. Some
// members are set here directly, before CheckWindowGeometry has accepted the rest.
int ModelScanner::ReadWindowGeometry(std::uint8_t vendor_written, WindowGeometry& r) {
  std::uint8_t inq[kInquirySize];
  if (!Inquire(inq)) return 0;
  // The device's own wish replaces the caller's calibrate setting unless bit 3 of the sent vendor
  // byte was set.
  if (!(vendor_written & 0x08)) calibrate_ = inq[37] & 1;
  lut_repeat_ = (inq[137] >> 1) & 1;
  stagger_flag_ = inq[122] != 0;
  stagger_lines_ = half_res_calibration_ ? inq[122] : 0;
  // High and low halves lie apart: 1 at byte 129 and 0x0010 at byte 42 make 65552 pixels.
  r.pixels_per_line = GetBe16(inq + 129) << 16 | GetBe16(inq + 42);
  r.bytes_per_line = GetBe16(inq + 131) << 16 | GetBe16(inq + 44);
  // Rounds up to a multiple of 4, 1001 to 1004. Sub-sampled lines are left as reported.
  if (pad_ && !subsampling_flag_) r.bytes_per_line = (r.bytes_per_line + 3) & ~std::uint64_t{3};
  const std::int64_t raw = GetBe16(inq + 133) << 16 | GetBe16(inq + 46);
  // Stagger lines are overhead, not image; StartScan adds them back to the count to read. The
  // signed type lets a too small count go negative and be refused.
  r.lines = raw - stagger_lines_;
  // Sign and magnitude: 1 in byte 135 and 0x85 in byte 54 give 128 + 5, then -133.
  r.offset1 = inq[135] * 128 + (inq[54] & 0x7F);
  if (inq[54] & 0x80) r.offset1 = -r.offset1;
  r.offset2 = inq[136] * 128 + (inq[55] & 0x7F);
  if (inq[55] & 0x80) r.offset2 = -r.offset2;
  // The first plane counts as offset 0, so offsets -4 and -8 span 8 lines, and 4 and -4 span 8 as
  // well.
  r.span = std::max({r.offset1, r.offset2, 0}) - std::min({r.offset1, r.offset2, 0});
  r.byte146_value = static_cast<std::uint16_t>(GetBe16(inq + 146));
  return 1;
}

int ModelScanner::CheckWindowGeometry(const ScanWindowParams& p, const WindowGeometry& r) {
  // The line must hold what the merges and packers take from it, and fit
  // the channel's staging buffer; the offset span must fit its 8 bits; and
  // there must be a line, in colour one with all three planes.
  const bool colour = p.data_type == 2;
  const std::uint64_t ppl = r.pixels_per_line;
  const std::uint64_t samples = colour ? 3 * ppl : ppl;
  // Line art packs eight pixels to a byte, rounded up: 2550 pixels need 319 bytes. The 64-bit type
  // keeps the products from wrapping.
  const std::uint64_t need = p.data_type == 0 ? (ppl + 7) / 8 : samples * (sixteen_bit_ ? 2 : 1);
  if (r.lines <= 0 || ppl == 0 || r.bytes_per_line == 0 || r.bytes_per_line > kStagingSize ||
      r.bytes_per_line < need) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  if (r.span > 255) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  // KeepWindowGeometry subtracts the span from an unsigned count, which would otherwise reach zero
  // or wrap.
  if (colour && r.lines <= r.span) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  return 1;
}

// Relies on CheckWindowGeometry: the narrowing casts lose nothing because the limits on line size
// and span were tested there.
void ModelScanner::KeepWindowGeometry(const ScanWindowParams& p, const WindowGeometry& r,
                                      ScanGeometry& g) {
  pixels_per_line_ = static_cast<std::uint32_t>(r.pixels_per_line);
  bytes_per_line_ = static_cast<std::uint32_t>(r.bytes_per_line);
  lines_ = static_cast<std::uint32_t>(r.lines);
  offset1_ = static_cast<std::int16_t>(r.offset1);
  offset2_ = static_cast<std::int16_t>(r.offset2);
  extra_lines_ = r.span;

  g.pixels_per_line = pixels_per_line_;
  g.bytes_per_line = bytes_per_line_;
  // The caller gets only lines with all three planes, while lines_ keeps the full count that must
  // be read from the device.
  g.lines = p.data_type == 2 ? lines_ - static_cast<std::uint32_t>(r.span) : lines_;
  g.offset1 = offset1_;
  g.offset2 = offset2_;
  g.stagger_lines = stagger_lines_;
  g.byte146_value = r.byte146_value;
}

// Where the window holds no known data type, scan mode or colour selection, the caller's value in
// p stays, so p should be filled beforehand. A failed read changes nothing in p.
int ModelScanner::GetWindowParams(ScanWindowParams& p) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  std::uint8_t w[kWindowSize] = {};
  if (!device_->GetWindow(w)) {
    TakeChannelError();
    return 0;
  }
  p.x_resolution = static_cast<std::uint16_t>(GetBe16(w + 10));
  p.y_resolution = static_cast<std::uint16_t>(GetBe16(w + 12));
  p.left = GetBe32(w + 14);
  p.top = GetBe32(w + 18);
  p.width = GetBe32(w + 22);
  p.length = GetBe32(w + 26);
  p.threshold = w[31];
  if (w[33] == 2)
    p.data_type = 1;
  else if (w[33] == 5)
    p.data_type = 2;
  else if (w[33] == 0 && w[34] == 1)
    p.data_type = 0;
  p.bit_depth = w[34];
  p.bit6_flag = (w[50] >> 6) & 1;
  p.bit7_flag = (w[50] >> 7) & 1;
  p.byte49_code = static_cast<std::uint16_t>(w[49] >> 5);
  p.byte56_value = w[56];
  p.byte57_value = w[57];
  // With bit 1 set the mode bits are not decoded.
  if (!(w[50] & 0x02)) {
    const int code = w[50] & 0x1C;
    const int unit = w[55];
    static constexpr struct {
      int code, unit, mode;
    } kModes[] = {{0x00, 0, 0}, {0x08, 0, 1}, {0x0C, 0, 2},
                  {0x10, 0, 3}, {0x08, 1, 4}, {0x0C, 1, 5}};
    // Looks up the pair of mode bits and byte 55: 0x0C with 1 gives mode 5, with 0 mode 2.
    for (const auto& m : kModes)
      if (m.code == code && m.unit == unit) p.scan_mode = m.mode;
  }
  if (w[51] == 0)
    p.colour_selection = 1;
  else if (w[52] == 0)
    p.colour_selection = 2;
  else if (w[53] == 0)
    p.colour_selection = 4;
  p.byte54_value = (w[50] & 0x01) ? w[54] : 0;
  return 1;
}

// Only stores the options; PrepareScan puts them to use, taking transfer_limit_ as the new
// transfer_size_.
int ModelScanner::SetScanParams(const ScanOptions& o) {
  calibrate_ = o.calibrate;
  window_flag_ = o.window_flag;
  option_value_ = o.option_value;
  vendor_byte_ = o.vendor_byte;
  transfer_limit_ = o.transfer_limit;
  subsampling_code_ = o.subsampling_code;
  return 1;
}

// Reports current values, not just those last set: after a window is sent vendor_byte reads 0, and
// calibrate and subsampling_code may have been changed by the set-up.
int ModelScanner::GetScanParams(ScanOptions& o) {
  o.calibrate = calibrate_;
  o.window_flag = window_flag_;
  o.option_value = option_value_;
  o.vendor_byte = vendor_byte_;
  o.transfer_limit = transfer_limit_;
  o.option_area_flag = option_area_flag_;
  o.subsampling_code = subsampling_code_;
  return 1;
}

}  // namespace rulak
