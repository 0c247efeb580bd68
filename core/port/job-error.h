// Failures inside the job classes. They travel as one exception type,
// JobError, up to the print job, which turns them into the negative codes of
// the job interface.
#ifndef VRK_CORE_PORT_JOB_ERROR_H
#define VRK_CORE_PORT_JOB_ERROR_H

#include <exception>

namespace job {

// The fixed texts of the message failures.
inline constexpr const char kIllegalParameter[] = "Illegal Parameter Exception";
inline constexpr const char kLoadResource[] = "Load Resource Exception";
inline constexpr const char kMemoryAllocation[] = "Memory Allocation Exception";
inline constexpr const char kSpoolerFailure[] = "Spooler Exception";

// What a message failure is about; the print job reports where it happened
// (building the job, or writing a command sequence), except for memory.
enum class JobMessage {
  kIllegalParameter,
  kLoadResource,
  kMemoryAllocation,
  kSpoolerFailure,
};

// The text of a message failure.
constexpr const char* message_text(JobMessage m) {
  switch (m) {
    case JobMessage::kIllegalParameter:
      return kIllegalParameter;
    case JobMessage::kLoadResource:
      return kLoadResource;
    case JobMessage::kMemoryAllocation:
      return kMemoryAllocation;
    case JobMessage::kSpoolerFailure:
      return kSpoolerFailure;
  }
  return kIllegalParameter;
}

// A failure of the job classes: either one of the message failures, or a
// failure that already carries its negative job code (the band processors'
// -200 to -207, the raster side's -301, the engine's -3001 to -3005).
class JobError : public std::exception {
 public:
  explicit JobError(JobMessage message) noexcept : message_(message) {}
  explicit JobError(long code) noexcept : code_(code) {}

  bool has_code() const noexcept { return code_ != 0; }
  // The job code; 0 for a message failure.
  long code() const noexcept { return code_; }
  JobMessage message() const noexcept { return message_; }
  bool out_of_memory() const noexcept {
    return !has_code() && message_ == JobMessage::kMemoryAllocation;
  }
  // The message's text, or "job code" for a failure with a code.
  const char* what() const noexcept override {
    return has_code() ? "job code" : message_text(message_);
  }

 private:
  long code_ = 0;
  JobMessage message_ = JobMessage::kIllegalParameter;
};

}  // namespace job

#endif  // VRK_CORE_PORT_JOB_ERROR_H
