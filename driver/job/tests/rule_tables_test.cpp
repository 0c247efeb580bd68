// Rule-table reader on small test tables: chains, decision tables, index
// tables, the key and the list, and tables that are missing, short or loop.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/job/rule-tables.h"
#include "driver/job/tests/test-tables.h"

namespace {

using job::ParamList;
using job::ParamListPtr;
using job::RuleKey;
using job::RuleTableReader;
using Pairs = std::vector<std::pair<int, int>>;

// Turns a list into plain pairs in list order, so that a test can compare ids, values, order and
// count in one step. It reads by position and does not use the cursor.
Pairs pairs_of(const ParamList& l) {
  Pairs out;
  for (int i = 0; i < l.count(); ++i)
    out.emplace_back(l.IdAt(i), l.ValueAt(i));
  return out;
}

TEST(ParamList, GetCursorAndRoom) {
  ParamList l(3);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.Get(5), -1);  // empty
  EXPECT_FALSE(l.HasMore());
  EXPECT_TRUE(l.Append(5, 50));
  // A stored -1 looks the same as a missing id through Get(). Has() tells them apart, as the
  // checks for 6 and 7 below show.
  EXPECT_TRUE(l.Append(6, -1));
  EXPECT_TRUE(l.Append(5, 51));
  EXPECT_FALSE(l.Append(7, 70));  // full
  EXPECT_EQ(l.Get(5), 50);        // the first pair with the id
  EXPECT_EQ(l.Get(6), -1);
  EXPECT_TRUE(l.Has(6));
  EXPECT_FALSE(l.Has(7));

  l.ResetIndex();
  std::vector<int> seen;
  for (; l.HasMore(); l.Next())
    seen.push_back(l.CurrentId());
  // The cursor visits both pairs with id 5, although Get(5) gives only the first.
  EXPECT_EQ(seen, (std::vector<int>{5, 6, 5}));
  EXPECT_FALSE(l.Next());  // the cursor stays at the end
  EXPECT_EQ(l.CurrentId(), -1);
  EXPECT_EQ(l.IdAt(-1), -1);
  EXPECT_EQ(l.ValueAt(3), -1);
}

TEST(RuleKey, ResetDefaultsAndUnknownAttributes) {
  RuleKey k;
  // Most attributes start at -1, but the second group starts at 0, so a rule on one of those sees
  // a real value even when nothing was set.
  for (int a : {0, 1, 12, 14, 15, 21, 47, 50, 10002, 20004})
    EXPECT_EQ(k.Get(a), -1) << a;
  for (int a : {13, 48, 51, 55, 56, 11018})
    EXPECT_EQ(k.Get(a), 0) << a;
  k.Set(15, 3);
  k.Set(21, 4);
  k.Set(20003, 9);
  k.Set(777, 5);  // not an attribute: ignored
  EXPECT_EQ(k.Get(777), -1);
  EXPECT_EQ(k.Get(20003), 9);
  // This reset is partial: 15 and 21 go back to -1, while 20003 keeps its 9.
  k.ResetIdentityBytes();
  EXPECT_EQ(k.Get(15), -1);
  EXPECT_EQ(k.Get(21), -1);
  EXPECT_EQ(k.Get(20003), 9);
}

// A chain over every shape: a plain pair, an index lookup, a decision table
// with a wildcard row and a reference in its row.
const char kChainSource[] = R"(
chain 30000 param 100 = 7 next 30010
chain 30010 param 101 = @31000 next 30020
chain 30020 table 32000 next end
index 31000 default 5
  dim 1 10 20 30
  dim 2 1 2
  data 100 101 102 110 111 112
end
index 31001 default 9
  dim 3 0..3
  data 40 41 @31000 43
end
decision 32000
  keys media:1 size:2
  values a:200 b:201 c:202
  row 10 2 : 1 - @31001
  row *  * : 2 3 4
end
)";

TEST(RuleTableReader, EvaluatesAChainOfEveryShape) {
  testtables::RuleTableSet tables(kChainSource);
  RuleTableReader reader;
  RuleKey key;
  // With attribute 1 at 20, the row for 10 and 2 does not match although its second key does, so
  // the wildcard row answers. The pairs come out in the order of the chain.
  key.Set(1, 20);
  key.Set(2, 2);
  key.Set(3, 2);
  ParamListPtr l = reader.Evaluate(30000, key);
  ASSERT_TRUE(l);
  // 31000 at (i0 = 1, i1 = 1) is entry 1 x 3 + 1; the wildcard row of 32000.
  EXPECT_EQ(pairs_of(*l), (Pairs{{100, 7}, {101, 111}, {200, 2}, {201, 3}, {202, 4}}));

  key.Set(1, 10);
  l = reader.Evaluate(30000, key);
  ASSERT_TRUE(l);
  // First row: a plain 65535 is -1; 31001 entry 2 refers on to 31000 (10, 2).
  EXPECT_EQ(pairs_of(*l), (Pairs{{100, 7}, {101, 110}, {200, 1}, {201, -1}, {202, 110}}));
}

