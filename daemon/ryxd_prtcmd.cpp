// The server's printer thread: status polls, the clock, pass-through
// commands and the reset of a "cancel", each an exchange on control
// channel 2.
#include "daemon/ryxd_prtcmd.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "daemon/d4access.h"
#include "daemon/d4link.h"
#include "daemon/fatal.h"
#include "daemon/monotonic.h"
#include "daemon/ryxd_status.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"

namespace {

constexpr std::uint8_t kStatusCommand[5] = {'s', 't', 0x01, 0x00, 0x01};
constexpr std::uint8_t kResetCommand[5] = {'r', 's', 0x01, 0x00, 0x01};
constexpr int kStatusAttempts = 3;  // polls of one round when "ST:" is missing
constexpr int kDrainRounds = 16;    // waits clear_replay_buffer makes at most
// Replies owed that the channel keeps; older ones are taken for lost.
constexpr std::size_t kOwedMost = 16;

// The status reply: "@BDC ST" begins it in either form; the binary form
// has the '2' of "ST2" at byte 7 and its fields after the tag.
constexpr char kStatusReplyStart[] = "@BDC ST";
constexpr int kStatusReplyStartSize = 7;
constexpr int kBinaryMarkAt = 7;
constexpr char kBinaryMark = '2';
constexpr char kStatusReplyTag[] = "@BDC ST2\r\n";
constexpr int kStatusReplyTagSize = 10;

// The pieces of the status text that the poll reads.
constexpr char kStatePiece[] = "ST:";
constexpr int kStateDigitAt = 4;  // after "ST:", the second digit
constexpr char kIdleState = '4';
constexpr char kClockStates[] = "04";         // the clock goes to a printer in these states
constexpr char kCancellingStates[] = "1237";  // read "CN" during a cancel without reset
constexpr char kCancellingErrors[][6] = {"ER:04", "ER:06"};  // likewise, whatever the state
constexpr char kCancelledState[2] = {'C', 'N'};

bool is_status_reply(const std::uint8_t* reply, int length) {
  return (length >= kStatusReplyStartSize &&
          std::memcmp(reply, kStatusReplyStart, kStatusReplyStartSize) == 0) ||
         memmem(reply, static_cast<std::size_t>(length), kStatePiece, 3) != nullptr;
}

// The command a reply names by its first two letters ("xy:"), when it does.
bool names_command(const std::uint8_t* reply, int length) {
  return length >= 3 && reply[2] == ':' && std::isalnum(reply[0]) != 0 &&
         std::isalnum(reply[1]) != 0 && !(reply[0] == 'S' && reply[1] == 'T');
}

// The status of one reply: the binary form becomes a status text, any
// other reply is kept as the printer sent it. The status length.
int status_of(const std::uint8_t* reply, int length, char text[256]) {
  if (length > kBinaryMarkAt && reply[kBinaryMarkAt] == kBinaryMark) {
    if (length >= kStatusReplyTagSize &&
        std::memcmp(reply, kStatusReplyTag, kStatusReplyTagSize) == 0) {
      return build_status_text(reply, length, text);
    }
    return 0;
  }
  int n = std::min(length, 256);
  std::memcpy(text, reply, static_cast<std::size_t>(n));
  if (n < 256) text[n] = '\0';
  return n;
}

// Makes a status the one that status requests get.
void publish_status(DaemonInfo* p_info, const char* text, int length) {
  std::lock_guard<std::mutex> lock(p_info->status_lock);
  if (length > 0) std::memcpy(p_info->status_text, text, static_cast<std::size_t>(length));
  if (length == 0) p_info->status_text[0] = '\0';
  p_info->status_length = length;
}

}  // namespace

bool reply_may_answer(const std::uint8_t* command, int command_length, bool status_poll,
                      const std::uint8_t* reply, int reply_length) {
  const bool status = is_status_reply(reply, reply_length);
  if (status_poll) return status;
  if (names_command(reply, reply_length)) {
    return command_length >= 2 && reply[0] == command[0] && reply[1] == command[1];
  }
  if (status) return command_length >= 2 && command[0] == 's' && command[1] == 't';
  return true;
}

void CancelPause::start(std::int64_t now_ms, bool printing) {
  since_ = now_ms;
  settling_ = !printing;
  settle_from_ = now_ms;
}

