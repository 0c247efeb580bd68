// The connection tool's test page and setup program.
#include "programs/conntool/zutdtool-actions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "programs/common/program-support.h"

namespace conntool {

// Sends a test page to a printer device and runs the setup program. Both report failure by
// returning false with a reason of the form "path: what went wrong", which can be handed to
// Report() with one of the two kinds. Nothing here touches the window, so a call keeps its caller
// waiting until the write or the program has ended.
const char kSetupProgram[] = "/usr/local/Tarvo/core/setup";
const char kTestPage[] = "/usr/local/Tarvo/gui/vexa_testpage.prn";
const char kWarning[] = "VEXA Warning";
const char kError[] = "VEXA Error";

namespace {

std::string system_error(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Appends to content without clearing it, which lets the page follow the header already there.
// After a failed read, content may hold a part of the file.
bool read_whole(const std::string& path, std::string* content, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = system_error(path, errno);
    return false;
  }
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = system_error(path, errno);
      // Closing comes after the reason is built, since close may change errno.
      close(fd);
      return false;
    }
    content->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// One write may take only a part. If the first takes 65536 of 200000 bytes, the next starts there
// and offers 134464. On failure errno is left for the caller.
bool write_whole(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void Report(const char* kind, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kind, message.c_str());
  std::fflush(stderr);
}

bool WriteTestPage(const std::string& device, const std::string& alias,
                   const std::string& page_path, std::string* why) {
  std::string job = "Printer name: " + alias + "\nDevice Path: " + device + "\n\n";
  if (!read_whole(page_path, &job, why)) return false;

  // Without O_CREAT a missing device is never made as a plain file; the
  // open does not wait for a pipe's reader, nor make a terminal ours.
  const int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = system_error(device, errno);
    return false;
  }
  struct stat st;
  // The check is made on the open descriptor, so it speaks of the very file that will be written.
  // A plain file is left as it was, because the open did not truncate it.
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    close(fd);
    *why = device + ": " + "Not a device";
    return false;
  }
  // From here a full pipe or busy device makes the write wait; with O_NONBLOCK still set, a long
  // page would fail midway with EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A reader that goes away must not end the tool.
  struct sigaction ignore {
  }, old{};
  // With the signal ignored, the write fails with EPIPE and is reported like other errors. The
  // setting holds for the whole process, so the old one is put back right after the write.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const bool written = write_whole(fd, job);
  // Kept at once, because the calls below may overwrite errno.
  const int error = errno;
  sigaction(SIGPIPE, &old, nullptr);
  // A failed close counts only after a complete write; otherwise the write's own error is the one
  // told.
  if (close(fd) != 0 && written) {
    *why = system_error(device, errno);
    return false;
  }
  if (!written) *why = system_error(device, error);
  return written;
}

bool RunSetup(const std::vector<std::string>& args, std::string* why) {
  int error = 0;
  const int status = vexa_program::RunAndWait(kSetupProgram, args, &error);
  // A negative status means there is no wait status to decode, and the reason is in error.
  if (status < 0) {
    *why = system_error(kSetupProgram, error);
    return false;
  }
  // Only a normal exit with 0 is success; an exit with 3 gives "ended with status 3".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *why = std::string(kSetupProgram) + ": " +
         (WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                            : "ended by signal " + std::to_string(WTERMSIG(status)));
  return false;
}

}  // namespace conntool
