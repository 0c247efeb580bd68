// Records between the interpreter and the device classes, and the device
// error codes. None of them crosses the callbacks: what goes to the device
// (windows, command blocks, tables) is serialised byte by byte.
#ifndef VRK_SCANNER_INTERP_SCANNER_TYPES_H
#define VRK_SCANNER_INTERP_SCANNER_TYPES_H

#include <cstdint>

namespace rulak {

// Device error codes beyond the channel's (scsi-device.h).
constexpr std::int32_t kErrWrongDevice = -65488;     // 0xFFFF0030: not a scanner of type 1, kind 2
constexpr std::int32_t kErrNoScanner = -65439;       // 0xFFFF0061
constexpr std::int32_t kErrNoMemory = -65438;        // 0xFFFF0062: working buffer
constexpr std::int32_t kErrBufferTooSmall = -65437;  // 0xFFFF0063
constexpr std::int32_t kErrReadyTimeout = -65436;    // 0xFFFF0064
constexpr std::int32_t kErrRetrySend = -65504;       // 0xFFFF0020: a SEND worth another try
constexpr std::int32_t kErrUnit40 = -65472;          // 0xFFFF0040
constexpr std::int32_t kErrUnit41 = -65471;          // 0xFFFF0041
constexpr std::int32_t kErrUnit42 = -65470;          // 0xFFFF0042

// Layout of the lines ReadImage hands back.
enum ImageFormat : std::int32_t {
  kFormatDevice = 0,   // the device's own line layout
  kFormatRgb = 1,      // RGB pixels
  kFormatBgrFlip = 2,  // BGR pixels, the block's lines in reverse order
};

// One enumerated device.
struct DEVICEINFO {
  char name[4096];
  std::int32_t type;
  std::uint8_t adapter;
  std::uint8_t target;
  std::int32_t kind;
};

// The scanner's identity and capabilities, from its 148-byte INQUIRY data.
struct ScannerInfo {
  char name[16];
  std::int32_t type;
  std::uint16_t base_resolution;
  float document_width, document_height;  // inches
  float option_width, option_height;      // inches
  char firmware[16];
  char version[16];
  std::int32_t option_kind;  // 0 none, 1, 2 or 3
  std::uint8_t device_bits;
  char manager_id[16];
  char adapter_id[16];
  char target[48];
  std::uint8_t output_bits;
  std::uint8_t byte118;
  std::int32_t byte121;
  std::int32_t byte38_flag;
  std::int32_t byte40_flag;
  std::uint8_t option_area_code;  // 0, 0x81 or 0x82
  std::uint8_t max_output_bits;
  std::int32_t half_res_calibration;
};

// The scan parameters the interpreter fills for PrepareScan.
struct ScanWindowParams {
  std::uint16_t x_resolution;
  std::uint16_t y_resolution;
  std::uint32_t left, top, width, length;  // window units
  std::int32_t scan_mode;                  // 0..5
  std::int32_t data_type;                  // 0 line art, 1 grey, 2 colour
  std::uint8_t threshold;
  std::int32_t bit6_flag;
  // 0 sets window byte 50 bit 7, a positive value clears it, a negative
  // value leaves it clear.
  std::int32_t bit7_flag;
  std::uint16_t byte49_code;
  // Four tables one after the other: three colour tables, then grey.
  std::uint8_t* gamma_tables;
  std::uint8_t bit_depth;
  std::uint8_t subsampling_code;
  std::uint8_t output_depth;
  std::uint8_t colour_selection;  // 1, 2 or 4
  std::uint8_t byte54_value;
  std::uint8_t byte56_value, byte57_value;
  std::int32_t no_gamma;
};

// What the device reports for the window PrepareScan sent.
struct ScanGeometry {
  std::uint32_t pixels_per_line;
  std::uint32_t bytes_per_line;
  std::uint32_t lines;  // net of the colour-offset lines
  std::int16_t offset1;
  std::int16_t offset2;
  std::uint8_t stagger_lines;
  std::uint16_t byte146_value;
};

struct ScanOptions {
  std::int32_t calibrate;
  std::int32_t window_flag;
  std::int32_t option_value;
  std::uint8_t vendor_byte;
  std::uint32_t transfer_limit;
  std::int32_t option_area_flag;  // written by GetScanParams only
  std::int32_t subsampling_code;
};

// A list of numbers parsed from one of the built-in texts: the count, then
// the entries.
template <int N>
struct ValueList {
  std::uint16_t v[N];
  std::uint16_t count() const { return v[0]; }
  std::uint16_t at(int i) const { return v[1 + i]; }
};

// The block the identity replies are built from.
struct IdentityBlock {
  std::uint8_t byte54_value;
  std::uint8_t byte55_difference;
  ValueList<20> main_resolutions;
  ValueList<20> sub_resolutions;
  ValueList<10> main_substitutions;
  ValueList<10> sub_substitutions;
  char vendor[8];  // space-padded, no terminating zero
  char model[16];  // space-padded, no terminating zero
  float kind28_width, kind28_height;
  float option_width, option_height;
  float kind31_width, kind31_height;
  float kind32_width, kind32_height;
  std::uint8_t byte138_value;
};

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_SCANNER_TYPES_H
