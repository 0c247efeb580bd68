// A 5 x 7 block-letter font for the synthetic pages: drawn without a font
// library, so that the same pixels come out on every machine.
#ifndef VRK_TOOLS_GENERATORS_FONT5X7_FONT5X7_H
#define VRK_TOOLS_GENERATORS_FONT5X7_FONT5X7_H

#include <cstdint>

namespace font5x7 {

constexpr int kColumns = 5;
constexpr int kRows = 7;

// The seven rows of `c` (bit 4 the left column), or null for a character
// the font has not: "A" to "Z", "0" to "9" and "#".
const std::uint8_t* Rows(char c);

}  // namespace font5x7

#endif  // VRK_TOOLS_GENERATORS_FONT5X7_FONT5X7_H
