// The account of a printer's stream against the jobs that were sent.
#include "tools/hosts/spooler-road/streams.h"

#include <gtest/gtest.h>

namespace {

using sim1284::Bytes;

// Keeps the order of the parts and puts nothing between them, so the offset of a seam is the sum
// of the lengths before it: a job of 10 bytes puts the next one at byte 10, where the tables below
// set their marks.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first n bytes, as a job cut at byte n. n must not exceed b.size(), or the range runs past
// the end of the vector.
Bytes Head(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

TEST(StreamAccount, ReadsWholeAndCutJobsInOrder) {
  // Two jobs that begin alike, as every job of the printer does; the first
  // job's byte at its cut is the second's first.
  const Bytes a = {0x00, 0x00, 0x00, 0x1B, 'A', 0x00, 0x00, 'a', 'a', 'a'};
  const Bytes b = {0x00, 0x00, 0x00, 0x1B, 'B', 'b', 'b', 'b'};
  const struct {
    const char* name;
    Bytes received;
    // Jobs are numbered from 1 by their place in the list given to AccountFor, here {a, b}.
    const char* pieces;
  } cases[] = {
      {"both whole", Join({a, b}), "1 whole, 2 whole"},
      {"the first cut", Join({Head(a, 4), b}), "1 part, 2 whole"},
      {"the first cut where the second's first byte is its next", Join({Head(a, 5), b}),
       "1 part, 2 whole"},
      {"the second cut at the end", Join({a, Head(b, 6)}), "1 whole, 2 part"},
      {"the first twice", Join({Head(a, 6), a, b}), "1 part, 1 whole, 2 whole"},
      {"bytes of no job", Join({a, {'x', 'y'}}), "1 whole, other"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spooler_road::AccountFor(c.received, {a, b}).pieces, c.pieces) << c.name;
  }
}

// Marks are taken as given, neither sorted nor checked: list them in stream order, with offsets
// counted from the stream's first byte.
sim1284::Record Recorded(const Bytes& stream, std::vector<sim1284::Mark> marks) {
  sim1284::Record r;
  r.stream = stream;
  r.marks = std::move(marks);
  return r;
}

// With the printer's marks: each stretch from mark to mark read on its
// own, the marks in their places, and the rule of cuts held against it.
TEST(StreamAccount, ReadsARecordWithItsMarksAndHoldsTheRuleOfCuts) {
  const Bytes a = {0x00, 0x00, 0x00, 0x1B, 'A', 0x00, 0x00, 'a', 'a', 'a'};
  const Bytes b = {0x00, 0x00, 0x00, 0x1B, 'B', 'b', 'b', 'b'};
  using M = sim1284::Mark;
  const struct {
    const char* name;
    sim1284::Record record;
    const char* marked;
    const char* broken;  // what CutsKept says, "" nothing
  } cases[] = {
      {"a cut, a reset, the next job",
       Recorded(Join({Head(a, 4), b}), {{0, M::kLink}, {4, M::kReset}}),
       "link, 1 part, reset, 2 whole", ""},
      {"a cut, a new link, the next job",
       Recorded(Join({Head(a, 6), b}), {{0, M::kLink}, {6, M::kLink}}),
       "link, 1 part, link, 2 whole", ""},
      {"a cut and the next job with no mark between",
       Recorded(Join({Head(a, 5), b}), {{0, M::kLink}}), "link, 1 part, 2 whole",
       "job 1 stops short at byte 5, and more comes with no reset or new link first"},
      {"a cut, then bytes of no job", Recorded(Join({Head(a, 6), {'x'}}), {{0, M::kLink}}),
       "link, 1 part, other",
       "job 1 stops short at byte 6, and more comes with no reset or new link first"},
      {"a reset after a whole job", Recorded(Join({a, b}), {{0, M::kLink}, {10, M::kReset}}),
       "link, 1 whole, reset, 2 whole", "a reset at byte 10 after job 1, which came whole"},
      {"a reset on the next link after a whole job",
       Recorded(Join({a, b}), {{10, M::kLink}, {10, M::kReset}}), "1 whole, link, reset, 2 whole",
       "a reset at byte 10 after job 1, which came whole"},
      {"a new link after a whole job", Recorded(Join({a, b}), {{0, M::kLink}, {10, M::kLink}}),
       "link, 1 whole, link, 2 whole", ""},
      {"a cut job at the end, and its reset", Recorded(Head(a, 4), {{0, M::kLink}, {4, M::kReset}}),
       "link, 1 part, reset", ""},
      {"a job does not run on across a reset",
       Recorded(Join({a, b}), {{0, M::kLink}, {7, M::kReset}}), "link, 1 part, reset, other", ""},
  };
  for (const auto& c : cases) {
    const spooler_road::Account account = spooler_road::AccountFor(c.record, {a, b});
    EXPECT_EQ(account.marked, c.marked) << c.name << ": " << account.detail;
    // The text is compared exactly, so the job number and byte offset in it are held as well.
    EXPECT_EQ(spooler_road::CutsKept(account), c.broken) << c.name << ": " << account.marked;
  }
}

}  // namespace
