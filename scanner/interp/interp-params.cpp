// The parameters of the scan set-up commands (state 2). Each is checked
// against a copy of the settings and committed only when it is accepted,
// so a parameter answered with NAK changes nothing; sizes from the host are
// worked out in 64 bits before anything is kept.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/wire.h"

namespace rulak {

using CI = CommandInterpreter;

namespace {

// At three bytes a pixel 21840 pixels make a line of 65520 bytes, and at six bytes 10920 pixels
// make the same 65520. Both stay under the 65535 that the 16-bit line size in the block
// information can hold.
constexpr std::uint32_t kColourWidthCap = 21840;
constexpr std::uint32_t kColourWidthCap16 = 10920;
// The same 64-byte layout that ScanParametersCommand sends, so a block the host has read can be
// written back.
constexpr std::uint32_t kParameterBlockSize = 64;

// Looks at no more than the first N - 1 entries, so at most 19 of a ValueList<20>, even if the
// count is larger. ResolutionListCommand reports under the same limit, which keeps the reported
// and the accepted values in step.
template <int N>
bool Listed(const ValueList<N>& list, std::uint16_t v) {
  for (int i = 0; i < list.count() && i < N - 1; ++i)
    if (list.at(i) == v) return true;
  return false;
}

// Searches under the same bounds as Listed, so a value that Listed accepted has an index here.
// ApplyResolution relies on that and does not test for -1.
template <int N>
int IndexOf(const ValueList<N>& list, std::uint16_t v) {
  for (int i = 0; i < list.count() && i < N - 1; ++i)
    if (list.at(i) == v) return i;
  return -1;
}

// The colour modes 0x12 and 0x13 are left out; ApplyResolution uses this to raise low sub
// resolutions for the single-channel modes.
bool GreyMode(std::uint8_t colour_mode) {
  return colour_mode == 0x00 || colour_mode == 0x10 || colour_mode == 0x20 || colour_mode == 0x30;
}

}  // namespace

bool CI::InList(const ValueList<20>& list, std::uint16_t v) const {
  return Listed(list, v);
}

// Runs one Apply method on a copy of the settings. The return value is 1 in either case: the
// outcome is in reply_byte_. An Apply method may therefore leave its copy half changed when it
// returns false, as ApplyOptionUnit does, because the copy is then dropped. The low byte of
// pending_ is passed on as the lead, which decides between the ESC and FS rules.
int CI::Parameter(Apply apply, const unsigned char* data, unsigned len) {
  reply_byte_ = kNak;
  ScanSetup copy = setup_;
  if (!(this->*apply)(copy, data, len, static_cast<std::uint8_t>(pending_))) return 1;
  setup_ = copy;
  reply_byte_ = kAck;
  return 1;
}

// Stores the image size and lets ConfigureScan work out the line size from it. A width above 0
// that yields no bytes, as with a bit depth of 0, is refused. Width 0 passes, so that ApplyParamG
// also works before a scan area has been set.
bool CI::SetImageGeometry(ScanSetup& s, std::uint64_t width, std::uint64_t height) const {
  // Six bytes a pixel at most, and the line size stays within 32 bits.
  if (width > 0xFFFFFFFFu / 6 || height > 0xFFFFFFFFu) return false;
  s.image.width = static_cast<std::uint32_t>(width);
  s.image.height = static_cast<std::uint32_t>(height);
  ConfigureScan(s);
  return s.image.bytes_per_line != 0 || width == 0;
}

// Sets width and length in base resolution units and leaves left and top to the caller.
// ApplyOptionUnit picks its own sizes, with a different length for unit 5, so a change made here
// does not reach it.
void CI::WholeArea(ScanSetup& s) const {
  const std::uint32_t b = Base();
  if (s.scan.scan_mode == 0) {
    s.scan.width = FlatbedWidthPixels();
    s.scan.length = FlatbedLengthPixels();
  } else if (s.host.option_unit == 5) {
    s.scan.width = InchPixels(b, identity_.kind31_width);
    s.scan.length = InchPixels(b, identity_.kind31_height);
  } else {
    s.scan.width = InchPixels(b, info_.option_width);
    s.scan.length = InchPixels(b, info_.option_height);
  }
}

// Stores the mode without calling ConfigureScan, so the data type, acquisition method and line
// size still belong to the old mode until the next call of it. StartScanCommand makes that call at
// the latest.
bool CI::ApplyColorMode(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1) return false;
  switch (p[0]) {
    case 0x00:
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x20:
    case 0x30:
      s.host.colour_mode = p[0];
      return true;
    default:
      return false;
  }
}

