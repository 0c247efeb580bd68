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
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "daemon/ryxd_info.h"
#include "daemon/ryxd_thread.h"
#include "vexa/daemon_packet.h"

// Places for printer commands, queued or under way. A connection has one
// at a time: its next request is read once the command is answered.
// Commands go in the order of their clients' last turns; a turn is when a
// client's command was taken. A newcomer (a client never served) goes
// before every client served, whether that one's command has been read or
// still waits unread in its socket, and newcomers go in the order they
// came: a newcomer waits for the command under way and the newcomers
// before it. Its command always has a place, beyond these if need be, so
// that it is neither turned away nor left behind those who took the places
// first; the command of a client served waits unread, in its turn, until a
// place is free. A newcomer that waits through the whole wait of a command
// the printer leaves unanswered, taken after it came, has had a turn's
// wait: it takes the turn under way when it came as its own, so that a
// crowd that came at once does not stand before everyone who comes after
// it.
constexpr int kComservCommandsQueued = 8;

// A request that the server hands on: a pass-through, answered with the
// printer's reply or result 2, or a "cancel", answered with result 0 once
// its pause is over and its printer reset is written (or cannot go yet).
struct DeferredCommand {
  enum class Kind { kPassThrough, kReset };
  Kind kind = Kind::kPassThrough;
  int sock = -1;
  int length = 0;
  std::uint8_t payload[kDaemonRequestMax];
};

// Whether a message from the printer can be the reply to `command`: a
// status poll takes a status reply only; a reply that names its command
// ("xy:...") answers that command only; a status reply answers a status
// command only; any other reply may answer any command.
bool reply_may_answer(const std::uint8_t* command, int command_length, bool status_poll,
                      const std::uint8_t* reply, int reply_length);

// The pause of a "cancel" before its printer reset: while print data still
// flow (100 steps at most), then the settle time.
class CancelPause {
 public:
  void start(std::int64_t now_ms, bool printing);
  // Takes note of the printing flag; true once the pause is over.
  bool over(std::int64_t now_ms, bool printing);
  // When the pause ends; 0 while it waits for the print data to stop.
  std::int64_t end_ms() const;
  // When to look again at the latest.
  std::int64_t next_look_ms(std::int64_t now_ms) const;
  // True once the print data have stopped or their wait is over.
  bool settling() const { return settling_; }

 private:
  std::int64_t since_ = 0;
  bool settling_ = false;
  std::int64_t settle_from_ = 0;
};

// Control channel 2 as its one user sees it: each command and its reply.
// The printer answers in order, one message a command, but a reply may be
// lost, come in pieces, or come after its command's wait has ended. The
// channel keeps the replies still owed, oldest first: a message answers
// the oldest request that it can answer (a status reply a status command
// only, a reply that names its command that command only), and every
// request before that one has lost its reply. A command other than a
// status poll goes only while no such command's reply is owed, as its
// reply could not be told from the late one; owed status replies stand in
// no one's way, since only status commands take them, and one that comes
// late is kept as the status.
class ControlChannel {
 public:
  explicit ControlChannel(DaemonInfo* p_info) : p_info_(p_info) {}

  // Writes `command`. When `wanted` is given it is asked just before the
  // write: false sends nothing. True when the command went out. What the
  // printer had still to send before it cannot answer it and is dropped.
  bool send(const std::uint8_t* command, int command_length, bool status_poll,
            const std::function<bool()>& wanted = {});
  // Waits for the reply to the command sent last, to its last packet: a
  // pause, then about 2 s. The reply bytes kept (at most 256), 0 when none
  // came; the reply is owed from then on.
  int await_reply(std::uint8_t reply[kDaemonReplyMax]);
  // Both: the reply bytes kept, 0 when the command did not go out or no
  // reply came.
  int exchange(const std::uint8_t* command, int command_length, bool status_poll,
               std::uint8_t reply[kDaemonReplyMax]);
  // Takes what the printer has sent, after a short wait for it where a
  // message can be waiting: a reply owed, or more after a message that
  // answered nothing.
  void drain();
  // Drops what the printer sends while it goes on sending.
  void clear_replay_buffer();
  // True while no command's reply is owed but status replies; a new link
  // owes nothing.
  bool in_step();
  // True while a reply owed may still come soon: its command's wait ended
  // less than a reply's wait ago.
  bool expects_late_reply();
  // A status reply that answered a poll whose wait had ended, once: its
  // length (0 when none came) and its bytes.
  int take_late_status(std::uint8_t status[kDaemonReplyMax]);

 private:
  struct Request {
    std::uint8_t name[2];  // the command's first bytes
    int length;
    bool status_poll;
  };
  void follow_link();
  // Whether a message can be waiting for the printer to have credit.
  bool may_be_waiting() const;
  // Where one can be, a short wait that lets the printer send it.
  void look_for_waiting();
  // Reads the messages waiting; the one that answers `current` (when
  // given) goes into `reply`: its length, or -1 when none did. The caller
  // holds the engine lock.
  int take_messages(const Request* current, std::uint8_t* reply);
  // What a whole message answers: true when it is `current`'s reply;
  // otherwise it settles an owed reply, or it answered nothing.
  bool settle(const Request* current, const std::uint8_t* message, int length);

  DaemonInfo* p_info_;
  std::uint32_t link_ = 0;       // the link the owed replies were last known on
  std::deque<Request> owed_;     // replies not come in their wait, oldest first
  std::int64_t owed_since_ = 0;  // when the latest of them went owed
  bool unasked_ = false;         // a message answered nothing: another may wait
  Request sent_{};               // the command whose reply await_reply waits for
  // The message being read: its first bytes (at most a reply's) until its
  // last packet.
  std::uint8_t message_[kDaemonReplyMax];
  int message_length_ = 0;
  bool message_open_ = false;
  std::uint8_t late_status_[kDaemonReplyMax];
  int late_status_length_ = 0;
};

