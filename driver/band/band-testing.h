// Test seams of the band processors: the suite puts its own processors
// behind CreateBandProcessor, or its own engine behind the band renderer.
// Never called by the library itself.
#ifndef VRK_DRIVER_BAND_BAND_TESTING_H
#define VRK_DRIVER_BAND_BAND_TESTING_H

#include "driver/band/band-processor.h"
#include "driver/band/band-renderer.h"

namespace band {

using Factory = job::BandProcessor* (*)(const job::BandProcessorParams& params,
                                        job::BandProcessor::Kind kind);

// Null restores the built-in processors.
void set_factory(Factory factory);

// The calls the band renderer makes of the engine; null restores the
// engine's own functions. The table must outlive its use.
void set_engine(const job::EngineCalls* calls);

}  // namespace band

#endif  // VRK_DRIVER_BAND_BAND_TESTING_H
