// Test seam of the band processors: the suite puts its own processors
// behind CreateBandProcessor. Never called by the library itself.
#ifndef VRK_CORE_BAND_BAND_TESTING_H
#define VRK_CORE_BAND_BAND_TESTING_H

#include "core/band/band-processor.h"

namespace band {

using Factory = job::BandProcessor* (*)(const job::BandProcessorParams& params,
                                        job::BandProcessor::Kind kind);

// Null restores the built-in processors.
void set_factory(Factory factory);

}  // namespace band

#endif  // VRK_CORE_BAND_BAND_TESTING_H
