// Failures inside the job classes. They travel as exceptions up to the print
// job, which turns them into the negative codes of the job interface.
#ifndef VRK_CORE_PORT_JOB_ERROR_H
#define VRK_CORE_PORT_JOB_ERROR_H

#include <exception>

namespace job {

inline constexpr const char kIllegalParameter[] = "Illegal Parameter Exception";
inline constexpr const char kLoadResource[] = "Load Resource Exception";
inline constexpr const char kMemoryAllocation[] = "Memory Allocation Exception";
inline constexpr const char kSpoolerFailure[] = "Spooler Exception";

// A failure named by one of the fixed message texts above.
class MessageException : public std::exception {
 public:
  explicit MessageException(const char* text) noexcept : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

// A failure that already carries its negative job code.
class CodeException : public std::exception {
 public:
  explicit CodeException(long code) noexcept : code_(code) {}
  long code() const noexcept { return code_; }
  const char* what() const noexcept override { return "job code"; }

 private:
  long code_;
};

}  // namespace job

#endif  // VRK_CORE_PORT_JOB_ERROR_H
