// The internal job interface: seven plain functions between the exported
// driver interface and the print job.
//
// They take versioned blocks by pointer, upgrade each to its newest version
// (the caller's block is never changed or kept) and answer with the codes of
// print-job.h: 0 success, -1 a block that cannot be upgraded, -4 no job
// object, -5 no job, other negative codes from the print job.
#ifndef VRK_DRIVER_JOB_JOB_INTERFACE_H
#define VRK_DRIVER_JOB_JOB_INTERFACE_H

#include "core/port/job-params.h"
#include "driver/job/print-job.h"

namespace job {

// Creates and starts a job; on failure deletes it and leaves null in
// `place`.
int JobCreate(PrintJob** place, const JobParams* job, const OutputTarget* target);
// Ends the job in `place` and starts it again with the new blocks.
int JobRestart(PrintJob** place, const JobParams* job, const OutputTarget* target);
int JobStartPage(PrintJob* job, const PageParams* page);
// `extra` is passed on unchanged.
int JobBandOutput(PrintJob* job, const BandRect* band, BandBuffer* plane, BandBuffer* plane2,
                  const BandRect* page, void* extra);
int JobEndPage(PrintJob* job, const PageEndParams* end);
int JobFinishPage(PrintJob* job);
// Ends the job and deletes it whatever the code.
int JobEnd(PrintJob* job);

}  // namespace job

#endif  // VRK_DRIVER_JOB_JOB_INTERFACE_H
