// A simulated scanner behind the interpreter's two callbacks, written from
// the device's side of the exchange: it takes 6- and 10-byte command
// blocks, answers with 8-byte phase replies and data phases of exactly the
// announced length, and notes every step the host takes out of turn. It
// keeps a window, an image stream whose pages a test can reproduce pixel
// for pixel, calibration and reference lines, captured SENDs, timed BUSY
// and not-ready spells on a simulated clock, and injected faults.
//
// The callbacks carry no context, so one scanner at a time is current:
// the one most recently constructed or attached.
#ifndef VRK_TOOLS_SIMULATORS_SCANSIM_SCANSIM_H
#define VRK_TOOLS_SIMULATORS_SCANSIM_SCANSIM_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scanner/interp/platform.h"

namespace scansim {

using Bytes = std::vector<std::uint8_t>;

// A clock for the library's waits: sleeping moves it on at once.
class SimClock : public rulak::PlatformClock {
 public:
  explicit SimClock(std::uint64_t wall_base_ms = 1700000000000ull) : wall_base_(wall_base_ms) {}
  std::uint64_t MonotonicMs() override { return now_; }
  // Wall-clock time; each reading moves it on by the wall step as well,
  // as a clock being set back or forward would.
  std::uint64_t WallMs() override {
    wall_base_ += static_cast<std::uint64_t>(wall_step_);
    return wall_base_ + now_;
  }
  void SetWallStep(std::int64_t ms) { wall_step_ = ms; }
  int Sleep(std::uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
    ++sleeps_;
    return 0;
  }
  void Advance(std::uint64_t ms) { now_ += ms; }
  std::uint64_t now() const { return now_; }
  std::uint64_t slept() const { return slept_; }
  std::uint64_t sleeps() const { return sleeps_; }

 private:
  std::uint64_t wall_base_;
  std::int64_t wall_step_ = 0;
  std::uint64_t now_ = 0;
  std::uint64_t slept_ = 0;
  std::uint64_t sleeps_ = 0;
};

// Installs a clock in the library for the holder's lifetime.
class ScopedClock {
 public:
  explicit ScopedClock(rulak::PlatformClock* clock) : old_(rulak::SetPlatformClock(clock)) {}
  ~ScopedClock() { rulak::SetPlatformClock(old_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  rulak::PlatformClock* old_;
};

// Refuses every allocation of the library for the holder's lifetime; what
// was allocated before goes back to the C heap as usual.
class ScopedNoMemory : public rulak::PlatformAllocator {
 public:
  ScopedNoMemory() : old_(rulak::SetPlatformAllocator(this)) {}
  ~ScopedNoMemory() override { rulak::SetPlatformAllocator(old_); }
  ScopedNoMemory(const ScopedNoMemory&) = delete;
  ScopedNoMemory& operator=(const ScopedNoMemory&) = delete;
  void* Allocate(std::size_t) override { return nullptr; }
  void Release(void* block) override { std::free(block); }

 private:
  rulak::PlatformAllocator* old_;
};

// The 148 bytes a scanner answers INQUIRY with. Bytes the device classes
// do not read stay 0, except a revision and a version text.
class Inquiry {
 public:
  Inquiry();
  Inquiry& BaseResolution(std::uint16_t dpi);  // bytes 48..49
  Inquiry& Revision(const char (&text)[5]);    // bytes 32..35
  Inquiry& Set(int byte, std::uint8_t value);
  Inquiry& Bit(int byte, int bit, bool on = true);
  // Second and third plane offsets in lines (bytes 54, 55, 135, 136).
  Inquiry& Offsets(int offset1, int offset2);
  Inquiry& DeviceBits(int bits);  // 8, 10, 12, 14, 16
  Inquiry& OptionKind(int kind);  // 0..3
  Inquiry& HalfResolution(bool on = true) { return Bit(38, 6, on); }
  Inquiry& Stagger(std::uint8_t lines) { return Set(122, lines); }
  Inquiry& Calibrate(bool on = true) { return Bit(37, 0, on); }
  Inquiry& LutRepeat(bool on = true) { return Bit(137, 1, on); }
  Inquiry& Absent(bool on = true) { return Bit(40, 1, on); }
  std::uint16_t base() const;
  int offset1() const;
  int offset2() const;
  const Bytes& bytes() const { return b_; }
  Bytes& bytes() { return b_; }

  // Named profiles: "flatbed600", "optkind1", "optkind3", "halfres",
  // "dev16", "slow1200", "absent", "lutrepeat", "calib".
  static Inquiry Profile(const std::string& name);

 private:
  Bytes b_;
};

// Sense data of a CHECK CONDITION.
struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0, byte18 = 0, byte19 = 0;
  Bytes bytes() const;  // 20 bytes
};
Sense NotReadySense(std::uint8_t detail = 0);
// A hardware error the device classes report as 0xFFFF0022.
Sense HardwareErrorSense();

// Something the scanner does to the n-th command with a given opcode.
struct Fault {
  enum Action {
    kFailCdbWrite,    // the write callback fails for the command block
    kFailDataWrite,   // it fails for the outgoing data
    kPhase,           // the first reply carries `phase` and nothing follows
    kExtraDataPhase,  // a second send-data phase instead of completion
    kCheck,           // CHECK CONDITION with `sense`, no data
    kStatus,          // completes with `status`, no data
    // The read callback fails (returns 0) for the first reply, or after
    // delivering the first half of the data; the device goes on with the
    // exchange until the host moves on to another command.
    kFailReplyRead,
    kFailDataRead,
  };
  Fault() = default;
  Fault(std::uint8_t op, int first_hit, int hits, Action what, std::uint8_t phase_code = 0,
        std::uint8_t status_code = 0, Sense check = {})
      : opcode(op),
        first(first_hit),
        count(hits),
        action(what),
        phase(phase_code),
        status(status_code),
        sense(check) {}
  std::uint8_t opcode = 0;
  int first = 1;  // the first occurrence it hits, 1-based
  int count = 1;  // how many occurrences; -1 for all
  Action action = kCheck;
  std::uint8_t phase = 0;
  std::uint8_t status = 0;
  Sense sense;
};

struct Command {
  std::uint64_t time = 0;  // simulated ms
  Bytes cdb;
  Bytes out;  // data the host sent (when logging data)
  std::uint32_t in_length = 0;
  std::uint8_t status = 0;
  bool write_failed = false;
  std::uint8_t opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

// What the scanner makes of its window.
struct Geometry {
  std::uint32_t pixels = 0;      // per line
  std::uint32_t line_bytes = 0;  // delivered per line (padded)
  std::uint32_t rows = 0;        // image rows
  std::uint32_t device_lines = 0;
  std::uint32_t x0 = 0, y0 = 0;  // the window's origin in pixels
  std::uint32_t unit = 0;        // window units per inch
  int composition = 0;           // 0 line art, 2 grey, 5 colour
  int bits = 8;                  // bits per sample
  bool stagger = false;
};

class SimScanner {
 public:
  explicit SimScanner(Inquiry profile = Inquiry::Profile("flatbed600"), SimClock* clock = nullptr);
  ~SimScanner();
  SimScanner(const SimScanner&) = delete;
  SimScanner& operator=(const SimScanner&) = delete;

