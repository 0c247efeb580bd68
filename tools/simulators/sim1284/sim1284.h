// A simulated IEEE 1284.4 printer for the daemon's tests. It serves one
// descriptor (a socketpair end in process, a pty master as a program):
// answers the entry command with 0xC5, runs Init, OpenChannel, Credit,
// CreditRequest, CloseChannel, Exit, GetSocketID and GetServiceName, grants and honours credit,
// answers the status command on channel 2, records what arrives on every channel, notes every
// protocol violation of the host, and injects faults.
#ifndef VRK_TOOLS_SIMULATORS_SIM1284_SIM1284_H
#define VRK_TOOLS_SIMULATORS_SIM1284_SIM1284_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/simulators/sim1284/record.h"
#include "tools/simulators/sim1284/sim-packet.h"

namespace sim1284 {

struct Config {
  std::uint8_t entry_result = 0;
  std::uint8_t init_result = 0;
  std::uint8_t open_result = 0;
  int open_h2p = -1;  // sizes granted; -1 grants what the host asked
  int open_p2h = -1;
  std::uint8_t credit_request_result = 0;
  unsigned credit_grant = 128;
  // Grants of its own for a channel: 0 for 0x40 takes no print data, while
  // the control channel goes on.
  std::map<int, unsigned> channel_credit_grant;
  std::uint8_t credit_result = 0;
  std::uint8_t close_result = 0;
  std::uint8_t exit_result = 0;
  int reply_delay_ms = 0;  // before every answer
  bool silent = false;     // answers nothing
  bool keep_data = true;   // false: count channel payloads, keep none
  // Answers to commands on channel 2, by the command's first bytes.
  std::vector<std::pair<Bytes, Bytes>> replies;
  // The service names GetSocketID and GetServiceName know; an unknown one
  // is answered with result 10.
  std::vector<std::pair<std::string, std::uint8_t>> services = {
      {"ZUT-CONTROL", 2}, {"ZUT-PRINT", 0x40}, {"ZUT-SCAN", 0x50}};
};

// The printer's answer to its status command 's' 't' 01 00 01.
Bytes status_command();
// A status reply with state 04, error 00 and four ink entries.
Bytes default_status();

// Something the printer does when the host sends the n-th packet that
// matches `socket` (-1 = any), `code` (the transaction code on socket 0,
// -1 = any) and `starts`.
struct Fault {
  // kLate holds the normal answer back (a transaction's reply, or the
  // reply to a command on a channel): it goes `delay_ms` later, or, with
  // `delay_ms` 0, when release_late() is called. The printer answers its
  // commands in order: later replies on the same channel wait behind it.
  // kLose never sends the normal answer (a transaction's reply, or the
  // reply to a command on a channel), as if it were lost on the way.
  // kSplit sends a channel's reply in two packets: its first `split_at`
  // bytes (half when 0) at once, the rest, which ends the message,
  // `delay_ms` later; the replies behind it wait. kCut sends the first
  // packet of a channel's reply only as far as `split_at` of its payload
  // bytes, then hangs up, as a printer that resets mid-reply.
  enum Action { kBefore, kInstead, kAfter, kHangUp, kLate, kLose, kSplit, kCut };
  int socket = 0;
  int code = -1;
  int nth = 1;
  Action action = kBefore;
  Bytes bytes;         // sent before, instead of or after the normal answer
  int delay_ms = 0;    // before acting
  Bytes starts{};      // the payload (on socket 0: from the code on) begins so; empty: any
  int split_at = 0;    // kSplit, kCut: where the reply is cut
  bool every = false;  // acts on the n-th match and on every one after it
};

// One data packet from the host.
struct DataRecord {
  std::uint8_t socket;
  std::uint8_t control;
  std::uint8_t credit;
  Bytes payload;
};

class Printer {
 public:
  // Serves `fd`, which the printer owns from here on.
  explicit Printer(int fd, Config config = {});
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void set_config(const Config& config);
  void add_fault(const Fault& fault);
  // Writes raw bytes now, as the printer.
  void send(const Bytes& bytes);
  // Queues data on a channel, sent as the host's credit allows.
  void queue_data(std::uint8_t socket, const Bytes& payload);
  // Closes the printer's end of the link.
  void hang_up();
  // Ends the printer's output: the host reads end of data from here on.
  void end_output();
  // Sends every answer that a late fault holds back, now.
  void release_late();
  // While muted the printer reads and handles what the host sends, but
  // everything it would send is lost on the way.
  void mute(bool on);
  // Answers held back by late faults.
  int late_held() const;
  // True once the printer's end of the link is closed (hang_up, a fault).
  bool hung_up() const;

