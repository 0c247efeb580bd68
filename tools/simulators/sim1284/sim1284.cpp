// The simulated printer: one thread reads the host's bytes, answers them and
// writes the printer's packets; tests observe what it saw.
#include "tools/simulators/sim1284/sim1284.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim1284 {

namespace {

// One thing to do on the link, in order: a pause, then bytes or a hang-up.
struct Step {
  int delay_ms;
  Bytes bytes;
  bool hang_up;
};

// Link work found while mutex_ is held is listed here and done by run_steps after the unlock. It
// cannot be written on the spot: write_all takes write_mutex_ and then, in note_outgoing, mutex_,
// so calling it under mutex_ would lock up. Each caller points this at a local vector and resets
// it before that lock ends; being per thread, a test's queue_data and the printer's thread never
// share a list.
thread_local std::vector<Step>* t_steps = nullptr;

// Outside a collecting section t_steps is null and the step is dropped.
void add_step(int delay_ms, Bytes bytes, bool hang_up = false) {
  if (t_steps != nullptr) t_steps->push_back({delay_ms, std::move(bytes), hang_up});
}

// Does the steps in order, with their pauses when `pauses` is set; nothing
// more goes once the link is hung up.
template <class Write, class HangUp>
void run_steps(const std::vector<Step>& steps, bool pauses, Write write, HangUp hang_up) {
  // Pauses add up, as each step waits before its own action: delays of 10 and 20 ms put the second
  // write at least 30 ms after the start.
  for (const Step& s : steps) {
    if (pauses && s.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
    if (s.hang_up) {
      hang_up();
      break;
    }
    write(s.bytes);
  }
}

// Lengths of the host's packets on socket 0, by code.
int host_length(int code) {
  switch (code) {
    case 0x00:
      return 8;
    case 0x01:
      return 17;
    case 0x02:
      return 10;
    case 0x03:
      return 11;
    case 0x04:
      return 13;
    case 0x08:
      return 7;
    case 0x0A:
      return 8;
    // NOLINTNEXTLINE(bugprone-branch-clone): one length per command, as the protocol lists them
    case 0x7F:
      return 10;
    case 0x82:
      return 10;
    case 0x83:
      return 10;
    case 0x84:
      return 12;
    case 0x88:
      return 8;
    default:
      return -1;
  }
}

bool starts_with(const std::uint8_t* data, std::size_t size, const Bytes& prefix) {
  // The size is tested first so that std::equal never reads past `data`. An empty prefix matches
  // everything, which is how a Fault without `starts` applies to any payload.
  return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

// Due times use the steady clock, so that a change of the system time neither releases a held
// answer early nor delays it.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Bytes status_command() {
  return {'s', 't', 0x01, 0x00, 0x01};
}

// After its first byte 03, the 0x0F field holds four groups of three bytes, one for each ink
// entry: 00 00 64, 00 01 32, 00 02 64 and 00 03 50.
Bytes default_status() {
  return status_reply(
      {{0x01, {0x04}},
       {0x02, {0x00}},
       {0x0F, {0x03, 0x00, 0x00, 0x64, 0x00, 0x01, 0x32, 0x00, 0x02, 0x64, 0x00, 0x03, 0x50}}});
}

Printer::Printer(int fd, Config config) : fd_(fd), config_(std::move(config)) {
  int flags = fcntl(fd_, F_GETFL);
  // write_all and run() both rely on a descriptor that returns EAGAIN instead of blocking.
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // The eventfd makes poll in run() return early. Several writes before the thread looks merge
  // into one wake-up, as one read resets the counter.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started in the body, not in the initialiser list: thread_ is declared before most of the state
  // that run() uses, which must be built first.
  thread_ = std::thread([this] { run(); });
}

// The order matters: the flag is set before the wake-up so that the thread sees it, and both
// descriptors are closed only after the join, when the thread no longer polls them.
Printer::~Printer() {
  stop_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  thread_.join();
  close_link();
  close(wake_fd_);
}

void Printer::set_config(const Config& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole configuration, between two steps of packet handling and never in the middle
  // of one, as handle_bytes runs under the same lock.
  config_ = config;
}

void Printer::add_fault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
  // fault_matches_ runs parallel to faults_: entry i counts the matches of fault i, so the two
  // must grow together.
  fault_matches_.push_back(0);
}

void Printer::send(const Bytes& bytes) {
  // The bytes go past the credit rules and the channel queues, but through write_all, so mute()
  // still drops them and a Credit command among them is noted.
  write_all(bytes);
}

void Printer::queue_data(std::uint8_t socket, const Bytes& payload) {
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry is made if the channel does not exist yet; its p2h of 0 then keeps flush_channel
    // from sending until OpenChannel sets a size.
    channels_[socket].outgoing.push_back({payload});
    t_steps = &steps;
    flush_channel(socket);
    t_steps = nullptr;
  }
  // No pauses here: reply_delay_ms applies to answers sent from run(), not to data a test queues.
  run_steps(
      steps, false, [this](const Bytes& b) { write_all(b); }, [this] { close_link(); });
}

