// The internal job interface: upgrades, then the print job.

#include "driver/job/job-interface.h"

#include <new>

namespace job {

// `place` is cleared straight after its own null check and gets the pointer only once Start has
// returned kJobOk, so a caller does not see a job that failed to start. A null target is answered
// like a bad block.
int JobCreate(PrintJob** place, const JobParams* block, const OutputTarget* target) {
  if (!place) return kErrBlock;
  *place = nullptr;
  UpgradedJob upgraded;
  if (!target || UpgradeJobParams(block, &upgraded) != kUpgradeOk) return kErrBlock;
  PrintJob* job = new (std::nothrow) PrintJob();
  if (!job) return kErrNoMemory;
  const int rc = job->Start(upgraded.job, *target);
  if (rc != kJobOk) {
    delete job;
    return rc;
  }
  *place = job;
  return kJobOk;
}

int JobRestart(PrintJob** place, const JobParams* block, const OutputTarget* target) {
  UpgradedJob upgraded;
  // The blocks are checked before the job, so a bad block leaves a running job untouched. Unlike
  // in JobCreate, a failed Restart does not delete the object: it stays in `place` for JobEnd to
  // release.
  if (!target || UpgradeJobParams(block, &upgraded) != kUpgradeOk) return kErrBlock;
  if (!place || !*place) return kErrNoJob;
  return (*place)->Restart(upgraded.job, *target);
}

int JobStartPage(PrintJob* job, const PageParams* page) {
  PageParams upgraded{};
  if (UpgradePageParams(page, &upgraded) != kUpgradeOk) return kErrBlock;
  if (!job) return kErrNoJob;
  return job->StartPage(upgraded);
}

int JobBandOutput(PrintJob* job, const BandRect* band, BandBuffer* plane, BandBuffer* plane2,
                  const BandRect* page, void* extra) {
  if (!job) return kErrNoJob;
  return job->BandOutput(band, plane, plane2, page, extra);
}

int JobEndPage(PrintJob* job, const PageEndParams* end) {
  if (!job) return kErrNoJob;
  // The end block is not upgraded here; a version of 0 is refused and anything else goes to the
  // print job as it stands.
  if (!end || end->version == 0) return kErrBlock;
  return job->EndPage(*end);
}

int JobFinishPage(PrintJob* job) {
  if (!job) return kErrNoJob;
  return job->FinishPage();
}

int JobEnd(PrintJob* job) {
  if (!job) return kErrNoJob;
  const int rc = job->End();
  delete job;
  return rc;
}

}  // namespace job
