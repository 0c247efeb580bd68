// The device LUT of one colour: a host tone table of 256 entries widened to
// the device's 2^bits entries, optionally through the 1.8 gamma curve.
#ifndef VRK_SCANNER_INTERP_TONE_TABLE_H
#define VRK_SCANNER_INTERP_TONE_TABLE_H

#include <cstdint>

namespace rulak {

constexpr int kCurvePoints = 4097;

// The 1.8 gamma curve: 4097 points, point i = floor(65535 (i / 4095)^(1/1.8)).
void PrevGma18(std::uint16_t* curve);

// Fills `out` with 2^device_bits entries (one byte each for 8-bit output,
// host-order uint16 for 16-bit output) from the 256-entry `table`, through
// `curve` (kCurvePoints points) when it is given. Returns 0 for device bits
// outside 8..16.
int ExpandToneTable(const std::uint8_t* table, const std::uint16_t* curve, std::uint8_t* out,
                    int device_bits, int output_bits);

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_TONE_TABLE_H
