// The printer side of the status and command server. Every exchange with
// the printer on control channel 2 (the status polls, the clock, the
// commands that clients pass through and the reset of a "cancel") runs on a
// thread of its own, where waiting for a late printer, for a transaction or
// for the engine lock that the pump holds across a credit wait harms no
// one: the server answers status requests from the cache at once and only
// hands commands over.
#ifndef VRK_DAEMON_RYXD_PRTCMD_H
#define VRK_DAEMON_RYXD_PRTCMD_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "daemon/ryxd_info.h"
#include "daemon/ryxd_thread.h"
#include "vexa/daemon_packet.h"

// Printer commands queued or under way, in all; one more is answered with
// result 2 at once. A connection has one at a time: its next request is
// read once the command is answered.
constexpr int kComservCommandsQueued = 8;

// A printer command that the server hands to its printer thread: a
// pass-through, answered with the printer's reply or result 2, or the
// reset of a "cancel", answered with result 0 whatever the printer says.
struct DeferredCommand {
  enum class Kind { kPassThrough, kReset };
  Kind kind = Kind::kPassThrough;
  int sock = -1;
  int length = 0;
  std::uint8_t payload[kDaemonRequestMax];
};

// Refreshes the cached status text from the printer unless the last good
// poll is recent: 0 when the status is fresh or recent enough, 1 when the
// exchange failed or gave no usable status.
int poll_status(DaemonInfo* p_info);

// One printer command on control channel 2, from its write to its reply:
// the write, a short pause, then one wait of about 2 s at most for the
// reply. The engine lock is held for the write and for taking the reply,
// never across the waits, so the pump goes on meanwhile.
struct PrinterExchange {
  enum class Phase { kPause, kWait, kDone };
  Phase phase = Phase::kDone;
  std::int64_t until = 0;  // monotonic ms: end of the pause, then of the wait
  int length = 0;          // reply bytes kept
  std::uint8_t reply[256];
};
// Drops what an earlier command's late reply left, then writes the command.
void exchange_begin(DaemonInfo* p_info, PrinterExchange* e, const std::uint8_t* command,
                    int command_length);
// Takes the exchange on, waiting at most `step_ms`; true once it is over
// (`length` 0: no reply).
bool exchange_step(DaemonInfo* p_info, PrinterExchange* e, std::int64_t step_ms);

// Sends a printer command on control channel 2 and collects its reply,
// never more than `*reply_length` bytes (the surplus is read and dropped).
// 0 when a reply came, else 1; `*reply_length` receives the bytes kept.
int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length);
// Drops unread bytes of control channel 2, as long as the printer goes on
// sending them.
void clear_replay_buffer(DaemonInfo* p_info);

// The rest of a "cancel" once its flag is set: a wait while print data
// still flow, a pause, then the printer reset (its reply is not looked at).
void finish_cancel(DaemonInfo* p_info);

// What the printer thread did with a client's command.
struct CommandAnswer {
  std::uint64_t client;
  DeferredCommand::Kind kind;
  int length;  // reply bytes of a pass-through; 0: the printer gave none
  std::uint8_t reply[kDaemonReplyMax];
};

// The server's printer thread and the commands it has to run. The server
// hands commands over and takes the answers; the thread wakes it through
// `wake_fd` when answers wait or a status poll has ended.
class PrinterThread {
 public:
  explicit PrinterThread(DaemonInfo* p_info);
  // Ends the thread once quit is set, waiting for the exchange under way.
  ~PrinterThread();
  PrinterThread(const PrinterThread&) = delete;
  PrinterThread& operator=(const PrinterThread&) = delete;

  // Queues a client's command. Pass-through commands are refused (false)
  // when kComservCommandsQueued are queued or under way already; a reset
  // is never refused: the cancels that wait share one.
  bool submit(std::uint64_t client, const DeferredCommand& command);
  // Forgets the commands of a client that has gone; one under way runs on.
  void withdraw(std::uint64_t client);
  // The answers ready, oldest first.
  std::vector<CommandAnswer> take_answers();
  int wake_fd() const { return wake_fd_; }

 private:
  struct Queued {
    std::vector<std::uint64_t> clients;  // a reset serves every cancel that waits for it
    DeferredCommand command;
  };
  static void* main(void* self);
  void run();
  void answer(const Queued& queued, int length, const std::uint8_t* reply);
  void wake_server();

  DaemonInfo* p_info_;
  int wake_fd_;
  std::mutex mutex_;  // everything below
  std::deque<Queued> queue_;
  int pass_throughs_ = 0;  // queued or under way
  std::vector<CommandAnswer> answers_;
  ThreadHandle* thread_ = nullptr;
};

#endif  // VRK_DAEMON_RYXD_PRTCMD_H
