// The interpreter through its exports, as a front-end that writes commands,
// parameters and answers and reads replies and blocks of any length, in
// any order, against a simulated scanner with faults on any command, BUSY
// and not-ready spells, failing reads and allocations. No read may write
// past the length it is given (the buffers are exactly that long), and no
// call may wait for longer than the bounded waits allow on the simulated
// clock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/scan-common/scan-fuzz.h"
#include "scanner/interp/platform.h"
#include "scanner/interp/rulak2w.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

using scanfuzz::Input;

// The longest a call may take: the readiness waits (up to 100 s), the busy
// waits (30 s each), the pauses after every release and the retries of a
// scan's set-up, with room to spare.
constexpr std::uint64_t kMaxCallMs = 400000;

constexpr std::uint8_t kEsc = 0x1B, kFs = 0x1C;
const std::uint8_t kCommands[][2] = {
    {kEsc, 'I'},  {kEsc, 'i'},  {kEsc, 'f'},  {kEsc, 'F'},  {kEsc, '!'},  {kEsc, '?'},
    {kEsc, 'G'},  {kEsc, 0xC9}, {kEsc, 0xCB}, {kEsc, 0xD1}, {kEsc, 0xCA}, {kEsc, 0xDD},
    {kEsc, 0xD2}, {kEsc, '@'},  {kEsc, 'D'},  {kEsc, 'R'},  {kEsc, 'A'},  {kEsc, 'C'},
    {kEsc, 'Z'},  {kEsc, 'z'},  {kEsc, 't'},  {kEsc, 'g'},  {kEsc, 'd'},  {kEsc, 'e'},
    {kEsc, 'N'},  {kEsc, 0xCC}, {kEsc, 'u'},  {kEsc, 'w'},  {kFs, 'G'},   {kFs, 'I'},
    {kFs, 'F'},   {kFs, 'S'},   {kFs, 'W'},   {0x0C, 0},    {0x19, 0},    {kEsc, 'Q'},
};
constexpr std::uint16_t kResolutions[] = {75, 100, 150, 200, 300, 400, 600, 800, 1200, 66, 3200};
const char* const kProfiles[] = {"flatbed600", "optkind1", "optkind3",  "halfres",
                                 "dev16",      "slow1200", "lutrepeat", "calib"};
