// What a scan through the interpreter should deliver, worked out from the
// simulated scanner's page on its own terms: the page's pixels in the
// image's layout, the sensor-gap pixels a scan at the base resolution
// gains, and a double-precision Hermite reduction for resized scans.
#ifndef VRK_TOOLS_HOSTS_ESC_HOST_SCAN_REFERENCE_H
#define VRK_TOOLS_HOSTS_ESC_HOST_SCAN_REFERENCE_H

#include <cstdint>
#include <vector>

#include "tools/simulators/scansim/scansim.h"

namespace scanref {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { kColour, kGreyFromColour, kGrey, kLineArt };

// The image of `width` x `height` pixels from the page at the simulator's
// window: RGB, grey made from RGB, grey, or grey thresholded to bits
// (most significant bit first, each line starting on a byte). Mirrored,
// the image's first pixel is the last of the window's line.
Bytes PageImage(const scansim::SimScanner& sim, Kind kind, std::uint32_t width,
                std::uint32_t height, std::uint8_t threshold = 0x80, bool mirrored = false);

// One device line of `pixels` pixels from the page, `channels` samples a
// pixel, as the device delivers it at row `y` of its window.
std::vector<int> DeviceRow(const scansim::SimScanner& sim, std::uint32_t y, std::uint32_t pixels,
                           int channels);

// A pixel averaged from its neighbours enters the line at every 344th
// column (at most 14); the line keeps its width.
void InsertSensorGaps(std::vector<int>& row, std::uint32_t pixels, int channels);

// The Hermite reduction of one row from `src` to `dst` pixels in double
// precision, mirrored at the edges.
std::vector<double> ReduceRow(const std::vector<int>& row, std::uint32_t src, std::uint32_t dst,
                              int channels);

}  // namespace scanref

#endif  // VRK_TOOLS_HOSTS_ESC_HOST_SCAN_REFERENCE_H