// Only asks for the hang-up. The printer's thread closes the descriptor at the top of its next
// round, so it is not closed between that thread's poll and read; the loop below returns once that
// is done.
void Printer::hang_up() {
  hang_up_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      if (fd_ < 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Printer::end_output() {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Shuts only the sending direction, so the printer still reads and records what the host sends.
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void Printer::release_late() {
  // The flag is set before the wake-up; run() takes and clears it in one exchange, so a request
  // made during a round is kept for the next.
  release_all_ = true;
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

bool Printer::hung_up() const {
  std::lock_guard<std::mutex> lock(write_mutex_);
  return fd_ < 0;
}

void Printer::set_packet_hook(std::function<void(const Packet&)> hook) {
  // Hooks run under this same lock, so once the setter returns the former hook is no longer
  // running and what it refers to may go away.
  std::lock_guard<std::mutex> lock(mutex_);
  packet_hook_ = std::move(hook);
}

void Printer::set_data_hook(std::function<void(const DataRecord&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_hook_ = std::move(hook);
}

int Printer::late_held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(held_.size());
}

// Goes through held_ from the front, so answers due together leave in the order they were held. A
// channel's answer goes back through its queue and still needs credit; a transaction's bytes go
// out as they are.
void Printer::release_due(bool all) {
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = steady_ms();
    t_steps = &steps;
    for (auto it = held_.begin(); it != held_.end();) {
      // A due time of 0 is never reached by waiting; only `all` releases it.
      if (!all && (it->due_ms == 0 || now < it->due_ms)) {
        ++it;
        continue;
      }
      if (it->socket == 0) {
        add_step(0, it->bytes);
      } else if (channels_.count(it->socket) != 0) {
        channels_[it->socket].outgoing.push_back({it->bytes, it->open});
        flush_channel(it->socket);
      }
      // An answer whose channel has been closed meanwhile is dropped here unsent.
      it = held_.erase(it);
    }
    t_steps = nullptr;
  }
  // The answers have already waited in held_, so reply_delay_ms is not added again.
  run_steps(
      steps, false, [this](const Bytes& b) { write_all(b); }, [this] { close_link(); });
}

int Printer::next_due_ms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::int64_t next = -1;
  const std::int64_t now = steady_ms();
  for (const Held& h : held_) {
    if (h.due_ms == 0) continue;
    // An overdue answer counts as 0, not as a negative number, which would mean that nothing is
    // due. With due times 60 and 250 ms ahead the result is 60.
    const std::int64_t left = std::max<std::int64_t>(h.due_ms - now, 0);
    if (next < 0 || left < next) next = left;
  }
  return static_cast<int>(next);
}

void Printer::settle() const {
  // The round under way may have looked for input before the host's last
  // write; the round after a second wake-up cannot have.
  std::unique_lock<std::mutex> lock(mutex_);
  for (int i = 0; i < 2; ++i) {
    // Read under the lock before the wake-up, so that a round ending right after it still counts
    // as later than `start`.
    long start = idle_rounds_;
    lock.unlock();
    std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    lock.lock();
    // The wait is bounded so that a printer whose thread has ended or is busy with a long pause
    // delays a test instead of hanging it.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return idle_rounds_ > start; });
  }
}

std::vector<Packet> Printer::host_packets() const {
  // settle() must come before the lock: it takes mutex_ itself, and the mutex is not recursive.
  // The other observers keep the same order.
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return host_packets_;
}

std::vector<DataRecord> Printer::data_packets(int socket) const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DataRecord> out;
  // data_ is filled only while keep_data is set; without it this list, and received() and
  // commands() with it, stay empty while bytes_received() still counts.
  for (const DataRecord& r : data_) {
    if (r.socket == socket) out.push_back(r);
  }
  return out;
}

Bytes Printer::received(int socket) const {
  Bytes out;
  for (const DataRecord& r : data_packets(socket)) {
    out.insert(out.end(), r.payload.begin(), r.payload.end());
  }
  return out;
}

std::vector<Mark> Printer::marks() const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return marks_;
}