bool CancelPause::over(std::int64_t now_ms, bool printing) {
  const DaemonTiming& t = daemon_timing();
  if (!settling_ && (!printing || now_ms >= since_ + 100 * t.cancel_step_ms)) {
    settling_ = true;
    settle_from_ = now_ms;
  }
  return settling_ && now_ms >= end_ms();
}

// A millisecond more: the clock's milliseconds are whole ones, and the
// settle time must have passed whole.
std::int64_t CancelPause::end_ms() const {
  return settling_ ? settle_from_ + daemon_timing().cancel_settle_ms + 1 : 0;
}

std::int64_t CancelPause::next_look_ms(std::int64_t now_ms) const {
  const DaemonTiming& t = daemon_timing();
  if (settling_) return end_ms();
  return std::min(now_ms + std::max<std::int64_t>(t.cancel_step_ms, 1),
                  since_ + 100 * t.cancel_step_ms);
}

void ControlChannel::follow_link() {
  const std::uint32_t link = p_info_->links.load();
  if (link == link_) return;
  // A new link owes nothing, and what was read on the old one is gone.
  link_ = link;
  owed_.clear();
  unasked_ = false;
  message_length_ = 0;
  message_open_ = false;
  late_status_length_ = 0;
}

bool ControlChannel::in_step() {
  follow_link();
  return std::all_of(owed_.begin(), owed_.end(), [](const Request& r) { return r.status_poll; });
}

bool ControlChannel::expects_late_reply() {
  follow_link();
  return !owed_.empty() && mono_now_ms() - owed_since_ < daemon_timing().reply_wait_ms;
}

int ControlChannel::take_late_status(std::uint8_t status[kDaemonReplyMax]) {
  const int length = late_status_length_;
  if (length > 0) std::memcpy(status, late_status_, static_cast<std::size_t>(length));
  late_status_length_ = 0;
  return length;
}

bool ControlChannel::may_be_waiting() const {
  return !owed_.empty() || unasked_ || message_open_;
}

bool ControlChannel::settle(const Request* current, const std::uint8_t* message, int length) {
  const bool current_takes =
      current != nullptr &&
      reply_may_answer(current->name, current->length, current->status_poll, message, length);
  for (std::size_t i = 0; i < owed_.size(); ++i) {
    const Request owed = owed_[i];
    if (!reply_may_answer(owed.name, owed.length, owed.status_poll, message, length)) continue;
    // One status is as good as another: a poll under way takes it from the
    // polls before it, unless a command's reply owed after them must wait
    // for their replies to pass.
    if (current_takes && current->status_poll && owed.status_poll &&
        std::all_of(owed_.begin() + static_cast<long>(i), owed_.end(),
                    [](const Request& r) { return r.status_poll; })) {
      break;
    }
    owed_.erase(owed_.begin(), owed_.begin() + static_cast<long>(i) + 1);
    if (owed.status_poll) {
      std::memcpy(late_status_, message, static_cast<std::size_t>(length));
      late_status_length_ = length;
    }
    return false;
  }
  if (current_takes) {
    owed_.clear();
    return true;
  }
  unasked_ = true;
  return false;
}

int ControlChannel::take_messages(const Request* current, std::uint8_t* reply) {
  int length = -1;
  for (;;) {
    std::uint8_t piece[kDaemonReplyMax];
    int got = sizeof piece;
    bool ended = false;
    if (channel_read_message(p_info_, kD4ControlSocket, piece, &got, &ended) != 0) break;
    // Of a message longer than a reply, its first bytes count.
    const int kept = std::min(got, kDaemonReplyMax - message_length_);
    std::memcpy(message_ + message_length_, piece, static_cast<std::size_t>(kept));
    message_length_ += kept;
    message_open_ = !ended;
    if (!ended) continue;
    if (settle(length < 0 ? current : nullptr, message_, message_length_)) {
      std::memcpy(reply, message_, static_cast<std::size_t>(message_length_));
      length = message_length_;
    }
    message_length_ = 0;
  }
  return length;
}

void ControlChannel::look_for_waiting() {
  follow_link();
  // The printer sends only on credit, so a message it still has to send
  // waits for the credit that a wait for a reply gives: where one can be
  // waiting, it is asked for first.
  if (!may_be_waiting()) return;
  int waiting = 0;
  if (channel_wait(p_info_, kD4ControlSocket, daemon_timing().early_reply_ms, &waiting) != 0 ||
      waiting == 0) {
    unasked_ = false;
  }
}

