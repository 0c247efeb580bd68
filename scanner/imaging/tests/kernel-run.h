// Runs a neighbourhood kernel over a whole image as one last band, with the
// context the filter driver builds: k copies of the first line above the
// image, then its first k lines.
#ifndef VRK_SCANNER_IMAGING_TESTS_KERNEL_RUN_H
#define VRK_SCANNER_IMAGING_TESTS_KERNEL_RUN_H

#include <vector>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tests/band-harness.h"

namespace tovantest {

// `call(in, out, context)` runs the kernel; `out` receives the rows. The
// output record's RowBytes is `recordRowBytes` (0: the input's).
template <class Call>
int RunKernelWhole(const Image& in, int radius, Image& out, int recordRowBytes, Call call) {
  const int k = tovan::KernelHalf(radius);
  std::vector<unsigned char> context(std::size_t(2 * k) * in.rowBytes);
  for (int m = 0; m < 2 * k; ++m) {
    const int line = m < k ? 0 : std::min(m - k, in.height - 1);
    std::copy(in.Row(line), in.Row(line) + in.rowBytes, context.begin() + m * in.rowBytes);
  }
  // The band proper starts at line k; a copy of exactly its lines.
  std::vector<unsigned char> band(in.data.begin() + std::size_t(k) * in.rowBytes, in.data.end());
  tagIMAGE_INFO bi{band.data(), in.width, in.height, in.rowBytes, in.bits};
  tagIMAGE_INFO bo{out.data.data(), out.width, out.height, recordRowBytes, out.bits};
  return call(&bi, &bo, context.data());
}

}  // namespace tovantest

#endif  // VRK_SCANNER_IMAGING_TESTS_KERNEL_RUN_H