Record Printer::record() const {
  settle();
  // One look, so that no mark lies beyond the stream it is given with.
  std::lock_guard<std::mutex> lock(mutex_);
  Record r;
  for (const DataRecord& d : data_)
    if (d.socket == 0x40) r.stream.insert(r.stream.end(), d.payload.begin(), d.payload.end());
  r.marks = marks_;
  return r;
}

std::size_t Printer::commands(int socket, const std::string& prefix) const {
  std::size_t n = 0;
  for (const DataRecord& r : data_packets(socket)) {
    // The comparison adds 1 or 0. Only the start of a packet's payload is looked at, so a command
    // in the middle of one does not count.
    n += r.payload.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), r.payload.begin());
  }
  return n;
}

long Printer::bytes_received(int socket) const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = data_bytes_.find(socket);
  return it == data_bytes_.end() ? 0 : it->second;
}

int Printer::count(int socket, int code) const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative `code` counts every packet of the socket.
  return static_cast<int>(std::count_if(
      host_packets_.begin(), host_packets_.end(),
      [&](const Packet& p) { return p.psid == socket && (code < 0 || p.code() == code); }));
}

std::vector<std::string> Printer::violations() const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

int Printer::entries() const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

bool Printer::channel_open(int socket) const {
  settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_.count(socket) != 0;
}

bool Printer::wait_until(const std::function<bool()>& ready, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // `ready` runs without any lock held, so it may call the observers. It is tested at least once,
  // even with a time-out of 0, and the time is looked at only between tests, so a slow `ready` can
  // overrun it.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Each round waits for input, a wake-up or a due answer, releases what is due, then reads once,
// handles the bytes under mutex_ and does the resulting steps without it. Rounds that leave no
// input behind are counted for settle().
void Printer::run() {
  std::uint8_t buffer[8192];
  while (!stop_) {
    if (hang_up_) {
      close_link();
      hang_up_ = false;
    }
    // With the link closed only the first entry is polled; the second keeps its revents of 0, and
    // the round ends as idle below.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int due = next_due_ms();
    // Sleeps no longer than the next held answer allows: due in 60 ms gives 60, due in 250 or
    // nothing due (-1) gives 100.
    int n = poll(fds, fd_ >= 0 ? 2 : 1, due >= 0 ? std::min(due, 100) : 100);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t value;
      (void)!read(wake_fd_, &value, sizeof value);
    }
    release_due(release_all_.exchange(false));
    if (fd_ < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      note_idle();
      continue;
    }
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      // The host closed its end (or a pty has no reader now): nothing more
      // to read until it comes back.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Only an end of data closes the link. After a read error, such as a pty master gives while
      // its other side is closed, the descriptor is kept so that the host can open it again; the
      // pause above keeps the loop from spinning.
      if (got == 0) close_link();
      note_idle();
      continue;
    }
    std::vector<Step> steps;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A read may end in the middle of a packet, so bytes collect in input_ until take_packet
      // finds a whole one.
      input_.insert(input_.end(), buffer, buffer + got);
      t_steps = &steps;
      handle_bytes();
      t_steps = nullptr;
    }
    // The pauses happen here, without mutex_, so observers can look at the state during a delay.
    // The thread reads nothing more until the steps are done.
    run_steps(
        steps, true, [this](const Bytes& b) { write_all(b); }, [this] { close_link(); });
    pollfd more{fd_, POLLIN, 0};
    // Counts as idle only if nothing waits to be read; otherwise settle() could return while bytes
    // the host wrote earlier are still unread.
    if (fd_ < 0 || poll(&more, 1, 0) <= 0) note_idle();
  }
}

