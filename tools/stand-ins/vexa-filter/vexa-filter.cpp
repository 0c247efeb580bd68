// vexa-filter: the print-filter stand-in (see vexa-filter.h).
//
//   vexa-filter -f FORM -p PRINTER [flags...] ...
//
// With VRK_PRINT_TIME set to seconds since the epoch, the driver sees that
// time instead of the clock, so that one job gives the same bytes each time.

#include <signal.h>

#include <cstdlib>
#include <ctime>

#include "support/utils/vexa-utils.h"
#include "tools/stand-ins/vexa-filter/vexa-filter.h"

// The driver library reads the clock through time(); this one, exported
// from the program, takes its place when VRK_PRINT_TIME fixes the time.
extern "C" std::time_t time(std::time_t* out) noexcept {
  static const char* fixed = std::getenv("VRK_PRINT_TIME");
  std::time_t now;
  if (fixed != nullptr && *fixed != '\0') {
    now = static_cast<std::time_t>(std::strtoll(fixed, nullptr, 10));
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out != nullptr) *out = now;
  return now;
}

namespace {

struct Form {
  const char* name;
  int (*run)(const vexa_filter::Args& args);
};

constexpr Form kForms[] = {
    {"raw", vexa_filter::RunRaw},
    {"png", vexa_filter::RunPng},
};

}  // namespace

int main(int argc, char** argv) {
  err_init("vexa-filter");
  // A printer that stops reading shows as a failed write, not as this
  // process ending without a word.
  signal(SIGPIPE, SIG_IGN);
  const vexa_filter::Args args(argv + 1, argv + argc);
  const std::string form = vexa_filter::ValueOf(args, "-f");
  for (const Form& f : kForms)
    if (form == f.name) return f.run(args);
  vexa_filter::Complain("no such input form: -f " + (form.empty() ? "(none)" : form));
  return vexa_filter::kUnknownForm;
}
