// The simulated scanner: wire engine, SCSI command model and image stream.

#include "tools/simulators/scansim/scansim.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace scansim {
namespace {

// Plays the device's side of a SCSI exchange for a host that knows just a read and a write
// callback. A write is taken as a command block unless the front of steps_ waits for outgoing
// data; the command's handler queues phase replies and data phases there, and later callbacks
// consume them from the front. SET WINDOW derives the geometry that INQUIRY reports and image
// READs follow, so the host must send it before SCAN, and SCAN before reading the image. Apart
// from a failed command write, injected faults edit the queue after the handler has filled it.
// Steps out of turn are noted as violations and mostly answered as successes, so that the host
// runs on.
SimScanner* g_current = nullptr;

std::uint32_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] << 8 | p[1]);
}
std::uint32_t Be24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
}
// Both halves are unsigned before the shift, so a set top bit does not overflow a signed int.
std::uint32_t Be32(const std::uint8_t* p) {
  return Be16(p) << 16 | Be16(p + 2);
}
void PutBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::string Hex(std::uint8_t v) {
  char s[4];
  (void)std::snprintf(s, sizeof s, "%02X", v);
  return s;
}

// The split of a 32-bit count over INQUIRY's low and high 16-bit fields.
void PutSplit(Bytes& b, int low, int high, std::uint32_t v) {
  // 70000 pixels (0x11170) put 0x1170 in the low field and 1 in the high one.
  PutBe16(&b[static_cast<std::size_t>(low)], v & 0xFFFF);
  PutBe16(&b[static_cast<std::size_t>(high)], v >> 16);
}

// Sign and magnitude: bit 7 of the low byte is the sign, its other seven bits the low part, and
// the high byte counts 128s. Low 0x88 with high 1 gives -(128 + 8) = -136.
int SignedOffset(std::uint8_t low, std::uint8_t high) {
  const int v = high * 128 + (low & 0x7F);
  return (low & 0x80) ? -v : v;
}

constexpr std::uint8_t kOutside = 0xEE;  // outside the image: a missing plane shows

}  // namespace

// ----- profiles -----

Inquiry::Inquiry() : b_(148, 0) {
  b_[0] = 0x06;  // processor device type of a scanner
  Revision("1.00");
  // The digit groups go to bytes 100..102, 104..105 and 107..110; the dots are not copied, so
  // bytes 103 and 106 stay 0.
  const char version[] = "123.45.6789";
  for (int i = 0; i < 3; ++i)
    b_[100 + i] = static_cast<std::uint8_t>(version[i]);
  for (int i = 0; i < 2; ++i)
    b_[104 + i] = static_cast<std::uint8_t>(version[4 + i]);
  for (int i = 0; i < 4; ++i)
    b_[107 + i] = static_cast<std::uint8_t>(version[7 + i]);
  BaseResolution(600);
}

// Stored big-endian. SetWindow takes this value as the window units per inch, so a change shows in
// the geometry from the next SET WINDOW on.
Inquiry& Inquiry::BaseResolution(std::uint16_t dpi) {
  PutBe16(&b_[48], dpi);
  return *this;
}

// The array type makes the compiler insist on a literal of four characters plus its terminator,
// which is not copied.
Inquiry& Inquiry::Revision(const char (&text)[5]) {
  for (int i = 0; i < 4; ++i)
    b_[32 + i] = static_cast<std::uint8_t>(text[i]);
  return *this;
}

Inquiry& Inquiry::Set(int byte, std::uint8_t value) {
  // A negative index turns into a huge unsigned one, so at() throws for it as it does for one past
  // the end.
  b_.at(static_cast<std::size_t>(byte)) = value;
  return *this;
}

Inquiry& Inquiry::Bit(int byte, int bit, bool on) {
  std::uint8_t& v = b_.at(static_cast<std::size_t>(byte));
  // The shift binds tighter than the OR. The result is cut to a byte, so bit must lie in 0..7 to
  // have an effect.
  v = static_cast<std::uint8_t>(on ? v | 1 << bit : v & ~(1 << bit));
  return *this;
}

// The inverse of SignedOffset: -136 is stored as low 0x88 and high 1. The high byte holds eight
// bits, which limits the magnitude to 32767.
Inquiry& Inquiry::Offsets(int o1, int o2) {
  auto put = [&](int v, int low, int high) {
    const int a = v < 0 ? -v : v;
    b_[static_cast<std::size_t>(low)] = static_cast<std::uint8_t>((a & 0x7F) | (v < 0 ? 0x80 : 0));
    b_[static_cast<std::size_t>(high)] = static_cast<std::uint8_t>(a >> 7);
  };
  put(o1, 54, 135);
  put(o2, 55, 136);
  return *this;
}

