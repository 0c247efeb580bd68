// Option constraint resolution: which sizes a paper source takes, what the
// source and size ask of the bottom margin, and which print modes allow the
// settings; the values an option may take; the check of a command-line
// value against its feature.
//
// The resolver works on a copy of the settings and makes it current only
// when it succeeds, so a failure never leaves half-merged settings behind.

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/caps/caps-private.h"

namespace caps {

bool check_mode_value(const ContextNode* values, int id, const char* value) {
  const char* allowed = SearchContextListCap(const_cast<ContextNode*>(values), id);
  return allowed == nullptr || list_has(allowed, value);
}

namespace {

// The sizes of the resolver's tables: modes of one group, ids of the
// narrowing order beside the fixed ones, distinct value lists of a range.
constexpr int kMaxModes = 47;
constexpr int kFixedIds = 7;
constexpr int kOrderSlots = kFixedIds + 23;
constexpr int kMaxValueLists = 29;

// The narrowing order starts with these; slot 0 (the ink) selects the group
// and narrows nothing.
constexpr int kFixedOrder[kFixedIds] = {CAP_INK,        CAP_INK_SET,          CAP_PAPER_SOURCE,
                                        CAP_MEDIA_TYPE, CAP_INPUT_RESOLUTION, CAP_QUALITY,
                                        CAP_MICRO_WEAVE};

enum class Margin { kOn, kOff, kEither };

template <std::size_t N>
bool one_of(const char* text, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (std::strcmp(text, name) == 0) return true;
  }
  return false;
}

// What a paper source and size ask of option 3 (bottom margin 3 mm).
Margin required_margin(const char* source, const char* size) {
  static const char* const kSources[] = {"AUTO", "REAR", "RMANUAL", "MANUALR"};
  static const char* const kEither[] = {"ENVC3", "ENVC4", "ENVY1", "ENVY2", "ENVY3", "ENVY4"};
  static const char* const kOff[] = {"ENV10", "ENVDL", "ENVC6", "ENV5X8"};
  if (!one_of(source, kSources)) return Margin::kOff;
  if (one_of(size, kEither)) return Margin::kEither;
  return one_of(size, kOff) ? Margin::kOff : Margin::kOn;
}

const char* search(const ContextNode* list, int id) {
  return SearchContextListCap(const_cast<ContextNode*>(list), id);
}

const ConsPaperSource* constraint_named(const CapDatabase* db, const char* source) {
  const ConsPaperSource* c = db->constraints;
  while (c != nullptr && std::strcmp(c->name, source) != 0)
    c = c->next;
  return c;
}

bool lists_size(const ConsPaperSource* constraint, const char* size) {
  for (const ConsPaperSize* s = constraint->sizes; s != nullptr; s = s->next) {
    if (std::strcmp(s->name, size) == 0) return true;
  }
  return false;
}

// A context list released at the end of its scope unless taken.
class OwnedList {
 public:
  explicit OwnedList(ContextNode* list) : list_(list) {}
  ~OwnedList() { DeleteContextListCap(&list_); }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  ContextNode** address() { return &list_; }
  const ContextNode* get() const { return list_; }
  ContextNode* take() {
    ContextNode* list = list_;
    list_ = nullptr;
    return list;
  }

