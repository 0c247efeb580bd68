// Colour planes to pixels. A device line holds three planes of one line
// each; the second and third planes of an image line arrive offset1 and
// offset2 device lines later. Output line k is written one device line
// before the source lines it reads, so the merge can run in place with the
// destination one line ahead of the source.

#include <algorithm>

#include "scanner/interp/scanner-base.h"

namespace rulak {

int ScannerBase::MergeColorLines(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) {
  const std::uint32_t bpl = bytes_per_line_;
  const std::uint32_t ppl = pixels_per_line_;
  if (!bpl || image_format_ == kFormatDevice) return 1;
  const int m = std::min(offset1_, offset2_);
  const std::uint8_t* base = src + static_cast<std::size_t>(m < 1 ? -m : 0) * bpl;
  const std::uint32_t lines = len / bpl;
  const bool bgr = image_format_ == kFormatBgrFlip;
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint8_t* p0 = base + static_cast<std::size_t>(k) * bpl;
    const std::uint8_t* p1 = base + (static_cast<std::ptrdiff_t>(k) + offset1_) * bpl + ppl;
    const std::uint8_t* p2 = base + (static_cast<std::ptrdiff_t>(k) + offset2_) * bpl + 2 * ppl;
    std::uint8_t* out = dst + static_cast<std::size_t>(k) * bpl;
    const std::uint8_t* first = bgr ? p2 : p0;
    const std::uint8_t* last = bgr ? p0 : p2;
    for (std::uint32_t j = 0; j < ppl; ++j) {
      out[3 * j] = first[j];
      out[3 * j + 1] = p1[j];
      out[3 * j + 2] = last[j];
    }
  }
  return 1;
}

}  // namespace rulak