Inquiry& Inquiry::DeviceBits(int bits) {
  // Mask 0x2C covers bits 2, 3 and 5, the flags for 16, 14 and 12 bits; with byte 37's bit 7
  // cleared as well, at most one depth flag is set afterwards. A depth without a case, such as 8,
  // leaves them clear.
  b_[39] = static_cast<std::uint8_t>(b_[39] & ~0x2C);
  Bit(37, 7, false);
  switch (bits) {
    case 16:
      return Bit(39, 2);
    case 14:
      return Bit(39, 3);
    case 12:
      return Bit(39, 5);
    case 10:
      return Bit(37, 7);
    default:
      return *this;
  }
}

// The three flags are written whether on or off, so an earlier kind leaves no trace. Kind 2 sets
// byte 37's bit 5 alone, kind 3 adds byte 137's bit 3, kind 1 sets byte 37's bit 6, and 0 clears
// them.
Inquiry& Inquiry::OptionKind(int kind) {
  Bit(37, 5, kind >= 2);
  Bit(137, 3, kind == 3);
  return Bit(37, 6, kind == 1);
}

std::uint16_t Inquiry::base() const {
  return static_cast<std::uint16_t>(Be16(&b_[48]));
}
int Inquiry::offset1() const {
  return SignedOffset(b_[54], b_[135]);
}
int Inquiry::offset2() const {
  return SignedOffset(b_[55], b_[136]);
}

// Profiles vary one base: 600 dpi, 12 bits, and a third plane 8 lines off. An unknown name is not
// reported; it yields that base, the same as "flatbed600". The setters return a reference to the
// local q, so the return by value must copy it out.
Inquiry Inquiry::Profile(const std::string& name) {
  Inquiry q;
  q.DeviceBits(12).Offsets(0, 8);
  if (name == "flatbed600") return q;
  if (name == "optkind1") return q.OptionKind(1);
  if (name == "optkind3") return q.OptionKind(3);
  if (name == "halfres") return q.HalfResolution().Stagger(2);
  if (name == "dev16")
    return q.DeviceBits(16).Set(39, static_cast<std::uint8_t>(q.bytes()[39] | 0x45));
  if (name == "slow1200") return q.BaseResolution(1200);
  if (name == "absent") return q.Absent();
  if (name == "lutrepeat") return q.LutRepeat();
  if (name == "calib") return q.Calibrate();
  return q;
}

Bytes Sense::bytes() const {
  Bytes s(20, 0);
  s[0] = 0x70;
  s[2] = key;
  // The additional length counts the bytes after this one: 8 + 12 makes the 20 of the block.
  s[7] = 12;
  s[12] = asc;
  s[13] = ascq;
  s[18] = byte18;
  s[19] = byte19;
  return s;
}

// Sense key 2 is NOT READY, and 04/01 says the unit is in the process of becoming ready; the
// detail travels in byte 18.
Sense NotReadySense(std::uint8_t detail) {
  Sense s;
  s.key = 2;
  s.asc = 0x04;
  s.ascq = 0x01;
  s.byte18 = detail;
  return s;
}

Sense HardwareErrorSense() {
  Sense s;
  s.key = 4;
  s.byte18 = 0x04;
  return s;
}

// ----- callbacks and wire engine -----

SimScanner::SimScanner(Inquiry profile, SimClock* clock)
    : profile_(std::move(profile)), clock_(clock) {
  Attach();
}

SimScanner::~SimScanner() {
  // Destroying an older scanner must not detach a newer one. A scanner that was current earlier is
  // not restored; it needs Attach().
  if (g_current == this) g_current = nullptr;
}

void SimScanner::Attach() {
  g_current = this;
}
SimScanner* SimScanner::current() {
  return g_current;
}

int SimScanner::ReadCallback(void* buf, unsigned len) {
  // 0 is the callbacks' failure value, so a host without a current scanner sees a failed transfer.
  if (!g_current) return 0;
  return g_current->OnRead(static_cast<std::uint8_t*>(buf), len);
}

int SimScanner::WriteCallback(void* buf, unsigned len) {
  if (!g_current) return 0;
  return g_current->OnWrite(static_cast<const std::uint8_t*>(buf), len);
}

void SimScanner::Violation(const std::string& what) {
  // The name comes from the log, so with logging off it is that of the last logged command, or
  // "none" after ClearLog().
  const std::string last = log_.empty() ? "none" : Hex(log_.back().opcode());
  violations_.push_back(what + " (last command " + last + ")");
}