// The depth changes the line size, so ConfigureScan runs at once: in a grey mode a width of 100
// takes 100 bytes at depth 8 and (100 + 7) / 8 = 13 bytes at depth 1.
bool CI::ApplyBitDepth(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1 || (p[0] != 1 && p[0] != 8)) return false;
  s.host.bit_depth = p[0];
  ConfigureScan(s);
  return true;
}

// Mode 4 makes BuildDeviceLut apply the GammaCurve18 curve; with the other values the tone tables
// are expanded without a curve.
bool CI::ApplyGammaMode(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead) {
  if (len != 1) return false;
  // FS S reports the reset value 1, which FS W takes back unchanged.
  const bool reset_value = lead == kLeadFs && p[0] == 1;
  if (p[0] != 3 && p[0] != 4 && !reset_value) return false;
  s.host.gamma_mode = p[0];
  return true;
}

// Takes one selector byte and 256 table entries, hence the length of 257. Tables 0, 1 and 2 are
// red, green and blue, and 'm' writes the same entries to the three of them. BuildDeviceLut reads
// them when a scan starts, so a table sent after that has no effect on the running scan.
bool CI::ApplyToneTable(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 257) return false;
  // The argument comes from an unsigned byte, which keeps it in the range tolower is defined for;
  // a negative char would not be.
  const int which = std::tolower(p[0]);
  auto put = [&](int t) { std::memcpy(s.host.tone[t], p + 1, 256); };
  switch (which) {
    case 'r':
      put(0);
      return true;
    case 'g':
      put(1);
      return true;
    case 'b':
      put(2);
      return true;
    case 'm':
      put(0);
      put(1);
      put(2);
      return true;
    default:
      return false;
  }
}

// Zero is a valid value with its own meaning: blocks are then one line long and DeliverBlockInfo
// sends four bytes without a line count.
bool CI::ApplyBlockLines(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1) return false;
  s.host.block_lines = p[0];
  return true;
}

bool CI::ApplyThreshold(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1) return false;
  s.scan.threshold = p[0];
  return true;
}

// Kept in two places: the host settings steer ApplyOptionUnit and ApplyScanArea, while the window
// copy goes to the device. ConfigureScan derives the window copy again from the host value.
bool CI::ApplyParamU(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1) return false;
  s.host.param_u = p[0];
  s.scan.byte54_value = p[0];
  return true;
}

// With colour mode 0x00, value 0 makes ConfigureScan scan in colour and derive grey from it. The
// unchanged image size is passed through SetImageGeometry to have those settings worked out again.
bool CI::ApplyParamG(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1 || p[0] > 1) return false;
  s.host.param_g = p[0];
  return SetImageGeometry(s, s.image.width, s.image.height);
}

// Value 2 is taken as 5, and 5 is accepted with the FS lead only. The scan mode follows from the
// unit, the kind of option and param_u: unit 1 gives mode 3 for kind 1 and otherwise mode 3 if
// param_u is 13 or mode 1 if not, unit 5 gives mode 4, and unit 0 gives the flatbed mode 0. A unit
// that needs an option is refused when the kind does not fit and param_u is 0.
bool CI::ApplyOptionUnit(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead) {
  if (len != 1) return false;
  const std::uint8_t v = p[0] == 2 ? 5 : p[0];
  s.host.option_unit = 0;
  if (v != 0 && v != 1 && !(lead == kLeadFs && v == 5)) return false;
  const int kind = OptionKind();
  const std::uint8_t u = s.host.param_u;
  int mode = 0;
  if (v == 1) {
    if (kind == 1) {
      mode = 3;
    } else {
      if (kind == 0 && u == 0) return false;
      mode = u == 13 ? 3 : 1;
    }
  } else if (v == 5) {
    if (kind != 3 && u == 0) return false;
    mode = 4;
  }
  s.scan.scan_mode = mode;
  s.host.option_unit = v;
  // Option mode and origin belonged to the previous unit. A host that wants option mode 1 has to
  // send it after the unit.
  s.host.option_mode = 0;
  s.scan.left = s.scan.top = 0;
  const std::uint32_t b = Base();
  if (mode == 0) {
    s.scan.width = FlatbedWidthPixels();
    s.scan.length = FlatbedLengthPixels();
  } else if (v == 5) {
    s.scan.width = InchPixels(b, identity_.kind31_width);
    // The length is six times the width. If that exceeds kind31_height and the sub resolution is
    // at most 400, ConfigureScan clears bit6_flag.
    s.scan.length = InchPixels(b, identity_.kind31_width * 6.0);
  } else if (kind == 2 || kind == 3) {
    s.scan.width = InchPixels(b, info_.option_width);
    s.scan.length = InchPixels(b, info_.option_height);
  } else if (kind == 1) {
    s.scan.width = InchPixels(b, identity_.kind28_width);
    s.scan.length = InchPixels(b, identity_.kind28_height);
  }
  // Has to follow the changes to scan_mode, option_unit and length, since ConfigureScan derives
  // the mirror step and bit6_flag from them.
  ConfigureScan(s);
  return true;
}

