// The imaging engine's interface: plain functions with unmangled names that
// the band renderer calls; the records both sides fill are in
// engine/base/korv-params.h.
//
// An engine is one KorvCommonHandle owning one or two colour-matching
// contexts and one halftone handle. Everything it computes with is pulled
// from the built-in resource store while it opens; all its memory comes from
// the memory-handle layer of the porting layer.
#ifndef VRK_ENGINE_KORV_H
#define VRK_ENGINE_KORV_H

#include <cstddef>
#include <cstdint>

#include "core/port/port.h"
#include "engine/base/engine-result.h"
#include "engine/base/korv-params.h"

struct ColorMatchContext;
struct ColorMatchInfo;
struct HtHandle;

struct KorvCommonHandle {
  OsMemHandle memoryHandle;  // this record's own block
  ColorMatchContext* colorContext1;
  ColorMatchContext* colorContext2;  // null when opened with one context
  HtHandle* halftone;
};

// Ink table by colour mode: ink count, then up to ten ink ids. Ink 0 is
// black; 1, 2, 3 are the colour inks in the channel order of the colour
// tables; 12 in a dot-weight resource matches every ink.
struct KorvColorInfoRow {
  std::int32_t count;
  std::int32_t inks[10];
};
extern const KorvColorInfoRow KorvColorInfo[11];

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
}

#endif  // VRK_ENGINE_KORV_H
