// Image adjustment: the page's tone settings (brightness, contrast,
// vividness, balance, target gamma, optional user tone tables) as three
// 256-entry tone tables, applied with a vividness stretch to RGB values.
// The LUT build applies it to node colours, never to page pixels.
#ifndef VRK_ENGINE_COLOUR_ENH_H
#define VRK_ENGINE_COLOUR_ENH_H

#include <cstdint>

#include "core/port/port.h"
#include "engine/base/korv-params.h"

struct EnhContext {
  std::int32_t reserved0;
  std::int32_t vividness;
  std::int32_t sharpness;
  std::int32_t tables[3][256];   // first set, used by enh_apply
  std::int32_t tables2[3][256];  // second set, used by enh_apply_tables
  std::int32_t offsets[3];       // first, second, third component
  std::int32_t stride;
  std::int32_t layout;
  OsMemHandle ownHandle;
};

// 5000 x ln(p), rounded, for the first 97 primes (2 .. 509).
extern const std::int32_t LogTable[97];

extern "C" {

int enh_create(const ColorMatchOptions* options, const std::int32_t* sharpness, int layout,
               EnhContext** out, int gammaBase);
int enh_apply(EnhContext* ctx, std::uint32_t count, const std::uint8_t* in, std::uint8_t* out,
              int reserved1, int reserved2);
int enh_rebuild_tables(const ColorMatchOptions* options, const std::int32_t* sharpness, int layout,
                       EnhContext* ctx, int gammaBase);
int enh_apply_tables(EnhContext* ctx, std::uint32_t count, const std::uint8_t* in,
                     std::uint8_t* out);
int enh_destroy(EnhContext* ctx);

// One triple through the vividness stretch and the first table set.
void enh_vivid_pixel(const EnhContext* ctx, const std::uint8_t in[3], std::uint8_t out[3]);
// Luminance sharpening of one line of `count` pixels (types 1 to 3): reads
// `source`, writes `out` (they may be the same line).
int enh_sharpen_lines(int type, std::uint32_t count, const std::uint8_t* source, std::uint8_t* out,
                      int stride, const std::int32_t offsets[3]);

std::int32_t scaled_log(std::int32_t n);
// 255 x (a / 255) ^ (b / 100) in integers.
std::int32_t tone_gamma(std::int32_t a, std::int32_t b);

}  // extern "C"

#endif  // VRK_ENGINE_COLOUR_ENH_H
