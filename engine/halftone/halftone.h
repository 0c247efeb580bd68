// The halftone side of the imaging engine: the halftone handle, its resource
// loader and the line dispatcher that turns rows of pixels into dot codes.
//
// An HtHandle is created by ht_create while an engine opens, pulls its blocks
// (halftone id list, LUT node table, threshold matrix, dot-weight set) one at
// a time through ht_load_resource, and then halftones one line per call of
// ht_halftone_line. All its memory comes from the memory-handle layer.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_H
#define VRK_ENGINE_HALFTONE_HALFTONE_H

#include <cstddef>
#include <cstdint>

#include "engine/base/colour-info.h"
#include "engine/base/engine-result.h"
#include "engine/base/korv-params.h"

struct HtHandle;

// The one signature of the line kernels and of the dispatcher. `in` holds the
// pixels from x0 on (one byte each for one ink, R,G,B triples for four inks);
// `out` is the byte that holds pixel x0's code in plane 0, the other planes
// follow at planeStride; bitPos is the place of that code in its byte, in
// units of the code width from the most significant end.
typedef int (*ht_line_kernel)(HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
                              unsigned long planeStride, int bitPos, std::uint32_t count,
                              std::uint32_t x0, std::uint32_t nLines, std::uint32_t y, int reserved,
                              const void* extra);

// Creates a handle for the rendering parameters and the colour side's info;
// *firstId names the first block it wants. info2 must give the same dot-size
// divisor as info1 (it is null in this system).
int ht_create(const KorvRenderParams* render, const ColorMatchInfo* info1,
              const ColorMatchInfo* info2, int* firstId, HtHandle** out);

// Consumes one unpacked block of `size` bytes and names the next id in
// *nextId, -1 when the handle is complete. A block whose counts do not fit
// its size is malformed (768).
int ht_load_resource(HtHandle* h, const std::uint8_t* block, std::size_t size, int* nextId);

// The pull step of KorvOpen: unpacks a block the store handed out (its
// length is looked up) and hands it to ht_load_resource; any other pointer
// is refused with 768.
int KorvLoadHtResource(HtHandle* h, const std::uint8_t* block, int* nextId);

extern "C" {
int KorvHtFree(HtHandle* h);
int KorvHtLock(HtHandle* h);
int KorvHtUnlock(HtHandle* h);
std::uint32_t KorvHtWorkSize(HtHandle* h);
}

// Makes the next line count as the first of a page.
void ht_reset_page(HtHandle* h);
void ht_set_external_tables(HtHandle* h, const void* t1, const void* t2);

// Halftones pixels x0 .. x0 + count - 1 of line y. 0, or 512 (null argument,
// code position out of range, handle not loaded, unserved combination that
// would overrun the output), 518 (the line ends beyond maxWidth), 522
// (reserved not 0), 2 (no kernel for the mode).
int ht_halftone_line(HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
                     unsigned long planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
                     std::uint32_t nLines, std::uint32_t y, int reserved, const void* extra);

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_H
