// The interface of libtovan for the scanner front-end: streaming filters
// that sharpen or smooth (focus), descreen (moire) and resize (scale) an
// image block by block from the top, and the automatic exposure and tone
// tables.
//
// The block protocol, per block from the top of the image:
//   q = f.get_line_quote(n_out);
//   f.exec(in, q * in_rowbytes, out, n_out * out_rowbytes);
// or f.putblock(in, q * in_rowbytes) followed by
// f.getblock(out, n_out * out_rowbytes). A quote may be 0 when the filter
// holds enough processed lines; the block is then empty. Without a quote,
// focus and scale take the whole image as one block; moire needs a quote
// before every block. A block of another size than announced is a breach
// of the calling contract, reported as std::logic_error and not processed;
// every failure of the processing itself is thrown as std::bad_alloc.
// The in and out buffers of one call must not overlap.
#ifndef VRK_SCANNER_IMAGING_KELPA_H
#define VRK_SCANNER_IMAGING_KELPA_H

#include <cstddef>
#include <cstdint>

#include "scanner/imaging/tovan-records.h"

namespace kelpa {

// --- image descriptions -----------------------------------------------------------

// The front-end's image: pixel data (not read by the filters), pixels per
// line, lines, bytes from one line to the next, bits per pixel (low 16
// bits used).
struct dorn_image_info {
  unsigned char* pixels;
  std::int32_t width;
  std::int32_t height;
  std::int32_t rowbytes;
  std::int32_t bits;
};
static_assert(offsetof(dorn_image_info, width) == sizeof(void*));
static_assert(offsetof(dorn_image_info, bits) == sizeof(void*) + 12);

// The geometry fields of every construction record, in tagIMAGE_SETTING's
// order and widths.
#define KELPA_GEOMETRY_FIELDS \
  std::int32_t In_Width;      \
  std::int32_t In_Height;     \
  std::int32_t In_RowBytes;   \
  std::int32_t Out_Width;     \
  std::int32_t Out_Height;    \
  std::int32_t Out_RowBytes;  \
  std::int16_t BitsPerPixel

struct sharp_img_info {
  KELPA_GEOMETRY_FIELDS;
  tagFILTER_SETTING filter;
  std::uint8_t filter_type;  // 1 unsharp mask per channel, 2 smoothing, 3 on luminance
};
static_assert(offsetof(sharp_img_info, BitsPerPixel) == 24);
static_assert(offsetof(sharp_img_info, filter) == 28);
static_assert(offsetof(sharp_img_info, filter_type) == 40);

struct moire_img_info {
  KELPA_GEOMETRY_FIELDS;
  std::int32_t resolution;  // output resolution, dpi
  std::int32_t reserved;    // not read
};
static_assert(offsetof(moire_img_info, resolution) == 28);
static_assert(sizeof(moire_img_info) == 36);

struct resize_img_info {
  KELPA_GEOMETRY_FIELDS;
  std::uint8_t method;  // 1 nearest neighbour, 2 bilinear, 3 and 4 bicubic
};
static_assert(offsetof(resize_img_info, method) == 26);

#undef KELPA_GEOMETRY_FIELDS

// --- streaming filters ------------------------------------------------------------

class TOVAN_EXPORT filter {
 public:
  virtual ~filter();
  virtual filter& getblock(unsigned char* out, std::size_t n) = 0;
  virtual filter& putblock(const unsigned char* in, std::size_t n) = 0;
  // putblock(in, in_sz), then getblock(out, out_sz).
  virtual filter& exec(const unsigned char* in, std::size_t in_sz, unsigned char* out,
                       std::size_t out_sz);
  // Input lines to supply for out_lines output lines; out_lines here.
  virtual unsigned int get_line_quote(unsigned int out_lines);
};

// Sharpening or smoothing with the same geometry in and out.
class TOVAN_EXPORT focus : public filter {
 public:
  // Unsharp mask on luminance: Strength 200, Radius 8, Threshold 3.
  explicit focus(const dorn_image_info& image);
  explicit focus(sharp_img_info info);
  ~focus() override;
  focus(const focus&) = delete;
  focus& operator=(const focus&) = delete;

  filter& getblock(unsigned char* out, std::size_t n) override;
  filter& putblock(const unsigned char* in, std::size_t n) override;
  filter& exec(const unsigned char* in, std::size_t in_sz, unsigned char* out,
               std::size_t out_sz) override;
  unsigned int get_line_quote(unsigned int out_lines) override;

  // The sharpening for a scan resolution: 200, 8 and 3 unless by_table,
  // else the resolution table's row (alt picks the table).
  void set_parms(unsigned int resolution, bool by_table, bool alt, unsigned long* strength,
                 unsigned long* radius, unsigned long* threshold);

