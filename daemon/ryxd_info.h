// The daemon context that the device loop, the socket server, the print-data
// pump and the link engine share.
#ifndef VRK_DAEMON_RYXD_INFO_H
#define VRK_DAEMON_RYXD_INFO_H

#include <atomic>
#include <cstdint>
#include <mutex>

struct SemObj;
struct ThreadHandle;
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
  std::atomic<std::uint32_t> links;         // sessions connected so far
  SemObj* wryx_accsess_critical;            // held around every call into the engine
  int listen_fd;  // the server's listening socket, bound before the threads start; -1 = none
};

#endif  // VRK_DAEMON_RYXD_INFO_H