  void Attach();
  static SimScanner* current();
  static int ReadCallback(void* buf, unsigned len);
  static int WriteCallback(void* buf, unsigned len);

  Inquiry& profile() { return profile_; }

  // Behaviour.
  void BusyFor(std::uint64_t ms);
  void NotReadyFor(std::uint64_t ms, std::uint8_t detail = 0);
  void AddFault(const Fault& fault) { faults_.push_back(fault); }
  void FailImageReadAfter(std::uint32_t lines, Sense sense);
  // The same READ is answered, but the read callback fails with half its
  // data delivered.
  void FailImageReadCallbackAfter(std::uint32_t lines);
  void RefuseSends(std::uint8_t type, int times);
  void ReserveConflicts(int times) { reserve_conflicts_ = times; }
  // Sense data the next REQUEST SENSE returns.
  void SetPendingSense(const Sense& sense) {
    pending_sense_ = sense;
    have_pending_sense_ = true;
  }
  // Bytes of calibration and reference READs (types 0x82 and 0x89), by the
  // offset within consecutive READs of one type and qualifier.
  using CalibrationFn =
      std::function<std::uint8_t(std::uint8_t type, std::uint16_t qualifier, std::uint32_t offset)>;
  void SetCalibration(CalibrationFn fn) { calibration_ = std::move(fn); }
  // The page; by default a pattern of the absolute pixel position.
  using PageFn = std::function<std::uint16_t(std::uint32_t x, std::uint32_t y, int channel)>;
  void SetPage(PageFn fn) { page_ = std::move(fn); }
  // Reports bytes per line padded as delivered (the default reports them
  // unpadded, as a device that leaves the rounding to the host).
  void ReportPaddedLines(bool on) { report_padded_ = on; }
  // An INQUIRY byte the scanner reports whatever its window, as a device
  // with broken geometry fields would.
  void OverrideInquiry(int byte, std::uint8_t value) { overrides_.push_back({byte, value}); }
  void SetLogData(bool on) { log_data_ = on; }
  void SetLogging(bool on) { logging_ = on; }
  // Accumulates the time spent making image data (for benchmarks).
  void MeasureGeneration(bool on) { measure_ = on; }

