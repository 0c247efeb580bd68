// The capability library's list records and value lists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/caps/caps-private.h"

namespace {

using Pairs = std::vector<std::pair<int, std::string>>;

// Copies the records in list order, so a comparison also checks the order and stays valid after
// the list changes. Records are added at the head, so the newest comes first. A value must not be
// null, since it becomes a std::string.
Pairs Read(const ContextNode* list) {
  Pairs pairs;
  for (; list != nullptr; list = list->next)
    pairs.emplace_back(list->id, list->value);
  return pairs;
}

std::vector<std::string> Names(const ElementNode* list) {
  std::vector<std::string> names;
  for (; list != nullptr; list = list->next)
    names.push_back(list->name);
  return names;
}

// Takes ownership: each item is freed after it is copied, then the array, so every item must be a
// heap block of its own. A null array gives "(null)", which no expected result can be mistaken
// for.
std::vector<std::string> Take(char** items) {
  std::vector<std::string> result;
  if (items == nullptr) return {"(null)"};
  for (char** i = items; *i != nullptr; ++i) {
    result.push_back(*i);
    std::free(*i);
  }
  std::free(items);
  return result;
}

// The text is copied before FreeValueCap releases it, and the release is called for null as well.
std::string Take(char* text) {
  std::string result = text != nullptr ? text : "(null)";
  FreeValueCap(text);
  return result;
}

TEST(ContextListCap, AddReplacesInPlaceOnlyWhatDiffers) {
  ContextNode* list = nullptr;
  ASSERT_EQ(AddContextListCap(&list, 1, "A4"), 0);
  ASSERT_EQ(AddContextListCap(&list, 4, "BASIC"), 0);
  ASSERT_EQ(AddContextListCap(&list, 12, "COLOR"), 0);
  // The head is id 12 after three additions, so the second record is id 4, the one replaced below.
  ContextNode* media = list->next;
  // The address of the value tells whether an equal value was stored again. It is compared only
  // before the replacement, which may free that block.
  char* before = media->value;

  EXPECT_EQ(AddContextListCap(&list, 4, "BASIC"), 0);
  EXPECT_EQ(media->value, before);  // equal: untouched
  EXPECT_EQ(AddContextListCap(&list, 4, "QVLUXE"), 0);
  EXPECT_EQ(list->next, media);  // replaced where it stands
  EXPECT_EQ(Read(list), (Pairs{{12, "COLOR"}, {4, "QVLUXE"}, {1, "A4"}}));

  EXPECT_STREQ(SearchContextListCap(list, 4), "QVLUXE");
  EXPECT_EQ(SearchContextListCap(list, 5), nullptr);
  // Without the address of a list there is nowhere to add, and the call answers 1.
  EXPECT_EQ(AddContextListCap(nullptr, 1, "A4"), 1);
  DeleteContextListCap(&list);
  EXPECT_EQ(list, nullptr);
}

// Update never adds: after the try with id 5 the list still holds id 9 alone. It gives 0 only when
// a value really changed.
TEST(ContextListCap, UpdateReportsAbsentAndUnchangedAlike) {
  ContextNode* list = nullptr;
  AddContextListCap(&list, 9, "ON");
  EXPECT_EQ(UpdateContextListCap(list, 9, "ON"), 1);
  EXPECT_EQ(UpdateContextListCap(list, 5, "360"), 1);
  EXPECT_EQ(UpdateContextListCap(list, 9, "OFF"), 0);
  EXPECT_EQ(Read(list), (Pairs{{9, "OFF"}}));
  DeleteContextListCap(&list);
}

// Positions count from 0 at the head, so 1 takes out id 2 and 3 takes out id 4, the last record.
TEST(ContextListCap, DeleteNodeByPosition) {
  struct Case {
    int position;
    Pairs left;
  } const cases[] = {
      {1, {{1, "a"}, {3, "c"}, {4, "d"}}},
      {3, {{1, "a"}, {2, "b"}, {3, "c"}}},
      // The first record is the caller's list pointer: left alone, as are
      // positions that name no record.
      {0, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
      {4, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
      {-1, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ContextNode* list = nullptr;
    // Added from 4 down to 1, because each new record goes in front: the list then reads 1, 2, 3,
    // 4.
    for (auto [id, value] : Pairs{{4, "d"}, {3, "c"}, {2, "b"}, {1, "a"}})
      AddContextListCap(&list, id, value.c_str());
    // The list is passed by value, so the call could not move the caller's pointer to a new head.
    DeleteContextNode(list, c.position);
    EXPECT_EQ(Read(list), c.left);
    DeleteContextListCap(&list);
  }
  DeleteContextNode(nullptr, 1);
}

// A new name is compared with the head alone, not with the whole list.
TEST(ElementListCap, TheHeadTestDropsOnlyAnImmediateRepeat) {
  ElementNode* list = nullptr;
  for (const char* name : {"ON", "ON"})
    AddElementListCap(&list, name, "label");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ON"}));
  caps::free_elements(list);

  // When the second ON arrives the head is OFF, so it is kept and the list has three records.
  list = nullptr;
  for (const char* name : {"ON", "OFF", "ON"})
    ASSERT_EQ(AddElementListCap(&list, name, "l"), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ON", "OFF", "ON"}));
  EXPECT_STREQ(SearchElementListCap(list, "OFF"), "l");
  EXPECT_EQ(SearchElementListCap(list, "def"), nullptr);
  caps::free_elements(list);
}

TEST(CapListCap, FeaturesAndTheirSearch) {
  CapNode* list = nullptr;
  ASSERT_EQ(AddCapListCap(&list, 1, "ms"), 0);
  ASSERT_EQ(AddCapListCap(&list, 4, nullptr), 0);
  EXPECT_EQ(list->id, 4);
  EXPECT_EQ(list->param, nullptr);
  EXPECT_EQ(list->elements, nullptr);
  CapNode* size = SearchCapListCap(list, 1);
  ASSERT_NE(size, nullptr);
  EXPECT_STREQ(size->param, "ms");
  EXPECT_EQ(SearchCapListCap(list, 2), nullptr);
  // The features have no elements here, so the param and the record are all there is to free. The
  // next pointer is read before its record goes.
  while (list != nullptr) {
    CapNode* next = list->next;
    std::free(list->param);
    std::free(list);
    list = next;
  }
}

TEST(PaperListsCap, NewRecordsStartAtZero) {
  PaperSizeNode* sizes = nullptr;
  ConsPaperSource* sources = nullptr;
  ASSERT_EQ(AddPaperSizeListCap(&sizes, "A4"), 0);
  ASSERT_EQ(AddConsPaperSourceListCap(&sources, "AUTO"), 0);
  // The sizes hang from their source record, so the address of that record's own list head is
  // passed.
  ASSERT_EQ(AddConsPaperSizeListCap(&sources->sizes, "LT"), 0);
  EXPECT_STREQ(sizes->name, "A4");
  EXPECT_EQ(sizes->width + sizes->length, 0);
  const ConsPaperSize* lt = sources->sizes;
  EXPECT_STREQ(lt->name, "LT");
  // Values joined by OR give 0 only if each of them is 0, so one comparison covers all six fields.
  EXPECT_EQ(lt->pawidth | lt->palength | lt->leftmargin | lt->rightmargin | lt->topmargin |
                lt->bottommargin,
            0);
  EXPECT_EQ(AddPaperSizeListCap(nullptr, "A4"), 1);
  // The size is reachable only through its source, so it is freed first.
  std::free(sources->sizes->name);
  std::free(sources->sizes);
  std::free(sources->name);
  std::free(sources);
  std::free(sizes->name);
  std::free(sizes);
}

TEST(PrintModeListCap, NumbersFollowTheHead) {
  PrintModeNode* modes = nullptr;
  // The cast gives the three items one type, without which the loop's list would not compile.
  for (const char* name : {"BASIC_DRAFT", "BASIC_STD360", static_cast<const char*>(nullptr)})
    ASSERT_EQ(AddPrintModeListCap(&modes, name), 0);
  std::vector<int> numbers;
  for (const PrintModeNode* m = modes; m != nullptr; m = m->next)
    numbers.push_back(m->number);
  // Each record takes the number of the old head plus one, starting at 1, so the list reads 3, 2,
  // 1 from its head.
  EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1}));
  // A mode without a name is still stored and numbered.
  EXPECT_EQ(modes->name, nullptr);
  EXPECT_STREQ(modes->next->name, "BASIC_STD360");
  while (modes != nullptr) {
    PrintModeNode* next = modes->next;
    std::free(modes->name);
    std::free(modes);
    modes = next;
  }
}

// Empty items between slashes are dropped. A text that has no other items, such as "/" or "",
// comes back whole as the single item, so the array is never empty for a text that is not null.
TEST(ValueLists, AllItems) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } const cases[] = {
      {"A4/LT//B5", {"A4", "LT", "B5"}},
      {"/", {"/"}},
      {"", {""}},
      {"A4", {"A4"}},
      {"/A4/", {"A4"}},
      // More than nine items are all kept.
      {"1/2/3/4/5/6/7/8/9/10/11", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Take(GetAllValueCap(c.text)), c.items);
  }
  EXPECT_EQ(GetAllValueCap(nullptr), nullptr);
}

// Items count from 1, and a smaller number means the first. Empty items are not counted, so item 1
// of "//B5" is B5. A number past the last item gives the whole text: item 3 of "A4/LT" is "A4/LT".
TEST(ValueLists, NthItem) {
  struct Case {
    const char* text;
    int n;
    const char* item;
  } const cases[] = {
      {"A4/LT", 3, "A4/LT"}, {"A4/LT", 0, "A4"}, {"A4/LT", -5, "A4"}, {"A4/LT", 1, "A4"},
      {"A4/LT", 2, "LT"},    {"//B5", 1, "B5"},  {"//", 1, "//"},     {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.n));
    EXPECT_EQ(Take(GetValueCap(c.text, c.n)), c.item);
  }
  EXPECT_EQ(GetValueCap(nullptr, 1), nullptr);
}

}  // namespace
