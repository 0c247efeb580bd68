// The print-data pump of zutd: copies each job that the spooler writes
// into the print FIFO onto data channel 0x40 of the printer link.
#ifndef VRK_DAEMON_RYXD_DATATRANS_H
#define VRK_DAEMON_RYXD_DATATRANS_H

#include <string>

#include "daemon/ryxd_info.h"

constexpr const char kLprLockPath[] = "/var/zutd/lpr_lock";
constexpr const char kLpcPath[] = "/usr/sbin/lpc";
constexpr const char kLprmPath[] = "/usr/bin/lprm";
constexpr int kPumpBlock = 4096;

// The thread body; returns when quit is set or the FIFO cannot be made or
// opened, which ends the daemon.
void* datatrans_main(void* p_info);

// The print FIFO's mode: anyone may write a job, only root reads it.
constexpr unsigned kFifoMode = 0622;

// Makes a new FIFO at `path` with mode 0622, set on its descriptor, in
// place of a FIFO there (in one step: the path never lacks a FIFO). The
// folder must be one that only the daemon's user can write to, and
// anything but a FIFO at the path is left alone. 0, or 1 with errno set.
int make_print_fifo(const char* path);
// The same, and the new FIFO's read end (non-blocking) in `*reader`, open
// before the FIFO takes the path, so that it never lacks a reader.
int make_print_fifo(const char* path, int* reader);

// The read end (non-blocking) of the FIFO at `path` when it is the
// daemon's own: a FIFO of the daemon's user with mode 0622, in a folder
// only that user can write to. -1 otherwise, with errno set.
int open_own_fifo(const char* path);

// Whether the pump can have its FIFO at `path`: 0, or 1 with the reason
// (its folder cannot be opened or others may write to it, or something
// other than a FIFO is at the path). Nothing is made or changed.
int check_fifo_path(const char* path, std::string* reason);

// True when the alias may be given to lpc and lprm: it must not read as an
// option and holds no blanks or control characters. An empty alias passes.
bool queue_alias_ok(const char* alias);

// Runs a spooler command by its absolute path with an argument vector and
// waits for it: its exit status, or -1 when it could not be run.
int run_queue_command(const char* path, const char* const* argv);

#endif  // VRK_DAEMON_RYXD_DATATRANS_H
