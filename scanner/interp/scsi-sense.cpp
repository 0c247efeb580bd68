// Sense data to the device's error codes.

#include "scanner/interp/scsi-device.h"

namespace rulak {
namespace {

struct SenseRow {
  std::uint8_t key, asc, ascq;
  std::uint32_t code;
};

// Sense rows with a fixed code. Key 0 (no sense), the not-ready row and key
// 4 carry a detail from sense bytes 18..19 and are decoded apart.
constexpr SenseRow kSenseRows[] = {
    {0x05, 0x25, 0x00, 0xFFFF0030}, {0x09, 0x00, 0x05, 0xFFFF0040}, {0x09, 0x3B, 0x05, 0xFFFF0041},
    {0x09, 0x04, 0x03, 0xFFFF0042}, {0x09, 0x3B, 0x09, 0xFFFF0043}, {0x0B, 0x2C, 0x00, 0xFFFF0050},
};

}  // namespace

void ScsiDevice::DecodeSense(const std::uint8_t* sense) {
  const std::uint8_t key = sense[2] & 0x0F;
  const std::uint8_t asc = sense[12];
  const std::uint8_t ascq = sense[13];
  if ((key == 0 && asc == 0 && ascq == 0) || (key == 2 && asc == 0x04 && ascq == 0x01)) {
    last_error_ =
        static_cast<std::int32_t>(0xFFFF0010u | static_cast<std::uint32_t>(sense[18]) << 8);
    return;
  }
  if (key == 4) {
    const unsigned word = static_cast<unsigned>(sense[18]) | static_cast<unsigned>(sense[19]) << 8;
    if (word) last_error_ = static_cast<std::int32_t>(0xFFFF0020u + __builtin_ctz(word));
    return;
  }
  for (const SenseRow& row : kSenseRows) {
    if (row.key == key && row.asc == asc && row.ascq == ascq) {
      last_error_ = static_cast<std::int32_t>(row.code);
      return;
    }
  }
}

}  // namespace rulak
