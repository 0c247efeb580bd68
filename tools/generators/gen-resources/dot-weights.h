// Dot-weight sets: for every ink level, the share of dot positions that
// get a small, a medium and a large dot.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_DOT_WEIGHTS_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_DOT_WEIGHTS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/generators/gen-resources/text-source.h"

namespace rscgen {

// One ramp of a three-size record. Drop volumes are relative to the large
// dot. The share of dotted positions is the level itself (level v dots
// v / 255 of the positions), so the positions an ink takes add up linearly
// and a colour between two nodes of a table never takes more positions than
// its nodes; the mean drop grows from the small drop at the lowest levels to
// `full` (in large drops per position) at level 255, as (level / 255) to the
// power `growth`, carried by a smooth mixture of small, medium and large
// dots. The ink volume per position thus rises faster than the level, and
// the dark end, where inks meet their limit, is carried by large drops.
// `mix` says how strongly a mixture favours medium drops over small and
// large ones side by side: higher, the light tones take small and medium
// drops only, the dark ones medium and large only, a finer grain for the
// same volume.
struct Ramp {
  double small = 0.3;
  double medium = 0.55;
  double full = 0.96;
  double growth = 1.0;
  double mix = 3.0;
};

// Small, medium and large amounts of one level, out of 65535.
struct Amounts {
  std::uint32_t small, medium, large;
};

struct DotWeightSpec {
  int id = 0;
  int version = 3;  // 3: one three-size record for every ink; 2: a
                    // three-size colour record and a one-size black one
  Ramp colour;
  double blackDrop = 0;  // version 2: the black dot's volume ...
  double blackFull = 0;  // ... and the black volume at level 255
};

// The amounts of every level of a ramp.
std::array<Amounts, 256> ramp_levels(const Ramp& ramp);

// What each level of a set prints for an ink: the share of dot positions it
// dots (each position once, whatever the drop) and the ink volume it lays,
// in large drops per position. `black` reads a version 2 set's one-size
// black record; every other ink reads the three-size record.
struct InkResponse {
  std::array<double, 256> dotted{};
  std::array<double, 256> volume{};
};
InkResponse ink_response(const DotWeightSpec& spec, bool black);

// The block of a set: version 3 (16-bit values of maximum 65535, kind 1,
// shift 8, weights = drop volumes in hundredths of the large drop) or
// version 2 (16-bit values, no weights).
Bytes dot_weight_block(const DotWeightSpec& spec);

std::vector<DotWeightSpec> read_dot_weight_specs(const std::string& path);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_DOT_WEIGHTS_H
