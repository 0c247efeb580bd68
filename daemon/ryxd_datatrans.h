// The print-data pump of zutd: copies each job that the spooler writes
// into the print FIFO onto data channel 0x40 of the printer link.
#ifndef VRK_DAEMON_RYXD_DATATRANS_H
#define VRK_DAEMON_RYXD_DATATRANS_H

#include "daemon/ryxd_fifo.h"
#include "daemon/ryxd_info.h"

constexpr const char kLprLockPath[] = "/var/zutd/lpr_lock";
constexpr const char kLpcPath[] = "/usr/sbin/lpc";
constexpr const char kLprmPath[] = "/usr/bin/lprm";
constexpr int kPumpBlock = 4096;

// The thread body; returns when quit is set or the FIFO cannot be made or
// opened, which ends the daemon.
void* datatrans_main(void* p_info);

// True when the alias may be given to lpc and lprm: it must not read as an
// option and holds no blanks or control characters. An empty alias passes.
bool queue_alias_ok(const char* alias);

// Runs a spooler command by its absolute path with an argument vector and
// waits for it: its exit status, or -1 when it could not be run.
int run_queue_command(const char* path, const char* const* argv);

#endif  // VRK_DAEMON_RYXD_DATATRANS_H