// Sends a printer command on control channel 2 and collects its reply,
// never more than `*reply_length` bytes (the surplus is read and dropped).
// 0 when a reply came, else 1; `*reply_length` receives the bytes kept.
int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length);

// The rest of a "cancel" once its flag is set: a wait while print data
// still flow, a pause, then the printer reset (its reply is not looked at).
void finish_cancel(DaemonInfo* p_info);

// What the printer thread did with a client's command.
struct CommandAnswer {
  std::uint64_t client;
  int length;  // reply bytes; 0: the printer gave none
  std::uint8_t reply[kDaemonReplyMax];
};

// The server's printer thread and the commands it has to run. The server
// hands commands over and takes the answers; the thread wakes it through
// `wake_fd` when answers wait, a reset was written or a status poll has
// ended.
class PrinterThread {
 public:
  explicit PrinterThread(DaemonInfo* p_info);
  // Ends the thread once quit is set, waiting for the exchange under way.
  ~PrinterThread();
  PrinterThread(const PrinterThread&) = delete;
  PrinterThread& operator=(const PrinterThread&) = delete;

  // Queues a client's pass-through command; false when there is no place
  // for it yet (see kComservCommandsQueued), which a newcomer's always has.
  bool submit(std::uint64_t client, const DeferredCommand& command);
  // The client's last turn, in the order of the thread's turns; 0 for a
  // newcomer.
  std::uint64_t last_served(std::uint64_t client) const;
  // Forgets the commands of a client that has gone; one already sent runs
  // on, one not yet sent is not sent.
  void withdraw(std::uint64_t client);
  // Forgets a client that has gone for good.
  void forget(std::uint64_t client);
  // The answers ready, oldest first.
  std::vector<CommandAnswer> take_answers();

  // A "cancel" has come: it joins the printer reset not yet written, which
  // waits for its pause, and starts one when there is none. The number of
  // that reset.
  std::uint64_t join_reset();
  // How many resets have been written.
  std::uint64_t resets_written() const;
  // True while a cancel's reset waits to be written.
  bool reset_waiting() const;
  // Takes note of the printing flag for the pause of the reset pending, so
  // that the pause runs from when the print data stopped even while the
  // thread waits for the engine.
  void follow_reset_pause(std::int64_t now_ms, bool printing);

  int wake_fd() const { return wake_fd_; }

 private:
  struct Queued {
    std::uint64_t client;
    std::uint64_t order;      // when its client was last served, 0 never
    std::uint64_t came;       // when it came, among all commands
    std::uint64_t came_turn;  // the turn under way when it came
    DeferredCommand command;
  };
  static bool goes_first(const Queued& a, const Queued& b);
  static void* main(void* self);
  void run();
  // 0 when the status is fresh or recent enough, 1 when the exchange
  // failed or gave no usable status. `now_anyway` polls whatever the time.
  int poll_status(bool now_anyway = false);
  // Makes a status reply the status; true when it held a state.
  bool keep_status(const std::uint8_t* reply, int length);
  // The status reply of a poll whose wait had ended, when one has come.
  void keep_late_status();
  int exchange(const std::uint8_t* command, int command_length, bool status_poll,
               std::uint8_t reply[kDaemonReplyMax]);
  // When a command's reply is owed: what came meanwhile, then a status
  // poll if need be. True once no command's reply is owed.
  bool bring_into_step();
  void send_clock();
  // The reset, once its pause is over: true when it was due.
  bool reset_when_due();
  // The next command, of the client served longest ago: false when none
  // waits.
  bool take_command(Queued* next);
  void run_command(Queued* next);
  // The newcomers queued when the command under way was taken have had a
  // turn's wait once it went unanswered. The caller holds the mutex.
  void end_standing();
  // When the next status poll is due (monotonic ms).
  std::int64_t poll_due_ms() const;
  void wake_server();

  DaemonInfo* p_info_;
  int wake_fd_;
  ControlChannel channel_;
  // The thread's own.
  std::uint32_t seen_link_ = 0;
  bool clock_pending_ = true;  // until the clock has gone on this link
  // A failed poll is not repeated before the poll interval has passed, so
  // that a printer without a usable status does not hold the link.
  std::int64_t next_poll_ms_ = 0;
  // A reset that found the channel out of step waits this long before it
  // tries again, so that polls and commands take their turns meanwhile.
  std::int64_t next_reset_ms_ = 0;
  bool reset_on_new_link_ = false;  // the reset pending goes at once

  mutable std::mutex mutex_;  // everything below
  std::deque<Queued> queue_;
  int pass_throughs_ = 0;       // queued or under way
  std::uint64_t sending_ = 0;   // the client of the command being sent; 0 none or gone
  std::uint64_t commands_ = 0;  // commands come so far
  std::uint64_t serves_ = 0;    // commands taken so far
  std::unordered_map<std::uint64_t, std::uint64_t> served_;  // client: when it was last served
  // The newcomers queued when the command under way was taken.
  std::vector<std::uint64_t> passed_;
  std::vector<CommandAnswer> answers_;
  bool reset_pending_ = false;
  CancelPause reset_pause_;          // of the latest cancel that joined it
  std::uint64_t resets_joined_ = 0;  // the number of the reset pending or last taken
  std::uint64_t resets_written_ = 0;
  ThreadHandle* thread_ = nullptr;
};

#endif  // VRK_DAEMON_RYXD_PRTCMD_H
