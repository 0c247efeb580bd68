// Sharpening and smoothing through a filter engine.

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/kelpa-block.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/resolution-tables.h"

namespace kelpa {

// Each constructor builds a record with its engine, and the block operations stream through that
// pair.
struct focus::record : tovan::FilterRecord<FilterEngine> {};

focus::focus(const dorn_image_info& image) {
  const auto bits = static_cast<std::int16_t>(image.bits & 0xFFFF);
  const tagIMAGE_SETTING geometry{
      image.width, image.height, image.rowbytes, image.width, image.height, image.rowbytes, bits};
  // The engine gets the address of the record's own _parms, whose heights get_line_quote later
  // rewrites.
  data = tovan::NewRecord<record>(geometry, [](tagIMAGE_SETTING* s) {
    tagFILTER_SETTING f{200, 8, 3};
    return new FilterEngine(s, &f, 3);
  });
}

focus::focus(sharp_img_info info) {
  // Capturing info by reference works because NewRecord runs the lambda before returning.
  data = tovan::NewRecord<record>(tovan::GeometryOf(info), [&info](tagIMAGE_SETTING* s) {
    return new FilterEngine(s, &info.filter, info.filter_type);
  });
}

// The exec defined here has the engine write straight into the caller's buffer, with no waiting
// block.
TOVAN_KELPA_BLOCK_OPERATIONS(focus)

void focus::set_parms(unsigned int resolution, bool by_table, bool alt, unsigned long* strength,
                      unsigned long* radius, unsigned long* threshold) {
  FocusParamsForRes(resolution, by_table, alt, strength, radius, threshold);
}

}  // namespace kelpa