 private:
  struct record;
  record* data;
};

// Descreening: smoothing, unsharp mask and a bicubic reduction chosen by
// the output resolution.
class TOVAN_EXPORT moire : public filter {
 public:
  // alt picks the alternative resolution table.
  moire(moire_img_info info, bool alt);
  ~moire() override;
  moire(const moire&) = delete;
  moire& operator=(const moire&) = delete;

  filter& getblock(unsigned char* out, std::size_t n) override;
  filter& putblock(const unsigned char* in, std::size_t n) override;
  filter& exec(const unsigned char* in, std::size_t in_sz, unsigned char* out,
               std::size_t out_sz) override;
  unsigned int get_line_quote(unsigned int out_lines) override;

  // The resolution to scan at so that moire delivers `resolution`.
  static unsigned int get_res_quote(unsigned int resolution, bool alt);

 private:
  struct record;
  record* data;
};

// Resizing.
class TOVAN_EXPORT scale : public filter {
 public:
  explicit scale(resize_img_info info);
  ~scale() override;
  scale(const scale&) = delete;
  scale& operator=(const scale&) = delete;

  filter& getblock(unsigned char* out, std::size_t n) override;
  filter& putblock(const unsigned char* in, std::size_t n) override;
  filter& exec(const unsigned char* in, std::size_t in_sz, unsigned char* out,
               std::size_t out_sz) override;
  unsigned int get_line_quote(unsigned int out_lines) override;

 private:
  struct record;
  record* data;
};

// --- automatic exposure -------------------------------------------------------------

// An area of an image: [0] first row, [1] end row, [2] end column,
// [3] first column (the ends exclusive), 32-bit each.
template <typename T>
struct _rect;
template <>
struct _rect<long> {
  std::int32_t edge[4];
  std::int32_t operator[](int i) const { return edge[i]; }
};
static_assert(sizeof(_rect<long>) == 16);

#pragma pack(push, 1)

// The front-end's scan settings; only these bytes are the library's.
struct settings {
  std::uint8_t reserved0;
  std::uint8_t image_kind;  // 1, 2, 4 or 8 (film)
  std::uint8_t film_kind;   // read when image_kind is 8
  std::uint8_t reserved3[5];
  std::uint8_t tone_source;  // 0 defaults, 1 the marquee and common_curve, 2 also channel_curves
  std::uint8_t reserved9[3];
  std::uint8_t area_kind;  // 0 or 2: the exposure took the whole area
};
static_assert(offsetof(settings, image_kind) == 1);
static_assert(offsetof(settings, film_kind) == 2);
static_assert(offsetof(settings, tone_source) == 8);
static_assert(offsetof(settings, area_kind) == 12);

// The front-end's record of one scan area: auto_expose writes the fitted
// exposure into it, build_LUT reads it and writes the tone tables.
struct marquee {
  std::uint8_t reserved0[40];
  std::int32_t gamma;      // overall gamma x 100
  std::int32_t highlight;  // input level that maps to 245
  std::int32_t shadow;     // input level that maps to 8
  std::uint8_t reserved52[4];
  std::uint8_t common_curve[256];
  std::uint8_t channel_curves[3][256];
  std::int32_t cast_percent;
  std::uint8_t reserved1084[8];
  double channel_gamma[3];
  double channel_offset[3];
  double channel_cast[3];
  std::uint8_t lut[3][256];  // the tone tables, red first
};
static_assert(offsetof(marquee, gamma) == 40);
static_assert(offsetof(marquee, highlight) == 44);
static_assert(offsetof(marquee, shadow) == 48);
static_assert(offsetof(marquee, common_curve) == 56);
static_assert(offsetof(marquee, channel_curves) == 312);
static_assert(offsetof(marquee, cast_percent) == 1080);
static_assert(offsetof(marquee, channel_gamma) == 1092);
static_assert(offsetof(marquee, channel_offset) == 1116);
static_assert(offsetof(marquee, channel_cast) == 1140);
static_assert(offsetof(marquee, lut) == 1164);
static_assert(sizeof(marquee) == 1932);

#pragma pack(pop)

// Fits the exposure of an area of a 24-bit RGB image (red first; the
// image's bits field is not read) and stores it in `out`. Film with
// film_kind 1 is fitted as a negative. whole_area analyses every pixel of
// the area, otherwise a margin is left. alt_tuning switches this and every
// later analysis of the process to the alternative tuning. Rows too short
// for RGB pixels, or an area without a pixel, leave `out` unchanged.
TOVAN_EXPORT void auto_expose(char image_kind, char film_kind, dorn_image_info const* image,
                              _rect<long> const* area, marquee* out, bool whole_area,
                              bool alt_tuning);

// Builds the three tone tables of `m` from its exposure values (or the
// defaults) and the settings. alt_tuning raises the shadow toe for this and
// every later table of the process.
TOVAN_EXPORT void build_LUT(settings* s, marquee* m, bool alt_tuning);

}  // namespace kelpa

#endif  // VRK_SCANNER_IMAGING_KELPA_H