int SimScanner::OnRead(std::uint8_t* buf, unsigned len) {
  if (steps_.empty()) {
    Violation("read of " + std::to_string(len) + " bytes with nothing to deliver");
    // The filler 0xCD keeps a host from mistaking old buffer contents for a reply, and the return
    // of 1 lets it run on with the violation on record.
    std::memset(buf, 0xCD, len);
    return 1;
  }
  Step step = std::move(steps_.front());
  steps_.pop_front();
  if (step.kind == Step::kReply) {
    if (len != 8) Violation("reply read with " + std::to_string(len) + " bytes, not 8");
    std::memset(buf, 0xCD, len);
    // A short read loses the rest of the reply, since the step has already left the queue; a long
    // one finds 0xCD after the eighth byte.
    std::memcpy(buf, step.reply, std::min(len, 8u));
    if (step.fail_read) read_failed_ = true;
    return step.fail_read ? 0 : 1;
  }
  if (step.kind == Step::kDataIn) {
    if (len != step.length) {
      Violation("data read of " + std::to_string(len) + " bytes, " + std::to_string(step.length) +
                " announced");
      std::memset(buf, 0xCD, len);
      // A wrong length ends the exchange: the queued completion goes too, so a further read has
      // nothing to deliver.
      steps_.clear();
      return 1;
    }
    if (!logging_ || log_.empty()) {
    } else {
      // Noted ahead of the failure case, so a read that fails halfway is still logged with its
      // full length.
      log_.back().in_length = len;
    }
    if (step.fail_read) {
      // The data is made in full in a scratch buffer, so the image stream moves on as if
      // everything had arrived. The host gets the first half, rounded down, and the rest of its
      // buffer stays untouched.
      Bytes whole(len);
      step.fill(whole.data());
      std::memcpy(buf, whole.data(), len / 2);
      read_failed_ = true;
      return 0;
    }
    step.fill(buf);
    return 1;
  }
  Violation("read of " + std::to_string(len) + " bytes while the device waits for data");
  std::memset(buf, 0xCD, len);
  steps_.clear();
  return 1;
}

int SimScanner::OnWrite(const std::uint8_t* buf, unsigned len) {
  // A host whose read failed may give the exchange up; the device then
  // drops what it still had to say.
  if (read_failed_) {
    read_failed_ = false;
    // Without this the host's next command would count as a write out of turn. A waiting data-out
    // step is dropped as well, so the write is taken as a command block.
    steps_.clear();
  }
  if (!steps_.empty()) {
    // The step must leave the queue before take() runs: take() queues the completion, and a
    // Check() inside it clears steps_, which would destroy the function while it is running.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.kind == Step::kDataOut) {
      if (len != step.length) {
        Violation("data write of " + std::to_string(len) + " bytes, " +
                  std::to_string(step.length) + " announced");
        // The data is discarded without calling take(), so no completion follows.
        steps_.clear();
        return 1;
      }
      if (step.fail_write) {
        steps_.clear();
        if (logging_ && !log_.empty()) log_.back().write_failed = true;
        return 0;
      }
      if (logging_ && log_data_ && !log_.empty()) log_.back().out.assign(buf, buf + len);
      step.take(buf);
      return 1;
    }
    Violation("write of " + std::to_string(len) + " bytes while the device has a " +
              (step.kind == Step::kReply ? "reply" : "data phase") + " to deliver");
    // The unfinished exchange is abandoned, and the same write then goes on to OnCommand as a new
    // command.
    steps_.clear();
  }
  return OnCommand(buf, len);
}

// Phase 0xF9 announces data to the host, 0xF8 data from it, and 0xFB completion with a status. The
// other six bytes stay 0.
void SimScanner::Reply(std::uint8_t phase, std::uint8_t status) {
  Step s;
  s.kind = Step::kReply;
  s.reply[0] = phase;
  s.reply[1] = status;
  steps_.push_back(std::move(s));
}

void SimScanner::Complete(std::uint8_t status) {
  Reply(0xFB, status);
  // The status is logged when the reply is queued, whether or not the host goes on to read it.
  if (logging_ && !log_.empty()) log_.back().status = status;
}

void SimScanner::Check(const Sense& sense) {
  // Drops the phases queued so far, so the host sees the CHECK CONDITION (status 2) in place of
  // data. The sense replaces an older one and waits for REQUEST SENSE.
  steps_.clear();
  pending_sense_ = sense;
  have_pending_sense_ = true;
  Complete(2);
}

