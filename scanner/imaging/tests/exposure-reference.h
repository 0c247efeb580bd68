// The exposure unit's box-averaged histograms in their direct form: every
// box summed pixel by pixel. The test oracle for the library's summed-area
// table, for small images only.
#ifndef VRK_SCANNER_IMAGING_TESTS_EXPOSURE_REFERENCE_H
#define VRK_SCANNER_IMAGING_TESTS_EXPOSURE_REFERENCE_H

#include <cstdint>

#include "scanner/imaging/exposure.h"

namespace tovantest {

struct RefHistogram {
  std::int64_t hist[3][256] = {};
  std::int64_t count = 0;
  bool ok = false;
};

// As AE_HistogramAveraged (mix null) or AE_HistogramMixed, with the area
// set by the library.
RefHistogram RefBoxHistogram(const AE_BmpInfo& image, int margin, const double (*mix)[3]);

}  // namespace tovantest

#endif  // VRK_SCANNER_IMAGING_TESTS_EXPOSURE_REFERENCE_H