 private:
  ContextNode* list_;
};

int set(OwnedList* list, int id, const char* value) {
  return AddContextListCap(list->address(), id, value) == 0 ? 0 : VEXA_ERR_NO_MEMORY;
}

// The working settings become the current ones; the pending ones are done.
void install(CapHandle* handle, OwnedList* working) {
  DeleteContextListCap(&handle->current);
  handle->current = working->take();
  DeleteContextListCap(&handle->pending);
}

int fail_and_discard(CapHandle* handle, int code) {
  DeleteContextListCap(&handle->pending);
  return code;
}

// Takes a mode's first values, keeping the chosen paper source.
int adopt_mode(CapHandle* handle, OwnedList* working, const PrintModeNode* mode,
               const std::string& source) {
  int result = merge_context(working->address(), mode->values);
  if (result == 0) result = set(working, CAP_PAPER_SOURCE, source.c_str());
  if (result == 0) install(handle, working);
  return result;
}

// The modes of a group, newest first; false when the group is larger than
// the resolver takes.
bool modes_of(const PrintModeNode* group, const PrintModeNode* (&modes)[kMaxModes], int* count) {
  *count = 0;
  for (; group != nullptr; group = group->next) {
    if (*count == kMaxModes) return false;
    modes[(*count)++] = group;
  }
  return true;
}

// Open mode 1: narrows the group's modes id by id in the narrowing order.
int narrow(CapHandle* handle, const PrintModeNode* group, OwnedList* working,
           const std::string& source, int autofix) {
  int order[kOrderSlots];
  int ids = 0;
  for (int id : kFixedOrder)
    order[ids++] = id;
  static const int kTaken[] = {CAP_INK,     CAP_PAPER_SOURCE, CAP_MEDIA_TYPE, CAP_INPUT_RESOLUTION,
                               CAP_INK_SET, CAP_QUALITY,      CAP_MICRO_WEAVE};
  for (const ContextNode* v = group != nullptr ? group->values : nullptr; v != nullptr;
       v = v->next) {
    bool taken = false;
    for (int id : kTaken)
      taken = taken || v->id == id;
    if (taken) continue;
    if (ids == kOrderSlots) return VEXA_ERR_ILLEGAL_COMBINATION;
    order[ids++] = v->id;
  }
  const PrintModeNode* modes[kMaxModes];
  int count;
  if (!modes_of(group, modes, &count)) return VEXA_ERR_ILLEGAL_COMBINATION;
  bool alive[kMaxModes];
  for (int i = 0; i < count; ++i)
    alive[i] = true;

  // Before any narrowing every mode is a candidate; the oldest one is kept.
  const PrintModeNode* remembered = count > 0 ? modes[count - 1] : nullptr;
  bool narrowed = false;
  for (int slot = 1; slot < ids; ++slot) {
    int id = order[slot];
    const char* value = search(working->get(), id);
    // A setting that was never made narrows nothing.
    if (value == nullptr) continue;
    const PrintModeNode* kept = nullptr;
    for (int i = 0; i < count; ++i) {
      if (!alive[i]) continue;
      if (check_mode_value(modes[i]->values, id, value))
        kept = modes[i];
      else
        alive[i] = false;
    }
    if (kept == nullptr) {
      if (!autofix || !narrowed) return fail_and_discard(handle, VEXA_ERR_ILLEGAL_COMBINATION);
      handle->print_mode = remembered->number;
      return adopt_mode(handle, working, remembered, source);
    }
    remembered = kept;
    narrowed = true;
  }
  if (remembered == nullptr) return fail_and_discard(handle, VEXA_ERR_ILLEGAL_COMBINATION);
  handle->print_mode = remembered->number;
  install(handle, working);
  return 0;
}

// Adds every element of `feature` that `wanted` accepts, in file order: the
// elements are walked from the newest and each goes to the head.
template <typename Wanted>
int add_elements(const CapNode* feature, ElementNode** range, Wanted wanted) {
  for (const ElementNode* e = feature != nullptr ? feature->elements : nullptr; e != nullptr;
       e = e->next) {
    if (wanted(e) && AddElementListCap(range, e->name, e->value) != 0) return VEXA_ERR_NO_MEMORY;
  }
  return 0;
}

bool is_key(const char* name) {
  return std::strcmp(name, "def") == 0 || std::strcmp(name, "min") == 0 ||
         std::strcmp(name, "max") == 0;
}

// Whether `mode` allows the current value of every id standing before `id`
// in the sequence 27, 2, 4, 5, 6.
bool allows_earlier(const PrintModeNode* mode, const ContextNode* current, int id) {
  static const int kSequence[] = {CAP_INK_SET, CAP_PAPER_SOURCE, CAP_MEDIA_TYPE,
                                  CAP_INPUT_RESOLUTION, CAP_QUALITY};
  for (int earlier : kSequence) {
    if (earlier == id) break;
    const char* value = search(current, earlier);
    if (value != nullptr && !check_mode_value(mode->values, earlier, value)) return false;
  }
  return true;
}

// The values the print modes leave to `id` (neither 1, 2, 3 nor 27).
int mode_range(const CapHandle* handle, const PrintModeNode* group, int id, ElementNode** range) {
  const CapDatabase* db = handle->database;
  const PrintModeNode* mode = group;
  while (mode != nullptr && mode->number != handle->print_mode)
    mode = mode->next;
  auto all_but_default = [](const ElementNode* e) { return std::strcmp(e->name, "def") != 0; };
  if (mode == nullptr || search(mode->values, id) == nullptr)
    return add_elements(SearchCapListCap(db->caps, id), range, all_but_default);

  const char* lists[kMaxValueLists];
  int count = 0;
  bool every_value = false;
  bool by_earlier = id == CAP_MEDIA_TYPE || id == CAP_INPUT_RESOLUTION || id == CAP_QUALITY ||
                    id == CAP_MICRO_WEAVE;
  for (const PrintModeNode* m = by_earlier ? group : mode; m != nullptr;
       m = by_earlier ? m->next : nullptr) {
    if (by_earlier && !allows_earlier(m, handle->current, id)) continue;
    const char* list = search(m->values, id);
    if (list == nullptr) {
      every_value = true;
      continue;
    }
    bool seen = false;
    for (int i = 0; i < count && !seen; ++i)
      seen = std::strcmp(lists[i], list) == 0;
    if (seen) continue;
    if (count == kMaxValueLists) return VEXA_ERR_ILLEGAL_COMBINATION;
    lists[count++] = list;
  }
  // A candidate without a list for the id allows every value.
  if (every_value) return add_elements(SearchCapListCap(db->caps, id), range, all_but_default);
  auto listed = [&](const ElementNode* e) {
    for (int i = 0; i < count; ++i) {
      if (list_has(lists[i], e->name)) return true;
    }
    return false;
  };
  for (const CapNode* f = db->caps; f != nullptr; f = f->next) {
    if (f->id != id) continue;
    int result = add_elements(f, range, listed);
    if (result != 0) return result;
  }
  return 0;
}

int range_of(const CapHandle* handle, int id, ElementNode** range) {
  const CapDatabase* db = handle->database;
  const ContextNode* current = handle->current;
  const char* source = search(current, CAP_PAPER_SOURCE);
  const char* size = search(current, CAP_PAPER_SIZE);
  switch (id) {
    case CAP_PAPER_SIZE: {
      const ConsPaperSource* constraint =
          source != nullptr ? constraint_named(db, source) : nullptr;
      if (constraint == nullptr) return 0;
      return add_elements(SearchCapListCap(db->caps, CAP_PAPER_SIZE), range,
                          [&](const ElementNode* e) { return lists_size(constraint, e->name); });
    }
    case CAP_BOTTOM_MARGIN_3MM: {
      Margin need = required_margin(source != nullptr ? source : "", size != nullptr ? size : "");
      if (need != Margin::kOn && AddElementListCap(range, "OFF", "") != 0)
        return VEXA_ERR_NO_MEMORY;
      if (need != Margin::kOff && AddElementListCap(range, "ON", "") != 0)
        return VEXA_ERR_NO_MEMORY;
      return 0;
    }
    case CAP_INK_SET:
      return add_elements(SearchCapListCap(db->caps, CAP_INK_SET), range,
                          [](const ElementNode*) { return true; });
    default:
      break;
  }
  PrintModeNode* group;
  if (!ink_group(db, search(current, CAP_INK), &group)) return VEXA_ERR_INVALID_OPTION;
  if (id == CAP_PAPER_SOURCE) {
    return add_elements(SearchCapListCap(db->caps, CAP_PAPER_SOURCE), range,
                        [&](const ElementNode* e) {
                          for (const PrintModeNode* m = group; m != nullptr; m = m->next) {
                            if (check_mode_value(m->values, CAP_PAPER_SOURCE, e->name)) return true;
                          }
                          return false;
                        });
  }
  return mode_range(handle, group, id, range);
}

// The values of a command-line flag, separated by single blanks.
int split_values(const char* values, std::string* out, int wanted) {
  int count = 0;
  const char* at = values;
  for (;;) {
    const char* end = std::strchr(at, ' ');
    if (count == wanted) return count + 1;
    out[count++].assign(at, end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at));
    if (end == nullptr) return count;
    at = end + 1;
  }
}

