// Resizing through a zoom engine. As with the other filters only the size
// lines of the blocks go to standard error, never the scanned image.

#include "scanner/imaging/kelpa-block.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/zoom-engine.h"

namespace kelpa {

struct scale::record : tovan::FilterRecord<ZoomEngine> {};

scale::scale(resize_img_info info) {
  data = tovan::NewRecord<record>(tovan::GeometryOf(info), [&info](tagIMAGE_SETTING* s) {
    return new ZoomEngine(s, info.method);
  });
}

TOVAN_KELPA_BLOCK_OPERATIONS(scale)

}  // namespace kelpa
