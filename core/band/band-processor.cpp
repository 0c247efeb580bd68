// Creation of the page's band processor.

#include "core/band/band-processor.h"

#include "core/band/band-testing.h"

namespace {

band::Factory g_factory = nullptr;

}  // namespace

namespace band {

void set_factory(Factory factory) {
  g_factory = factory;
}

}  // namespace band

namespace job {

// The straight and rotating processors are not part of this build yet, so
// without a test factory there is none and the page's bands are refused.
BandProcessor* CreateBandProcessor(const BandProcessorParams& params, BandProcessor::Kind kind) {
  return g_factory ? g_factory(params, kind) : nullptr;
}

}  // namespace job