void ControlChannel::drain() {
  look_for_waiting();
  enter_critical(p_info_->wryx_accsess_critical);
  if (p_info_->session != nullptr) take_messages(nullptr, nullptr);
  leave_critical(p_info_->wryx_accsess_critical);
}

bool ControlChannel::send(const std::uint8_t* command, int command_length, bool status_poll,
                          const std::function<bool()>& wanted) {
  sent_ = Request{
      {command[0], command_length > 1 ? command[1] : std::uint8_t{0}}, command_length, status_poll};
  look_for_waiting();
  int written = 0;
  enter_critical(p_info_->wryx_accsess_critical);
  if (p_info_->session != nullptr) {
    take_messages(nullptr, nullptr);
    if (!wanted || wanted()) {
      written = command_length;
      channel_write(p_info_, kD4ControlSocket, command, &written);
    }
  }
  leave_critical(p_info_->wryx_accsess_critical);
  return written > 0;
}

int ControlChannel::await_reply(std::uint8_t reply[kDaemonReplyMax]) {
  const DaemonTiming& t = daemon_timing();
  DelayMs(t.reply_pause_ms);
  const std::int64_t deadline = mono_now_ms() + t.reply_wait_ms;
  int length = -1;
  for (std::int64_t now = mono_now_ms(); length < 0 && now < deadline; now = mono_now_ms()) {
    int waiting = 0;
    const int r = channel_wait(p_info_, kD4ControlSocket, deadline - now, &waiting);
    if (r == 2) break;  // no link
    if (r != 0 || waiting == 0) continue;
    enter_critical(p_info_->wryx_accsess_critical);
    length = take_messages(&sent_, reply);
    leave_critical(p_info_->wryx_accsess_critical);
  }
  if (length > 0) return length;
  // Its reply may still come, before the replies of later commands.
  follow_link();
  if (owed_.size() == kOwedMost) owed_.pop_front();
  owed_.push_back(sent_);
  owed_since_ = mono_now_ms();
  return 0;
}

int ControlChannel::exchange(const std::uint8_t* command, int command_length, bool status_poll,
                             std::uint8_t reply[kDaemonReplyMax]) {
  if (!send(command, command_length, status_poll)) return 0;
  return await_reply(reply);
}

void ControlChannel::clear_replay_buffer() {
  follow_link();
  for (int round = 0; round < kDrainRounds; ++round) {
    enter_critical(p_info_->wryx_accsess_critical);
    if (p_info_->session != nullptr) take_messages(nullptr, nullptr);
    leave_critical(p_info_->wryx_accsess_critical);
    // A short wait tells that the printer has stopped sending.
    int waiting = 0;
    if (channel_wait(p_info_, kD4ControlSocket, daemon_timing().reply_pause_ms, &waiting) != 0 ||
        waiting == 0) {
      break;
    }
  }
}

int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length) {
  const int capacity = *reply_length;
  ControlChannel channel(p_info);
  std::uint8_t got[kDaemonReplyMax];
  const int length = channel.exchange(command, command_length, false, got);
  *reply_length = std::min(length, std::max(capacity, 0));
  std::memcpy(reply, got, static_cast<std::size_t>(*reply_length));
  return *reply_length == 0 ? 1 : 0;
}

void finish_cancel(DaemonInfo* p_info) {
  const DaemonTiming& t = daemon_timing();
  for (int pass = 0; pass < 100 && is_sysflags(p_info, kSysPrinting); ++pass) {
    DelayMs(t.cancel_step_ms);
  }
  DelayMs(t.cancel_settle_ms);
  std::uint8_t reply[kDaemonReplyMax];
  int length = sizeof reply;
  write_prt_command(p_info, kResetCommand, sizeof kResetCommand, reply, &length);
}

PrinterThread::PrinterThread(DaemonInfo* p_info) : p_info_(p_info), channel_(p_info) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ZUTD_CHECK(wake_fd_ >= 0);
  seen_link_ = p_info->links.load();
  thread_ = init_thread(&PrinterThread::main, this);
  ZUTD_CHECK(thread_ != nullptr);
}

