// Context and element list helpers for programs that do not load the
// capability library, and the paper geometry as options.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/utils/utils-private.h"

extern "C" {

// The first node with the id wins, so an entry added later by AddContextList hides an older one
// with the same id. The result is the node's own text, not a copy: UpdateContextList frees it when
// it replaces the value.
char* GetCapValue(ContextNode* list, int id) {
  for (ContextNode* n = list; n != nullptr; n = n->next) {
    if (n->id == id) return n->value;
  }
  return nullptr;
}

// Changes only the first node with the id and never adds one; an absent id gives 1, as failed
// memory does. A null value is stored as an empty text.
int UpdateContextList(ContextNode* list, int id, const char* value) {
  for (ContextNode* n = list; n != nullptr; n = n->next) {
    if (n->id != id) continue;
    // Copied before the old text is freed, so a failed copy leaves the node as it was and `value`
    // may even point into the text being replaced.
    char* copy = utils::copy_text(value != nullptr ? value : "");
    if (copy == nullptr) return 1;
    std::free(n->value);
    n->value = copy;
    return 0;
  }
  return 1;
}

// Puts the node at the head without looking for the id, so duplicates are possible. The list owns
// both the node and its copy of the text.
int AddContextList(ContextNode** list, int id, const char* value) {
  if (list == nullptr) return 1;
  auto node = static_cast<ContextNode*>(std::malloc(sizeof(ContextNode)));
  char* copy = utils::copy_text(value != nullptr ? value : "");
  // Either allocation may fail alone; freeing null does nothing, so one branch covers both cases.
  if (node == nullptr || copy == nullptr) {
    std::free(node);
    std::free(copy);
    return 1;
  }
  node->next = *list;
  node->id = id;
  node->value = copy;
  *list = node;
  return 0;
}

// Stops at the first option that fails and returns 1; those stored before it stay in the list.
int AddPaperRsc(ContextNode** list, const PaperRsc* paper, int update) {
  if (list == nullptr || paper == nullptr) return 1;
  struct Option {
    int id;
    int value;
    bool replace;  // the option must be in the list already
  };
  const Option added[] = {
      {CAP_PAPER_WIDTH, paper->paper_width, false}, {CAP_PAPER_LENGTH, paper->paper_length, false},
      {CAP_PA_WIDTH, paper->pa_width, false},       {CAP_PA_LENGTH, paper->pa_length, false},
      {CAP_PA_WIDTH2, paper->pa_width2, false},     {CAP_PA_LENGTH2, paper->pa_length2, false},
  };
  const Option fresh_margins[] = {
      {CAP_LEFT_MARGIN, paper->left_margin, false},
      {CAP_TOP_MARGIN, paper->top_margin, false},
  };
  // An update needs both margins in the list already: without CAP_LEFT_MARGIN the call returns 1
  // after the six sizes above were added.
  const Option updated_margins[] = {
      {CAP_LEFT_MARGIN, paper->left_margin, true},
      {CAP_TOP_MARGIN, paper->top_margin, true},
      {CAP_DEFAULT_LEFT_MARGIN, paper->default_left_margin, false},
      {CAP_DEFAULT_TOP_MARGIN, paper->default_top_margin, false},
  };
  auto put = [list](const Option& option) {
    // The longest int, "-2147483648", takes 11 characters and the terminating zero, so 16 bytes
    // hold any value.
    char text[16];
    (void)std::snprintf(text, sizeof text, "%d", option.value);
    return (option.replace ? UpdateContextList(*list, option.id, text)
                           : AddContextList(list, option.id, text)) == 0;
  };
  for (const Option& option : added) {
    if (!put(option)) return 1;
  }
  if (update == 0) {
    for (const Option& option : fresh_margins) {
      if (!put(option)) return 1;
    }
  } else {
    for (const Option& option : updated_margins) {
      if (!put(option)) return 1;
    }
  }
  return 0;
}

// Names compare case-sensitively and nodes without a name are skipped. The returned text still
// belongs to the list.
char* GetOptValue(ElementNode* list, const char* name) {
  if (name == nullptr) return nullptr;
  for (ElementNode* n = list; n != nullptr; n = n->next) {
    if (n->name != nullptr && std::strcmp(n->name, name) == 0) return n->value;
  }
  return nullptr;
}

}  // extern "C"