void Printer::note_idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++idle_rounds_;
  changed_.notify_all();
}

// Needs mutex_ held and t_steps set, as do the methods it calls. It takes as many whole packets as
// input_ holds and leaves an unfinished one for the next read.
void Printer::handle_bytes() {
  const Bytes& entry = entry_command();
  while (!input_.empty()) {
    if (!entered_) {
      // Before the entry command the printer speaks its job language; bytes
      // that cannot begin the entry command are noise to it.
      std::size_t n = std::min(input_.size(), entry.size());
      // Compares only as many bytes as there are. A matching beginning waits for the rest; a
      // mismatch drops one byte and tries again from the next, so an entry command after noise is
      // still found.
      if (!std::equal(input_.begin(), input_.begin() + static_cast<long>(n), entry.begin())) {
        violation("byte " + hex({input_[0]}) + " before the entry command");
        input_.erase(input_.begin());
        continue;
      }
      if (input_.size() < entry.size()) return;
    }
    Packet packet;
    std::size_t used = 0;
    int r = take_packet(input_.data(), input_.size(), &packet, &used);
    if (r == 0) return;
    if (r < 0) {
      violation("header with length below 6: " + hex(Bytes(input_.begin(), input_.begin() + 6)));
      input_.erase(input_.begin(), input_.begin() + static_cast<long>(used));
      continue;
    }
    // The entry command is taken as a packet like the others; handle_packet recognises it by its
    // raw bytes and sets entered_.
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(used));
    handle_packet(packet);
  }
}

