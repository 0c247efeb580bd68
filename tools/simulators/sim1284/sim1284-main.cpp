// sim1284: a simulated IEEE 1284.4 printer on a pseudo-terminal. The daemon
// opens the link path as its printer device; on SIGTERM or SIGINT the bytes
// that arrived on the data channel are written to the record file, and
// beside it, in FILE.marks, where the printer was reset and where a new
// link began (record.h), so that a job cut short reads back apart from the
// job after it.
//
//   sim1284 --link PATH [--record FILE] [--grant N] [--entry-result N]
//           [--init-result N] [--delay MS] [--silent] [--status HEX]
//           [--hang-up-after N]
//
// --hang-up-after closes the printer's end when the host's N-th packet
// arrives, as an unplugged printer would.
//
// Exit status: 0, or 1 when the host broke the protocol (each break is
// reported on standard error), 2 for a bad command line or pty failure.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/simulators/sim1284/pty-printer.h"
#include "tools/simulators/sim1284/record.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: sim1284 --link PATH [--record FILE] [--grant N] [--entry-result N]\n"
               "               [--init-result N] [--delay MS] [--silent] [--status HEX]\n"
               "               [--hang-up-after N]\n");
  return 2;
}

bool parse_number(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_hex(const char* text, sim1284::Bytes* out) {
  out->clear();
  std::string digits;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ' || *p == ':') continue;
    digits += *p;
  }
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    long v;
    std::string pair = "0x" + digits.substr(i, 2);
    if (!parse_number(pair.c_str(), 0, 255, &v)) return false;
    out->push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* link = nullptr;
  const char* record = nullptr;
  long hang_up_after = 0;
  sim1284::Config config;
  config.replies.push_back({sim1284::status_command(), sim1284::default_status()});
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    long v = 0;
    if (arg == "--silent") {
      config.silent = true;
      // NOLINTNEXTLINE(bugprone-branch-clone): a missing value, then an unknown option
    } else if (!has_value) {
      return usage();
    } else if (arg == "--link") {
      link = argv[++i];
    } else if (arg == "--record") {
      record = argv[++i];
    } else if (arg == "--grant" && parse_number(argv[++i], 0, 0xFFFF, &v)) {
      config.credit_grant = static_cast<unsigned>(v);
    } else if (arg == "--entry-result" && parse_number(argv[++i], 0, 255, &v)) {
      config.entry_result = static_cast<std::uint8_t>(v);
    } else if (arg == "--init-result" && parse_number(argv[++i], 0, 255, &v)) {
      config.init_result = static_cast<std::uint8_t>(v);
    } else if (arg == "--delay" && parse_number(argv[++i], 0, 600000, &v)) {
      config.reply_delay_ms = static_cast<int>(v);
    } else if (arg == "--status" && parse_hex(argv[++i], &config.replies[0].second)) {
    } else if (arg == "--hang-up-after" && parse_number(argv[++i], 1, 1000000, &v)) {
      hang_up_after = v;
    } else {
      return usage();
    }
  }
  if (link == nullptr) return usage();

  sim1284::PtyPrinter pty;
  const bool on = pty.on(link, config, [&](sim1284::Printer* p) {
    if (hang_up_after > 0) {
      sim1284::Fault unplug;
      unplug.socket = -1;
      unplug.nth = static_cast<int>(hang_up_after);
      unplug.action = sim1284::Fault::kHangUp;
      p->add_fault(unplug);
    }
  });
  if (!on) {
    std::fprintf(stderr, "sim1284: cannot serve a terminal at %s: %s\n", link,
                 std::strerror(errno));
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int status = 0;
  {
    sim1284::Printer& printer = *pty.printer();
    std::printf("sim1284: serving %s on %s\n", pty.terminal().c_str(), link);
    std::fflush(stdout);
    while (!g_stop)
      pause();

    const sim1284::Record taken = printer.record();
    if (record != nullptr && !sim1284::write_record(record, taken)) {
      std::fprintf(stderr, "sim1284: cannot write %s: %s\n", record, std::strerror(errno));
      status = 2;
    }
    for (const std::string& v : printer.violations()) {
      std::fprintf(stderr, "sim1284: protocol violation: %s\n", v.c_str());
      status = status ? status : 1;
    }
    std::size_t resets = 0;
    for (const sim1284::Mark& m : taken.marks)
      resets += m.kind == sim1284::Mark::kReset;
    std::printf(
        "sim1284: %zu packets from the host, %zu bytes on channel 0x40, %d links, %zu resets\n",
        printer.host_packets().size(), taken.stream.size(), printer.entries(), resets);
  }
  pty.off();
  return status;
}