  // Called with every packet the host sends, as the printer takes it, and
  // with every data packet a channel accepts (one not open takes none). They
  // run on the printer's thread under its lock, so they must not call the
  // printer; null removes one.
  void set_packet_hook(std::function<void(const Packet&)> hook);
  void set_data_hook(std::function<void(const DataRecord&)> hook);

  // Waits until the printer has handled every byte the host wrote before
  // the call. The observers below call it first.
  void settle() const;

  // What the host sent.
  std::vector<Packet> host_packets() const;
  std::vector<DataRecord> data_packets(int socket) const;
  Bytes received(int socket) const;  // payloads of a channel in order
  // Where in channel 0x40's stream the printer was reset and where a new
  // link began (each entry command, the first one included), in order.
  std::vector<Mark> marks() const;
  // Channel 0x40's stream with those marks.
  Record record() const;
  // The data packets of a channel whose payload begins with `prefix`: the
  // commands of that name that the printer received.
  std::size_t commands(int socket, const std::string& prefix) const;
  long bytes_received(int socket) const;
  int count(int socket, int code) const;
  std::vector<std::string> violations() const;
  int entries() const;  // entry commands seen
  bool channel_open(int socket) const;

  // Waits until `ready` holds (checked on every change); false on time-out.
  bool wait_until(const std::function<bool()>& ready, int timeout_ms) const;

 private:
  // A piece of a message on its way out: the message's bytes, or the part
  // of them that a split sends first.
  struct Piece {
    Bytes bytes;
    bool open = false;  // the message goes on in the next piece: no end mark
    int cut = -1;       // payload bytes sent of its first packet before the hang-up; -1 whole
  };

  struct Channel {
    unsigned h2p = 0;
    unsigned p2h = 0;
    long host_credit = 0;                   // packets the host may send
    long printer_credit = 0;                // packets the printer may send
    std::deque<Piece> outgoing;             // messages, each ending with its last packet
    std::vector<unsigned> credits_offered;  // the printer's Credit commands, unanswered
  };

  // An answer that a late fault holds back: the packets of a transaction's
  // reply, or a reply for a channel's outgoing messages.
  struct Held {
    std::int64_t due_ms;  // steady clock; 0 = until release_late()
    std::uint8_t socket;
    Bytes bytes;
    bool open = false;  // a split reply's first part
  };

  void run();
  // Moves the held answers that are due (all with `all`) to the link.
  void release_due(bool all);
  int next_due_ms() const;  // ms until the next held answer is due, -1 none
  void note_idle();
  void handle_bytes();
  void handle_packet(const Packet& packet);
  void answer_transaction(const Packet& packet);
  void take_data(const Packet& packet);
  void flush_channel(std::uint8_t socket);
  void write_all(const Bytes& bytes);
  void note_outgoing(const Bytes& bytes);
  void violation(const std::string& what);
  void mark(Mark::Kind kind);
  void close_link();

  int fd_;
  int wake_fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hang_up_{false};
  std::atomic<bool> muted_{false};

  mutable std::mutex mutex_;  // everything below
  mutable std::condition_variable changed_;
  long idle_rounds_ = 0;  // rounds of the thread that ended with no input left
  Config config_;
  std::vector<Fault> faults_;
  std::vector<int> fault_matches_;
  std::vector<Held> held_;
  bool hold_answer_ = false;      // the packet being handled answers late
  bool lose_answer_ = false;      // its answer is lost
  std::int64_t hold_due_ms_ = 0;  // and when
  bool split_answer_ = false;     // its answer is split or cut, as `split_fault_` says
  Fault split_fault_;
  std::atomic<bool> release_all_{false};
  Bytes input_;
  bool entered_ = false;
  int entries_ = 0;
  std::map<int, Channel> channels_;
  std::vector<Packet> host_packets_;
  std::vector<DataRecord> data_;
  std::map<int, long> data_bytes_;
  std::vector<Mark> marks_;
  std::vector<std::string> violations_;
  std::function<void(const Packet&)> packet_hook_;
  std::function<void(const DataRecord&)> data_hook_;
  mutable std::mutex write_mutex_;
};

}  // namespace sim1284

#endif  // VRK_TOOLS_SIMULATORS_SIM1284_SIM1284_H