PrinterThread::~PrinterThread() {
  ZUTD_CHECK(is_sysflags(p_info_, kSysQuit));
  join_thread(thread_);
  close(wake_fd_);
}

// Of two queued commands, the one whose client was served longer ago, or,
// of one client's, the one that came first.
bool PrinterThread::goes_first(const Queued& a, const Queued& b) {
  return a.order != b.order ? a.order < b.order : a.came < b.came;
}

bool PrinterThread::submit(std::uint64_t client, const DeferredCommand& command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto served = served_.find(client);
    const std::uint64_t order = served == served_.end() ? 0 : served->second;
    // A newcomer is never made to wait for a place: it would stand behind
    // those who took the places first.
    if (order != 0 && pass_throughs_ >= kComservCommandsQueued) return false;
    ++pass_throughs_;
    queue_.push_back(Queued{client, order, ++commands_, serves_, command});
  }
  set_sysflags(p_info_, kSysPrinterCommand);
  return true;
}

std::uint64_t PrinterThread::last_served(std::uint64_t client) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto served = served_.find(client);
  return served == served_.end() ? 0 : served->second;
}

void PrinterThread::withdraw(std::uint64_t client) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->client == client) {
      --pass_throughs_;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  if (sending_ == client) sending_ = 0;
}

void PrinterThread::forget(std::uint64_t client) {
  withdraw(client);
  std::lock_guard<std::mutex> lock(mutex_);
  served_.erase(client);
}

std::vector<CommandAnswer> PrinterThread::take_answers() {
  std::uint64_t count;
  (void)!read(wake_fd_, &count, sizeof count);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CommandAnswer> out;
  out.swap(answers_);
  return out;
}

std::uint64_t PrinterThread::join_reset() {
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reset_pending_) {
      reset_pending_ = true;
      ++resets_joined_;
    }
    set_sysflags(p_info_, kSysResetPending);
    // The reset follows the pause of the latest cancel that joins it.
    reset_pause_.start(mono_now_ms(), is_sysflags(p_info_, kSysPrinting) != 0);
    number = resets_joined_;
  }
  set_sysflags(p_info_, kSysPrinterCommand);
  return number;
}

void PrinterThread::follow_reset_pause(std::int64_t now_ms, bool printing) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reset_pending_) reset_pause_.over(now_ms, printing);
}

bool PrinterThread::reset_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reset_pending_;
}

std::uint64_t PrinterThread::resets_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_written_;
}

void* PrinterThread::main(void* self) {
  static_cast<PrinterThread*>(self)->run();
  return nullptr;
}

void PrinterThread::wake_server() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

std::int64_t PrinterThread::poll_due_ms() const {
  const std::int64_t last = p_info_->last_poll_time;
  const std::int64_t due = last != 0 ? last + daemon_timing().poll_interval_ms : 0;
  return std::max(due, next_poll_ms_);
}

void PrinterThread::send_clock() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  int year = local.tm_year + 1900;
  std::uint8_t command[12] = {'t',
                              'i',
                              0x08,
                              0x00,
                              0x00,
                              static_cast<std::uint8_t>(year >> 8),
                              static_cast<std::uint8_t>(year),
                              static_cast<std::uint8_t>(local.tm_mon + 1),
                              static_cast<std::uint8_t>(local.tm_mday),
                              static_cast<std::uint8_t>(local.tm_hour),
                              static_cast<std::uint8_t>(local.tm_min),
                              static_cast<std::uint8_t>(local.tm_sec)};
  std::uint8_t reply[kDaemonReplyMax];
  exchange(command, sizeof command, false, reply);
}

int PrinterThread::exchange(const std::uint8_t* command, int command_length, bool status_poll,
                            std::uint8_t reply[kDaemonReplyMax]) {
  const int length = channel_.exchange(command, command_length, status_poll, reply);
  keep_late_status();
  return length;
}

void PrinterThread::keep_late_status() {
  std::uint8_t status[kDaemonReplyMax];
  const int length = channel_.take_late_status(status);
  if (length > 0) keep_status(status, length);
}