// Combines the mode with the unit set before it. For kinds 2 and 3, unit 1 gives scan mode 1 or 2,
// and for kind 3, unit 5 gives 4 or 5. Unit 0 goes with mode 0 only. The kUnit and kMode tables in
// ScanParametersCommand reverse this mapping and must be changed along with it.
bool CI::ApplyOptionMode(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 1 || p[0] > 1) return false;
  const std::uint8_t b = p[0];
  const std::uint8_t unit = s.host.option_unit;
  int mode = s.scan.scan_mode;
  switch (OptionKind()) {
    case 0:
      if (b != 0 || unit != 0) return false;
      mode = 0;
      break;
    case 1:
      if (unit == 0 && b == 0)
        mode = 0;
      else if (unit == 1 && b == 0)
        mode = 3;
      else
        return false;
      break;
    case 2:
    case 3:
      if (unit == 0 && b == 0)
        mode = 0;
      else if (unit == 1)
        mode = b ? 2 : 1;
      else if (unit == 5 && OptionKind() == 3)
        mode = b ? 5 : 4;
      else
        return false;
      break;
    default:
      break;
  }
  s.scan.scan_mode = mode;
  s.host.option_mode = b;
  ConfigureScan(s);
  return true;
}

// Keeps two pairs of resolutions. The requested pair is the scale in which ApplyScanArea reads the
// host's coordinates; the pair in s.scan is what the device scans at. In adjust, bit 0 says the
// main value was replaced and bit 1 that the sub value was.
bool CI::ApplyResolution(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != 4) return false;
  auto main = static_cast<std::uint16_t>(GetLe16(p));
  auto sub = static_cast<std::uint16_t>(GetLe16(p + 2));
  if (!Listed(identity_.main_resolutions, main) || !Listed(identity_.sub_resolutions, sub))
    return false;
  const std::uint32_t b = Base();
  // Nothing the device does not scan itself is enlarged to.
  if (main > b) return false;
  s.host.adjust = 0;
  s.host.requested_main = main;
  s.host.requested_sub = sub;
  const ValueList<20>& mains = identity_.main_resolutions;
  const ValueList<20>& subs = identity_.sub_resolutions;
  // The main value is also replaced when the sub value lies above the base and the main one is at
  // most half of it. With a base of 600, a request of 300 by 1200 is scanned with a main
  // resolution of 600.
  auto main_replaced = [&](std::uint16_t m, std::uint16_t sb) {
    return Listed(identity_.main_substitutions, m) || (sb > b && m <= b / 2);
  };
  auto sub_replaced = [&](std::uint16_t sb) { return Listed(identity_.sub_substitutions, sb); };
  const bool bit0 = main_replaced(main, sub);
  const bool bit1 = sub_replaced(sub);
  if (bit0) {
    if (sub > b) {
      main = static_cast<std::uint16_t>(b);
    } else {
      int i = IndexOf(mains, main);
      // Steps on to the next entry that is not itself to be replaced, and stops at the last one if
      // there is none.
      while (i + 1 < mains.count() && Listed(identity_.main_substitutions, mains.at(i)))
        ++i;
      main = mains.at(i);
    }
    s.host.adjust |= 1;
  }
  if (bit1) {
    // Tests the main value after its own replacement, so the two blocks cannot change places.
    if (main > b / 2) {
      sub = static_cast<std::uint16_t>(b);
    } else {
      int i = IndexOf(subs, sub);
      while (i + 1 < subs.count() && sub_replaced(subs.at(i)))
        ++i;
      sub = subs.at(i);
    }
    s.host.adjust |= 2;
  } else if (s.host.option_unit == 5 && sub <= 199) {
    sub = 200;
    s.host.adjust |= 2;
  } else if (sub <= 149 && GreyMode(s.host.colour_mode)) {
    sub = 150;
    s.host.adjust |= 2;
  }
  s.scan.x_resolution = main;
  s.scan.y_resolution = sub;
  // A new resolution discards the window position and size, so the scan area has to be sent after
  // the resolution.
  s.scan.left = s.scan.top = 0;
  WholeArea(s);
  ConfigureScan(s);
  return true;
}

