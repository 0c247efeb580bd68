// The server's printer thread: status polls, the clock, pass-through
// commands and the reset of a "cancel", each an exchange on control
// channel 2.
#include "daemon/ryxd_prtcmd.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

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
constexpr char kStatusReplyTag[] = "@BDC ST2\r\n";
constexpr int kStatusReplyTagSize = 10;
constexpr int kStatusAttempts = 3;  // polls of one round when "ST:" is missing
constexpr int kDrainRounds = 16;    // pieces clear_replay_buffer drops at most

// Sent once after each link-up, at the first poll of an idle printer.
std::atomic<bool> g_clock_pending{true};
// A failed poll is not repeated before the poll interval has passed, so
// that a printer without a usable status does not hold the link.
std::atomic<std::int64_t> g_next_poll_ms{0};

bool is_hex_state_digit(char c, const char* set) {
  return c != '\0' && std::strchr(set, c) != nullptr;
}

void send_clock(DaemonInfo* p_info) {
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
  int length = sizeof reply;
  write_prt_command(p_info, command, sizeof command, reply, &length);
}

// The status of one reply: the binary form becomes a status text, any
// other reply is kept as the printer sent it. The status length.
int status_of(const std::uint8_t* reply, int length, char text[256]) {
  if (length >= 8 && reply[7] == '2') {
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

// When the next status poll is due (monotonic ms).
std::int64_t poll_due_ms(DaemonInfo* p_info) {
  const std::int64_t last = p_info->last_poll_time;
  const std::int64_t due = last != 0 ? last + daemon_timing().poll_interval_ms : 0;
  return std::max(due, g_next_poll_ms.load());
}

// Drops the bytes that wait on control channel 2 already; reads of the
// receive buffer only, which never wait for the printer. The caller holds
// the engine lock.
void drop_unread(DaemonInfo* p_info) {
  std::uint8_t junk[kDaemonReplyMax];
  int n = 0;
  for (int round = 0; round < kDrainRounds; ++round) {
    if (d4_read(p_info->session, kD4ControlSocket, junk, sizeof junk, &n) <= 0) break;
  }
}

// Reads the `waiting` reply bytes, keeping what fits.
void take_reply(DaemonInfo* p_info, PrinterExchange* e, int waiting) {
  enter_critical(p_info->wryx_accsess_critical);
  std::uint8_t work[kDaemonReplyMax];
  for (int taken = 0; taken < waiting;) {
    int piece = std::min<int>(waiting - taken, sizeof work);
    if (channel_read(p_info, kD4ControlSocket, work, &piece) != 0) break;
    const int keep = std::min<int>(piece, static_cast<int>(sizeof e->reply) - e->length);
    if (keep > 0) std::memcpy(e->reply + e->length, work, static_cast<std::size_t>(keep));
    e->length += std::max(keep, 0);
    taken += piece;
  }
  leave_critical(p_info->wryx_accsess_critical);
}

}  // namespace

void exchange_begin(DaemonInfo* p_info, PrinterExchange* e, const std::uint8_t* command,
                    int command_length) {
  e->length = 0;
  enter_critical(p_info->wryx_accsess_critical);
  // A reply that came after its command gave up is not this command's.
  if (p_info->session != nullptr) drop_unread(p_info);
  int written = command_length;
  channel_write(p_info, kD4ControlSocket, command, &written);
  leave_critical(p_info->wryx_accsess_critical);
  if (written <= 0) {
    e->phase = PrinterExchange::Phase::kDone;
    return;
  }
  e->phase = PrinterExchange::Phase::kPause;
  e->until = mono_now_ms() + daemon_timing().reply_pause_ms;
}

bool exchange_step(DaemonInfo* p_info, PrinterExchange* e, std::int64_t step_ms) {
  const DaemonTiming& t = daemon_timing();
  std::int64_t now = mono_now_ms();
  if (e->phase == PrinterExchange::Phase::kPause) {
    if (now < e->until) DelayMs(std::min(step_ms, e->until - now));
    now = mono_now_ms();
    if (now < e->until) return false;
    e->phase = PrinterExchange::Phase::kWait;
    e->until = now + t.reply_wait_ms;
  }
  if (e->phase == PrinterExchange::Phase::kWait) {
    int waiting = 0;
    const std::int64_t wait = std::max<std::int64_t>(1, std::min(step_ms, e->until - now));
    if (channel_wait(p_info, kD4ControlSocket, wait, &waiting) == 0 && waiting > 0) {
      take_reply(p_info, e, waiting);
      e->phase = PrinterExchange::Phase::kDone;
    } else if (mono_now_ms() >= e->until) {
      e->phase = PrinterExchange::Phase::kDone;
    }
  }
  return e->phase == PrinterExchange::Phase::kDone;
}

int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length) {
  const int capacity = *reply_length;
  *reply_length = 0;
  PrinterExchange e;
  exchange_begin(p_info, &e, command, command_length);
  // One step for the pause and one wait for the reply.
  while (!exchange_step(p_info, &e, daemon_timing().reply_wait_ms)) {
  }
  *reply_length = std::min(e.length, std::max(capacity, 0));
  std::memcpy(reply, e.reply, static_cast<std::size_t>(*reply_length));
  return *reply_length == 0 ? 1 : 0;
}

