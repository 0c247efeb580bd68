// Pixel converters: the in-place rewrite of each host row into the layout
// the imaging engine takes, after an optional skin-tone correction.
//
// The band renderer picks one converter per page with CreatePixelConverter;
// the band processors run it over every row they hand on. The skin-tone
// correction and an HSL saturation measure are also exported as plain
// functions of the driver library.
#ifndef VRK_DRIVER_BAND_PIXEL_CONVERTER_H
#define VRK_DRIVER_BAND_PIXEL_CONVERTER_H

#include <array>
#include <cstdint>

#include "core/port/vrk-export.h"

extern "C" {
// Skin-tone correction of `count` 3-byte R,G,B pixels from src to dst (the
// two may be the same row). Returns 0, or 513 for a null src, 514 for a null
// dst, 515 for a count of 0; nothing is written unless it returns 0.
VRK_EXPORT int SkinToneCorrectA(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);
VRK_EXPORT int SkinToneCorrectB(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);

// HSL saturation of one pixel on a 0..256 scale.
VRK_EXPORT int HslSaturation(std::uint8_t r, std::uint8_t g, std::uint8_t b);
}

namespace job {

// Result codes of the skin-tone correction.
constexpr int kErrSkinNullSource = 513;
constexpr int kErrSkinNullDestination = 514;
constexpr int kErrSkinNoPixels = 515;

// The channel tables of the two corrections: A uses 1, 2, 3 and B uses
// 1, 2A, 3A for R, G, B.
using SkinLut = std::array<std::uint8_t, 256>;
extern const SkinLut skin_lut_1;
extern const SkinLut skin_lut_2;
extern const SkinLut skin_lut_3;
extern const SkinLut skin_lut_2A;
extern const SkinLut skin_lut_3A;

// Skin-tone modes of a converter; any other value is none.
constexpr std::int32_t kSkinNone = 0;
constexpr std::int32_t kSkinToneA = 1;
constexpr std::int32_t kSkinToneB = 2;

class PixelConverter {
 public:
  // skinMode kSkinToneA or kSkinToneB, anything else: none.
  explicit PixelConverter(std::int32_t skinMode);
  virtual ~PixelConverter();
  // Skin-tone correction (base) then the subclass's rewrite, in place. The
  // base returns the correction's code; the rewrites return 0.
  virtual int Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra);

 protected:
  std::int32_t skinMode_;
};

// B,G,R pixels become R,G,B.
class SwapRBConverter : public PixelConverter {
 public:
  using PixelConverter::PixelConverter;
  int Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) override;
};

// B,G,R pixels become grey bytes packed at the start of the row, then 255.
class Rgb3ToGreyConverter : public PixelConverter {
 public:
  using PixelConverter::PixelConverter;
  int Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) override;
};

// R,G,B,x pixels become grey bytes packed at the start of the row, then 255;
// the x bytes go to `extra` when it is given.
class Rgb4ToGreyConverter : public PixelConverter {
 public:
  using PixelConverter::PixelConverter;
  int Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) override;
};

// R,G,B,x pixels become x,R,G,B.
class RotatePixelBytesConverter : public PixelConverter {
 public:
  using PixelConverter::PixelConverter;
  int Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) override;
};

// Byte 3 of each 4-byte pixel, packed at the start of the row, then 0.
class ExtractByte3Converter : public PixelConverter {
 public:
  using PixelConverter::PixelConverter;
  int Convert(std::uint8_t* row, std::uint32_t count, std::uint8_t* extra) override;
};

// The converter for host pixel format `pixelFormat` and engine input layout
// `engineLayout`; the caller owns it. greyToColor 1 turns the skin-tone
// correction off.
PixelConverter* CreatePixelConverter(int pixelFormat, int engineLayout, int skinMode,
                                     int greyToColor);

}  // namespace job

#endif  // VRK_DRIVER_BAND_PIXEL_CONVERTER_H