int PrinterThread::poll_status(bool now_anyway) {
  const DaemonTiming& t = daemon_timing();
  std::int64_t now = mono_now_ms();
  if (!now_anyway) {
    if (p_info_->last_poll_time != 0 && now - p_info_->last_poll_time < t.poll_interval_ms) {
      return 0;
    }
    if (now < next_poll_ms_) return 1;
  }
  next_poll_ms_ = now + t.poll_interval_ms;

  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    if (attempt > 0) {
      DelayMs(t.status_retry_ms);
      channel_.clear_replay_buffer();
      keep_late_status();
    }
    std::uint8_t reply[kDaemonReplyMax];
    const int length = exchange(kStatusCommand, sizeof kStatusCommand, true, reply);
    if (length == 0) {
      publish_status(p_info_, "", 0);
      return 1;
    }
    if (keep_status(reply, length)) return 0;
  }
  return 1;
}

bool PrinterThread::keep_status(const std::uint8_t* reply, int length) {
  char text[256];
  const int text_length = std::min(status_of(reply, length, text), 256);
  auto* st =
      static_cast<char*>(memmem(text, static_cast<std::size_t>(text_length), kStatePiece, 3));
  if (st == nullptr || st + kStateDigitAt >= text + text_length) {
    publish_status(p_info_, text, text_length);
    return false;
  }
  const char digit = st[kStateDigitAt];
  // The job end's window lasts until its printer reset has gone: a job let
  // through before it would be reset in the middle of its print.
  if (is_sysflags(p_info_, kSysJobEnd) && !is_sysflags(p_info_, kSysPrinting | kSysResetOwed) &&
      digit == kIdleState && !reset_waiting()) {
    reset_sysflags(p_info_, kSysJobEndBits);
  }
  bool error_cancels = false;
  for (const char* error : kCancellingErrors) {
    error_cancels =
        error_cancels || memmem(text, static_cast<std::size_t>(text_length), error, 5) != nullptr;
  }
  if (is_sysflags(p_info_, kSysCancelNoReset) &&
      ((digit != '\0' && std::strchr(kCancellingStates, digit) != nullptr) || error_cancels)) {
    std::memcpy(st + 3, kCancelledState, sizeof kCancelledState);
  }
  publish_status(p_info_, text, text_length);
  p_info_->last_poll_time = std::max<std::int64_t>(mono_now_ms(), 1);
  next_poll_ms_ = 0;
  // The clock's reply must not pass for a command's: it goes in step.
  if (clock_pending_ && digit != '\0' && std::strchr(kClockStates, digit) != nullptr &&
      channel_.in_step()) {
    clock_pending_ = false;
    send_clock();
  }
  return true;
}

bool PrinterThread::bring_into_step() {
  if (channel_.in_step()) return true;
  // The reply owed may have come meanwhile.
  channel_.drain();
  keep_late_status();
  if (channel_.in_step()) return true;
  poll_status(true);
  return channel_.in_step();
}

bool PrinterThread::reset_when_due() {
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reset_pending_) return false;
    if (!reset_on_new_link_ &&
        (mono_now_ms() < next_reset_ms_ ||
         !reset_pause_.over(mono_now_ms(), is_sysflags(p_info_, kSysPrinting) != 0))) {
      return false;
    }
  }
  reset_on_new_link_ = false;
  // The reset's reply is not looked at, but it must not pass for a later
  // command's.
  if (!bring_into_step()) {
    next_reset_ms_ = mono_now_ms() + daemon_timing().reply_wait_ms;
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cancels from here on make a reset of their own.
    reset_pending_ = false;
    number = resets_joined_;
  }
  const bool sent = channel_.send(kResetCommand, sizeof kResetCommand, false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent) {
      resets_written_ = std::max(resets_written_, number);
      // Unless a cancel has joined a reset of its own meanwhile.
      if (!reset_pending_) reset_sysflags(p_info_, kSysResetPending);
    } else {
      reset_pending_ = true;  // on this link when it takes it, else on the next
    }
  }
  if (sent) {
    // Its cancels are answered while its reply is awaited.
    wake_server();
    std::uint8_t reply[kDaemonReplyMax];
    channel_.await_reply(reply);
    keep_late_status();
  } else if (check_link(p_info_) == 0) {
    wait_sysflags_ms(p_info_, kSysLinkUp, kSysQuit, daemon_timing().reply_wait_ms, 1);
  }
  return true;
}

