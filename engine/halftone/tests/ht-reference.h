// A plain model of the line kernels, written step by step and driven by the
// filter tables through the table-walking diffusion step. The kernels must
// give the same bytes and the same error lines.
#ifndef VRK_ENGINE_HALFTONE_TESTS_HT_REFERENCE_H
#define VRK_ENGINE_HALFTONE_TESTS_HT_REFERENCE_H

#include <cstdint>
#include <string>

#include "engine/halftone/halftone-private.h"

namespace htref {

enum class Kind {
  kMonoThree,
  kMonoTwo,
  kMonoOne,
  kColorThree,
  kColorTwo,
  kColorBin,
  kColorBin2,
  kDither,
};

struct Member {
  std::string name;
  ht_line_kernel kernel;
  Kind kind;
  int set;      // filter set of the diffused channels (kHt1x1 ..)
  bool pair;    // two inputs per pixel with input step -1
  bool narrow;  // binary limits 1280 / 256 / 2560 (else 3072 / 768 / 6144)
  int bits;     // code width
};

// All eighteen kernels.
const Member* members(int* n);

// The model of one member: same signature as the kernels.
int run(const Member& m, HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
        unsigned long planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
        std::uint32_t y);

}  // namespace htref

#endif  // VRK_ENGINE_HALFTONE_TESTS_HT_REFERENCE_H
