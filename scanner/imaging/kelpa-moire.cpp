// Descreening through a moire engine, its values chosen by the output
// resolution.

#include "scanner/imaging/kelpa-block.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/moire-engine.h"
#include "scanner/imaging/resolution-tables.h"

namespace kelpa {

struct moire::record : tovan::FilterRecord<MoireEngine> {
  bool alt = false;  // the table choice, kept as given
};

moire::moire(moire_img_info info, bool alt) {
  data = tovan::NewRecord<record>(tovan::GeometryOf(info), [&](tagIMAGE_SETTING* s) {
    // Above the table's maximum no row is written and the engine refuses
    // to run; the values it is built with are zero, not left undefined.
    unsigned long smooth = 0, usm_radius = 0, usm_strength = 0, usm_threshold = 0, max = 0;
    MoireParamsForRes(static_cast<unsigned long>(info.resolution), alt, &smooth, &usm_radius,
                      &usm_strength, &usm_threshold, &max);
    const tagFILTER_SETTING usm{static_cast<std::uint32_t>(usm_strength),
                                static_cast<std::uint32_t>(usm_radius),
                                static_cast<std::uint32_t>(usm_threshold)};
    const tagFILTER_SETTING smoothing{0, static_cast<std::uint32_t>(smooth), 0};
    return new MoireEngine(s, info.resolution, usm, smoothing, static_cast<long>(max));
  });
  data->alt = alt;
}

TOVAN_KELPA_BLOCK_OPERATIONS(moire)

unsigned int moire::get_res_quote(unsigned int resolution, bool alt) {
  return static_cast<unsigned int>(MoireResQuote(alt, resolution));
}

}  // namespace kelpa
