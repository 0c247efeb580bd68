// The records of the imaging engine's interface, which the band renderer
// fills and the colour and halftone sides read.
#ifndef VRK_ENGINE_BASE_KORV_PARAMS_H
#define VRK_ENGINE_BASE_KORV_PARAMS_H

#include <cstdint>

// One word of an option list: an int32 on the device's platform, pointer
// sized here because values may be pointers.
using KorvWord = std::intptr_t;

// Option list: count n, then n pairs {key, value}, then a 0 word. The first
// pair carrying a key gives its value; a null list or n < 1 gives none.
// Keys the driver sets: 1 (pointer to the band renderer's eight-int32 record,
// whose first word is the target gamma in percent), 512, 513, 514, and 1024
// (pointer to one flag byte).
enum KorvOptionKey : int {
  kKorvOptionGamma = 1,
  kKorvOptionClearInk = 1024,
};

struct KorvRenderParams {
  std::int32_t method;  // 1 error diffusion, 3 threshold dithering
  std::int32_t ditherOption;
  std::int32_t inputLayout;  // 0 grey, 1 RGB, 2 BGR, 3 xRGB, 4 RGB0, 7 RGBx
  std::int32_t colorMode;    // row of KorvColorInfo
  std::int32_t xDpi;
  std::int32_t yDpi;
  std::int32_t dotMode;  // 1, 2 or 18
  std::int32_t inputStep;
  std::int32_t reserved8;
  std::int32_t maxWidth;  // longest line in pixels, a multiple of 8
  std::int32_t regionWords[10];
};
static_assert(sizeof(KorvRenderParams) == 20 * 4, "twenty int32 words");

struct ColorMatchOptions {
  std::int32_t reserved0;
  std::int32_t brightness;
  std::int32_t contrast;
  std::int32_t saturation;
  std::int32_t cyanBalance;
  std::int32_t magentaBalance;
  std::int32_t yellowBalance;
  std::int32_t selector;  // matched with the item list's sub-type
  std::int32_t media;     // matched with the item list's media code
  std::int32_t managementKind;
  std::int32_t modeCode;  // colour-management mode: 0, 2, 4, 5, 6 or 7
  std::int32_t reserved11;
  std::int32_t reserved12;
  std::int32_t reserved13;
  const KorvWord* optionList;      // null for none
  const std::int32_t* userRecord;  // nine int32 copied from the page, or null
};

struct KorvOpenParams {
  std::int32_t twoContexts;  // 1: two colour-matching contexts
  const ColorMatchOptions* options1;
  std::int32_t override1;  // context 1's value of option key 1024
  const ColorMatchOptions* options2;
  std::int32_t override2;
  const KorvRenderParams* render;
  const void* externalTable1;  // handed to the halftone handle unchanged
  const void* externalTable2;
  void* resourceContext;  // handed to the resource hooks unchanged
};

#endif  // VRK_ENGINE_BASE_KORV_PARAMS_H