void clear_replay_buffer(DaemonInfo* p_info) {
  // What the printer still sends of a reply; a short wait tells that it
  // has stopped.
  for (int round = 0; round < kDrainRounds; ++round) {
    enter_critical(p_info->wryx_accsess_critical);
    if (p_info->session != nullptr) drop_unread(p_info);
    leave_critical(p_info->wryx_accsess_critical);
    int waiting = 0;
    if (channel_wait(p_info, kD4ControlSocket, daemon_timing().reply_pause_ms, &waiting) != 0 ||
        waiting == 0)
      break;
  }
}

int poll_status(DaemonInfo* p_info) {
  const DaemonTiming& t = daemon_timing();
  std::int64_t now = mono_now_ms();
  if (p_info->last_poll_time != 0 && now - p_info->last_poll_time < t.poll_interval_ms) return 0;
  if (now < g_next_poll_ms.load()) return 1;
  g_next_poll_ms.store(now + t.poll_interval_ms);

  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    if (attempt > 0) {
      DelayMs(t.status_retry_ms);
      clear_replay_buffer(p_info);
    }
    std::uint8_t reply[kDaemonReplyMax];
    int length = sizeof reply;
    if (write_prt_command(p_info, kStatusCommand, sizeof kStatusCommand, reply, &length) != 0) {
      publish_status(p_info, "", 0);
      return 1;
    }
    char text[256];
    const int text_length = std::min(status_of(reply, length, text), 256);
    auto* st = static_cast<char*>(memmem(text, static_cast<std::size_t>(text_length), "ST:", 3));
    if (st == nullptr || st + 4 >= text + text_length) {
      publish_status(p_info, text, text_length);
      continue;
    }
    char digit = st[4];
    if (is_sysflags(p_info, kSysJobEnd) && !is_sysflags(p_info, kSysPrinting) && digit == '4') {
      reset_sysflags(p_info, kSysJobEnd | kSysCancelNoReset);
    }
    bool error_cancels =
        memmem(text, static_cast<std::size_t>(text_length), "ER:04", 5) != nullptr ||
        memmem(text, static_cast<std::size_t>(text_length), "ER:06", 5) != nullptr;
    if (is_sysflags(p_info, kSysCancelNoReset) &&
        (is_hex_state_digit(digit, "1237") || error_cancels)) {
      st[3] = 'C';
      st[4] = 'N';
    }
    publish_status(p_info, text, text_length);
    p_info->last_poll_time = std::max<std::int64_t>(now, 1);
    g_next_poll_ms.store(0);
    if (g_clock_pending.load() && (digit == '4' || digit == '0')) {
      send_clock(p_info);
      g_clock_pending.store(false);
    }
    return 0;
  }
  return 1;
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

PrinterThread::PrinterThread(DaemonInfo* p_info) : p_info_(p_info) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ZUTD_CHECK(wake_fd_ >= 0);
  g_clock_pending.store(true);
  g_next_poll_ms.store(0);
  thread_ = init_thread(&PrinterThread::main, this);
  ZUTD_CHECK(thread_ != nullptr);
}

