// What the daemon takes for a stream that ended whole.
#include "daemon/ryxd_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A literal turns into a std::string only up to its first NUL, so zero bytes have to stand in
// Bytes lists and not inside the text.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 8, low byte first, counts the zero after it and the seven letters of REMOTE1. These
// constants are built in the order written, so kDriverEnd has to stay below the ones it joins.
const Bytes kEnter = Bytes{0x1B, '(', 'R', 8, 0, 0} + text("REMOTE1");
const Bytes kLeave = {0x1B, 0, 0, 0};
const Bytes kReset = {0x1B, '@'};
// Two letters, a length of 1 with its low byte first, then that one data byte.
const Bytes kJobEnd = text("JE") + Bytes{1, 0, 0};

// The driver's job end.
const Bytes kDriverEnd =
    kReset + kEnter + text("IR") + Bytes{2, 0, 0, 2} + text("LD") + Bytes{0, 0} + kJobEnd + kLeave;

// Raster bytes of the kind that come before a job's end, the end's own
// bytes among them.
Bytes raster(std::size_t size) {
  Bytes out(size);
  // The fixed start value gives the same bytes on every run, so a failure can be repeated.
  std::uint32_t x = 7;
  for (auto& b : out) {
    // Unsigned arithmetic wraps at 32 bits by definition; the top byte is taken because the low
    // bits of such a generator repeat soonest.
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  // The result is 44 bytes longer than size: raster(5000) gives 5044. The close in the middle
  // makes sure that finding those four bytes somewhere does not count as an end.
  return out + kLeave + Bytes(40, 0x55);
}

bool whole(const Bytes& b) {
  return stream_ends_whole(b.data(), b.size());
}

struct Case {
  const char* name;
  Bytes stream;
  bool whole;
};

TEST(StreamEnd, TheStreamsThePackagePrintsEndWholeAndTheirCutsDoNot) {
  const Bytes head = Bytes{0, 0, 0, 0x1B, 1} + text("@KVR 1284.4\n@KVR     \n") + kReset + kReset;
  const Bytes job_start = head + kEnter + text("JS") + Bytes{4, 0, 0, 0, 0, 0} + kLeave;
  // In the row with length 5, the data would be the one zero and all four bytes of kLeave, which
  // leaves no close for the block. The last row passes size 0, for which data() may be null.
  const std::vector<Case> cases = {
      {"a print job", job_start + raster(5000) + Bytes{0x0C} + kDriverEnd, true},
      {"a nozzle check",
       job_start + kEnter + text("VI") + Bytes{2, 0, 0, 0} + text("LD") + Bytes{0, 0} + kLeave +
           Bytes{0x0C} + kReset + kReset + kEnter + kJobEnd + kLeave,
       true},
      {"a head cleaning", head + kEnter + text("CH") + Bytes{2, 0, 0, 0} + kLeave + kReset + kReset,
       true},
      {"an alignment page", job_start + kLeave + kReset + kReset + kEnter + kJobEnd + kLeave, true},
      {"a job cut after its start's remote block", job_start, false},
      {"a job cut inside a raster band", job_start + raster(5000), false},
      {"a job cut after a page end's remote block",
       job_start + raster(100) + kEnter + text("AC") + Bytes{2, 0, 0, 65} + kLeave, false},
      {"a page end after the job end", job_start + kDriverEnd + Bytes{0x0C}, false},
      {"a block whose length runs past its close",
       job_start + kEnter + text("JE") + Bytes{5, 0, 0} + kLeave, false},
      {"a close with no entry before it", raster(100) + kJobEnd + kLeave, false},
      {"a command of no letters", job_start + kEnter + Bytes{'J', 0x01, 0, 0} + kJobEnd + kLeave,
       false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(whole(c.stream), c.whole) << c.name;

  // Every cut inside the job's end.
  const Bytes job = job_start + raster(3000) + kDriverEnd;
  // kDriverEnd is 34 bytes long, so the cuts run from 1 to 33 and at least its first byte stays.
  for (std::size_t cut = 1; cut < kDriverEnd.size(); ++cut) {
    EXPECT_FALSE(whole(Bytes(job.begin(), job.end() - static_cast<long>(cut))))
        << "cut " << cut << " bytes before the end";
  }
}

TEST(StreamEnd, TheTailKeepsTheLastBytesHoweverTheyCome) {
  // Three times what the tail keeps, so that old bytes must be dropped before the end arrives.
  Bytes job = raster(3 * kStreamTailMost) + kDriverEnd;
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, job.size()}) {
    StreamTail tail;
    EXPECT_TRUE(tail.empty());
    for (std::size_t at = 0; at < job.size(); at += piece) {
      tail.add(job.data() + at, std::min(piece, job.size() - at));
      const bool at_end = at + piece >= job.size();
      // Checked after each piece: the close inside the raster must not pass for an end, and the
      // true end must be seen even when it comes one byte at a time.
      ASSERT_EQ(tail.whole(), at_end) << "pieces of " << piece << ", at " << at;
    }
    EXPECT_FALSE(tail.empty());
    tail.clear();
    EXPECT_TRUE(tail.empty());
    EXPECT_FALSE(tail.whole());
  }
  // An end that lies further back than the tail keeps is not seen.
  StreamTail tail;
  // As many bytes follow the end as the tail can hold, which pushes out the last byte of
  // kDriverEnd too.
  const Bytes far = kDriverEnd + Bytes(kStreamTailMost, 0x1B);
  tail.add(far.data(), far.size());
  EXPECT_FALSE(tail.whole());
}

}  // namespace