// Queues announcement, data and completion together; with length 0 just the completion. fill runs
// when the host reads, not now, so callers capture by value what may change in between.
void SimScanner::DataIn(std::uint32_t length, std::function<void(std::uint8_t*)> fill) {
  if (length == 0) {
    Complete(0);
    return;
  }
  Reply(0xF9);
  Step s;
  s.kind = Step::kDataIn;
  s.length = length;
  s.fill = std::move(fill);
  steps_.push_back(std::move(s));
  Complete(0);
}

// Queues no completion of its own: take must do that, once the data has come. With length 0 it
// runs at once on a one-byte dummy, so its pointer is never null, but it must not read beyond its
// length.
void SimScanner::DataOut(std::uint32_t length, std::function<void(const std::uint8_t*)> take) {
  if (length == 0) {
    const Bytes none(1, 0);
    take(none.data());
    return;
  }
  Reply(0xF8);
  Step s;
  s.kind = Step::kDataOut;
  s.length = length;
  s.take = std::move(take);
  steps_.push_back(std::move(s));
}

// The first matching fault in the order added wins. first 2 with count 3 hits occurrences 2, 3 and
// 4; a negative count has no end. The pointer goes into faults_ and may dangle once another fault
// is added.
const Fault* SimScanner::FaultFor(std::uint8_t opcode, int occurrence) const {
  for (const Fault& f : faults_) {
    if (f.opcode != opcode || occurrence < f.first) continue;
    if (f.count >= 0 && occurrence >= f.first + f.count) continue;
    return &f;
  }
  return nullptr;
}

int SimScanner::OnCommand(const std::uint8_t* cdb, unsigned len) {
  ++commands_;
  if (len == 0) {
    Violation("empty command block");
    return 1;
  }
  const std::uint8_t op = cdb[0];
  // The opcode's range fixes the block length. Opcodes from 0x60 up get 0, which no length matches
  // here, as the empty block has returned above.
  const unsigned want = op < 0x20 ? 6 : op < 0x60 ? 10 : 0;
  if (len != want) Violation("command " + Hex(op) + " block of " + std::to_string(len) + " bytes");
  if (logging_) {
    Command c;
    c.time = Now();
    c.cdb.assign(cdb, cdb + len);
    log_.push_back(std::move(c));
  }
  // Counted before the lookup, which makes occurrences 1-based, and with logging off too.
  const int occurrence = ++occurrences_[op];
  const Fault* fault = FaultFor(op, occurrence);
  // The command counts as not received: it queues nothing and leaves the calibration offset alone,
  // though its occurrence is used up.
  if (fault && fault->action == Fault::kFailCdbWrite) {
    if (logging_) log_.back().write_failed = true;
    return 0;
  }
  // Nothing has been queued for such a block, so the host's next read is noted as out of turn.
  if (len < 6) return 1;

  // Consecutive calibration READs of one kind continue one stream of lines.
  const int key = op == 0x28 ? (cdb[2] << 16 | static_cast<int>(Be16(cdb + 4))) : -1;
  // A READ of type 0x82 with qualifier 1 has key 0x820001. Other commands have -1, so even a
  // REQUEST SENSE between two such READs starts the offset again at 0.
  if (key != calib_key_) calib_offset_ = 0;
  calib_key_ = key;

  switch (op) {
    case 0x00:
      TestUnitReady();
      break;
    case 0x03: {
      // Taken as a copy, since the pending sense is used up here while the data goes out later.
      // With none pending the host gets a block with key 0.
      const Bytes sense = have_pending_sense_ ? pending_sense_.bytes() : Sense{}.bytes();
      have_pending_sense_ = false;
      const std::uint32_t n = cdb[4];
      DataIn(n, [sense, n](std::uint8_t* out) {
        std::memset(out, 0, n);
        std::memcpy(out, sense.data(), std::min<std::size_t>(n, sense.size()));
      });
      break;
    }
    case 0x12:
      Inquire(cdb[4]);
      break;
    case 0x16:
      if (reserve_conflicts_ > 0) {
        // Each refused RESERVE uses up one conflict; 0x18 is the RESERVATION CONFLICT status.
        --reserve_conflicts_;
        Complete(0x18);
      } else {
        reserved_ = true;
        Complete(0);
      }
      break;
    case 0x17:
      reserved_ = false;
      Complete(0);
      break;
    case 0x1B:
      if (window_.empty()) {
        Violation("SCAN without a window");
        Sense s;
        s.key = 5;
        s.asc = 0x2C;
        Check(s);
        break;
      }
      scanning_ = true;
      // SCAN starts the image over. The cached line must be forgotten too, as it may come from an
      // earlier window.
      stream_pos_ = 0;
      line_made_ = -1;
      Complete(0);
      break;
    case 0x24: {
      const std::uint32_t n = Be24(cdb + 6);
      if (n != 58) Violation("SET WINDOW of " + std::to_string(n) + " bytes");
      DataOut(n, [this, n](const std::uint8_t* data) {
        // A longer block is used for its first 58 bytes; a shorter one leaves the old window in
        // force. Either way the command completes.
        if (n >= 58) SetWindow(data);
        Complete(0);
      });
      break;
    }
    case 0x25: {
      const std::uint32_t n = Be24(cdb + 6);
      Bytes w = window_;
      // Padding to at least n keeps the later copy inside the vector: a request for 100 bytes gets
      // 58 of the window and 42 zeros. Without a window the answer is zeros.
      w.resize(std::max<std::size_t>(n, 58), 0);
      DataIn(n, [w, n](std::uint8_t* out) { std::memcpy(out, w.data(), n); });
      break;
    }
    case 0x28:
      Read(cdb[2], static_cast<std::uint16_t>(Be16(cdb + 4)), Be24(cdb + 6));
      break;
    case 0x2A:
      Send(cdb[2], static_cast<std::uint16_t>(Be16(cdb + 4)), Be24(cdb + 6));
      break;
    case 0x31:
      Complete(0);
      break;
    case 0x34: {
      const std::uint32_t n = Be16(cdb + 7);
      DataIn(n, [n](std::uint8_t* out) {
        std::memset(out, 0, n);
        if (n > 3) out[3] = 8;
      });
      break;
    }
    default: {
      Violation("unknown command " + Hex(op));
      Sense s;
      s.key = 5;
      s.asc = 0x20;
      Check(s);
      break;
    }
  }

  // The handler has already run, so its effects stay: a RESERVE answered with a CHECK still leaves
  // reserved_ set.
  if (fault) {
    switch (fault->action) {
      case Fault::kFailDataWrite:
        for (Step& s : steps_)
          if (s.kind == Step::kDataOut) s.fail_write = true;
        break;
      case Fault::kPhase:
        steps_.clear();
        Reply(fault->phase, fault->status);
        break;
      case Fault::kExtraDataPhase:
        // Applies to a queue that ends in a completion, which gives way to an announcement with no
        // data behind it. A command still waiting for the host's data ends in a data step and is
        // left as it is.
        if (!steps_.empty() && steps_.back().kind == Step::kReply &&
            steps_.back().reply[0] == 0xFB) {
          steps_.pop_back();
          Reply(0xF9);
        }
        break;
      case Fault::kCheck:
        Check(fault->sense);
        break;
      case Fault::kStatus:
        steps_.clear();
        Complete(fault->status);
        break;
      case Fault::kFailReplyRead:
        // Hits the first reply alone; the steps behind it stay until the host writes again.
        if (!steps_.empty()) steps_.front().fail_read = true;
        break;
      case Fault::kFailDataRead:
        for (Step& s : steps_)
          if (s.kind == Step::kDataIn) s.fail_read = true;
        break;
      case Fault::kFailCdbWrite:
        break;
    }
  }
  return 1;
}

