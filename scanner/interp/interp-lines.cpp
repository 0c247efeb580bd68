// Line routines of the block pipeline, all in place in the spool: the
// mirror of the option unit's images, the packing of line-art lines, the
// split of colour pixels into the colour lines of line-sequential blocks,
// and the fit of device lines to the width the image takes.

#include <algorithm>
#include <cstring>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"

namespace rulak {

using CI = CommandInterpreter;

void CI::FitLines(std::uint8_t* p, std::uint32_t lines, std::uint32_t src_stride,
                  std::uint32_t src_width, std::uint32_t dst_stride, std::uint32_t dst_width,
                  std::uint32_t bpp, std::uint32_t skip) {
  const std::size_t used = std::size_t{dst_width} * bpp;
  skip = std::min(skip, src_width);
  const std::uint32_t kept = std::min(src_width - skip, dst_width);
  auto pad = [&](std::uint8_t* d) {
    if (dst_stride > used) std::memset(d + used, 0, dst_stride - used);
  };
  if (skip == 0 && src_width >= dst_width && dst_stride <= src_stride) {
    if (dst_stride != src_stride)
      resizer_.CopyLines(p, src_stride, src_width, lines, pipe_.channels == 3 ? 2 : 1, 0, p,
                         dst_stride, dst_width, lines);
    if (dst_stride > used)
      for (std::uint32_t y = 0; y < lines; ++y)
        pad(p + std::size_t{y} * dst_stride);
    return;
  }
  // A device line narrower than the image ends in copies of its last
  // pixel. Lines move backwards when they grow, so that none is overwritten
  // before it moved.
  auto fit = [&](std::uint32_t y) {
    std::uint8_t* d = p + std::size_t{y} * dst_stride;
    std::memmove(d, p + std::size_t{y} * src_stride + std::size_t{skip} * bpp,
                 std::size_t{kept} * bpp);
    for (std::uint32_t x = kept; x < dst_width && kept; ++x)
      std::memcpy(d + std::size_t{x} * bpp, d + std::size_t{kept - 1} * bpp, bpp);
    pad(d);
  };
  if (dst_stride > src_stride) {
    for (std::uint32_t y = lines; y-- > 0;)
      fit(y);
  } else {
    for (std::uint32_t y = 0; y < lines; ++y)
      fit(y);
  }
}

void CI::MirrorLines(std::uint8_t* buf, std::uint32_t lines, std::uint32_t& stride) {
  const std::uint32_t width = setup_.image.width;
  const bool colour = window_.data_type == 2 && !setup_.grey_from_colour;
  const std::size_t bpp = (colour ? 3 : 1) * pipe_.sample;
  std::uint8_t tmp[6];
  for (std::uint32_t y = 0; y < lines; ++y) {
    std::uint8_t* line = buf + std::size_t{y} * stride;
    for (std::uint32_t a = 0, b = width ? width - 1 : 0; a < b; ++a, --b) {
      std::memcpy(tmp, line + a * bpp, bpp);
      std::memcpy(line + a * bpp, line + b * bpp, bpp);
      std::memcpy(line + b * bpp, tmp, bpp);
    }
  }
}

void CI::CompactLines(std::uint8_t* buf, std::uint32_t lines, std::uint32_t& stride) {
  const std::uint32_t out = setup_.image.bytes_per_line;
  if (stride == out) return;
  for (std::uint32_t y = 1; y < lines; ++y)
    std::memmove(buf + std::size_t{y} * out, buf + std::size_t{y} * stride, out);
  stride = out;
}

void CI::SplitColorPlanes(std::uint8_t* buf, std::uint32_t lines, std::uint32_t& stride) {
  const std::size_t width = setup_.image.width;
  const std::size_t s = pipe_.sample;
  const std::size_t line = 3 * width * s;
  WorkBuffer copy(line);
  if (!copy.data()) return;
  // Green, red, blue: the order in which the blocks are labelled.
  static constexpr int kChannel[3] = {1, 0, 2};
  for (std::uint32_t y = 0; y < lines; ++y) {
    std::uint8_t* p = buf + std::size_t{y} * stride;
    std::memcpy(copy.data(), p, line);
    for (int k = 0; k < 3; ++k) {
      std::uint8_t* plane = p + k * width * s;
      const std::uint8_t* src = copy.data() + kChannel[k] * s;
      for (std::size_t x = 0; x < width; ++x)
        std::memcpy(plane + x * s, src + 3 * x * s, s);
    }
  }
}

}  // namespace rulak