PrinterThread::~PrinterThread() {
  ZUTD_CHECK(is_sysflags(p_info_, kSysQuit));
  join_thread(thread_);
  close(wake_fd_);
}

bool PrinterThread::submit(std::uint64_t client, const DeferredCommand& command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (command.kind == DeferredCommand::Kind::kReset) {
      // Cancels go before the commands that wait; those that wait together
      // share one reset.
      auto it = std::find_if(queue_.begin(), queue_.end(), [](const Queued& q) {
        return q.command.kind != DeferredCommand::Kind::kReset;
      });
      if (it != queue_.begin() && std::prev(it)->command.kind == DeferredCommand::Kind::kReset) {
        std::prev(it)->clients.push_back(client);
      } else {
        queue_.insert(it, Queued{{client}, command});
      }
    } else {
      if (pass_throughs_ >= kComservCommandsQueued) return false;
      ++pass_throughs_;
      queue_.push_back(Queued{{client}, command});
    }
  }
  set_sysflags(p_info_, kSysPrinterCommand);
  return true;
}

void PrinterThread::withdraw(std::uint64_t client) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    auto& ids = it->clients;
    ids.erase(std::remove(ids.begin(), ids.end(), client), ids.end());
    // A reset goes out whoever waits for it: the cancel has begun.
    if (ids.empty() && it->command.kind == DeferredCommand::Kind::kPassThrough) {
      --pass_throughs_;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<CommandAnswer> PrinterThread::take_answers() {
  std::uint64_t count;
  (void)!read(wake_fd_, &count, sizeof count);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CommandAnswer> out;
  out.swap(answers_);
  return out;
}

void* PrinterThread::main(void* self) {
  static_cast<PrinterThread*>(self)->run();
  return nullptr;
}

void PrinterThread::wake_server() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void PrinterThread::answer(const Queued& queued, int length, const std::uint8_t* reply) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued.command.kind == DeferredCommand::Kind::kPassThrough) --pass_throughs_;
    for (std::uint64_t client : queued.clients) {
      CommandAnswer a;
      a.client = client;
      a.kind = queued.command.kind;
      a.length = length;
      if (length > 0) std::memcpy(a.reply, reply, static_cast<std::size_t>(length));
      answers_.push_back(a);
    }
  }
  wake_server();
}

void PrinterThread::run() {
  DaemonInfo* p_info = p_info_;
  while (!is_sysflags(p_info, kSysQuit)) {
    // Cleared before the queue is looked at, so that a command handed over
    // from here on rings again.
    reset_sysflags(p_info, kSysPrinterCommand);
    Queued next;
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        next = queue_.front();
        queue_.pop_front();
        have = true;
      }
    }
    if (have) {
      // A command under way stays counted until it is answered, even when
      // its client has gone meanwhile.
      std::uint8_t reply[kDaemonReplyMax];
      int length = 0;
      if (next.command.kind == DeferredCommand::Kind::kReset) {
        finish_cancel(p_info);
      } else if (is_sysflags(p_info, kSysLinkUp)) {
        length = sizeof reply;
        if (write_prt_command(p_info, next.command.payload, next.command.length, reply, &length) !=
            0) {
          length = 0;
          check_link(p_info);
        }
      }
      answer(next, length, reply);
      continue;
    }
    if (!is_sysflags(p_info, kSysLinkUp)) {
      g_clock_pending.store(true);
      g_next_poll_ms.store(0);
      wait_sysflags_ms(p_info, 0, kSysQuit | kSysLinkUp | kSysPrinterCommand, 0, 1);
      continue;
    }
    const std::int64_t wait = poll_due_ms(p_info) - mono_now_ms();
    if (wait <= 0) {
      if (poll_status(p_info) != 0) check_link(p_info);
      wake_server();
      continue;
    }
    wait_sysflags_ms(p_info, kSysLinkUp, kSysQuit | kSysPrinterCommand, wait, 1);
  }
}