bool PrinterThread::take_command(Queued* next) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto first = std::min_element(queue_.begin(), queue_.end(), goes_first);
  if (first == queue_.end()) return false;
  *next = *first;
  queue_.erase(first);
  sending_ = next->client;
  served_[next->client] = ++serves_;
  passed_.clear();
  for (const Queued& q : queue_) {
    if (q.order == 0) passed_.push_back(q.client);
  }
  return true;
}

void PrinterThread::end_standing() {
  for (std::uint64_t client : passed_) {
    auto queued = std::find_if(queue_.begin(), queue_.end(),
                               [client](const Queued& q) { return q.client == client; });
    // Gone meanwhile, or taken.
    if (queued == queue_.end() || queued->order != 0) continue;
    queued->order = std::max<std::uint64_t>(queued->came_turn, 1);
    served_[client] = queued->order;
  }
  passed_.clear();
}

void PrinterThread::run_command(Queued* next) {
  std::uint8_t reply[kDaemonReplyMax];
  auto still_wanted = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return sending_ != 0;
  };
  int length = 0;
  bool sent = false;
  // Out of step the printer's reply could not be told from a late one: the
  // command does not go.
  if (bring_into_step() &&
      channel_.send(next->command.payload, next->command.length, false, still_wanted)) {
    sent = true;
    length = channel_.await_reply(reply);
  }
  keep_late_status();
  if (length == 0) check_link(p_info_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --pass_throughs_;
    if (sent && length == 0) {
      end_standing();
    } else {
      passed_.clear();
    }
    // Only a client still there is answered.
    if (sending_ != 0) {
      CommandAnswer a;
      a.client = sending_;
      a.length = length;
      if (length > 0) std::memcpy(a.reply, reply, static_cast<std::size_t>(length));
      answers_.push_back(a);
    }
    sending_ = 0;
  }
  wake_server();
}

void PrinterThread::run() {
  DaemonInfo* p_info = p_info_;
  while (!is_sysflags(p_info, kSysQuit)) {
    // Cleared before anything is looked at, so that a command handed over
    // from here on rings again.
    reset_sysflags(p_info, kSysPrinterCommand);
    // Taken before the link is looked at, so that a reset owed while the
    // printer is away goes first on its next link.
    if (is_sysflags(p_info, kSysResetOwed)) {
      reset_sysflags(p_info, kSysResetOwed);
      join_reset();
    }
    const std::uint32_t link = p_info->links.load();
    if (link != seen_link_) {
      seen_link_ = link;
      clock_pending_ = true;
      next_poll_ms_ = 0;
      next_reset_ms_ = 0;
      // A reset that waited through the link's loss goes first on the new
      // one: no print data flow there, so its pause is over.
      std::lock_guard<std::mutex> lock(mutex_);
      reset_on_new_link_ = reset_pending_;
    }
    if (!is_sysflags(p_info, kSysLinkUp)) {
      clock_pending_ = true;
      next_poll_ms_ = 0;
      next_reset_ms_ = 0;
      wait_sysflags_ms(p_info, 0, kSysQuit | kSysLinkUp | kSysPrinterCommand, 0, 1);
      continue;
    }
    if (reset_when_due()) continue;
    // A poll that is due goes before the clients' commands: the status,
    // the end of a cancel and the clock wait for no one's commands.
    const std::int64_t now = mono_now_ms();
    const std::int64_t due = poll_due_ms();
    if (due <= now) {
      if (poll_status() != 0) check_link(p_info);
      wake_server();
      continue;
    }
    Queued next;
    if (take_command(&next)) {
      run_command(&next);
      continue;
    }
    // A reply whose wait has just ended may still come: it is looked for
    // meanwhile, so that a status that comes late is kept at once.
    if (channel_.expects_late_reply()) {
      channel_.drain();
      keep_late_status();
    }
    // Until a command, the poll, the reset's next step, the link or quit.
    std::int64_t wait = due - now;
    if (channel_.expects_late_reply()) wait = std::min(wait, daemon_timing().reply_pause_ms);
    std::uint32_t held = kSysLinkUp;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (reset_pending_) {
        wait = std::min(wait, std::max(reset_pause_.next_look_ms(now), next_reset_ms_) - now);
        if (!reset_pause_.settling() && is_sysflags(p_info, kSysPrinting)) held |= kSysPrinting;
      }
    }
    wait_sysflags_ms(p_info, held, kSysQuit | kSysPrinterCommand, std::max<std::int64_t>(wait, 1),
                     1);
  }
}
