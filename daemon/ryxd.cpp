// zutd start-up, the registry reader, signals and the device loop.
#include "daemon/ryxd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "daemon/d4access.h"
#include "daemon/d4link.h"
#include "daemon/fatal.h"
#include "daemon/ryxd_comserv.h"
#include "daemon/ryxd_datatrans.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"

namespace {

// What keeps the device besides a client: a job, a job waiting for a
// window's end, a job end still pending, a printer reset not yet written
// (so that the printer is ready once it is back, whatever comes next).
constexpr std::uint32_t kSysWork =
    kSysPrinting | kSysJobEnd | kSysJobHeld | kSysResetOwed | kSysResetPending;

// Copies the value of an element line into a text field, cut to 99
// characters.
void copy_field(char* field, const char* value, std::size_t length) {
  if (length > static_cast<std::size_t>(kConfigTextMax)) length = kConfigTextMax;
  std::memcpy(field, value, length);
  field[length] = '\0';
}

// The text between the first '>' of a line and the next '<'; false when
// the line has no such value.
bool element_value(const char* line, const char** value, std::size_t* length) {
  const char* open = std::strchr(line, '>');
  if (open == nullptr) return false;
  const char* close = std::strchr(open + 1, '<');
  if (close == nullptr) return false;
  *value = open + 1;
  *length = static_cast<std::size_t>(close - open - 1);
  return true;
}

// The name attribute of a "<printer name=" line, quoted or not.
bool printer_name(const char* line, const char** name, std::size_t* length) {
  const char* at = std::strstr(line, "<printer name=");
  if (at == nullptr) return false;
  at += std::strlen("<printer name=");
  if (*at == '"' || *at == '\'') {
    const char* end = std::strchr(at + 1, *at);
    if (end == nullptr) return false;
    *name = at + 1;
    *length = static_cast<std::size_t>(end - at - 1);
    return true;
  }
  std::size_t n = std::strcspn(at, " \t\r\n/>");
  *name = at;
  *length = n;
  return true;
}

// A decimal port of 1 to 65535, blanks around it allowed.
bool parse_port(const char* value, std::size_t length, std::int32_t* port) {
  while (length > 0 && (*value == ' ' || *value == '\t')) {
    ++value;
    --length;
  }
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t'))
    --length;
  if (length == 0 || length > 5) return false;
  long v = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (value[i] < '0' || value[i] > '9') return false;
    v = v * 10 + (value[i] - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = static_cast<std::int32_t>(v);
  return true;
}

// Sleeps up to `ms`, less when quit is set meanwhile.
void nap(DaemonInfo* p_info, std::int64_t ms) {
  if (ms > 0) wait_sysflags_ms(p_info, 0, kSysQuit, ms, 1);
}

// True when the device reports a hang-up: the printer went away.
bool device_hung_up(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Room for the descriptors of a full client table beside the device, the
// FIFO and the sockets of the daemon's own; a lower hard limit stays.
void raise_descriptor_limit() {
  constexpr rlim_t kWanted = kComservMaxClients + kComservSpareClients + 64;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= kWanted) return;
  files.rlim_cur = std::min<rlim_t>(kWanted, files.rlim_max);
  setrlimit(RLIMIT_NOFILE, &files);
}

// Standard input, output and error on the null device, so that nothing the
// daemon opens later can receive a stray report; whatever else the starter
// left open is closed, so that no spooler command inherits it. `keep` (the
// listening socket, or -1) stays.
void quiet_standard_descriptors(int keep) {
  if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
  close_range(keep >= 3 ? static_cast<unsigned>(keep) + 1 : 3, ~0u, 0);
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) fd = open("/", O_RDONLY | O_DIRECTORY);  // any descriptor that takes no output
  for (int target = 0; target <= 2; ++target) {
    if (fd >= 0 && fd != target) dup2(fd, target);
  }
  if (fd > 2) close(fd);
}

}  // namespace

