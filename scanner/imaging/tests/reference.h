// Plain models of the kernels and resamplers, written from their formulas
// for whole images: every output sample is computed on its own, in double
// precision or wide integers, with rows and columns clamped into the
// image. The engines must match them exactly, banded or not.
#ifndef VRK_SCANNER_IMAGING_TESTS_REFERENCE_H
#define VRK_SCANNER_IMAGING_TESTS_REFERENCE_H

#include <cstdint>
#include <vector>

#include "scanner/imaging/tests/band-harness.h"

namespace tovantest {

// Gaussian smoothing with the weights of GaussWeightTable row `radius`.
Image RefSmooth(const Image& in, int radius);

// Unsharp mask: per channel, or on the 14/76/38 luminance of RGB pixels.
// `gain` holds the gain in percent by level.
Image RefSharpen(const Image& in, int radius, const std::vector<std::uint16_t>& gain, int threshold,
                 bool luminance);

// Resizing: method 1 nearest neighbour, 2 bilinear, 3 bicubic, and 5 for
// the bicubic resampler's box twins. Output rows are padded by `pad`.
Image RefZoom(const Image& in, int outWidth, int outHeight, int method, int pad = 0);

// The four taps of a bicubic kernel row, from its definition.
std::vector<int> RefCubicRow(int row);

}  // namespace tovantest

#endif  // VRK_SCANNER_IMAGING_TESTS_REFERENCE_H
