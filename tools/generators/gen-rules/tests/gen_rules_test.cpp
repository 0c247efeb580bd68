// The rule-table source: the words each form gives, and the faults the
// generator refuses before any table reaches the library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/generators/gen-rules/rules-source.h"

namespace {

using Words = std::vector<std::uint16_t>;

// Parses a source that must be accepted, with links checked by default. A refusal is recorded with
// Parse's message and the returned Source stays empty, because Parse hands over its result only
// after the last check.
genrules::Source parse(const std::string& text) {
  genrules::Source s;
  std::string error;
  EXPECT_TRUE(genrules::Parse(text, &s, &error)) << error;
  return s;
}

// The five tables also satisfy the link check: 20000 leads to 20001 and 20010, both of which refer
// to 20011, which in turn refers to 20012.
TEST(GenRules, WordsOfEachForm) {
  const genrules::Source s = parse(R"(
# a comment
chain 20000 table 20001 next 20010   # trailing comment
chain 20010 param 10000 = @20011 next end
decision 20001
  keys   media:1 2
  values class:10000 kind:10001
  row 1 * : 0x10 -
  row * 5 : @20011 3
end
index 20011 default 7
  dim 1 1 3..4
  dim size:2 9
  data 5 6 @20012
end
index 20012 default -
  dim 3 1..3
  fill 0
  set 2 = 8
end
)");
  // Stops the test here on a wrong count, before the lines below dereference what Find returns.
  ASSERT_EQ(s.tables.size(), 5u);
  // The leading 0 marks the decision-table form; the decision table and the next record follow.
  EXPECT_EQ(s.Find(20000)->words, (Words{0, 20001, 20010}));
  // A reference is stored as its bare id, and "end" becomes 65535.
  EXPECT_EQ(s.Find(20010)->words, (Words{10000, 20011, 65535}));
  // After two zeros come the counts of rows, keys and values (2, 2, 2), the key ids 1 2 and the
  // value ids 10000 10001. The rows follow, keys before values: "1 * : 0x10 -" gives 1, 65535, 16,
  // 65535, so "*" and "-" share one word.
  EXPECT_EQ(s.Find(20001)->words,
            (Words{0, 0, 2, 2, 2, 1, 2, 10000, 10001, 1, 65535, 16, 65535, 65535, 5, 20011, 3}));
  // Default 7 and two dimensions, each as attribute, count and values: 1, 3, then 1 3 4 with the
  // range expanded, and 2, 1, then 9. That makes 3 x 1 places for the three entries.
  EXPECT_EQ(s.Find(20011)->words, (Words{7, 2, 1, 3, 1, 3, 4, 2, 1, 9, 5, 6, 20012}));
  // The set selects by value, not position: value 2 sits at position 1 of 1..3, so the entries
  // become 0 8 0.
  EXPECT_EQ(s.Find(20012)->words, (Words{65535, 1, 3, 3, 1, 2, 3, 0, 8, 0}));
  EXPECT_EQ(s.Find(20013), nullptr);
}

TEST(GenRules, SetFillsByDimensionValues) {
  const genrules::Source s = parse(R"(
index 20011 default 0
  dim 1 0..2
  dim 2 5 6
  fill 1
  set 1 * = 9
  set * 6 = 4
end
)");
  // First dimension fastest: (0,5) (1,5) (2,5) (0,6) (1,6) (2,6).
  const Words& w = s.Find(20011)->words;
  // Entries lie at p1 * 3 + p0. "set 1 *" writes 9 at positions 1 and 4; "set * 6" then writes 4
  // at 3, 4 and 5, so the later set wins at position 4.
  EXPECT_EQ(Words(w.end() - 6, w.end()), (Words{1, 9, 1, 4, 4, 4}));
}

// Parse stops at the first fault, so each source must get past the earlier checks to reach the one
// it is meant for. Ranges are expanded only in lists, which is why "9..7" as a chain value fails
// as a number and not as an empty range.
TEST(GenRules, FaultsAreRefusedWithTheirLine) {
  const struct {
    const char* source;
    const char* message;  // a part of the error
  } cases[] = {
      {"table 20000\n", "line 1: unknown table kind"},
      {"chain 20000 param 5 = 30000 next end\n", "write @30000"},
      {"chain 20000 param 0 = 1 next end\n", "parameter id 0"},
      {"chain 20000 table 500 next end\n", "from 20001 to 65534"},
      {"chain 20000 param 5 = @20001 next end\n", "20001, which is not there"},
      {"chain 20000 table 20001 next end\n", "needs decision table 20001"},
      {"chain 20000 param 5 = 1 next 20001\n", "no chain record"},
      {"chain 20000 param 5 = 1 next 20001\nchain 20001 param 5 = 1 next 20000\n", "loop"},
      {"chain 20000 param 5 = 1 next 20000\n", "loop"},
      {"index 20001 default 0\n dim 1 1\n data @20002\nend\n"
       "index 20002 default 0\n dim 1 1\n data @20001\nend\n",
       "loop"},
      {"chain 20000 param 5 = @20001 next end\ndecision 20001\n keys 1\n values 2\nend\n",
       "referred to as an index table"},
      {"chain 20000 param 5 = 1 next end\nchain 20000 param 5 = 1 next end\n", "defined twice"},
      {"decision 20001\n keys 1 2\n values 3\n row 1 : 2\nend\n", "row has 1 keys and 1 values"},
      {"decision 20001\n keys 1\n values 3\n row 1 2\nend\n", "needs ':'"},
      {"decision 20001\n keys 1\n values 3\n", "has no end"},
      {"decision 20001\n keys 1\n row 1 : 2\nend\n", "before its keys and values"},
      {"decision 20001\n keys 1\n values 3\n row 65535 : 2\nend\n", "write * for any"},
      {"index 20001 default 0\n dim 1 1 2\n data 5\nend\n", "has 1 entries for 2 places"},
      {"index 20001 default 0\n dim 1 1 1\n data 5 5\nend\n", "listed twice"},
      {"index 20001 default 0\n dim 1 1\n set 1 = 2\nend\n", "needs a fill"},
      {"index 20001 default 0\n dim 1 1\n fill 0\n set 3 = 2\nend\n", "no such value"},
      {"index 20001 default 65534\n dim 1 1\n data 5\nend\n", "plain values end at 20000"},
      {"index 20001 default @20002\n dim 1 1\n data 5\nend\n", "default is a plain value"},
      {"index 20001 default 0\n data 5\nend\n", "dimensions first"},
      {"index 20001 default 0\n dim 1 1\n dim 2 1\n dim 3 1\n data 5\nend\n", "at most two"},
      {"chain 20000 param 5 = 70000 next end\n", "not a 16-bit number"},
      {"chain 20000 param 5 = 9..7 next end\n", "not a 16-bit number"},
  };
  for (const auto& c : cases) {
    // All cases share the same expectations, so the trace tells which source failed.
    SCOPED_TRACE(c.source);
    genrules::Source s;
    std::string error;
    EXPECT_FALSE(genrules::Parse(c.source, &s, &error));
    // Matching only a part leaves the rest of the message free to change.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(GenRules, PartialSetsMayLeaveLinksOpen) {
  genrules::Source s;
  std::string error;
  // Neither 20001 and 20002 is defined, so the default mode would refuse this line; kUnchecked
  // skips only the link and loop checks, not the shape checks.
  EXPECT_TRUE(genrules::Parse("chain 20000 param 5 = @20001 next 20002\n", &s, &error,
                              genrules::Links::kUnchecked))
      << error;
}

TEST(GenRules, EmitsEveryTableAndTheList) {
  // The chains are given out of id order on purpose for the list check below, which expects them
  // sorted.
  const genrules::Source s = parse(
      "chain 20010 param 5 = 1 next end\nchain 20000 table 20001 next end\n"
      "decision 20001\n keys -\n values 3\n row : 4\nend\n");
  const std::string out = genrules::Emit(s, "rules.txt");
  EXPECT_NE(out.find("from rules.txt"), std::string::npos);
  EXPECT_NE(out.find("const std::uint16_t kRule20000[] = {\n    0, 20001, 65535,\n};"),
            std::string::npos);
  // Table 20001 has 7 words: 0, 0, the counts 1, 0 and 1, the value id 3 and the cell 4. "keys -"
  // adds no key id.
  EXPECT_NE(out.find("    {20000, kRule20000, 3},\n    {20001, kRule20001, 7},\n"
                     "    {20010, kRule20010, 3},\n"),
            std::string::npos);
  // The same tables in another order must give identical text, since Parse sorts by id and Emit
  // writes no source line numbers.
  EXPECT_EQ(out, genrules::Emit(parse("chain 20000 table 20001 next end\n"
                                      "chain 20010 param 5 = 1 next end\n"
                                      "decision 20001\n keys -\n values 3\n row : 4\nend\n"),
                                "rules.txt"));
}

}  // namespace
