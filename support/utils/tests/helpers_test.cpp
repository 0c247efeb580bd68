// The list helpers, the paper geometry as options, bounded copies and
// rounding.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/utils/vexa-utils.h"

namespace {

using Pairs = std::vector<std::pair<int, std::string>>;

// The list from its head, as (id, value) pairs.
Pairs Read(const ContextNode* list) {
  Pairs pairs;
  for (; list != nullptr; list = list->next)
    pairs.emplace_back(list->id, list->value);
  return pairs;
}

void Free(ContextNode* list) {
  while (list != nullptr) {
    // The link is read before the record is freed; following it afterwards would read released
    // memory.
    ContextNode* next = list->next;
    std::free(list->value);
    std::free(list);
    list = next;
  }
}

TEST(ContextList, AddAlwaysPutsANewRecordAtTheHead) {
  ContextNode* list = nullptr;
  EXPECT_EQ(AddContextList(&list, 4, "BASIC"), 0);
  EXPECT_EQ(AddContextList(&list, 12, "COLOR"), 0);
  EXPECT_EQ(AddContextList(&list, 4, "QVLUXE"), 0);
  // Every record goes in front of the ones before it, so the list reads in reverse order of
  // adding, and the second id 4 does not replace the first.
  EXPECT_EQ(Read(list), (Pairs{{4, "QVLUXE"}, {12, "COLOR"}, {4, "BASIC"}}));
  // The later value is the one found first.
  EXPECT_STREQ(GetCapValue(list, 4), "QVLUXE");
  EXPECT_STREQ(GetCapValue(list, 12), "COLOR");
  EXPECT_EQ(GetCapValue(list, 5), nullptr);
  EXPECT_EQ(GetCapValue(nullptr, 5), nullptr);
  EXPECT_EQ(AddContextList(nullptr, 1, "A4"), 1);
  Free(list);
}

TEST(ContextList, UpdateReplacesTheFirstRecordEvenByAnEqualValue) {
  ContextNode* list = nullptr;
  AddContextList(&list, 4, "BASIC");
  AddContextList(&list, 4, "OLD");
  // The old address is kept only to be compared. The copy has to be made while the old text is
  // still allocated: freed first, its block could be handed out again and the two addresses could
  // match.
  char* before = list->value;
  EXPECT_EQ(UpdateContextList(list, 4, "OLD"), 0);
  EXPECT_NE(list->value, before);  // a fresh copy
  EXPECT_EQ(UpdateContextList(list, 4, "NEW"), 0);
  // Of the two records with id 4 only the one nearest the head changes; the older "BASIC" stays
  // behind it.
  EXPECT_EQ(Read(list), (Pairs{{4, "NEW"}, {4, "BASIC"}}));
  EXPECT_EQ(UpdateContextList(list, 9, "ON"), 1);
  EXPECT_EQ(UpdateContextList(nullptr, 9, "ON"), 1);
  Free(list);
}

TEST(ElementList, OptValueIsTheFirstElementOfThatName) {
  // The nodes are built from the tail forward, so the list reads max 200, min 10, max 400. They
  // live on the stack and point at literals, so nothing here may be passed to Free.
  ElementNode max = {nullptr, const_cast<char*>("max"), const_cast<char*>("400")};
  ElementNode min = {&max, const_cast<char*>("min"), const_cast<char*>("10")};
  ElementNode again = {&min, const_cast<char*>("max"), const_cast<char*>("200")};
  EXPECT_STREQ(GetOptValue(&again, "max"), "200");
  EXPECT_STREQ(GetOptValue(&again, "min"), "10");
  EXPECT_EQ(GetOptValue(&again, "def"), nullptr);
  EXPECT_EQ(GetOptValue(nullptr, "max"), nullptr);
}

// The first six numbers become options 49, 50, 51, 52, 58 and 59, the next two the margins 16 and
// 17, and the last two the defaults 47 and 48.
const PaperRsc kA4 = {2976, 4209, 2892, 4125, 2891, 4124, 42, 43, 3, 4};
// Options 49 to 52, 58 and 59 of kA4, read from the head.
const Pairs kA4Geometry = {{59, "4124"}, {58, "2891"}, {52, "4125"},
                           {51, "2892"}, {50, "4209"}, {49, "2976"}};

Pairs Join(Pairs head, const Pairs& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(PaperRscOptions, FreshMarginsFollowTheGeometry) {
  ContextNode* list = nullptr;
  ASSERT_EQ(AddPaperRsc(&list, &kA4, 0), 0);
  // With a last argument of 0 the margins are added after the geometry and so stand at the head.
  // The defaults 3 and 4 are left out.
  EXPECT_EQ(Read(list), Join({{17, "43"}, {16, "42"}}, kA4Geometry));
  Free(list);
}

TEST(PaperRscOptions, UpdateReplacesTheMarginsAndAddsTheDefaults) {
  ContextNode* list = nullptr;
  AddContextList(&list, 16, "7");
  AddContextList(&list, 17, "8");
  ASSERT_EQ(AddPaperRsc(&list, &kA4, 1), 0);
  // The records 16 and 17 keep their places at the tail while their values change from 7 and 8 to
  // 42 and 43. The geometry goes in front of them, and 47 and 48 go in last.
  EXPECT_EQ(Read(list), Join(Join({{48, "4"}, {47, "3"}}, kA4Geometry), {{17, "43"}, {16, "42"}}));
  Free(list);
}

TEST(PaperRscOptions, UpdateWithoutTheMarginsFailsAfterTheGeometry) {
  ContextNode* list = nullptr;
  EXPECT_EQ(AddPaperRsc(&list, &kA4, 1), 1);
  // The call fails only when it comes to the missing margins, so the six geometry records are
  // already on the list and remain the caller's to free.
  EXPECT_EQ(Read(list), kA4Geometry);
  Free(list);
  EXPECT_EQ(AddPaperRsc(&list, nullptr, 0), 1);
}

// Every number comes out whole, the extremes included.
TEST(PaperRscOptions, ExtremeNumbers) {
  PaperRsc paper = {INT_MIN, INT_MAX, -1, 0, 1, -42, INT_MIN, INT_MAX, 0, 0};
  ContextNode* list = nullptr;
  ASSERT_EQ(AddPaperRsc(&list, &paper, 0), 0);
  EXPECT_STREQ(GetCapValue(list, 49), "-2147483648");
  EXPECT_STREQ(GetCapValue(list, 50), "2147483647");
  EXPECT_STREQ(GetCapValue(list, 59), "-42");
  EXPECT_STREQ(GetCapValue(list, 16), "-2147483648");
  Free(list);
}

TEST(StrClone, CopiesAtMostNCharactersIntoAZeroFilledBuffer) {
  struct Case {
    const char* text;
    int n;
    const char* copy;  // null: no copy
  } const cases[] = {
      {"CMYK", 4, "CMYK"}, {"CMYKcm", 4, "CMYK"}, {"ab", 4, "ab"},       {"", 3, ""},
      {"abc", 0, nullptr}, {"abc", -2, nullptr},  {nullptr, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " " + std::to_string(c.n));
    char* copy = str_clone(c.text, c.n);
    if (c.copy == nullptr) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, c.copy);
    // The buffer holds n + 1 bytes, and everything after the text must be zero: for "ab" with 4
    // that is indexes 2, 3 and 4.
    for (int i = static_cast<int>(std::strlen(c.copy)); i <= c.n; ++i)
      EXPECT_EQ(copy[i], 0) << i;
    std::free(copy);
  }
}

// The results fit adding a half and then dropping the fraction: -1.7 becomes -1.2 and so -1, not
// the nearer -2. Values beyond the range of int stop at its ends, and a NaN gives 0.
TEST(RoundOff, HalvesRoundUpAndTruncationGoesTowardZero) {
  struct Case {
    double x;
    int rounded;
  } const cases[] = {
      {2.5, 3},
      {1.49999, 1},
      {-1.7, -1},
      {-0.5, 0},
      {-2.5, -2},
      {0.0, 0},
      // 4167 units of 1/360 inch in millimetres.
      {4167 * 25.4 / 360, 294},
      {1e300, INT_MAX},
      {-1e300, INT_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Round_Off(c.x), c.rounded);
  }
}

}  // namespace