TEST(RuleTableReader, IndexLookupFallsBackToTheDefault) {
  testtables::RuleTableSet tables(kChainSource);
  // With no values to match, the lookup gives the table's default of 77.
  tables.Add(31002, {77, 1, 4, 0});                          // a dimension without values
  tables.Add(31003, {77, 3, 1, 1, 5, 2, 1, 5, 3, 1, 5, 8});  // three dimensions
  tables.Add(31004, {77, 0});                                // none
  RuleTableReader reader;
  RuleKey key;
  key.Set(1, 10);
  // Attribute 1 matches, but one dimension without a match is enough to make the whole lookup give
  // the default.
  key.Set(2, 3);  // not among the second dimension's values
  EXPECT_EQ(reader.LookupIndexTable(31000, key), 5);
  key.Set(2, 1);
  EXPECT_EQ(reader.LookupIndexTable(31000, key), 100);
  EXPECT_EQ(reader.LookupIndexTable(31002, key), 77);
  key.Set(1, 5);
  key.Set(2, 5);
  key.Set(3, 5);
  // A table with three dimensions or none gives 65535 and not its default of 77. In 31003 every
  // key matches, so the number of dimensions alone decides this.
  EXPECT_EQ(reader.LookupIndexTable(31003, key), 65535);
  EXPECT_EQ(reader.LookupIndexTable(31004, key), 65535);
}

TEST(RuleTableReader, DecisionTableRows) {
  testtables::RuleTableSet tables(R"(
decision 32000
  keys media:1
  values a:200
  row 10 : 1
  row 10 : 2
end
decision 32001
  keys -
  values a:200 b:201
  row : 5 6
  row : 7 8
end
decision 32002
  keys media:1
  values a:200
end
)");
  RuleTableReader reader;
  RuleKey key;
  key.Set(1, 10);
  ParamListPtr l = reader.EvaluateDecisionTable(32000, key);
  ASSERT_TRUE(l);
  EXPECT_EQ(pairs_of(*l), (Pairs{{200, 1}}));  // the first matching row
  key.Set(1, 11);
  // When no row matches, the result is a null list, not an empty one. Evaluate() turns this into a
  // step that adds nothing.
  EXPECT_FALSE(reader.EvaluateDecisionTable(32000, key));
  l = reader.EvaluateDecisionTable(32001, key);  // no key columns: the first row
  ASSERT_TRUE(l);
  EXPECT_EQ(pairs_of(*l), (Pairs{{200, 5}, {201, 6}}));
  EXPECT_FALSE(reader.EvaluateDecisionTable(32002, key));  // no rows
}

TEST(RuleTableReader, ARowThatMatchesNothingAddsNothing) {
  testtables::RuleTableSet tables(R"(
chain 30000 table 32000 next 30010
chain 30010 param 100 = 1 next end
decision 32000
  keys media:1
  values a:200
  row 10 : 1
end
)");
  RuleTableReader reader;
  RuleKey key;
  key.Set(1, 99);
  ParamListPtr l = reader.Evaluate(30000, key);
  ASSERT_TRUE(l);
  EXPECT_EQ(pairs_of(*l), (Pairs{{100, 1}}));
}

