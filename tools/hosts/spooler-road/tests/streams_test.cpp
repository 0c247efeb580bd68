// The account of a printer's stream against the jobs that were sent.
#include "tools/hosts/spooler-road/streams.h"

#include <gtest/gtest.h>

namespace {

using sim1284::Bytes;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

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

}  // namespace