// ----- commands -----

void SimScanner::BusyFor(std::uint64_t ms) {
  // Consulted by TEST UNIT READY alone. Without a clock Now() stays 0, so a spell longer than 0 ms
  // does not end.
  busy_until_ = Now() + ms;
}

void SimScanner::NotReadyFor(std::uint64_t ms, std::uint8_t detail) {
  not_ready_until_ = Now() + ms;
  not_ready_detail_ = detail;
}

void SimScanner::FailImageReadAfter(std::uint32_t lines, Sense sense) {
  // Lines count from the last SCAN. The limit is shared with FailImageReadCallbackAfter, so the
  // later call decides, and it stays in force over further scans.
  fail_after_lines_ = lines;
  fail_sense_ = sense;
  fail_by_callback_ = false;
}

void SimScanner::FailImageReadCallbackAfter(std::uint32_t lines) {
  fail_after_lines_ = lines;
  fail_by_callback_ = true;
}

void SimScanner::RefuseSends(std::uint8_t type, int times) {
  // One type is refused at a time; a new call replaces the type and the count.
  refuse_type_ = type;
  send_refusals_ = times;
}

void SimScanner::TestUnitReady() {
  const std::uint64_t now = Now();
  // Busy outranks not ready: while both spells run, the host sees status 8 and no sense is set.
  if (now < busy_until_) {
    Complete(8);
  } else if (now < not_ready_until_) {
    Check(NotReadySense(not_ready_detail_));
  } else {
    Complete(0);
  }
}

