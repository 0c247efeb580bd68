// The print FIFO: made, checked and opened safely in a folder that only the
// daemon's user may write to, and its door, the FIFO at the path, which
// always has a reader and is made anew as soon as a job's first bytes have
// come into it, so that every job has a FIFO of its own.
#ifndef VRK_DAEMON_RYXD_FIFO_H
#define VRK_DAEMON_RYXD_FIFO_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/ryxd_info.h"
#include "daemon/ryxd_thread.h"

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
// only that user can write to. -1 otherwise, with errno set (EPERM for the
// folder).
int open_own_fifo(const char* path);

// Whether the pump can have its FIFO at `path`: 0, or 1 with the reason
// (its folder cannot be opened or others may write to it, or something
// other than a FIFO is at the path). Nothing is made or changed.
int check_fifo_path(const char* path, std::string* reason);

// The door of the print FIFO, kept on a thread of its own so that a job's
// first bytes are seen at once, whatever the pump waits for: the FIFO at
// the path always has a reader, and once bytes have come into it a new
// FIFO takes the path and the old one, which holds that job, is handed to
// the pump. FIFOs are handed in the order their first bytes came, each a
// job of its own (writers that open one FIFO at the same moment share it,
// by the kernel's rules). A FIFO that is handed over belongs to the pump.
class FifoDoor {
 public:
  explicit FifoDoor(DaemonInfo* p_info) : p_info_(p_info) {}
  ~FifoDoor();
  FifoDoor(const FifoDoor&) = delete;
  FifoDoor& operator=(const FifoDoor&) = delete;

  // Takes the FIFO at the path when it is the daemon's own (a writer may
  // wait on it already), else puts a new one there. A FIFO of another mode
  // found there is opened first, so that writers waiting in their open are
  // let in, and watched as an older FIFO: its job is handed over like any
  // other. False when no FIFO can be had (reported on standard error).
  bool open();
  // Starts the door's thread. It ends once quit is set or stop() is
  // called; a FIFO that cannot be made anew ends it as failed.
  void start();
  void stop();

  // The FIFOs handed over since the last call, oldest first. Each comes
  // with kSysFifoJob set; the call clears it first, so that none is missed.
  std::vector<int> take();
  // True once the door could not make its FIFO anew: the pump must end.
  bool failed() const;

 private:
  static void* main(void* self);
  void run();
  void hand_over(int fd);
  // A writer came and went without a byte: a new read end of the same
  // FIFO ends the hang-up it leaves. False when there is no FIFO any more.
  bool reopen();

  DaemonInfo* p_info_;
  int door_ = -1;             // the read end of the FIFO at the path
  std::vector<int> watched_;  // older FIFOs whose writers have not written yet
  int wake_ = -1;             // ends the door's wait at stop()
  ThreadHandle* thread_ = nullptr;

  mutable std::mutex mutex_;  // everything below
  std::deque<int> handed_;
  bool failed_ = false;
  bool stopping_ = false;
};

#endif  // VRK_DAEMON_RYXD_FIFO_H
