// The daemon context that the device loop, the socket server, the print-data
// pump and the link engine share.
#ifndef VRK_DAEMON_RYXD_H
#define VRK_DAEMON_RYXD_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "daemon/ryxd_thread.h"

struct D4Session;

// One record for the whole process, zero-filled at start-up (`DaemonInfo
// info{}`). The text fields and the port are written before the threads
// start and only read afterwards.
struct DaemonInfo {
  char aliasname[100];   // spooler queue; may be empty
  char devicepath[100];  // printer device file
  char dummypath[100];   // print FIFO
  std::int32_t serverport;
  std::int32_t device_fd;  // -1 while closed; changed only by the device loop
  char status_text[256];
  std::int32_t status_length;   // bytes a status request returns; 0 = none
  std::int64_t last_poll_time;  // monotonic milliseconds; 0 = none yet
  std::mutex status_lock;       // the text and its length, between the poll and the server
  std::atomic<std::uint32_t> sysflags;
  SemObj* sysflags_critical;
  ThreadHandle* datatrans_thread;
  std::atomic<std::int32_t> datatrans_state;  // 0 running, 2 ended
  ThreadHandle* comserv_thread;
  std::atomic<std::int32_t> comserv_state;  // 0 running, 2 ended
  D4Session* session;                       // set by the first successful connect, never cleared
  SemObj* wryx_accsess_critical;            // held around every call into the engine
  int listen_fd;  // the server's listening socket, bound before the threads start; -1 = none
};

// Fixed paths and defaults.
constexpr const char kZutdrcPath[] = "/etc/zutdrc";
constexpr const char kDefaultDevicePath[] = "/dev/usb/lp0";
constexpr const char kDefaultFifoPath[] = "/var/zutd/zutlp0";
constexpr int kDefaultServerPort = 35586;
constexpr int kConfigTextMax = 99;  // characters of each text field

// Reads the default printer's entry of "/etc/zutdrc" (or of `path`): alias,
// device path, FIFO path and port. 0 when alias, device and FIFO path were
// all given, else 1. A port that is missing or not 1 to 65535 stays 35586.
int read_daemon_config(DaemonInfo* p_info);
int read_daemon_config_file(DaemonInfo* p_info, const char* path);
// What start-up does with an invalid registry: device, FIFO and port take
// their defaults, the alias stays as read.
void apply_config_defaults(DaemonInfo* p_info);

// SIGHUP, SIGINT, SIGQUIT and SIGTERM end the process at once with status 0.
void set_signal_handlers();
void exit_on_signal(int signal);

// Opens the printer device for the link: read-write, never as a controlling
// terminal, not inherited; anything but a character device is refused. The
// descriptor, or -1.
int open_printer_device(const char* path);

// Clears link up (bit 4) when the session is no longer connected, so that
// the device loop ends it and connects anew. 1 when the link is down.
// Takes `wryx_accsess_critical`; the caller must not hold it.
int check_link(DaemonInfo* p_info);

// The device loop of the main thread, until quit is set.
void device_loop(DaemonInfo* p_info);

// The whole program: root check, detach, configuration, threads, device
// loop, shut-down.
int ryxd_main();

#endif  // VRK_DAEMON_RYXD_H
