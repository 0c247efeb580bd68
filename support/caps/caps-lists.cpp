// The list records of the capability library: searching, adding at the
// head, removing. Every add either succeeds whole or leaves the list as it
// was: a record never carries a null text where a text was asked for.

#include <cstdlib>
#include <cstring>

#include "support/caps/caps-private.h"

namespace {

// A heap copy; a null text counts as empty.
char* copy(const char* text) {
  return strdup(text != nullptr ? text : "");
}

// A copy of a text that may be null; false only when memory ran out.
bool copy_optional(const char* text, char** copied) {
  *copied = text != nullptr ? strdup(text) : nullptr;
  return text == nullptr || *copied != nullptr;
}

// A zeroed record at the head of the list with `text` in `field`. When the
// text could not be had (`text_ok` false) or memory runs out, the text is
// freed, the list is left as it was and the result is null.
template <typename Record>
Record* push(Record** list, char* text, bool text_ok, char* Record::*field) {
  auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
  if (list == nullptr || record == nullptr || !text_ok) {
    std::free(record);
    std::free(text);
    return nullptr;
  }
  record->*field = text;
  record->next = *list;
  *list = record;
  return record;
}

template <typename Record>
int add_named(Record** list, const char* name) {
  char* text = copy(name);
  return push(list, text, text != nullptr, &Record::name) != nullptr ? 0 : 1;
}

bool same(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Replaces a record's value by a copy; false when memory runs out.
bool replace_value(ContextNode* record, const char* value) {
  char* text = copy(value);
  if (text == nullptr) return false;
  std::free(record->value);
  record->value = text;
  return true;
}

ContextNode* find(ContextNode* list, int id) {
  while (list != nullptr && list->id != id)
    list = list->next;
  return list;
}

}  // namespace

namespace caps {

void ContextAdder::reset(ContextNode** list) noexcept {
  list_ = list;
  indexed_ = false;
  added_ = 0;
  index_.clear();
}

ContextAdder::Result ContextAdder::add(int id, const char* value) noexcept {
  if (list_ == nullptr) return kNoMemory;
  try {
    // The first record of an id is the one AddContextListCap finds.
    for (ContextNode* n = indexed_ ? nullptr : *list_; n != nullptr; n = n->next)
      index_.emplace(n->id, n);
    indexed_ = true;
    auto found = index_.find(id);
    if (found != index_.end()) {
      ContextNode* record = found->second;
      if (same(record->value, value)) return kAdded;
      return replace_value(record, value) ? kAdded : kNoMemory;
    }
    if (added_ == kMaxOptions) return kTooMany;
    // The index takes the id first, so that a failure leaves both as they were.
    auto slot = index_.emplace(id, nullptr).first;
    char* text = copy(value);
    ContextNode* record = push(list_, text, text != nullptr, &ContextNode::value);
    if (record == nullptr) {
      index_.erase(slot);
      return kNoMemory;
    }
    record->id = id;
    slot->second = record;
    ++added_;
    return kAdded;
  } catch (...) {
    return kNoMemory;
  }
}

}  // namespace caps

extern "C" {

char* SearchContextListCap(ContextNode* list, int id) {
  ContextNode* record = find(list, id);
  return record != nullptr ? record->value : nullptr;
}

CapNode* SearchCapListCap(CapNode* list, int id) {
  while (list != nullptr && list->id != id)
    list = list->next;
  return list;
}

char* SearchElementListCap(ElementNode* list, const char* name) {
  for (; list != nullptr; list = list->next) {
    if (same(list->name, name)) return list->value;
  }
  return nullptr;
}

int AddContextListCap(ContextNode** list, int id, const char* value) {
  if (list == nullptr) return 1;
  if (ContextNode* record = find(*list, id)) {
    if (same(record->value, value)) return 0;
    return replace_value(record, value) ? 0 : 1;
  }
  char* text = copy(value);
  ContextNode* record = push(list, text, text != nullptr, &ContextNode::value);
  if (record == nullptr) return 1;
  record->id = id;
  return 0;
}

int UpdateContextListCap(ContextNode* list, int id, const char* value) {
  ContextNode* record = find(list, id);
  if (record == nullptr || same(record->value, value)) return 1;
  return replace_value(record, value) ? 0 : 1;
}

int AddElementListCap(ElementNode** list, const char* name, const char* value) {
  if (list == nullptr) return 1;
  // The reader meets an option's label twice (its name property, then the
  // option's own text): the head test keeps one.
  if (*list != nullptr && same((*list)->name, name)) return 0;
  char* text = copy(value);
  if (text == nullptr || add_named(list, name) != 0) {
    std::free(text);
    return 1;
  }
  (*list)->value = text;
  return 0;
}

int AddCapListCap(CapNode** list, int id, const char* param) {
  char* text;
  bool copied = copy_optional(param, &text);
  CapNode* record = push(list, text, copied, &CapNode::param);
  if (record == nullptr) return 1;
  record->id = id;
  return 0;
}

int AddPaperSizeListCap(PaperSizeNode** list, const char* name) {
  return add_named(list, name);
}

int AddConsPaperSourceListCap(ConsPaperSource** list, const char* name) {
  return add_named(list, name);
}

int AddConsPaperSizeListCap(ConsPaperSize** list, const char* name) {
  return add_named(list, name);
}

int AddPrintModeListCap(PrintModeNode** list, const char* name) {
  int number = list != nullptr && *list != nullptr ? (*list)->number + 1 : 1;
  char* text;
  bool copied = copy_optional(name, &text);
  PrintModeNode* record = push(list, text, copied, &PrintModeNode::name);
  if (record == nullptr) return 1;
  record->number = number;
  return 0;
}

void DeleteContextListCap(ContextNode** list) {
  if (list == nullptr) return;
  ContextNode* record = *list;
  while (record != nullptr) {
    ContextNode* next = record->next;
    std::free(record->value);
    std::free(record);
    record = next;
  }
  *list = nullptr;
}

void DeleteContextNode(ContextNode* first, int position) {
  if (first == nullptr || position <= 0) return;
  ContextNode* before = first;
  for (int i = 1; i < position && before != nullptr; ++i)
    before = before->next;
  if (before == nullptr || before->next == nullptr) return;
  ContextNode* gone = before->next;
  before->next = gone->next;
  std::free(gone->value);
  std::free(gone);
}

void FreeValueCap(void* block) {
  std::free(block);
}

}  // extern "C"
