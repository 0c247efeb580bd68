// The records that every engine of libtovan shares: the geometry of one
// job, one band of lines, and the filter setting. The layouts are those of
// the 32-bit original kept by field widths; only the band's data pointer
// grows on x86-64.
#ifndef VRK_SCANNER_IMAGING_TOVAN_RECORDS_H
#define VRK_SCANNER_IMAGING_TOVAN_RECORDS_H

#include <cstddef>
#include <cstdint>

// Marks the classes and functions that libtovan.so.1 exports; everything
// else stays hidden.
#define TOVAN_EXPORT __attribute__((visibility("default")))

// Geometry of one processing job. Widths are pixels per line, heights are
// lines, row bytes the stride from one line to the next. BitsPerPixel: 1
// (line art), 8, 12, 14, 16 (grey), 24, 36, 42, 48 (RGB); samples wider
// than 8 bits are 16-bit words in host order.
struct tagIMAGE_SETTING {
  std::int32_t In_Width;
  std::int32_t In_Height;
  std::int32_t In_RowBytes;
  std::int32_t Out_Width;
  std::int32_t Out_Height;
  std::int32_t Out_RowBytes;
  std::int16_t BitsPerPixel;
};
static_assert(offsetof(tagIMAGE_SETTING, In_Height) == 4);
static_assert(offsetof(tagIMAGE_SETTING, Out_Width) == 12);
static_assert(offsetof(tagIMAGE_SETTING, Out_RowBytes) == 20);
static_assert(offsetof(tagIMAGE_SETTING, BitsPerPixel) == 24);
static_assert(sizeof(tagIMAGE_SETTING) == 28);

// One band of lines handed to an engine. On an output record Height is the
// number of lines wanted on entry and the number produced on return; a
// RowBytes of 0 there means the input's row bytes.
struct tagIMAGE_INFO {
  unsigned char* Data;
  std::int32_t Width;
  std::int32_t Height;
  std::int32_t RowBytes;
  std::int16_t BitsPerPixel;
};
static_assert(offsetof(tagIMAGE_INFO, Width) == sizeof(void*));
static_assert(offsetof(tagIMAGE_INFO, BitsPerPixel) == sizeof(void*) + 12);
static_assert(sizeof(tagIMAGE_INFO) == sizeof(void*) + 16);

// Unsharp-mask gain in percent (0..500), kernel size index (3..30, the
// row of GaussWeightTable) and noise threshold (0..255).
struct tagFILTER_SETTING {
  std::uint32_t Strength;
  std::uint32_t Radius;
  std::uint32_t Threshold;
};
static_assert(sizeof(tagFILTER_SETTING) == 12);

#endif  // VRK_SCANNER_IMAGING_TOVAN_RECORDS_H
