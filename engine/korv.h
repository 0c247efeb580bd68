// The imaging engine's interface: plain functions with unmangled names that
// the band renderer calls, and the records both sides fill.
//
// An engine is one KorvCommonHandle owning one or two colour-matching
// contexts and one halftone handle. Everything it computes with is pulled
// from the built-in resource store while it opens; all its memory comes from
// the memory-handle layer of the porting layer.
#ifndef VRK_ENGINE_KORV_H
#define VRK_ENGINE_KORV_H

#include <cstddef>
#include <cstdint>

#include "core/job/port.h"

struct ColorMatchContext;
struct ColorMatchInfo;
struct HtHandle;

// Engine results. Other codes of the colour and halftone sides pass through.
enum KorvResult : int {
  kKorvOk = 0,
  kKorvNoBlock = 1,           // a wanted resource id has no block
  kKorvLevelCurve = 256,      // a level-curve step failed
  kKorvAllocFailed = 257,     // memory-handle allocation
  kKorvLockFailed = 258,      // memory-handle lock
  kKorvUnlockFailed = 259,    // memory-handle unlock
  kKorvFreeFailed = 260,      // memory-handle free
  kKorvBadArgument = 512,     // null or wrong argument, version, combination
  kKorvRefused = 513,         // parameters refused, setting out of range
  kKorvNoColorInfo = 514,     // setting out of range or no colour info
  kKorvBadLayout = 515,       // unknown pixel layout
  kKorvMalformed = 768,       // malformed resource or unexpected state
  kKorvBadSmbVersion = 992,   // unreadable dot-weight resource version
  kKorvUnpackFailed = -200,   // a packed block does not unpack
  kKorvBadColorTable = -300,  // a malformed colour table
};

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

struct KorvCommonHandle {
  OsMemHandle memoryHandle;  // this record's own block
  ColorMatchContext* colorContext1;
  ColorMatchContext* colorContext2;  // null when opened with one context
  HtHandle* halftone;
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

// Ink table by colour mode: ink count, then up to ten ink ids. Ink 0 is
// black; 1, 2, 3 are the colour inks in the channel order of the colour
// tables; 12 in a dot-weight resource matches every ink.
struct KorvColorInfoRow {
  std::int32_t count;
  std::int32_t inks[10];
};
extern const KorvColorInfoRow KorvColorInfo[11];

// A loader consumes one unpacked block of `size` bytes and names the next id
// it wants (-1: no more). Creating the object names the first id. The size
// travels with the block so that every reader can check what it reads.
using ResourceLoader = int (*)(void* object, const std::uint8_t* block, std::size_t size,
                               int* nextId);

extern "C" {
int KorvOpen(KorvCommonHandle** out, int version, const KorvOpenParams* params);
int KorvClose(KorvCommonHandle* h);
int KorvStartPage(KorvCommonHandle* h);
int KorvHalftoneBand(KorvCommonHandle* h, const std::uint8_t* const in[], std::uint8_t* const out[],
                     std::uint32_t planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
                     std::uint32_t nLines, std::uint32_t y0, int reserved, const void* extra);
std::uint32_t KorvWorkSize(KorvCommonHandle* h);
int KorvInkCount(std::uint32_t mode);
int KorvGetInkList(std::int8_t* buf, int capacity, int version, const KorvOpenParams* params);

// Releases a partly built engine: its contexts, its halftone handle and its
// own block, ignoring every failure.
void error_proc_memory_free(KorvCommonHandle* h);

const std::uint8_t* KorvGetResource(void* resourceContext, int id, int ignored);
void KorvReleaseResource(void* resourceContext, const std::uint8_t* block);
int KorvFeedColorResource(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                          int* nextId);
}

#endif  // VRK_ENGINE_KORV_H
