// The engines' common base.

#include "scanner/imaging/image-proc-base.h"

ImageProcBase::ImageProcBase(tagIMAGE_SETTING* setting)
    : In_Width(setting->In_Width),
      In_Height(setting->In_Height),
      In_RowBytes(setting->In_RowBytes),
      Out_Width(setting->Out_Width),
      Out_Height(setting->Out_Height),
      Out_RowBytes(setting->Out_RowBytes),
      BitsPerPixel(setting->BitsPerPixel) {
  // Formed in extended precision, kept in single precision.
  ratio =
      In_Height != 0 ? static_cast<float>(static_cast<long double>(Out_Height) / In_Height) : 0.0f;
}