  // Inspection.
  const std::vector<std::string>& violations() const { return violations_; }
  const std::vector<Command>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  std::string Opcodes() const;
  std::size_t Count(std::uint8_t opcode) const;
  // Commands of an opcode since the scanner was made, the log cleared or not;
  // a fault's first hit counts in these.
  int Seen(std::uint8_t opcode) const { return occurrences_[opcode]; }
  std::vector<const Command*> Sends(std::uint8_t type, int qualifier = -1) const;
  const Bytes& window() const { return window_; }
  const Geometry& geometry() const { return geo_; }
  bool reserved() const { return reserved_; }
  std::uint32_t image_lines_delivered() const {
    return stream_pos_ / std::max(geo_.line_bytes, 1u);
  }
  std::uint64_t commands() const { return commands_; }
  double generation_seconds() const { return gen_seconds_; }

  // The sample the scanner's image holds at absolute pixel (x, y): 8 bits,
  // or the window's bits; 0xEE outside the image.
  std::uint16_t PageSample(std::uint32_t x, std::uint32_t y, int channel) const;

 private:
  struct Step {
    enum Kind { kReply, kDataIn, kDataOut } kind = kReply;
    std::uint8_t reply[8] = {};
    std::uint32_t length = 0;
    std::function<void(std::uint8_t*)> fill;
    std::function<void(const std::uint8_t*)> take;
    bool fail_write = false;
    bool fail_read = false;
  };

  int OnRead(std::uint8_t* buf, unsigned len);
  int OnWrite(const std::uint8_t* buf, unsigned len);
  int OnCommand(const std::uint8_t* cdb, unsigned len);
  void Violation(const std::string& what);
  void Reply(std::uint8_t phase, std::uint8_t status = 0);
  void Complete(std::uint8_t status);
  void Check(const Sense& sense);
  void DataIn(std::uint32_t length, std::function<void(std::uint8_t*)> fill);
  void DataOut(std::uint32_t length, std::function<void(const std::uint8_t*)> take);
  const Fault* FaultFor(std::uint8_t opcode, int occurrence) const;
  std::uint64_t Now() const { return clock_ ? clock_->now() : 0; }

  void TestUnitReady();
  void Inquire(std::uint32_t length);
  void Read(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);
  void Send(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length);
  void SetWindow(const std::uint8_t* data);
  Bytes InquiryImage() const;
  void FillImage(std::uint8_t* out, std::uint32_t length);
  void MakeLine(std::uint32_t t, std::uint8_t* line) const;
  std::uint16_t MergedSample(std::uint32_t m, std::uint32_t x, int channel) const;

  Inquiry profile_;
  SimClock* clock_;
  std::deque<Step> steps_;
  bool read_failed_ = false;  // the host's read callback failed in this exchange
  std::vector<std::string> violations_;
  std::vector<Command> log_;
  std::vector<Fault> faults_;
  std::vector<int> occurrences_ = std::vector<int>(256, 0);
  bool logging_ = true;
  bool log_data_ = true;
  bool measure_ = false;
  double gen_seconds_ = 0;
  std::uint64_t commands_ = 0;

  std::uint64_t busy_until_ = 0;
  std::uint64_t not_ready_until_ = 0;
  std::uint8_t not_ready_detail_ = 0;
  bool have_pending_sense_ = false;
  Sense pending_sense_;
  int reserve_conflicts_ = 0;
  int send_refusals_ = 0;
  std::uint8_t refuse_type_ = 0;
  std::int64_t fail_after_lines_ = -1;
  Sense fail_sense_;
  bool fail_by_callback_ = false;
  CalibrationFn calibration_;
  PageFn page_;
  bool report_padded_ = false;
  std::vector<std::pair<int, std::uint8_t>> overrides_;

  bool reserved_ = false;
  Bytes window_;
  Geometry geo_;
  bool scanning_ = false;
  std::uint64_t stream_pos_ = 0;
  std::int64_t line_made_ = -1;
  Bytes line_;
  std::uint32_t calib_offset_ = 0;
  int calib_key_ = -1;  // type << 16 | qualifier of the READs in progress
};

}  // namespace scansim

#endif  // VRK_TOOLS_SIMULATORS_SCANSIM_SCANSIM_H