void Printer::handle_packet(const Packet& packet) {
  // Recorded before any check or fault, so host_packets() and count() also show packets that get
  // no answer or break the protocol.
  host_packets_.push_back(packet);
  if (packet_hook_) packet_hook_(packet);
  changed_.notify_all();

  bool answer = !config_.silent;
  bool late = false;
  std::vector<Step> after;
  // Every fault is tried and several may act on one packet; their steps go out in the order the
  // faults were added, with those of kAfter kept for the end.
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const Fault& f = faults_[i];
    if ((f.socket >= 0 && f.socket != packet.psid) || (f.code >= 0 && f.code != packet.code()) ||
        !starts_with(packet.payload(), packet.payload_size(), f.starts)) {
      continue;
    }
    const int match = ++fault_matches_[i];
    // With nth 2, match 1 is skipped, match 2 acts and match 3 is skipped again; with `every`,
    // match 3 and all later ones act too.
    if (f.every ? match < f.nth : match != f.nth) continue;
    switch (f.action) {
      case Fault::kBefore:
        add_step(f.delay_ms, f.bytes);
        break;
      case Fault::kInstead:
        add_step(f.delay_ms, f.bytes);
        answer = false;
        break;
      case Fault::kAfter:
        after.push_back({f.delay_ms, f.bytes, false});
        break;
      case Fault::kHangUp:
        // run_steps stops at this step, so steps added after it for the same packet are never
        // done.
        add_step(f.delay_ms, {}, true);
        answer = false;
        break;
      case Fault::kLate:
        late = true;
        hold_due_ms_ = f.delay_ms > 0 ? steady_ms() + f.delay_ms : 0;
        break;
      case Fault::kLose:
        answer = false;
        // `answer` stops the reply to a transaction; a channel's reply is chosen in take_data,
        // which looks at lose_answer_ instead.
        lose_answer_ = true;
        break;
      case Fault::kSplit:
      case Fault::kCut:
        split_answer_ = true;
        split_fault_ = f;
        break;
    }
  }

  // A transaction's late reply is taken aside as it is written; a
  // channel's late reply is held back before it joins the channel's
  // messages (take_data).
  std::vector<Step> held;
  std::vector<Step>* steps = t_steps;
  // From here add_step fills `held`. Steps of kBefore faults are already in the real list and go
  // out at once.
  if (late && packet.psid == 0) t_steps = &held;
  hold_answer_ = late && packet.psid != 0;

  const Bytes& entry = entry_command();
  if (packet.psid == 0 && packet.raw == entry) {
    // The new link starts even when a fault or `silent` keeps the reply back: channels, their
    // credit and their unsent messages are gone.
    ++entries_;
    mark(Mark::kLink);
    entered_ = true;
    channels_.clear();
    if (answer) add_step(config_.reply_delay_ms, entry_reply(config_.entry_result));
  } else if (packet.psid != packet.ssid) {
    violation("PSID " + hex({packet.psid}) + " differs from SSID " + hex({packet.ssid}));
  } else if (packet.psid == 0) {
    // Without an answer the transaction is not carried out at all: an OpenChannel that a kLose
    // fault hits opens no channel, and its checks do not run either.
    if (answer) answer_transaction(packet);
  } else {
    take_data(packet);
  }
  // These flags describe only the packet being handled; left set, they would hold, lose or split
  // the reply to the next one.
  hold_answer_ = false;
  lose_answer_ = false;
  split_answer_ = false;
  t_steps = steps;
  if (late && packet.psid == 0) {
    Bytes answer_bytes;
    for (const Step& s : held)
      answer_bytes.insert(answer_bytes.end(), s.bytes.begin(), s.bytes.end());
    held_.push_back({hold_due_ms_, 0, std::move(answer_bytes)});
  }
  for (Step& s : after)
    add_step(s.delay_ms, std::move(s.bytes));
}

