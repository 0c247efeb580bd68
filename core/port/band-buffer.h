// One plane of band pixels as the driver interface's host hands it over. It
// crosses the library boundary, so it is a plain C record.
#ifndef VRK_CORE_PORT_BAND_BUFFER_H
#define VRK_CORE_PORT_BAND_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BandBuffer {
  int32_t stride;  // bytes from one row to the next
  void* data;
} BandBuffer;

#ifdef __cplusplus
}

// Its layout is that of the plain record {int32 stride; pointer data}.
static_assert(sizeof(BandBuffer) == 2 * sizeof(void*), "BandBuffer layout");
static_assert(offsetof(BandBuffer, data) == sizeof(void*), "BandBuffer layout");
#endif

#endif  // VRK_CORE_PORT_BAND_BUFFER_H