// A decision table that is missing, or whose row refers to an index table
// that finds nothing usable (65534), adds nothing; the chain goes on.
TEST(RuleTableReader, ADecisionTableThatSelectsNothingAddsNothing) {
  struct Case {
    const char* label;
    std::vector<std::pair<int, std::vector<std::uint16_t>>> tables;
    const char* errors;
  };
  // In the last two cases the row's first value, 200 = 5, is usable but must not appear in the
  // result: a row adds all of its pairs or none.
  const Case cases[] = {
      {"missing decision table", {}, "[ 32000 ]---ERROR\n"},
      {"row with a lookup of a missing index table",
       {{32000, {0, 0, 1, 0, 2, 200, 201, 5, 31000}}},
       "[ 31000 ]---ERROR\n"},
      {"row with a lookup that gives 65534",
       {{32000, {0, 0, 1, 0, 2, 200, 201, 5, 31000}}, {31000, {65534, 1, 1, 1, 9, 4}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testtables::RuleTableSet tables;
    // The middle record holds the table under test. The pairs before and after it show that
    // earlier results are kept and that the chain goes on.
    tables.Add(30000, {100, 1, 30001});
    tables.Add(30001, {0, 32000, 30002});
    tables.Add(30002, {101, 2, 65535});
    for (const auto& [id, words] : c.tables)
      tables.Add(id, words);
    RuleTableReader reader;
    RuleKey key;
    key.Set(1, 8);  // not among 31000's values: its default
    testing::internal::CaptureStderr();
    ParamListPtr l = reader.Evaluate(30000, key);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    ASSERT_TRUE(l);
    EXPECT_EQ(pairs_of(*l), (Pairs{{100, 1}, {101, 2}}));
    EXPECT_FALSE(reader.EvaluateDecisionTable(32000, key));
  }
}

// Each of these fails the whole chain.
struct ChainFault {
  const char* label;
  std::vector<std::pair<int, std::vector<std::uint16_t>>> tables;
};

// Each entry breaks one rule while the rest of its tables stays well formed. The decision table
// that is too short claims three rows of two cells, which needs 5 + 2 + 6 = 13 words, but it has
// 9. In the record that loops on itself, the decision table has no rows, so no pair is ever added
// and the limit on pairs could not end the loop.
std::vector<ChainFault> chain_faults() {
  return {
      {"missing record", {{30000, {100, 1, 30001}}}},
      {"record too short", {{30000, {100, 1}}}},
      {"decision form with a plain value", {{30000, {0, 1000, 65535}}}},
      {"failed index lookup", {{30000, {100, 31000, 65535}}}},
      {"decision table shorter than its rows",
       {{30000, {0, 32000, 65535}}, {32000, {0, 0, 3, 1, 1, 1, 200, 65535, 4}}}},
      {"chain loops back",
       {{30000, {100, 1, 30001}}, {30001, {0, 32000, 30000}}, {32000, {0, 0, 0, 0, 1, 200}}}},
      {"record loops on itself", {{30000, {0, 32000, 30000}}, {32000, {0, 0, 0, 0, 1, 200}}}},
      {"index refers to itself", {{30000, {100, 31000, 65535}}, {31000, {0, 1, 1, 1, 9, 31000}}}},
      {"index references loop",
       {{30000, {100, 31000, 65535}},
        {31000, {0, 1, 1, 1, 9, 31001}},
        {31001, {0, 1, 1, 1, 9, 31000}}}},
      {"index data beyond the table", {{30000, {100, 31000, 65535}}, {31000, {0, 1, 1, 2, 7, 9}}}},
      {"index dimension beyond the table",
       {{30000, {100, 31000, 65535}}, {31000, {0, 2, 1, 9, 1}}}},
  };
}

TEST(RuleTableReader, FaultsFailTheChainWithoutReadingOutsideATable) {
  for (const ChainFault& f : chain_faults()) {
    SCOPED_TRACE(f.label);
    testtables::RuleTableSet tables;
    for (const auto& [id, words] : f.tables)
      tables.Add(id, words);
    RuleTableReader reader;
    RuleKey key;
    // 9 is a value in the index tables of the list, so the lookup follows the looping references
    // or reaches for the absent data instead of stopping at the default.
    key.Set(1, 9);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reader.Evaluate(30000, key));
    // Ends the capture and drops the text. Some of these faults write error lines and others do
    // not, and only the null result matters here.
    testing::internal::GetCapturedStderr();
  }
}

TEST(RuleTableReader, AMissingTableWritesItsErrorLine) {
  testtables::RuleTableSet tables;
  RuleTableReader reader;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.Evaluate(20540, RuleKey()));
  // The two calls report a missing table differently: a chain gives null, while an index lookup
  // gives 65534. That differs from the 65535 for a wrong number of dimensions.
  EXPECT_EQ(reader.LookupIndexTable(31000, RuleKey()), 65534);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ 20540 ]---ERROR\n[ 31000 ]---ERROR\n");
}

TEST(RuleTableReader, TheListHoldsNinetyNinePairs) {
  // A decision table of n values, n from the test.
  auto run = [](int n) {
    testtables::RuleTableSet tables;
    // The header gives one row, no key columns and n values, so the row always matches. The first
    // loop below writes the n value ids and the second the n cells of the row.
    std::vector<std::uint16_t> d = {0, 0, 1, 0, static_cast<std::uint16_t>(n)};
    for (int i = 0; i < n; ++i)
      d.push_back(static_cast<std::uint16_t>(1000 + i));
    for (int i = 0; i < n; ++i)
      d.push_back(static_cast<std::uint16_t>(i));
    tables.Add(32000, d);
    tables.Add(30000, {0, 32000, 65535});
    // The table set is destroyed when this returns, while the caller still reads the list, so the
    // list must not depend on the tables.
    return RuleTableReader().Evaluate(30000, RuleKey());
  };
  ParamListPtr l = run(99);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), 99);
  EXPECT_EQ(l->Get(1098), 98);
  // One pair too many fails the whole evaluation and does not return the first 99.
  EXPECT_FALSE(run(100));
}

TEST(RuleTableReader, AChainLongerThanItsRoomFails) {
  // 99 one-pair records are fine; a 100th pair is not.
  testtables::RuleTableSet tables;
  for (int i = 0; i < 100; ++i) {
    const std::uint16_t next = i == 99 ? 65535 : static_cast<std::uint16_t>(30001 + i);
    tables.Add(30000 + i, {static_cast<std::uint16_t>(100 + i), 1, next});
  }
  EXPECT_FALSE(RuleTableReader().Evaluate(30000, RuleKey()));
  // Starting one record later leaves records 30001 to 30099, which is 99 pairs and just fits.
  ParamListPtr l = RuleTableReader().Evaluate(30001, RuleKey());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count(), 99);
}

}  // namespace