Bytes SimScanner::InquiryImage() const {
  Bytes b = profile_.bytes();
  // Before the first window the geometry fields keep the profile's bytes.
  if (!window_.empty()) {
    PutSplit(b, 42, 129, geo_.pixels);
    // The two reports differ when lines are padded: 101 colour pixels of 8 bits are 303 bytes raw
    // and 304 as delivered.
    PutSplit(
        b, 44, 131, report_padded_ ? geo_.line_bytes : [&] {
          std::uint32_t raw =
              geo_.composition == 0
                  ? (geo_.pixels + 7) / 8
                  : geo_.pixels * (geo_.composition == 5 ? 3 : 1) * (geo_.bits > 8 ? 2 : 1);
          return raw;
        }());
    PutSplit(b, 46, 133, geo_.device_lines);
  }
  // Applied last, so an override wins over profile and window alike; positions outside the block
  // are ignored.
  for (const auto& o : overrides_)
    if (o.first >= 0 && static_cast<std::size_t>(o.first) < b.size())
      b[static_cast<std::size_t>(o.first)] = o.second;
  return b;
}

void SimScanner::Inquire(std::uint32_t length) {
  const Bytes image = InquiryImage();
  DataIn(length, [image, length](std::uint8_t* out) {
    std::memset(out, 0, length);
    std::memcpy(out, image.data(), std::min<std::size_t>(length, image.size()));
  });
}

void SimScanner::SetWindow(const std::uint8_t* w) {
  window_.assign(w, w + 58);
  // The eight header bytes and a descriptor of 50 make the 58 copied above.
  if (Be16(w + 6) != 50) Violation("window descriptor length " + std::to_string(Be16(w + 6)));
  const std::uint32_t b = profile_.base();
  const std::uint32_t xres = Be16(w + 10), yres = Be16(w + 12);
  const bool half = (profile_.bytes()[38] & 0x40) != 0;
  Geometry g;
  // With the half-resolution flag, coordinates count in half the base up to that resolution: base
  // 600 gives unit 300 at 300 dpi and 600 at 400 dpi.
  g.unit = (half && xres <= b / 2) ? b / 2 : b;
  if (!g.unit || !xres || !yres) {
    Violation("window with a zero resolution");
    // Keeps the divisions below from dividing by zero. window_ stays set, so SCAN is accepted, but
    // line_bytes 0 makes an image READ fail.
    geo_ = Geometry{};
    return;
  }
  // The product is formed in 64 bits, as 32 could overflow, and the quotient is cut: 5100 units at
  // 300 dpi and unit 600 are 2550 pixels.
  g.pixels = static_cast<std::uint32_t>(std::uint64_t{Be32(w + 22)} * xres / g.unit);
  g.rows = static_cast<std::uint32_t>(std::uint64_t{Be32(w + 26)} * yres / g.unit);
  g.x0 = static_cast<std::uint32_t>(std::uint64_t{Be32(w + 14)} * xres / g.unit);
  g.y0 = static_cast<std::uint32_t>(std::uint64_t{Be32(w + 18)} * yres / g.unit);
  g.composition = w[33];
  g.bits = w[34];
  std::uint32_t bytes = g.composition == 0
                            ? (g.pixels + 7) / 8
                            : g.pixels * (g.composition == 5 ? 3 : 1) * (g.bits > 8 ? 2 : 1);
  // Rounds up to a multiple of four, 303 to 304.
  if (w[37] & 7) bytes = (bytes + 3) & ~3u;
  g.line_bytes = bytes;
  const int o1 = profile_.offset1(), o2 = profile_.offset2();
  // The spread of the three planes, the first being at 0: offsets 0 and 8 give 8, -4 and 8 give
  // 12.
  const int extra = std::max({o1, o2, 0}) - std::min({o1, o2, 0});
  const std::uint8_t e = profile_.bytes()[122];
  g.stagger = half && e && xres > b / 2;
  // The planes and the staggered pixels end on different lines, so more lines than rows are
  // needed: 100 colour rows with spread 8 and stagger 2 take 110.
  g.device_lines =
      g.rows + (g.composition == 5 ? static_cast<std::uint32_t>(extra) : 0) + (g.stagger ? e : 0);
  geo_ = g;
  // A new window ends the scan; image READs are refused until the next SCAN.
  scanning_ = false;
}

