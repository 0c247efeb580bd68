// The driver interface of libvrk5120: seven plain exported functions.
//
// The host opens the driver, starts a job from an option list and an output
// stream, and per page starts the page, passes its bands from the top down
// and ends it; then it ends the job and closes the driver:
//
//   OpenDriver, StartJob, { StartPage, BandOutput..., EndPage }..., EndJob,
//   CloseDriver
//
// A handle may carry several jobs one after another. The caller owns the
// option lists and the band buffers; the printer command stream goes to the
// stream given to StartJob, which the job does not close. The header is
// plain C as well as C++.
#ifndef VRK_DRIVER_JOB_DRIVER_H
#define VRK_DRIVER_JOB_DRIVER_H

#include <stdio.h>

#include "core/port/band-buffer.h"
#include "core/port/vrk-export.h"
#include "vexa/context_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of every function.
enum DriverResult {
  kDriverOk = 0,
  kDriverNoMemory = 1,
  kDriverBadOption = 2,  // unknown keyword, no print mode, halftone not allowed, bad size
  kDriverOutOfOrder = 3,
  kDriverFailed = 4,  // any other failure, also a write error of the stream
};

// Stores a new handle in *handle.
VRK_EXPORT int OpenDriver(void** handle);
VRK_EXPORT int StartJob(void* handle, ContextNode* options, FILE* out);
VRK_EXPORT int StartPage(void* handle, ContextNode* options);
// One band of `lines` rows of `width` pixels: R,G,B bytes for a colour
// job, grey bytes for a mono one; `second` may be null.
VRK_EXPORT int BandOutput(void* handle, int width, int lines, BandBuffer* first,
                          BandBuffer* second);
// Any non-zero flag is passed on as 1.
VRK_EXPORT int EndPage(void* handle, int flag);
VRK_EXPORT int EndJob(void* handle);
// Ends a job still running as EndJob would, then frees the handle.
VRK_EXPORT int CloseDriver(void* handle);

#ifdef __cplusplus
}

// The functions' types, for hosts that load the library at run time.
using OpenDriverFn = decltype(&OpenDriver);
using StartJobFn = decltype(&StartJob);
using StartPageFn = decltype(&StartPage);
using BandOutputFn = decltype(&BandOutput);
using EndPageFn = decltype(&EndPage);
using EndJobFn = decltype(&EndJob);
using CloseDriverFn = decltype(&CloseDriver);

// The option record crosses the library boundary with the layout that
// libvexa-caps builds.
static_assert(offsetof(ContextNode, id) == sizeof(void*), "ContextNode layout");
static_assert(offsetof(ContextNode, value) == 2 * sizeof(void*), "ContextNode layout");
#endif

#endif  // VRK_DRIVER_JOB_DRIVER_H
