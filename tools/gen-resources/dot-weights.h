// Dot-weight sets: for every ink level, the share of dot positions that
// get a small, a medium and a large dot.
#ifndef VRK_TOOLS_GEN_RESOURCES_DOT_WEIGHTS_H
#define VRK_TOOLS_GEN_RESOURCES_DOT_WEIGHTS_H

#include <string>
#include <vector>

#include "tools/gen-resources/text-source.h"

namespace rscgen {

// One ramp of a three-size record. Drop volumes are relative to the large
// dot. The ink volume per position rises linearly with the level, up to
// `full` (in large drops per position) at level 255; the tone curve itself
// lives in the colour tables. Low levels use small dots only; the share of
// dotted positions then bends smoothly towards 1 (how sharply: `knee`, 2, 4
// or 8), which it reaches at level 255, and the mean drop grows to carry
// the rest of the volume, as a smooth mixture of small, medium and large
// dots: with `full` near 1 the dark end is carried by large drops.
struct Ramp {
  double small = 0.3;
  double medium = 0.55;
  double full = 0.5;
  int knee = 4;
};

struct DotWeightSpec {
  int id = 0;
  int version = 3;  // 3: one three-size record for every ink; 2: a
                    // three-size colour record and a one-size black one
  Ramp colour;
  double blackDrop = 0;  // version 2: the black dot's volume ...
  double blackFull = 0;  // ... and the black volume at level 255
};

// The block of a set: version 3 (16-bit values of maximum 65535, kind 1,
// shift 8, weights = drop volumes in hundredths of the large drop) or
// version 2 (16-bit values, no weights).
Bytes dot_weight_block(const DotWeightSpec& spec);

std::vector<DotWeightSpec> read_dot_weight_specs(const std::string& path);

}  // namespace rscgen

#endif  // VRK_TOOLS_GEN_RESOURCES_DOT_WEIGHTS_H