std::uint16_t SimScanner::PageSample(std::uint32_t x, std::uint32_t y, int c) const {
  // Rows alone are checked; x is taken as given.
  if (y < geo_.y0 || y >= geo_.y0 + geo_.rows) return kOutside;
  std::uint32_t v;
  if (page_) {
    v = page_(x, y, c);
  } else if (geo_.composition == 5) {
    // At x = 0x123, y = 0x205 the channels hold 0x23, 0x05 and 0x01 ^ 0x02 ^ 0x5A = 0x59. The
    // third takes the high bytes, so positions 256 apart still differ.
    const std::uint32_t v8 = c == 0   ? x & 0xFF
                             : c == 1 ? y & 0xFF
                                      : ((x >> 8) ^ (y >> 8) ^ 0x5A) & 0xFF;
    // For deep samples v8 becomes the upper byte of a 16-bit value, shifted down to the window's
    // depth: by 4 for 12 bits.
    v = geo_.bits > 8 ? (v8 << 8 | ((x ^ (y << 1) ^ (c * 77u)) & 0xFF)) >> (16 - geo_.bits) : v8;
  } else {
    const std::uint32_t v8 = (x * 3 + y * 5) & 0xFF;
    v = geo_.bits > 8 ? (v8 << 8 | ((x + y) & 0xFF)) >> (16 - geo_.bits) : v8;
  }
  return static_cast<std::uint16_t>(v);
}

// Merged line m holds image row m, except that with stagger the pixels of
// one parity are those of row m - e.
std::uint16_t SimScanner::MergedSample(std::uint32_t m, std::uint32_t x, int c) const {
  // Signed, so that stepping back by the stagger can fall below 0 and be caught further down.
  std::int64_t row = m;
  if (geo_.stagger) {
    const std::uint8_t sel = window_[51] == 0 ? 1 : window_[52] == 0 ? 2 : window_[53] == 0 ? 4 : 0;
    const bool colour = geo_.composition == 5;
    const bool odd_moves = colour || !(sel == 1 || sel == 4);
    if ((x & 1) == (odd_moves ? 1u : 0u)) row -= profile_.bytes()[122];
  }
  if (row < 0) return kOutside;
  return PageSample(geo_.x0 + x, geo_.y0 + static_cast<std::uint32_t>(row), c);
}

