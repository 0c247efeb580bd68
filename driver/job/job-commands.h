// Job command sequences: the job-level parts of the printer command stream.
//
// The writer builds each command in its own buffer with the CommandBuilder
// and hands it at once to the job's spooler. Which commands appear is
// decided by the job block, the settings' derived values with their three
// rule flag words, the caller's optional values and the raster pipeline's
// top and bottom adjustments.
//
// Spooler failures leave as JobError(JobMessage::kSpoolerFailure). A value that
// does not fit its command field, or a caller's text that does not fit the
// command buffer, is refused with JobError(JobMessage::kIllegalParameter)
// before anything of that command is written.
#ifndef VRK_DRIVER_JOB_JOB_COMMANDS_H
#define VRK_DRIVER_JOB_JOB_COMMANDS_H

#include <cstdint>

#include "core/port/job-params.h"
#include "core/port/spooler.h"
#include "driver/job/job-settings.h"

namespace job {

class JobCommandWriter {
 public:
  static constexpr unsigned kBufferSize = 256;

  // Stage marks of the framed stream.
  static constexpr std::uint16_t kStageJobStart = 9, kStageJobStarted = 10;
  static constexpr std::uint16_t kStagePageEnd = 3, kStagePageEnded = 4;
  static constexpr std::uint16_t kStageJobEnd = 1, kStageJobEnded = 2;

  struct PaperNumber {
    std::uint8_t number;
    std::uint8_t flag;
  };
  // The printer's number for a paper size code; 255 and 255 for others.
  static PaperNumber PaperSizeNumber(int code);

  // The job block and derived values are copied; the spooler and the
  // optional values are not owned (null values: none given).
  JobCommandWriter(const JobParams& job, const DerivedSettings& derived, Spooler* spooler,
                   const JobSettings::ExtendedParams* ext);
  virtual ~JobCommandWriter() = default;
  JobCommandWriter(const JobCommandWriter&) = delete;
  JobCommandWriter& operator=(const JobCommandWriter&) = delete;

  virtual void JobStart();
  virtual void PageEnd();
  // Ends with a flush of the spooler, whose failure is thrown like any other.
  virtual void JobEnd();

  void SetPipelineValues(std::uint16_t top, std::uint16_t bottom);
  // What the print job knows at a page end: the page's end flag, the pages
  // started, the rows handed to the raster pipeline and the blank mode.
  void SetPageFacts(int endFlag, int pageCount, int nextRows, int blankMode);

  void WriteRemoteHeader();
  void RepeatCommand();

 private:
  bool A(RuleFlagA bit) const { return rule_flag(d_, bit); }
  bool B(RuleFlagB bit) const { return rule_flag(d_, bit); }
  bool C(RuleFlagC bit) const { return rule_flag(d_, bit); }
  bool jobBit(JobFlag bit) const { return has_job_flag(job_, bit); }
  bool highSpeed() const { return has_weave_flag(job_, kWeaveHighSpeed); }
  bool microWeave() const { return has_weave_flag(job_, kWeaveMicro); }
  int ext(JobSettings::ExtendedParams::Value index, std::int32_t* value) const;

  // Writes the command just built; a count of 0 is a builder's refusal.
  void Put(std::uint16_t n);
  void Stage(std::uint16_t stage);
  // v x s / 10: input rows (or columns) to printer rows.
  std::int64_t ToPrinterRows(std::int64_t v) const;

  void WriteIdentity();
  void WriteSnGroup();
  void WriteFeedAdjustment();
  void WriteMechSequences();
  void WriteDryTimes();
  void WritePaperPath();
  void WritePaperSize();
  void WriteCutPositions();
  void WritePageFormat();
  void WriteBlankPageEjects();

  JobParams job_;
  DerivedSettings d_;
  Spooler* spooler_;
  JobSettings::ExtendedParams none_;
  const JobSettings::ExtendedParams* ext_;

  int endFlag_ = 0;
  int pageCount_ = 0;
  int nextRows_ = 0;
  int blankMode_ = 0;
  std::uint16_t topAdjust_ = 65535;
  std::uint16_t bottomAdjust_ = 65535;
  std::uint8_t buf_[kBufferSize];
};

}  // namespace job

#endif  // VRK_DRIVER_JOB_JOB_COMMANDS_H