int read_daemon_config_file(DaemonInfo* p_info, const char* path) {
  p_info->serverport = kDefaultServerPort;
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 1;

  char line[1024];
  char wanted[1024] = "";
  bool have_default = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strstr(line, "defaultprinter") == nullptr) continue;
    const char* value = nullptr;
    std::size_t length = 0;
    if (element_value(line, &value, &length)) {
      std::memcpy(wanted, value, length);
      wanted[length] = '\0';
    }
    have_default = true;
    break;
  }
  // The entry whose name is the default printer's, exactly.
  bool in_entry = false;
  while (have_default && std::fgets(line, sizeof line, file) != nullptr) {
    const char* name = nullptr;
    std::size_t length = 0;
    if (printer_name(line, &name, &length) && length == std::strlen(wanted) &&
        std::memcmp(name, wanted, length) == 0) {
      in_entry = true;
      break;
    }
  }
  while (in_entry && std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strstr(line, "</printer>") != nullptr) break;
    const char* value = nullptr;
    std::size_t length = 0;
    if (!element_value(line, &value, &length)) continue;
    if (std::strstr(line, "<aliasname>") != nullptr) {
      copy_field(p_info->aliasname, value, length);
    } else if (std::strstr(line, "<devicepath>") != nullptr) {
      copy_field(p_info->devicepath, value, length);
    } else if (std::strstr(line, "<dummypath>") != nullptr) {
      copy_field(p_info->dummypath, value, length);
    } else if (std::strstr(line, "<serverport>") != nullptr) {
      parse_port(value, length, &p_info->serverport);
    }
  }
  (void)std::fclose(file);
  bool valid =
      p_info->aliasname[0] != '\0' && p_info->devicepath[0] != '\0' && p_info->dummypath[0] != '\0';
  return valid ? 0 : 1;
}

int read_daemon_config(DaemonInfo* p_info) {
  return read_daemon_config_file(p_info, kZutdrcPath);
}

void apply_config_defaults(DaemonInfo* p_info) {
  (void)std::snprintf(p_info->devicepath, sizeof p_info->devicepath, "%s", kDefaultDevicePath);
  (void)std::snprintf(p_info->dummypath, sizeof p_info->dummypath, "%s", kDefaultFifoPath);
  p_info->serverport = kDefaultServerPort;
}

void exit_on_signal(int) {
  _exit(0);
}

void set_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = exit_on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    sigaction(sig, &sa, nullptr);
}

