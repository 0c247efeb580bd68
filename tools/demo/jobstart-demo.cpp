// Writes the job-level command sequences of a 360 x 120 dpi colour job on
// A4 (media BASIC, input 120 dpi, quality DRAFT, high speed ON, micro weave
// OFF, paper source AUTO): the job block as the driver's job start fills
// it, validated and completed from the built-in rule tables, then the job
// start, one page end and the job end through the job's spooler.
//
// Usage: jobstart-demo <output-file>

#include <cstdio>

#include "core/port/job-error.h"
#include "core/port/job-params.h"
#include "core/port/spooler.h"
#include "driver/job/job-commands.h"
#include "driver/job/job-settings.h"
#include "tools/testing/driver-jobs.h"

namespace {

int write_file(void* context, const std::uint8_t* data, unsigned length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(context)) == length ? 1 : 0;
}

// The draft job's block, as the driver's job start fills it.
const job::JobParams& draft_job() {
  static testjobs::DriverJob draft;
  static const bool built = testjobs::BuildDriverJob(testjobs::DraftChoice(), &draft);
  (void)built;
  return draft.job;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-file>\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  try {
    const job::JobParams job = draft_job();
    job::JobSettings settings(job);
    job::Spooler spooler(false, write_file, f);
    job::JobCommandWriter writer(settings.job(), settings.derived(), &spooler, &settings.ext());
    // The raster pipeline's top and bottom adjustments at 120 dpi.
    writer.SetPipelineValues(103, 0);
    writer.JobStart();
    writer.SetPageFacts(0, 1, 1370, 0);
    writer.PageEnd();
    writer.JobEnd();
  } catch (const job::JobError& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    (void)std::fclose(f);
    return 1;
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
