// capdump: prints what the capability library reads from a model's
// capability files, in the settings program's view (1), the print filter's
// view (2), or both, for authors of the files and for tests.
//
//   capdump [--view 1|2] [<model file> [<common file>]]
//
// Without files it reads the installed ones of the vrk5120. Lists are
// printed in the order of the files. Exit status 0, or the reader's code.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/caps/caps-private.h"

namespace {

// A list read from its head runs backwards through the file.
template <typename Record>
std::vector<const Record*> InFileOrder(const Record* head, const Record* stop = nullptr) {
  std::vector<const Record*> records;
  for (; head != nullptr && head != stop; head = head->next)
    records.insert(records.begin(), head);
  return records;
}

void PrintContext(const char* title, const ContextNode* list) {
  std::printf("%s:", title);
  for (const ContextNode* n : InFileOrder(list))
    std::printf(" %d=%s", n->id, n->value);
  std::printf("\n");
}

void PrintFeatures(const char* title, const CapNode* list, const CapNode* stop) {
  for (const CapNode* f : InFileOrder(list, stop)) {
    std::printf("%s %d%s%s\n", title, f->id, f->param ? " -" : "", f->param ? f->param : "");
    // The reader builds "ql" from the modes' list, newest first, so its
    // head already runs in the order of the file.
    std::vector<const ElementNode*> elements = InFileOrder(f->elements);
    if (f->id == CAP_QUALITY_LEVEL)
      elements = std::vector<const ElementNode*>(elements.rbegin(), elements.rend());
    for (const ElementNode* e : elements)
      std::printf("  %s \"%s\"\n", e->name, e->value);
  }
}

void PrintModes(const char* group, const PrintModeNode* list) {
  for (const PrintModeNode* m : InFileOrder(list)) {
    std::printf("%s mode %d %s:", group, m->number, m->name ? m->name : "(no name)");
    for (const ContextNode* v : InFileOrder(m->values))
      std::printf(" %d=%s", v->id, v->value);
    std::printf("\n");
  }
}

int Dump(int view, const char* model, const char* common) {
  CapParserState state = {};
  state.view = view;
  int recorded = 0;
  int result = caps::read_database(model, common, &state, &recorded);
  std::printf("view %d: %s + %s\n", view, model, common);
  if (result != 0) {
    std::printf("error %d%s%s\n", result, state.error_text ? " at " : "",
                state.error_text ? state.error_text : "");
    std::free(state.error_text);
    return result;
  }
  const CapDatabase* db = state.database;
  PrintContext("printer", db->printer_context);
  PrintContext("printer data", db->printer_data);
  PrintFeatures("feature", db->caps, nullptr);
  PrintFeatures("common feature", db->common_caps, nullptr);
  std::printf("paper sizes:");
  for (const PaperSizeNode* s : InFileOrder(db->paper_sizes))
    std::printf(" %s %dx%d", s->name, s->width, s->length);
  std::printf("\n");
  for (const ConsPaperSource* c : InFileOrder(db->constraints)) {
    std::printf("constraint %s:", c->name);
    for (const ConsPaperSize* s : InFileOrder(c->sizes))
      std::printf(" %s %dx%d l%d r%d t%d b%d", s->name, s->pawidth, s->palength, s->leftmargin,
                  s->rightmargin, s->topmargin, s->bottommargin);
    std::printf("\n");
  }
  PrintModes("COLOR", db->color_modes);
  PrintModes("MONO", db->mono_modes);
  PrintModes("ABWP", db->abwp_modes);
  if (recorded != 0)
    std::printf("recorded error %d\n", recorded);
  else
    std::printf("no recorded errors\n");
  caps::free_database(state.database);
  std::free(state.error_text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> views = {1, 2};
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "--view") == 0) {
    views = {std::atoi(argv[at + 1])};
    at += 2;
  }
  std::string model = "/usr/local/Tarvo/printer/vrk5120/vrk5120.xml";
  std::string common = caps::kCommonCapPath;
  if (at < argc) model = argv[at++];
  if (at < argc) common = argv[at++];
  if (at < argc || (views.size() == 1 && views[0] != 1 && views[0] != 2)) {
    std::fprintf(stderr, "usage: capdump [--view 1|2] [<model file> [<common file>]]\n");
    return 2;
  }
  for (int view : views) {
    int result = Dump(view, model.c_str(), common.c_str());
    if (result != 0) return result;
  }
  return 0;
}