void Printer::answer_transaction(const Packet& p) {
  int code = p.code();
  // GetSocketID carries a service name of 1 to 40 characters.
  int expected =
      code == 0x09 ? (p.length >= 8 && p.length <= 47 ? p.length : -2) : host_length(code);
  if (expected == -2) {
    violation("GetSocketID with length " + std::to_string(p.length));
    return;
  }
  if (expected < 0) {
    violation("unknown transaction code " + hex({p.at(6)}));
    return;
  }
  // Past this point the fixed offsets read below lie inside the packet. A wrong length is noted
  // and gets no answer, while the violations further down are noted and answered all the same.
  if (p.length != expected) {
    violation("transaction " + hex({p.at(6)}) + " with length " + std::to_string(p.length));
    return;
  }
  // Codes from 0x80 up are replies and 0x7F is the Error packet; neither has to carry the credit
  // that a command does.
  if (code != 0x7F && code < 0x80 && p.credit != 1) violation("transaction without credit 1");
  int delay = config_.reply_delay_ms;
  std::uint8_t socket = p.at(7);
  if ((code >= 0x01 && code <= 0x04) && p.at(7) != p.at(8)) {
    violation("transaction PSID and SSID differ");
  }
  switch (code) {
    case 0x00:
      if (p.at(7) != 0x10) violation("Init revision " + hex({p.at(7)}));
      add_step(delay, init_reply(config_.init_result));
      break;
    case 0x01: {
      unsigned h2p = config_.open_h2p >= 0 ? static_cast<unsigned>(config_.open_h2p) : p.word(9);
      unsigned p2h = config_.open_p2h >= 0 ? static_cast<unsigned>(config_.open_p2h) : p.word(11);
      // With these two results the channel exists from here on; any other result is only sent
      // back, and data on the channel is then a violation.
      if (config_.open_result == 0 || config_.open_result == 6) {
        Channel& ch = channels_[socket];
        // The reply carries the configured size, but the channel keeps the smaller one: asked for
        // 512 with open_h2p 1024, it replies 1024 and holds the host to 512; with open_h2p 256
        // both are 256.
        ch.h2p = std::min(h2p, p.word(9));
        ch.p2h = std::min(p2h, p.word(11));
        ch.host_credit = 0;
        ch.printer_credit = 0;
      }
      add_step(delay, open_channel_reply(config_.open_result, socket, h2p, p2h));
      break;
    }
    case 0x02:
      if (channels_.count(socket) == 0) violation("CloseChannel for a channel not open");
      // The channel's credit and unsent messages go with it, whatever close_result says.
      channels_.erase(socket);
      add_step(delay, close_channel_reply(config_.close_result, socket));
      break;
    case 0x03: {
      auto it = channels_.find(socket);
      if (it == channels_.end()) {
        violation("Credit for a channel not open");
      } else {
        it->second.printer_credit += p.word(9);
      }
      add_step(delay, credit_reply(config_.credit_result, socket));
      // Comes after the reply is added, so the host sees its Credit answered before the data that
      // this credit lets go.
      flush_channel(socket);
      break;
    }
    case 0x04: {
      auto it = channels_.find(socket);
      auto own = config_.channel_credit_grant.find(socket);
      // A channel's own entry wins even when it is 0: with {0x40: 0} the print channel gets
      // nothing while channel 2 still gets credit_grant.
      unsigned grant =
          own != config_.channel_credit_grant.end() ? own->second : config_.credit_grant;
      if (it == channels_.end()) {
        violation("CreditRequest for a channel not open");
        grant = 0;
      } else if (config_.credit_request_result == 0) {
        it->second.host_credit += grant;
      }
      add_step(delay, credit_request_reply(config_.credit_request_result, socket, grant));
      break;
    }
    case 0x08:
      // From now on handle_bytes treats input as noise until the next entry command.
      entered_ = false;
      channels_.clear();
      add_step(delay, exit_reply(config_.exit_result));
      break;
    case 0x09: {
      // The name begins after the 6 header bytes and the code and runs to the end of the packet,
      // with no terminator.
      const std::string name(p.raw.begin() + 7, p.raw.end());
      const auto& list = config_.services;
      auto it =
          std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
      add_step(delay, it == list.end() ? socket_id_reply(10, 0, name)
                                       : socket_id_reply(0, it->second, name));
      break;
    }
    case 0x0A: {
      const auto& list = config_.services;
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const auto& e) { return e.second == p.at(7); });
      add_step(delay, it == list.end() ? service_name_reply(10, p.at(7), "")
                                       : service_name_reply(0, p.at(7), it->first));
      break;
    }
    default:
      // The Error packet and the host's answers to the printer's commands
      // are only recorded.
      if (code == 0x88) {
        entered_ = false;
        channels_.clear();
      }
      if (code == 0x82 && p.at(7) == 0) channels_.erase(p.at(8));
      if (code == 0x83) {
        auto it = channels_.find(p.at(8));
        if (it != channels_.end() && !it->second.credits_offered.empty()) {
          // Replies are matched to the printer's Credit commands in order, oldest first. A refused
          // offer (result not 0) adds nothing, but is removed as well, so that the next reply
          // meets the next offer.
          if (p.at(7) == 0) it->second.host_credit += it->second.credits_offered.front();
          it->second.credits_offered.erase(it->second.credits_offered.begin());
        }
      }
      if (code == 0x84 && p.at(7) == 0) {
        auto it = channels_.find(p.at(8));
        if (it != channels_.end()) it->second.printer_credit += p.word(10);
        flush_channel(p.at(8));
      }
      break;
  }
}

