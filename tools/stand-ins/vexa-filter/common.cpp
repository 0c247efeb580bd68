// What every form of the print-filter stand-in shares.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/utils/vexa-utils.h"
#include "tools/stand-ins/vexa-filter/vexa-filter.h"

namespace vexa_filter {
namespace {

// The printer stream leaves in blocks of this size, through a pipe that
// holds one: each block wakes vexatoprinter once.
constexpr int kPrinterBlock = 1 << 20;

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's whole life: the pipe's bytes to standard output.
[[noreturn]] void CarryToPrinter(int from) {
  prctl(PR_SET_NAME, "vexatoprinter", 0, 0, 0);
  static char buffer[kPrinterBlock];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) _exit(1);
    if (n == 0) _exit(0);
    if (!WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n))) _exit(1);
  }
}

}  // namespace

void Complain(const std::string& text) {
  std::fprintf(stderr, "vexa-filter: %s\n", text.c_str());
}

std::string ValueOf(const Args& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return "";
}

bool SettleOptions(const std::string& printer, const Args& args, printroad::Settings* settings,
                   const std::string& settings_file) {
  const int result = settings->Settle(printer, args, settings_file);
  if (result == 0) return true;
  // The library's own message for the code, with what it refused.
  vexa_error(result, settings->error_text().c_str());
  Complain("the options are refused: " + settings->Describe());
  return false;
}

bool LoadDriver(const std::string& printer, printroad::DriverLibrary* driver) {
  char* path = GetLibPrtPath(printer.c_str());
  if (path == nullptr) {
    Complain("no driver library for the printer " + printer);
    return false;
  }
  std::string why;
  const bool loaded = driver->Load(path, &why);
  std::free(path);
  if (!loaded) Complain(why);
  return loaded;
}

PrinterOutput::~PrinterOutput() {
  if (stream_ != nullptr || child_ > 0) Finish();
}

bool PrinterOutput::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Complain(std::string("no pipe to the printer: ") + std::strerror(errno));
    return false;
  }
  fcntl(fds[1], F_SETPIPE_SZ, kPrinterBlock);
  std::fflush(nullptr);
  child_ = fork();
  if (child_ < 0) {
    Complain(std::string("cannot start vexatoprinter: ") + std::strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child_ == 0) {
    close(fds[1]);
    CarryToPrinter(fds[0]);
  }
  close(fds[0]);
  stream_ = fdopen(fds[1], "w");
  if (stream_ == nullptr) {
    close(fds[1]);
    Finish();
    return false;
  }
  // A buffer of our own: without one, the C library takes the pipe's block
  // size, and each of its small writes wakes vexatoprinter.
  buffer_.resize(kPrinterBlock);
  (void)setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
  return true;
}

bool PrinterOutput::Finish() {
  bool written = true;
  if (stream_ != nullptr) {
    written = std::ferror(stream_) == 0;
    written = std::fclose(stream_) == 0 && written;
    stream_ = nullptr;
  }
  if (child_ > 0) {
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    written = written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!written) Complain("the printer stream did not go out whole");
  return written;
}

}  // namespace vexa_filter