void SimScanner::MakeLine(std::uint32_t t, std::uint8_t* line) const {
  std::memset(line, 0, geo_.line_bytes);
  const std::uint32_t ppl = geo_.pixels;
  // One bit per pixel, the leftmost in the top bit, set when the sample exceeds the window's
  // threshold byte. Padding bits stay 0 from the memset.
  if (geo_.composition == 0) {
    for (std::uint32_t x = 0; x < ppl; ++x)
      if (MergedSample(t, x, 0) > window_[31])
        line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return;
  }
  const int planes = geo_.composition == 5 ? 3 : 1;
  const int o[3] = {0, profile_.offset1(), profile_.offset2()};
  const int s0 = planes == 3 ? -std::min({o[1], o[2], 0}) : 0;
  const std::uint32_t sample = geo_.bits > 8 ? 2 : 1;
  for (int c = 0; c < planes; ++c) {
    const std::int64_t m = std::int64_t{t} - s0 - (planes == 3 ? o[c] : 0);
    std::uint8_t* plane = line + static_cast<std::size_t>(c) * ppl * sample;
    if (m < 0 || m >= std::int64_t{geo_.rows} + (geo_.stagger ? profile_.bytes()[122] : 0)) {
      for (std::uint32_t i = 0; i < ppl * sample; ++i)
        plane[i] = kOutside;
      continue;
    }
    const auto mm = static_cast<std::uint32_t>(m);
    // A shortcut that must yield the same bytes as PageSample's default colour pattern; change the
    // two together.
    if (!page_ && !geo_.stagger && sample == 1 && planes == 3) {
      // The default colour page, a plane at a time.
      const std::uint32_t y = geo_.y0 + mm;
      if (mm >= geo_.rows) {
        std::memset(plane, kOutside, ppl);
      } else if (c == 1) {
        std::memset(plane, static_cast<int>(y & 0xFF), ppl);
      } else {
        for (std::uint32_t x = 0; x < ppl; ++x) {
          const std::uint32_t ax = geo_.x0 + x;
          plane[x] = static_cast<std::uint8_t>(c == 0 ? ax : ((ax >> 8) ^ (y >> 8) ^ 0x5A));
        }
      }
      continue;
    }
    for (std::uint32_t x = 0; x < ppl; ++x) {
      const std::uint16_t v = MergedSample(mm, x, c);
      if (sample == 2) {
        // Deep samples go out low byte first, unlike the big-endian command fields.
        plane[2 * x] = static_cast<std::uint8_t>(v);
        plane[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        plane[x] = static_cast<std::uint8_t>(v);
      }
    }
  }
}

void SimScanner::FillImage(std::uint8_t* out, std::uint32_t length) {
  const auto start =
      measure_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const std::uint32_t lb = geo_.line_bytes;
  line_.resize(lb);
  std::uint32_t done = 0;
  while (done < length) {
    const auto t = static_cast<std::uint32_t>(stream_pos_ / lb);
    const auto at = static_cast<std::uint32_t>(stream_pos_ % lb);
    const std::uint32_t n = std::min(lb - at, length - done);
    if (t >= geo_.device_lines) {
      // Past the last line the rest is filler, but the position still advances by the full length.
      std::memset(out + done, kOutside, length - done);
      stream_pos_ += length - done;
      break;
    }
    if (at == 0 && n == lb) {
      MakeLine(t, out + done);
    } else {
      // Keeps a partly read line, so that several small READs within it make it once. Whole lines
      // skip the copy and are made in the caller's buffer.
      if (line_made_ != t) {
        MakeLine(t, line_.data());
        line_made_ = t;
      }
      std::memcpy(out + done, line_.data() + at, n);
    }
    done += n;
    stream_pos_ += n;
  }
  if (measure_)
    gen_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SimScanner::Read(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  if (length == 0) {
    Complete(0);
    return;
  }
  switch (type) {
    case 0x00: {
      if (!scanning_ || !geo_.line_bytes) {
        Violation("image READ before SCAN");
        Sense s;
        s.key = 5;
        s.asc = 0x2C;
        Check(s);
        return;
      }
      const std::uint64_t end_line = (stream_pos_ + length + geo_.line_bytes - 1) / geo_.line_bytes;
      const bool fail =
          fail_after_lines_ >= 0 && end_line > static_cast<std::uint64_t>(fail_after_lines_);
      if (fail && !fail_by_callback_) {
        Check(fail_sense_);
        return;
      }
      if (stream_pos_ + length > std::uint64_t{geo_.device_lines} * geo_.line_bytes)
        Violation("image READ past the last line");
      DataIn(length, [this, length](std::uint8_t* out) { FillImage(out, length); });
      // The data step exists just after DataIn has queued it, so the mark must come here.
      if (fail)
        for (Step& s : steps_)
          if (s.kind == Step::kDataIn) s.fail_read = true;
      return;
    }
    case 0x80:
      DataIn(length, [length](std::uint8_t* out) { std::memset(out, 0x5A, length); });
      return;
    case 0x82:
    case 0x89: {
      const std::uint32_t from = calib_offset_;
      // The offset moves on when the command arrives, and the step keeps its own start in from.
      // Without a calibration function the bytes are 200.
      calib_offset_ += length;
      CalibrationFn fn = calibration_;
      DataIn(length, [fn, type, qualifier, from, length](std::uint8_t* out) {
        for (std::uint32_t i = 0; i < length; ++i)
          out[i] = fn ? fn(type, qualifier, from + i) : 200;
      });
      return;
    }
    default: {
      Violation("READ of data type " + Hex(type));
      Sense s;
      s.key = 5;
      s.asc = 0x24;
      Check(s);
    }
  }
}

void SimScanner::Send(std::uint8_t type, std::uint16_t, std::uint32_t length) {
  if (type != 0x03 && type != 0x82 && type != 0x89) Violation("SEND of data type " + Hex(type));
  DataOut(length, [this, type](const std::uint8_t*) {
    // The refusal comes after the data has been taken, in place of the completion, and uses up one
    // of the count.
    if (send_refusals_ > 0 && type == refuse_type_) {
      --send_refusals_;
      Sense s;
      s.key = 4;
      s.byte18 = 0x01;
      Check(s);
      return;
    }
    Complete(0);
  });
}

// ----- inspection -----

std::string SimScanner::Opcodes() const {
  std::string s;
  for (const Command& c : log_) {
    if (!s.empty()) s += ' ';
    s += Hex(c.opcode());
  }
  return s;
}

// Counts what the log holds now, so ClearLog() and disabled logging lower it, unlike Seen().
std::size_t SimScanner::Count(std::uint8_t opcode) const {
  std::size_t n = 0;
  for (const Command& c : log_)
    n += c.opcode() == opcode;
  return n;
}

// The pointers go into log_, so they last until the log grows or is cleared. A negative qualifier
// matches any; blocks under 10 bytes are skipped before their fields are read.
std::vector<const Command*> SimScanner::Sends(std::uint8_t type, int qualifier) const {
  std::vector<const Command*> out;
  for (const Command& c : log_) {
    if (c.opcode() != 0x2A || c.cdb.size() < 10 || c.cdb[2] != type) continue;
    if (qualifier >= 0 && Be16(&c.cdb[4]) != static_cast<std::uint32_t>(qualifier)) continue;
    out.push_back(&c);
  }
  return out;
}

}  // namespace scansim