void Printer::take_data(const Packet& p) {
  auto it = channels_.find(p.psid);
  if (it == channels_.end()) {
    violation("data on channel " + hex({p.psid}) + ", which is not open");
    return;
  }
  Channel& ch = it->second;
  // Noted, but the packet is still taken and the count goes below zero. After one packet too many
  // it stands at -1, so a grant of 1 only brings it back to 0 and the next packet is a violation
  // again.
  if (ch.host_credit <= 0) violation("data on channel " + hex({p.psid}) + " without credit");
  // Both numbers include the header, just as flush_channel takes the header off p2h.
  if (p.length > ch.h2p) {
    violation("data packet of " + std::to_string(p.length) + " bytes on channel " + hex({p.psid}) +
              " beyond " + std::to_string(ch.h2p));
  }
  ch.host_credit -= 1;
  // A data packet can carry credit for the printer too; the flush at the end of this method makes
  // use of it.
  ch.printer_credit += p.credit;
  // Counted whether or not the payload is kept, since mark() takes its positions from here.
  data_bytes_[p.psid] += static_cast<long>(p.payload_size());
  if (data_hook_) {
    data_hook_({p.psid, p.control, p.credit, Bytes(p.payload(), p.payload() + p.payload_size())});
  }
  if (config_.keep_data) {
    data_.push_back(
        {p.psid, p.control, p.credit, Bytes(p.payload(), p.payload() + p.payload_size())});
  }
  changed_.notify_all();
  static const Bytes kReset = {'r', 's', 0x01, 0x00, 0x01};
  if (p.psid == 2 && starts_with(p.payload(), p.payload_size(), kReset)) mark(Mark::kReset);
  if (p.psid == 2) {
    for (const auto& r : config_.replies) {
      // The first matching entry of `replies` answers and the search ends, so a longer prefix must
      // stand before a shorter one that it begins with.
      if (!starts_with(p.payload(), p.payload_size(), r.first)) continue;
      // Every reply is a message of its own, and none overtakes one held
      // back.
      auto ahead = std::find_if(held_.rbegin(), held_.rend(),
                                [&](const Held& h) { return h.socket == p.psid; });
      if (lose_answer_) {
        // Lost on the way.
      } else if (hold_answer_) {
        held_.push_back({hold_due_ms_, p.psid, r.second});
      } else if (ahead != held_.rend()) {
        held_.push_back({ahead->due_ms, p.psid, r.second});
      } else if (split_answer_ && split_fault_.action == Fault::kCut) {
        // Kept at 0 or more because a Piece with cut -1 is sent whole; 0 sends the header alone
        // before the hang-up.
        ch.outgoing.push_back({r.second, false, std::max(split_fault_.split_at, 0)});
      } else if (split_answer_ && r.second.size() >= 2) {
        // The rest follows later, and the replies after it wait for it.
        const std::size_t at = std::clamp<std::size_t>(
            split_fault_.split_at > 0 ? static_cast<std::size_t>(split_fault_.split_at)
                                      : r.second.size() / 2,
            1, r.second.size() - 1);
        ch.outgoing.push_back(
            {Bytes(r.second.begin(), r.second.begin() + static_cast<long>(at)), true});
        // At least 1 ms ahead, so the rest falls due in a later round by itself instead of going
        // out with the first part.
        held_.push_back({steady_ms() + std::max(split_fault_.delay_ms, 1), p.psid,
                         Bytes(r.second.begin() + static_cast<long>(at), r.second.end())});
      } else if (!r.second.empty()) {
        ch.outgoing.push_back({r.second});
      }
      break;
    }
  }
  // Runs even when no reply matched, as the packet's own credit may let waiting messages go.
  flush_channel(p.psid);
}

