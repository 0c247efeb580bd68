// rastertovexa: the CUPS filter that hands a job's raster pages to the print
// filter (see filter.h).
//
//   rastertovexa queue job user title copies options [file]

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "programs/cupsfilter/filter.h"
#include "support/adjust/sock_client.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only. libcups 2.4 loses the option arrays of the PPD's
// presets when cupsMarkOptions builds its cache, once in a process; a full
// unwind lets the leak report name that function through libcups's frames.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_ppdCacheCreateWithPPD\n";
}
// Standard error is the job's messages.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace {

// Tells the daemon to drop the printer's job, then stops the print filter
// with what it started (its process group), and no other process. The
// cancel goes first: the daemon takes it for the job whose writer still
// holds the FIFO, where a job whose writer had closed would be one the
// spooler was done with. Only async-signal-safe calls: kill, waitpid,
// nanosleep, the socket client's socket calls.
void stop_print_job() {
  static const char kCancel[] = "cancel";
  int len = static_cast<int>(sizeof kCancel - 1);
  sock_write_abandon_reply(kCancel, &len);
  sock_close();
  const pid_t filter = static_cast<pid_t>(rastertovexa::g_print_filter);
  if (filter > 0) {
    kill(-filter, SIGTERM);
    // A second for it to go, then it goes for certain.
    const timespec pause{0, 10 * 1000 * 1000};
    for (int tries = 0; tries < 100; ++tries) {
      if (waitpid(filter, nullptr, WNOHANG) != 0) break;
      nanosleep(&pause, nullptr);
    }
    kill(-filter, SIGKILL);
  }
}

// CUPS cancels a job with SIGTERM.
void on_filter_terminate(int) {
  stop_print_job();
  _exit(0);
}

// The print filter stopped taking lines: the same, with a cancel that comes
// meanwhile held until it is done.
void stop_refused_job() {
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &saved);
  stop_print_job();
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction term {};
  term.sa_handler = on_filter_terminate;
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);
  // A print filter that stops early makes the write fail rather than end
  // this process.
  signal(SIGPIPE, SIG_IGN);
  return rastertovexa::Run(argc, argv, std::string(rastertovexa::kPrintFilterDir) + "/vexa-filter",
                           stop_refused_job);
}
