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

namespace {

// A cancel stops the print filter with what it started (its process group),
// and no other process, then tells the daemon to drop the printer's job.
// Only async-signal-safe calls: kill, waitpid, nanosleep, the socket
// client's socket calls and _exit.
void on_filter_terminate(int) {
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
  static const char kCancel[] = "cancel";
  int len = static_cast<int>(sizeof kCancel - 1);
  sock_write_abandon_reply(kCancel, &len);
  sock_close();
  _exit(0);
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
  return rastertovexa::Run(argc, argv, std::string(rastertovexa::kPrintFilterDir) + "/vexa-filter");
}