// Turns queued pieces into packets while credit lasts, one credit for each packet. What is left
// stays queued until the host gives more, and the methods that add credit or pieces call this
// again.
void Printer::flush_channel(std::uint8_t socket) {
  auto it = channels_.find(socket);
  if (it == channels_.end()) return;
  Channel& ch = it->second;
  // Such a size leaves no room for payload, and the unsigned subtraction below would wrap round to
  // a huge number.
  if (ch.p2h <= kHeader) return;
  while (ch.printer_credit > 0 && !ch.outgoing.empty()) {
    Piece& piece = ch.outgoing.front();
    // With the 6-byte header, p2h 512 and a piece of 1000 bytes give packets of 506 and 494
    // payload bytes.
    std::size_t n = std::min<std::size_t>(ch.p2h - kHeader, piece.bytes.size());
    Bytes payload(piece.bytes.begin(), piece.bytes.begin() + static_cast<long>(n));
    piece.bytes.erase(piece.bytes.begin(), piece.bytes.begin() + static_cast<long>(n));
    const bool last = piece.bytes.empty();
    // Only the last packet of a message has the end mark; a split's first part is `open`, so the
    // host goes on waiting for the rest.
    const bool ends = last && !piece.open;
    // Copied now because `piece` refers to the front of the queue, which the next line may remove.
    const int cut = piece.cut;
    if (last) ch.outgoing.pop_front();
    Bytes packet = data_packet(socket, payload, 0, ends ? 1 : 0);
    ch.printer_credit -= 1;
    if (cut >= 0) {
      // The header announces the whole packet; the printer is gone before
      // the rest.
      packet.resize(std::min(packet.size(), kHeader + static_cast<std::size_t>(cut)));
      add_step(config_.reply_delay_ms, packet);
      add_step(0, {}, true);
      ch.outgoing.clear();
      return;
    }
    add_step(config_.reply_delay_ms, packet);
  }
}

// The printer's own Credit commands count once the host has accepted them.
void Printer::note_outgoing(const Bytes& bytes) {
  // Taken while write_all holds write_mutex_. This fixes the order of the two locks: code that
  // holds mutex_ must not call write_all or close_link.
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t at = 0;
  Packet p;
  std::size_t used = 0;
  // Only whole packets at the start of `bytes` are seen; the scan ends at the first thing
  // take_packet does not accept, so a Credit sent in two halves is not noted.
  while (at < bytes.size() && take_packet(bytes.data() + at, bytes.size() - at, &p, &used) > 0) {
    at += used;
    if (p.psid == 0 && p.code() == 0x03 && p.length == 11) {
      auto it = channels_.find(p.at(7));
      if (it != channels_.end()) it->second.credits_offered.push_back(p.word(9));
    }
  }
}

void Printer::mute(bool on) {
  muted_ = on;
}

void Printer::write_all(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Tested before note_outgoing, so a Credit command lost to muting does not wait for a reply that
  // cannot come.
  if (muted_) return;
  // Done before the write: the host may answer at once, and its reply must find the offer already
  // listed.
  note_outgoing(bytes);
  std::size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The host has not emptied its buffer yet, so this waits for room and tries again. Holding
      // write_mutex_ throughout keeps packets of different threads from mixing and fd_ from being
      // closed halfway.
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      break;
    }
  }
}

// Like mark(), expects the caller to hold mutex_.
void Printer::violation(const std::string& what) {
  violations_.push_back(what);
  changed_.notify_all();
}

void Printer::mark(Mark::Kind kind) {
  const auto data = data_bytes_.find(0x40);
  // The position is the count of bytes channel 0x40 has had so far: after 100 bytes the mark is
  // 100, before the next byte to come. The count runs across links, since a new entry command does
  // not reset it.
  marks_.push_back({data == data_bytes_.end() ? 0 : static_cast<std::size_t>(data->second), kind});
}

void Printer::close_link() {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (fd_ >= 0) close(fd_);
  // -1 is what hung_up() and the loop in hang_up() look for, and it makes a second call do
  // nothing.
  fd_ = -1;
}

}  // namespace sim1284