constexpr int kProfileBytes[] = {37, 38, 39, 40, 50, 54, 55, 122, 135, 136, 137, 138};

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Parameters that are often what a command takes, and sometimes anything.
std::vector<std::uint8_t> Parameters(Input& in) {
  std::vector<std::uint8_t> p;
  switch (in.byte() % 7) {
    case 0:
      p.push_back(static_cast<std::uint8_t>(in.byte()));
      break;
    case 1: {
      const std::uint16_t main = kResolutions[in.byte() % 11], sub = kResolutions[in.byte() % 11];
      p = {static_cast<std::uint8_t>(main), static_cast<std::uint8_t>(main >> 8),
           static_cast<std::uint8_t>(sub), static_cast<std::uint8_t>(sub >> 8)};
      break;
    }
    case 2: {
      p.resize(8);
      const unsigned v[4] = {in.byte() * 4u, in.byte(), 8 + in.byte() * 8u % 1024,
                             1 + in.byte() % 96};
      for (int i = 0; i < 4; ++i) {
        p[2 * i] = static_cast<std::uint8_t>(v[i]);
        p[2 * i + 1] = static_cast<std::uint8_t>(v[i] >> 8);
      }
      break;
    }
    case 3: {
      p.assign(64, 0);
      Put32(p, 0, kResolutions[in.byte() % 11]);
      Put32(p, 4, kResolutions[in.byte() % 11]);
      Put32(p, 8, in.byte());
      Put32(p, 12, in.byte());
      if (in.byte() % 2) {
        Put32(p, 16, in.word() % 1200);
      } else {
        const unsigned high = in.word();
        Put32(p, 16, high * 65536u + in.word());
      }
      Put32(p, 20, 1 + in.byte() % 80);
      static const std::uint8_t kModes[] = {0x00, 0x10, 0x12, 0x13, 0x20, 0x30, 0x11};
      p[24] = kModes[in.byte() % 7];
      p[25] = in.byte() % 2 ? 8 : 1;
      p[26] = static_cast<std::uint8_t>(in.byte() % 6);
      p[27] = static_cast<std::uint8_t>(in.byte() % 2);
      p[28] = static_cast<std::uint8_t>(in.byte());
      p[29] = static_cast<std::uint8_t>(1 + in.byte() % 4);
      p[33] = static_cast<std::uint8_t>(in.byte());
      p[37] = static_cast<std::uint8_t>(in.byte() % 2);
      break;
    }
    case 4:
      p.assign(257, static_cast<std::uint8_t>(in.byte()));
      p[0] = "RGBMrgbx"[in.byte() % 8];
      break;
    default:
      for (unsigned i = 0, n = in.byte() % 24; i < n; ++i)
        p.push_back(static_cast<std::uint8_t>(in.byte()));
      break;
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  scansim::SimClock clock(0xFFFFFFFFull - in.word() * 1000ull);
  scansim::ScopedClock use(&clock);
  scanfuzz::FailingAllocator allocator;
  rulak::PlatformAllocator* old = rulak::SetPlatformAllocator(&allocator);

  scansim::Inquiry q = scansim::Inquiry::Profile(kProfiles[in.byte() % 8]);
  scanfuzz::TweakProfile(in, q, kProfileBytes, 4);
  scansim::SimScanner sim(q, &clock);
  sim.SetLogging(false);
  scanfuzz::AddFaults(in, sim, 64);
  scanfuzz::AddSpells(in, sim, allocator, 20, 300, 16);

  if (int_init(static_cast<int>(in.byte()), scansim::SimScanner::ReadCallback,
               scansim::SimScanner::WriteCallback)) {
    unsigned announced = 0;  // what the last reply or block information announced
    for (int op = 0; op < 80 && in.n; ++op) {
      const std::uint64_t start = clock.now();
      const unsigned what = in.byte() % 8;
      if (what <= 2) {
        const std::uint8_t* c = kCommands[in.byte() % (sizeof kCommands / sizeof *kCommands)];
        std::vector<std::uint8_t> b(c, c + (c[0] == 0x0C || c[0] == 0x19 ? 1 : 2));
        int_write(b.data(), static_cast<unsigned>(b.size()));
      } else if (what == 3) {
        std::vector<std::uint8_t> p = Parameters(in);
        int_write(p.empty() ? nullptr : p.data(), static_cast<unsigned>(p.size()));
      } else if (what == 4) {
        static const std::uint8_t kAnswers[] = {0x06, 0x06, 0x06, 0x15, 0x18, 0x00};
        std::uint8_t a = kAnswers[in.byte() % 6];
        int_write(&a, 1);
      } else {
        static const unsigned kLengths[] = {1, 4, 6, 14, 16, 64, 80, 256};
        const unsigned pick = in.byte() % 11;
        unsigned len = pick < 8    ? kLengths[pick]
                       : pick == 8 ? announced
                       : pick == 9 ? announced + 1
                                   : in.word() * 2u;
        // A front-end reads no block longer than the reply area and a byte.
        len = std::min(len, 0x10001u);
        // Exactly the length given: one byte further is out of bounds.
        std::vector<std::uint8_t> r(len ? len : 1, 0xEE);
        int_read(len ? r.data() : nullptr, len);
        if (len == 4 || len == 6)
          announced = (r[2] | r[3] << 8) * (len == 6 ? (r[4] | r[5] << 8) : 1u);
        if (len == 14 && r[0] == 0x02) announced = r[4] | r[5] << 8 | r[6] << 16;
      }
      scanfuzz::CheckWait(clock, start, kMaxCallMs, "a call");
    }
    // The interpreter goes while this input's allocator and clock are in place.
    int_init(0, nullptr, nullptr);
  }
  rulak::SetPlatformAllocator(old);
  return 0;
}