// Accepts the area as four 16-bit or four 32-bit values in pixels of the requested resolution,
// checks it against the size of the selected scan area, and converts it to base resolution units
// for the device.
bool CI::ApplyScanArea(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead) {
  std::uint64_t x, y, w, h;
  if (len == 8) {
    x = GetLe16(p);
    y = GetLe16(p + 2);
    w = GetLe16(p + 4);
    h = GetLe16(p + 6);
  } else if (len == 16) {
    x = GetLe32(p);
    y = GetLe32(p + 4);
    w = GetLe32(p + 8);
    h = GetLe32(p + 12);
  } else {
    return false;
  }
  // Limits w and h to 32 bits before the sums and products below, which therefore fit in 64 bits.
  if (!SetImageGeometry(s, w, h)) return false;
  if (w < 8 || h == 0) return false;
  if (lead == kLeadEsc && w % 8) return false;
  const std::uint64_t rm = s.host.requested_main, rs = s.host.requested_sub;
  // These values are divisors further down, so a resolution must have been accepted first.
  if (!rm || !rs) return false;
  const auto m = static_cast<std::uint32_t>(rm), n = static_cast<std::uint32_t>(rs);
  std::uint64_t wm, hm;
  if (s.scan.scan_mode == 0 || s.host.param_u) {
    wm = InchPixels(m, info_.document_width);
    hm = InchPixels(n, info_.document_height);
  } else if (s.scan.scan_mode == 3) {
    wm = InchPixels(m, identity_.kind28_width);
    hm = InchPixels(n, identity_.kind28_height);
  } else if (s.host.option_unit == 5) {
    wm = InchPixels(m, identity_.kind32_width);
    hm = InchPixels(n, identity_.kind32_height);
  } else {
    wm = InchPixels(m, info_.option_width);
    hm = InchPixels(n, info_.option_height);
  }
  if (lead == kLeadEsc && s.host.colour_mode == 0x13)
    wm = std::min<std::uint64_t>(wm, s.host.bit_depth == 16 ? kColourWidthCap16 : kColourWidthCap);
  if (x + w > wm || y + h > hm) return false;

  // The device area in units of the base resolution.
  const std::uint64_t b = Base();
  // With a base of 600 and a requested resolution of 300, x = 100 becomes 200. Fractions are
  // dropped, which moves the start towards the origin.
  const std::uint64_t xd = b * x / rm, yd = b * y / rs;
  // A replaced main resolution means the image is scaled, so two more pixels are scanned: at base
  // 600 and 300 requested, 100 pixels give 600 * 102 / 300 = 204 units instead of 200.
  const bool margin = (s.host.adjust & 1) && !(OptionKind() == 1 && s.host.option_unit == 1);
  std::uint64_t wd = b * (margin ? w + 2 : w) / rm;
  // For adjusted resolutions the window is cut at the flatbed's right edge. A window starting at
  // or past the edge gets width 0 and is refused below.
  if (s.host.adjust & 3) {
    const std::uint64_t limit = FlatbedWidthPixels();
    if (xd + wd > limit) wd = limit > xd ? limit - xd : 0;
  }
  const std::uint64_t lo = b * h / rs, rem = b * h % rs;
  // A remainder lengthens the window so that the last line is covered. With base 600, 400
  // requested and 101 lines, lo is 151 and rem is 200; the middle term is 120000 / 160000 = 0 and
  // the final 1 gives 152.
  const std::uint64_t hd = b < rs ? lo + rem / b : lo + b * rem / (rs * rs) + (rem ? 1 : 0);
  if (wd == 0 || hd > 0xFFFFFFFFu) return false;
  s.scan.left = static_cast<std::uint32_t>(xd);
  s.scan.top = static_cast<std::uint32_t>(yd);
  s.scan.width = static_cast<std::uint32_t>(wd);
  s.scan.length = static_cast<std::uint32_t>(hd);
  ConfigureScan(s);
  return true;
}

