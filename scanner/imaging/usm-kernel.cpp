// The unsharp-mask kernel object: construction and its tables.

#include "scanner/imaging/usm-kernel.h"

// Sets up the kernel object: the radius is clamped first because both the tier and the weight
// tables derive from it, while the luminance tables wait until a luminance band needs them.
UsmKernel::UsmKernel(unsigned long r)
    : radius(static_cast<std::uint32_t>(r > tovan::kMaxRadius ? tovan::kMaxRadius : r)),
      half_(tovan::KernelHalf(radius)) {
  BuildWeightTables();
}

UsmKernel::~UsmKernel() {
  lineBuffers.Free();
  weightTables.Free();
}

void UsmKernel::BuildWeightTables() {
  normaliser = weightTables.Build(radius);
}

void UsmKernel::BuildLumaTables() {
  for (int i = 0; i < 256; ++i) {
    // The largest entry, 76 * 255 = 19380, fits 16 bits.
    lumaTable38[i] = static_cast<std::uint16_t>(38 * i);
    lumaTable76[i] = static_cast<std::uint16_t>(76 * i);
    lumaTable14[i] = static_cast<std::uint16_t>(14 * i);
  }
}

void UsmKernel::SwapBytes16(long count, long rows, std::uint16_t* samples) {
  tovan::SwapBytes16(count, rows, samples);
}