int open_printer_device(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

void device_loop(DaemonInfo* p_info) {
  while (!is_sysflags(p_info, kSysQuit)) {
    const DaemonTiming& t = daemon_timing();
    while (wait_sysflags_ms(p_info, 0, kSysQuit | kSysClient | kSysWork, t.work_step_ms, 1) != 0) {
      if (is_sysflags(p_info, kSysDeviceCycle)) reset_sysflags(p_info, kSysDeviceCycle);
    }
    set_sysflags(p_info, kSysDeviceCycle);
    if (is_sysflags(p_info, kSysQuit)) break;

    int fd = -1;
    for (int attempt = 0; attempt < t.open_tries && !is_sysflags(p_info, kSysQuit); ++attempt) {
      if (attempt > 0) nap(p_info, t.open_pause_ms);
      fd = open_printer_device(p_info->devicepath);
      if (fd >= 0) break;
    }
    if (fd < 0) {
      nap(p_info, t.open_failed_ms);
      continue;
    }
    p_info->device_fd = fd;

    enter_critical(p_info->wryx_accsess_critical);
    d4_table(1);
    leave_critical(p_info->wryx_accsess_critical);
    bool locked = false;  // the engine lock, taken to close on no work
    if (session_open(p_info) == 0) {
      p_info->links.fetch_add(1);
      set_sysflags(p_info, kSysLinkUp);
      for (;;) {
        if (wait_sysflags_ms(p_info, kSysClient | kSysWork, 0, t.connected_step_ms, 0) == 0) {
          // No work left, as seen again under the engine lock: a job that
          // starts meanwhile keeps the link, or finds it closed before any
          // of it has gone.
          enter_critical(p_info->wryx_accsess_critical);
          if (!is_sysflags(p_info, kSysClient | kSysWork)) {
            locked = true;
            break;
          }
          leave_critical(p_info->wryx_accsess_critical);
          continue;
        }
        if (wait_sysflags_ms(p_info, kSysLinkUp, kSysQuit, t.connected_step_ms, 1) == 0) {
          break;  // link lost or quit
        }
        if (device_hung_up(fd)) break;
        if (check_link_unlocked(p_info)) break;
      }
    }
    // Whoever finds the link down from here on waits for the next session.
    reset_sysflags(p_info, kSysLinkUp);
    if (locked) {
      session_close_locked(p_info);
      leave_critical(p_info->wryx_accsess_critical);
    } else {
      session_close(p_info);
    }
    enter_critical(p_info->wryx_accsess_critical);
    d4_table(0);
    leave_critical(p_info->wryx_accsess_critical);

    close(fd);
    p_info->device_fd = -1;
    if (!is_sysflags(p_info, kSysQuit)) nap(p_info, daemon_timing().after_close_ms);
  }
}

int ryxd_main(int argc, char** /* argv */) {
  if (argc > 1) {
    std::fputs("usage: zutd\n", stderr);
    return 2;
  }
  if (geteuid() != 0) {
    std::fputs("must run as root\n", stderr);
    return 1;
  }
  static DaemonInfo info{};  // lives as long as the process; threads hold it
  DaemonInfo* p_info = &info;
  if (read_daemon_config(p_info) != 0) apply_config_defaults(p_info);
  // A FIFO the pump could never have is said while the starter can still
  // hear it.
  std::string why;
  if (check_fifo_path(p_info->dummypath, &why) != 0) {
    std::fprintf(stderr, "zutd: cannot use the print FIFO %s: %s\n", p_info->dummypath,
                 why.c_str());
    return 1;
  }
  // So is a port that another daemon holds: this one must end before it
  // touches the first one's FIFO.
  p_info->listen_fd = -1;
  if (comserv_listen(p_info->serverport, &p_info->listen_fd) == 2) return 1;
  if (p_info->listen_fd >= 0 && p_info->listen_fd <= 2) {
    // A starter that closed a standard descriptor gave it to the socket;
    // it moves out of the way of the null device.
    const int moved = fcntl(p_info->listen_fd, F_DUPFD_CLOEXEC, 3);
    close(p_info->listen_fd);
    p_info->listen_fd = moved;
  }

  pid_t child = fork();
  if (child < 0) {
    std::perror("zutd: fork");
    return 1;
  }
  if (child > 0) return 0;
  setsid();
  if (chdir("/") != 0) {
    // Staying in the old directory only keeps it busy.
  }
  quiet_standard_descriptors(p_info->listen_fd);
  raise_descriptor_limit();
  // A peer that closes early gives EPIPE, never the signal.
  signal(SIGPIPE, SIG_IGN);

  p_info->device_fd = -1;
  p_info->sysflags.store(0);
  p_info->sysflags_critical = init_critical();
  p_info->wryx_accsess_critical = init_critical();
  ZUTD_CHECK(p_info->sysflags_critical != nullptr);
  ZUTD_CHECK(p_info->wryx_accsess_critical != nullptr);

  set_signal_handlers();
  p_info->datatrans_state.store(0);
  p_info->comserv_state.store(0);
  p_info->datatrans_thread = init_thread(datatrans_main, p_info);
  ZUTD_CHECK(p_info->datatrans_thread != nullptr);
  p_info->comserv_thread = init_thread(comserv_main, p_info);
  ZUTD_CHECK(p_info->comserv_thread != nullptr);

  device_loop(p_info);

  while (p_info->datatrans_state.load() != 2 || p_info->comserv_state.load() != 2) {
    DelayMs(daemon_timing().shutdown_step_ms);
  }
  join_thread(p_info->datatrans_thread);
  join_thread(p_info->comserv_thread);
  delete_critical(p_info->sysflags_critical);
  delete_critical(p_info->wryx_accsess_critical);
  return 0;
}