// Runs the single checks in an order they depend on: the unit resets the option mode, the
// resolution resets the window, and the area needs the resolution. The first refusal ends the
// chain, and Parameter then drops whatever the earlier steps had changed.
bool CI::ApplyAllParameters(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t) {
  if (len != kParameterBlockSize) return false;
  // The block holds the resolutions as 32-bit values at 0 and 4, of which the low 16 bits are
  // used.
  const std::uint8_t resolution[4] = {p[0], p[1], p[4], p[5]};
  const std::uint8_t lines = p[28] ? p[28] : 1;
  // The FS rules hold for the whole block: unit 5 and gamma mode 1 are allowed, and the ESC demand
  // for widths in multiples of 8 does not apply.
  const std::uint8_t f = kLeadFs;
  return ApplyOptionUnit(s, p + 26, 1, f) && ApplyOptionMode(s, p + 37, 1, f) &&
         ApplyColorMode(s, p + 24, 1, f) && ApplyBitDepth(s, p + 25, 1, f) &&
         ApplyResolution(s, resolution, 4, f) && ApplyScanArea(s, p + 8, 16, f) &&
         ApplyParamG(s, p + 27, 1, f) && ApplyBlockLines(s, &lines, 1, f) &&
         ApplyGammaMode(s, p + 29, 1, f) && ApplyThreshold(s, p + 33, 1, f) &&
         ApplyOptionMode(s, p + 37, 1, f);
}

int CI::SetColorMode(unsigned char* data, unsigned& len) {
  Parameter(&CI::ApplyColorMode, data, len);
  // An accepted mode makes the next block request prepare the scan anew; after NAK the running
  // plan goes on.
  if (reply_byte_ == kAck) restart_ = 1;
  return 1;
}
int CI::SetBitDepth(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyBitDepth, data, len);
}
int CI::SetGammaMode(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyGammaMode, data, len);
}
int CI::SetToneTable(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyToneTable, data, len);
}
int CI::SetBlockLines(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyBlockLines, data, len);
}
int CI::SetThreshold(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyThreshold, data, len);
}
int CI::SetParamU(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyParamU, data, len);
}
int CI::SetParamG(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyParamG, data, len);
}
int CI::SetOptionUnit(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyOptionUnit, data, len);
}
int CI::SetOptionMode(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyOptionMode, data, len);
}
int CI::SetResolution(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyResolution, data, len);
}
int CI::SetScanArea(unsigned char* data, unsigned& len) {
  return Parameter(&CI::ApplyScanArea, data, len);
}
int CI::SetAllParameters(unsigned char* data, unsigned& len) {
  Parameter(&CI::ApplyAllParameters, data, len);
  if (reply_byte_ == kAck) restart_ = 1;
  return 1;
}

// Acts on the scanner at once instead of on the settings, so it does not go through Parameter. Bit
// 0 alone has an effect: 14 is answered with ACK and sends nothing, while 1 sends the options and
// is answered with NAK if there is no scanner or it refuses them.
int CI::SetParamCC(unsigned char* data, unsigned& len) {
  reply_byte_ = kNak;
  if (len != 1 || data[0] > 15) return 1;
  reply_byte_ = kAck;
  if (data[0] & 1) {
    ScanOptions o{};
    o.calibrate = 0;
    o.window_flag = 1;
    o.option_value = 1;
    o.vendor_byte = 8;
    o.transfer_limit = 0x400000;
    o.subsampling_code = 0;
    if (!scanner_ || !scanner_->SetScanParams(o)) reply_byte_ = kNak;
  }
  return 1;
}

}  // namespace rulak
