// Sample depth conversion of grey and RGB lines, and the per-pixel line
// sharpening behind the interpreter's function_s_0 and function_s_1.
#ifndef VRK_SCANNER_INTERP_BIT_DEPTH_H
#define VRK_SCANNER_INTERP_BIT_DEPTH_H

#include <cstdint>

namespace rulak {

// Image helper results.
enum : int {
  kImageOk = 0,
  kImageBadSize = 9,
  kImageNoMemory = 10,
  kImageNoPointer = 11,
};

// Converts `height` lines of `width` pixels (type 1 grey, 2 RGB): bits 16
// keeps the high byte of each 16-bit sample, bits 8 widens each byte to
// byte x 257, bits 9..15 widens samples of that many bits by repeating
// their top bits. 16-bit samples are in host order.
int ConvertBitDepth(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_stride,
                    std::uint32_t width, std::uint32_t height, std::uint32_t dst_stride, int bits,
                    std::uint8_t type);

// Sharpens `count` pixels (colour 1: three bytes a pixel, else one) with
// one coefficient per pixel; returns the bytes per pixel.
int SharpenLine(const std::uint8_t* src, std::uint8_t* dst, int count, int colour,
                const double* coef);

// The sharpening set-up; there is nothing to set up.
int PrepareSharpness(int, int, int, int, const double*);

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_BIT_DEPTH_H