// A bound element as a number: true with no bound when it is missing, false
// when it is there but not a number.
bool bound(ElementNode* elements, const char* key, int* value, bool* present) {
  const char* text = SearchElementListCap(elements, key);
  *present = text != nullptr;
  return text == nullptr || parse_int(text, value);
}

}  // namespace
}  // namespace caps

extern "C" {

int FixCapContext(CapHandle* handle, int autofix) {
  return caps::no_throw([&]() -> int {
    using namespace caps;
    if (handle == nullptr || handle->database == nullptr) return VEXA_ERR_UNEXPECTED;
    if (handle->pending == nullptr) return 0;
    const CapDatabase* db = handle->database;

    int result;
    OwnedList working(copy_context(handle->current, &result));
    if (result != 0) return result;
    const char* ink_set = search(handle->pending, CAP_INK_SET);
    if (ink_set != nullptr && (result = set(&working, CAP_INK_SET, ink_set)) != 0) return result;
    if ((result = merge_context(working.address(), handle->pending)) != 0) return result;

    PrintModeNode* group;
    if (!ink_group(db, search(working.get(), CAP_INK), &group)) return VEXA_ERR_INVALID_OPTION;
    const char* size_value = search(working.get(), CAP_PAPER_SIZE);
    const char* source_value = search(working.get(), CAP_PAPER_SOURCE);
    if (size_value == nullptr || source_value == nullptr) return VEXA_ERR_INVALID_OPTION;
    std::string size = size_value;
    const std::string source = source_value;

    // A source that no constraint names takes no size at all.
    const ConsPaperSource* constraint = constraint_named(db, source.c_str());
    if (constraint == nullptr) return VEXA_ERR_ILLEGAL_COMBINATION;
    if (!lists_size(constraint, size.c_str())) {
      if (!autofix) return VEXA_ERR_ILLEGAL_COMBINATION;
      const ConsPaperSize* first = constraint->sizes;
      while (first != nullptr && first->next != nullptr)
        first = first->next;
      if (first != nullptr) {
        size = first->name;
        if ((result = set(&working, CAP_PAPER_SIZE, size.c_str())) != 0) return result;
      }
    }

    Margin need = required_margin(source.c_str(), size.c_str());
    if (need != Margin::kEither) {
      const char* wanted = need == Margin::kOn ? "ON" : "OFF";
      const char* margin = search(working.get(), CAP_BOTTOM_MARGIN_3MM);
      if (margin == nullptr || std::strcmp(margin, wanted) != 0) {
        if (handle->open_mode == 1 ? !autofix : margin != nullptr && std::strcmp(margin, "ON") == 0)
          return VEXA_ERR_ILLEGAL_COMBINATION;
        if ((result = set(&working, CAP_BOTTOM_MARGIN_3MM, wanted)) != 0) return result;
      }
    }

    if (handle->open_mode == 1) return narrow(handle, group, &working, source, autofix);

    // The print filter names its print mode.
    const char* quality = search(working.get(), CAP_QUALITY_LEVEL);
    const PrintModeNode* mode = group;
    while (mode != nullptr &&
           (quality == nullptr || mode->name == nullptr || std::strcmp(mode->name, quality) != 0))
      mode = mode->next;
    if (mode == nullptr || !check_mode_value(mode->values, CAP_PAPER_SOURCE, source.c_str()))
      return VEXA_ERR_ILLEGAL_COMBINATION;
    return adopt_mode(handle, &working, mode, source);
  });
}

int ReferCapRange(CapHandle* handle, int id, ElementNode** range) {
  if (handle == nullptr || handle->database == nullptr || range == nullptr)
    return VEXA_ERR_UNEXPECTED;
  *range = nullptr;
  if (SearchContextListCap(handle->current, id) == nullptr) return 0;
  int result = caps::range_of(handle, id, range);
  if (result != 0) {
    caps::free_elements(*range);
    *range = nullptr;
  }
  return result;
}

int check_option_value(ElementNode* elements, const char* values, int id) {
  return caps::no_throw(
      [&]() -> int {
        if (values == nullptr) return 1;
        int wanted = id == CAP_REDUCE_ENLARGE || id == CAP_BRIGHTNESS || id == CAP_CONTRAST ||
                             id == CAP_SATURATION
                         ? 1
                     : id == CAP_LEFT_MARGIN || id == CAP_TOP_MARGIN           ? 2
                     : id == CAP_CYAN || id == CAP_MAGENTA || id == CAP_YELLOW ? 3
                                                                               : 0;
        if (wanted == 0) {
          // The keys of a feature are not among its values.
          return !caps::is_key(values) && SearchElementListCap(elements, values) != nullptr ? 0 : 1;
        }
        std::string items[3];
        if (caps::split_values(values, items, wanted) != wanted) return 1;
        int min = 0, max = 0;
        bool has_min, has_max = true;
        if (!caps::bound(elements, "min", &min, &has_min)) return 1;
        if (id == CAP_LEFT_MARGIN || id == CAP_TOP_MARGIN)
          max = 1000;
        else if (!caps::bound(elements, "max", &max, &has_max))
          return 1;
        for (int i = 0; i < wanted; ++i) {
          int number;
          if (!caps::parse_int(items[i].c_str(), &number)) return 1;
          if ((has_min && number < min) || (has_max && number > max)) return 1;
        }
        return 0;
      },
      1);
}

}  // extern "C"
