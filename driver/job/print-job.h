// The print job: the object behind one job of the driver interface.
//
// PrintJob builds and owns the job's collaborators (settings, spooler,
// command writer, raster geometry, raster output and, per page, a band
// processor), keeps the job's order state, and is the wall at which every
// failure inside the job classes, thrown as an exception, becomes one of the
// negative codes below. No exception leaves a PrintJob operation.
//
// The stored code is the last failure: once an operation fails, later
// operations that succeed return it, until a page end succeeds. A call out
// of order is refused with kErrOrder and changes nothing, the stored code
// included.
#ifndef VRK_DRIVER_JOB_PRINT_JOB_H
#define VRK_DRIVER_JOB_PRINT_JOB_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/port/job-params.h"
#include "core/port/spooler.h"
#include "core/raster/raster-geometry.h"
#include "core/raster/raster-output.h"
#include "driver/band/band-processor.h"
#include "driver/job/job-commands.h"
#include "driver/job/job-settings.h"

namespace job {

// Codes of the job interface and the print job; 0 is success. The raster
// side's codes stand in raster-output.h, the band side's come from the band
// processors (-200 to -207) and the imaging engine (-3001 to -3005).
constexpr int kJobOk = 0;
// A block could not be upgraded, or a page asks for image mode 10 or 11
// while the colour code is forced.
constexpr int kErrBlock = -1;
// Call out of order: the job is already started, or a page or band
// operation without a started job or an open page.
constexpr int kErrOrder = -2;
// Memory ran out: the job object, or memory the job needed, was not had.
constexpr int kErrNoMemory = -4;
constexpr int kErrNoJob = -5;
// A message exception while the job objects are built or a page is set up.
constexpr int kErrBuild = -10;
// A message exception while a command sequence was written.
constexpr int kErrSequence = -15;
constexpr int kErrNameMeasure = -40;
constexpr int kErrNameCopy = -41;
constexpr int kErrRasterTable = -300;

// The job block with its own copy of everything it points to, so that
// nothing of the caller's is kept past the job's start. The copy's pointers
// point into the record, which therefore is neither copied nor moved.
struct KeptJobBlocks {
  JobParams job{};
  RawCommandBlock extraRemote{};
  CutOptions cutOptions{};
  ExtendedParams extParams{};
  JobIdentity identity{};
  TraySizeBlock traySize{};
  RasterTableRef rasterTable{};
  std::vector<std::uint8_t> remoteBytes, ruleBytes, userName, jobName, hostName;

  KeptJobBlocks() = default;
  KeptJobBlocks(const KeptJobBlocks&) = delete;
  KeptJobBlocks& operator=(const KeptJobBlocks&) = delete;

  // Takes a copy of `block` and of the blocks and texts it points to.
  // Throws std::bad_alloc.
  void Keep(const JobParams& block);
};

class PrintJob {
 public:
  PrintJob();
  virtual ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // The job object comes from the porting layer's memory, like the job's
  // other memory, so its creation fails as they do.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  // `job` is an upgraded block; nothing it points to is kept.
  int Start(const JobParams& job, const OutputTarget& target);
  // `page` is an upgraded block (version 3).
  int StartPage(const PageParams& page);
  int BandOutput(const BandRect* band, BandBuffer* plane, BandBuffer* plane2, const BandRect* page,
                 void* extra);
  int EndPage(const PageEndParams& end);
  // Ends the page with the page-end block stored last.
  int FinishPage();
  int End();
  int Restart(const JobParams& job, const OutputTarget& target);

  int code() const { return code_; }
  bool jobStarted() const { return jobStarted_; }
  bool pageOpen() const { return pageOpen_; }
  bool joinedPages() const { return joinedPages_; }
  int pageCount() const { return pageCount_; }
  int blankMode() const { return blankMode_; }
  std::int32_t trayParamA() const { return trayParamA_; }
  std::int32_t trayParamB() const { return trayParamB_; }
  const PageEndParams& pageEnd() const { return pageEnd_; }
  const char* jobName() const { return jobName_.get(); }
  // The job block as the job keeps it; valid from a start on.
  const JobParams& job() const { return kept_.job; }
  const JobSettings* settings() const { return settings_.get(); }
  const RasterGeometry* geometry() const { return geometry_.get(); }
  const RasterOutput* rasterOutput() const { return rasterOutput_.get(); }
  const BandProcessor* bandProcessor() const { return bandProcessor_.get(); }
  // The band processor's parameters of the page started last.
  const BandProcessorParams& bandParams() const { return bandParams_; }

 private:
  // Runs `work` under the exception wall: a message becomes kErrBuild, or
  // kErrSequence inside a command sequence ("Memory Allocation Exception"
  // becomes kErrNoMemory either way), a numeric exception its own value.
  template <class Work>
  static int Guarded(bool sequence, Work&& work) noexcept;

  int Fail(int c) { return code_ = c; }
  bool jobBit(JobFlag bit) const { return has_job_flag(kept_.job, bit); }
  bool weaveBit(WeaveFlag bit) const { return has_weave_flag(kept_.job, bit); }

  int Build(const JobParams& job, const OutputTarget& target);
  int KeepJobName(const OutputTarget& target);
  void FillRasterOutputParams(const std::uint8_t* byteTable, RasterOutputParams* p) const;
  void FillBandParams();
  void FillPageRegion(BandProcessorParams* p) const;
  void Release();

  struct FreeText {
    void operator()(char* text) const noexcept;
  };

  int code_ = kJobOk;
  bool jobStarted_ = false;
  bool pageOpen_ = false;
  bool joinedPages_ = false;
  PageEndParams pageEnd_{1, 0};
  int pageCount_ = 0;
  std::int32_t trayParamA_ = 0;
  std::int32_t trayParamB_ = 0;
  int blankMode_ = 0;

  KeptJobBlocks kept_;
  PageParams page_{};
  BandProcessorParams bandParams_{};

  // The job's objects. They come last, so that they go before the records
  // above that they may point into, and each comes after what it uses, so
  // that they go in the opposite order: the band processor writes into the
  // raster output and the geometry; an open pipeline still writes its page
  // end through the spooler when the raster output goes; the command writer
  // writes into the spooler and reads the settings' optional values.
  std::unique_ptr<char, FreeText> jobName_;
  std::unique_ptr<JobSettings> settings_;
  std::unique_ptr<Spooler> spooler_;
  std::unique_ptr<JobCommandWriter> commandWriter_;
  std::unique_ptr<RasterGeometry> geometry_;
  std::unique_ptr<RasterOutput> rasterOutput_;
  std::unique_ptr<BandProcessor> bandProcessor_;
};

}  // namespace job

#endif  // VRK_DRIVER_JOB_PRINT_JOB_H
