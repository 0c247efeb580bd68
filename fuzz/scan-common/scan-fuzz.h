// What the scanner fuzz targets share: the input read as small choices, a
// simulated scanner made to misbehave as the input says, an allocator that
// runs out, and the bound on how long one call may wait on the simulated
// clock.
#ifndef VRK_FUZZ_SCAN_COMMON_SCAN_FUZZ_H
#define VRK_FUZZ_SCAN_COMMON_SCAN_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scanner/interp/platform.h"
#include "tools/simulators/scansim/scansim.h"

namespace scanfuzz {

// The fuzz input; 0 once it runs out. Each value is read in a statement of
// its own: the order of a call's arguments or of an operator's operands is
// the compiler's, and the replays are built by another than the fuzzers.
struct Input {
  const std::uint8_t* p;
  std::size_t n;
  unsigned byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  unsigned word() {
    const unsigned low = byte();
    return low | byte() << 8;
  }
};

// Fails the `fail_at`-th allocation (from 0) and every one after it; none
// while it is negative.
class FailingAllocator : public rulak::PlatformAllocator {
 public:
  long fail_at = -1;
  long made = 0;
  void* Allocate(std::size_t size) override {
    if (fail_at >= 0 && made++ >= fail_at) return nullptr;
    return std::calloc(1, size ? size : 1);
  }
  void Release(void* block) override { std::free(block); }
};

// Sets up to `most` - 1 of the INQUIRY bytes `offsets` to values of the input.
template <std::size_t N>
void TweakProfile(Input& in, scansim::Inquiry& q, const int (&offsets)[N], unsigned most) {
  for (unsigned i = 0, n = in.byte() % most; i < n; ++i) {
    const int offset = offsets[in.byte() % N];
    q.Set(offset, static_cast<std::uint8_t>(in.byte()));
  }
}

// Up to three faults, each on an opcode, from one of its first `first_hits`
// occurrences, for one to three of them or all, in any way a command can go
// wrong.
inline void AddFaults(Input& in, scansim::SimScanner& sim, int first_hits) {
  static constexpr std::uint8_t kOpcodes[] = {0x00, 0x03, 0x12, 0x16, 0x17, 0x1B,
                                              0x24, 0x25, 0x28, 0x2A, 0x31};
  for (unsigned i = 0, n = in.byte() % 4; i < n; ++i) {
    scansim::Sense s;
    s.key = static_cast<std::uint8_t>(in.byte() % 12);
    s.asc = static_cast<std::uint8_t>(in.byte() % 0x48);
    s.ascq = static_cast<std::uint8_t>(in.byte() % 10);
    s.byte18 = static_cast<std::uint8_t>(in.byte());
    sim.AddFault({kOpcodes[in.byte() % sizeof kOpcodes],
                  1 + static_cast<int>(in.byte() % first_hits), static_cast<int>(in.byte() % 4) - 1,
                  static_cast<scansim::Fault::Action>(in.byte() % 6),
                  static_cast<std::uint8_t>(in.byte()), static_cast<std::uint8_t>(in.byte()), s});
  }
}

// Spells of trouble the input switches on: BUSY and not-ready for up to
// 65535 `step_ms`, refused sends, a reservation conflict, image reads that
// fail after up to `lines` - 1 lines, and allocations that fail from one of
// the first `allocations` on.
inline void AddSpells(Input& in, scansim::SimScanner& sim, FailingAllocator& allocator,
                      unsigned step_ms, unsigned lines, unsigned allocations) {
  const unsigned spells = in.byte();
  if (spells & 1) sim.BusyFor(in.word() * std::uint64_t{step_ms});
  if (spells & 2) {
    const std::uint64_t ms = in.word() * std::uint64_t{step_ms};
    sim.NotReadyFor(ms, static_cast<std::uint8_t>(in.byte()));
  }
  if (spells & 4)
    sim.RefuseSends(static_cast<std::uint8_t>(spells & 8 ? 3 : 0x82),
                    static_cast<int>(in.byte() % 4));
  if (spells & 16) sim.ReserveConflicts(1);
  if (spells & 32) sim.FailImageReadAfter(in.word() % lines, scansim::NotReadySense(0));
  if (spells & 64) allocator.fail_at = static_cast<long>(in.byte() % allocations);
}

// Ends the run when a call waited longer than `limit_ms` on the simulated clock.
inline void CheckWait(const scansim::SimClock& clock, std::uint64_t start, std::uint64_t limit_ms,
                      const char* what) {
  if (clock.now() - start > limit_ms) {
    std::fprintf(stderr, "%s waited %llu ms\n", what,
                 static_cast<unsigned long long>(clock.now() - start));
    std::abort();
  }
}

}  // namespace scanfuzz

#endif  // VRK_FUZZ_SCAN_COMMON_SCAN_FUZZ_H
