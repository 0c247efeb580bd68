// The fake adjustment library.
#include "tools/testing/fake-adjust.h"

#include <cstdlib>
#include <cstring>

namespace fake_adjust {
namespace {

// All the fake's state sits in these file-level variables and the functions ignore the handle they
// are given, so only one fake exists at a time. g_model is a copy of what Install was given.
Model g_model;
std::vector<std::string> g_log;
int g_page = 0;
// False only until the first StartAdjPage after Install.
bool g_started = false;
std::string g_picture;  // of the page ReferAdjPage found last, as the library keeps it
// Only the address counts: it gives a non-null handle that nothing here dereferences.
int g_handle_storage;
AdjHandle* const g_handle = reinterpret_cast<AdjHandle*>(&g_handle_storage);

void log(const std::string& line) {
  g_log.push_back(line);
}

std::string n(int v) {
  return std::to_string(v);
}

AdjHandle* open_adj(const char* command, const char* printer) {
  log(std::string("OpenAdj ") + command + " " + printer);
  return g_handle;
}
int close_adj(AdjHandle*) {
  log("CloseAdj");
  return 1;
}
AdjIdNode* refer_adj_id(AdjHandle*) {
  log("ReferAdjID");
  AdjIdNode* head = nullptr;
  // Walks the ids backwards and puts each node in front, so the list keeps the model's order: {8,
  // 2, 6} links 6, then 2, then 8 as the head. Nothing here keeps the malloc'd nodes, so they are
  // the caller's.
  for (auto it = g_model.ids.rbegin(); it != g_model.ids.rend(); ++it) {
    auto* node = static_cast<AdjIdNode*>(std::malloc(sizeof(AdjIdNode)));
    node->id = *it;
    node->next = head;
    head = node;
  }
  return head;
}
int refer_adj_page(AdjHandle*, int id, char* message, int* choices, int* default_choice,
                   AdjActNode* actions) {
  const auto it = g_model.pages.find({id, g_page});
  log("ReferAdjPage " + n(id) + " @" + n(g_page) + (it == g_model.pages.end() ? " none" : ""));
  // A page missing from the table returns 0 with the caller's outputs and g_picture untouched.
  if (it == g_model.pages.end()) return 0;
  const fake_adjust::Page& p = it->second;
  g_picture = p.picture;
  std::strncpy(message, p.message.c_str(), ADJ_MESSAGE_BUFFER - 1);
  // strncpy adds no terminator when the text fills the space, so the last byte is set by hand; a
  // longer message is cut.
  message[ADJ_MESSAGE_BUFFER - 1] = '\0';
  *choices = p.choices;
  *default_choice = p.default_choice;
  // The first action goes into the caller's own node and the rest into malloc'd ones: {2, 1, 3}
  // puts 2 in the caller's node and chains 1 and 3. No actions gives code 0.
  actions->code = p.actions.empty() ? 0 : p.actions[0];
  actions->next = nullptr;
  AdjActNode* tail = actions;
  for (std::size_t i = 1; i < p.actions.size(); ++i) {
    auto* node = static_cast<AdjActNode*>(std::malloc(sizeof(AdjActNode)));
    node->code = p.actions[i];
    node->next = nullptr;
    tail->next = node;
    tail = node;
  }
  return 1;
}
int set_adj_value(AdjHandle*, int id, int set, int value) {
  log("SetAdjValue " + n(id) + " " + n(set) + " " + n(value));
  return 1;
}
int fix_adj_page(AdjHandle*, int id, int step) {
  log("FixAdjPage " + n(id) + " " + n(step));
  return g_model.fix_result;
}
int cancel_adj_page(AdjHandle*) {
  log("CancelAdjPage");
  return 1;
}
int start_adj_page(AdjHandle*, int id) {
  log("StartAdjPage " + n(id));
  // The first start after Install lands on page 0 and each later one on page 1, whatever the id.
  g_page = g_started ? 1 : 0;
  g_started = true;
  return 1;
}
int get_align_value(AdjHandle*, int id) {
  const auto it = g_model.sets.find(id);
  return it == g_model.sets.end() ? 0 : it->second;
}
char* get_pix_name(AdjHandle*, int slot) {
  // The pointer leads into g_picture, so it holds only until the next page found or the next
  // Install.
  return slot == 0 ? const_cast<char*>(g_picture.c_str()) : nullptr;
}
int set_page(AdjHandle*, int page) {
  log("SetPage " + n(page));
  g_page = page;
  return 1;
}
int set_ink_cartridge(AdjHandle*, int cartridge) {
  log("SetInkCartridge " + n(cartridge));
  return 1;
}
int set_cpix(AdjHandle*, int index) {
  log("SetCpix " + n(index));
  return 1;
}
int get_page(AdjHandle*) {
  return g_page;
}

}  // namespace

Model AlignmentModel() {
  Model m;
  m.ids = {8, 2, 6};
  m.sets = {{8, 5}, {2, 1}, {6, 1}};
  // The picture is left out, so it keeps the default from Page.
  m.pages[{8, 0}] = {"intro", -1, -1, {1, 5}};
  m.pages[{8, 1}] = {"colour vertical sheet", -1, -1, {1, 5}};
  m.pages[{8, 2}] = {"pick squares", 9, 5, {2, 1, 3}};
  m.pages[{2, 0}] = {"black sheet 1", -1, -1, {1, 5}};
  m.pages[{2, 1}] = {"black horizontal sheet", -1, -1, {1, 5}};
  m.pages[{2, 2}] = {"pick band", 7, 4, {2, 1, 3}};
  m.pages[{6, 0}] = {"colour sheet 1", -1, -1, {1, 5}};
  m.pages[{6, 1}] = {"colour horizontal sheet", -1, -1, {1, 5}};
  m.pages[{6, 2}] = {"pick colour band", 7, 4, {2, 1, 3}};
  return m;
}

AdjFunctions Install(const Model& model) {
  g_model = model;
  g_log.clear();
  g_page = 0;
  g_started = false;
  g_picture.clear();
  AdjFunctions f;
  f.OpenAdj = open_adj;
  f.CloseAdj = close_adj;
  f.ReferAdjID = refer_adj_id;
  f.ReferAdjPage = refer_adj_page;
  f.SetAdjValue = set_adj_value;
  f.FixAdjPage = fix_adj_page;
  f.CancelAdjPage = cancel_adj_page;
  f.StartAdjPage = start_adj_page;
  f.GetAlignValue = get_align_value;
  f.GetPixName = get_pix_name;
  f.SetPage = set_page;
  f.SetInkCartridge = set_ink_cartridge;
  f.SetCpix = set_cpix;
  f.GetPage = get_page;
  return f;
}

AdjHandle* Handle() {
  return g_handle;
}
// Changes made through this reference take effect at the next call, without resetting the page or
// the log.
Model& Current() {
  return g_model;
}
const std::vector<std::string>& Log() {
  return g_log;
}
// Empties the log only; the current page and the started flag stay.
void ClearLog() {
  g_log.clear();
}
int CurrentPage() {
  return g_page;
}

}  // namespace fake_adjust
