// zutd's start-up, its registry reader and the device loop.
#ifndef VRK_DAEMON_RYXD_H
#define VRK_DAEMON_RYXD_H

#include <cstdint>

#include "daemon/ryxd_info.h"
#include "daemon/ryxd_thread.h"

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

// The device loop of the main thread, until quit is set.
void device_loop(DaemonInfo* p_info);

// The whole program: argument and root checks, configuration, the check
// of the FIFO path, detach, threads, device loop, shut-down. It takes no
// arguments: with any it writes its usage line and returns 2.
int ryxd_main(int argc, char** argv);

#endif  // VRK_DAEMON_RYXD_H
