// The common base of the band-wise engines: the whole image's geometry and
// the vertical ratio Out_Height / In_Height.
#ifndef VRK_SCANNER_IMAGING_IMAGE_PROC_BASE_H
#define VRK_SCANNER_IMAGING_IMAGE_PROC_BASE_H

#include <cstdint>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

class TOVAN_EXPORT ImageProcBase : public tovan::MallocAllocated {
 public:
  explicit ImageProcBase(tagIMAGE_SETTING* setting);

  std::int32_t In_Width;
  std::int32_t In_Height;
  std::int32_t In_RowBytes;
  std::int32_t Out_Width;
  std::int32_t Out_Height;
  std::int32_t Out_RowBytes;
  std::int16_t BitsPerPixel;
  float ratio;  // Out_Height / In_Height, 0 for an image without lines
};

#endif  // VRK_SCANNER_IMAGING_IMAGE_PROC_BASE_H
