// Seeds of the interpreter's exports, as a front-end speaks to it: after
// the scanner's set-up, operations, each a byte (0 a command by its index
// in the target's list, 3 parameters, 4 an answer, 5 a read of a length the
// next byte picks) and what it takes.

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

// Indices of the target's commands.
enum Command : std::uint8_t {
  kIdentity = 0,
  kStatus = 3,
  kScan = 6,
  kInit = 13,
  kResolution = 15,
  kArea = 16,
  kColour = 17,
  kBlockLines = 22,
  kExtScan = 28,
  kExtIdentity = 29,
  kExtStatus = 30,
  kExtParameters = 32,
};
// Reads: lengths 1, 4, 6 and 14 by their index, what the last reply
// announced, and that and one more byte.
enum Read : std::uint8_t { k1, k4, k6, k14, kAnnounced = 8, kAnnouncedAndOne = 9 };

class Script {
 public:
  // The clock, the flatbed profile as it is (or `profile`), no fault, no
  // spell; int_init's argument 0.
  explicit Script(std::uint8_t profile = 0) : b_{0, 0, profile, 0, 0, 0, 0} {}

  Script& Send(Command c) { return Add({0, c}); }
  Script& Get(Read r) { return Add({5, r}); }
  Script& Ack() { return Add({4, 0}); }
  Script& Cancel() { return Add({4, 4}); }
  // A command with parameters of the target's kinds, each answered.
  Script& Param(Command c, const Bytes& params) {
    Send(c).Get(k1);
    b_.push_back(3);
    fuzzseeds::Append(b_, params);
    return Get(k1);
  }
  Script& Query(Command c) { return Send(c).Get(k4).Get(kAnnounced); }
  // A transfer of `blocks` blocks of 6-byte information.
  Script& Blocks(int blocks) {
    Send(kScan);
    for (int i = 0; i < blocks; ++i) {
      Get(k6).Get(kAnnounced);
      if (i + 1 < blocks) Ack();
    }
    return *this;
  }
  Bytes bytes() const { return b_; }

 private:
  Script& Add(std::initializer_list<std::uint8_t> more) {
    b_.insert(b_.end(), more);
    return *this;
  }
  Bytes b_;
};

// Parameter kinds of the target: one byte; a resolution pair by index
// (4: 300 dpi); an area (x / 4, y, 8 + 8 n width, 1 + n lines).
Bytes One(std::uint8_t value) {
  return {0, value};
}
Bytes Resolution(std::uint8_t main, std::uint8_t sub) {
  return {1, main, sub};
}
Bytes Area(std::uint8_t x, std::uint8_t y, std::uint8_t width, std::uint8_t lines) {
  return {2, x, y, width, lines};
}

Script Window(std::uint8_t colour, std::uint8_t block_lines) {
  Script s;
  s.Send(kInit).Get(k1).Query(kIdentity);
  s.Param(kResolution, Resolution(4, 4)).Param(kArea, Area(0, 0, 10, 15));
  s.Param(kColour, One(colour)).Param(kBlockLines, One(block_lines));
  return s;
}

void Interp(fuzzseeds::Maker& m) {
  m.Corpus("grey-scan", Window(0x00, 4).Blocks(3).bytes());
  m.Corpus("colour-scan-cancelled", Window(0x13, 8).Blocks(2).Cancel().Get(k1).bytes());
  m.Corpus("identity-and-status", Script()
                                      .Query(kIdentity)
                                      .Query(kStatus)
                                      .Send(kExtIdentity)
                                      .Get(k14)
                                      .Send(kExtStatus)
                                      .Get(k14)
                                      .bytes());
  Script ext;
  ext.Send(kInit).Get(k1);
  // FS W's block: 300 dpi both ways at 0, 0; 88 pixels (as a count below
  // 1200) of 16 lines; mode 0x00, 8 bits; the rest 0.
  ext.Param(kExtParameters, {3, 4, 4, 0, 0, 1, 88, 0, 15, 0, 1, 0, 0, 0, 0, 0, 0});
  ext.Send(kExtScan).Get(k14).Get(kAnnouncedAndOne).Ack().Get(kAnnouncedAndOne);
  m.Corpus("extended-scan", ext.bytes());
  m.Corpus("second-profile", Script(1).Send(kInit).Get(k1).Query(kIdentity).Blocks(1).bytes());
}

const fuzzseeds::Target kInterp("scan-interp/fuzz_scan_interp", Interp);

}  // namespace
