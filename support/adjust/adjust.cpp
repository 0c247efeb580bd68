// The adjustment handle and the navigator's functions: pages looked up in
// the tables, chosen values kept, printer actions handed to the mode.
#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/adjust/adjust-private.h"
#include "support/adjust/sock_client.h"
#include "support/utils/printer-name.h"

namespace {

// Copies a text into a field; false when it does not fit.
bool copy_text(char* dst, std::size_t size, const char* src) {
  const int n = std::snprintf(dst, size, "%s", src ? src : "");
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

// Copies a translated message into the navigator's buffer, cut at a whole
// UTF-8 character when it does not fit.
void copy_message(char* dst, const char* src) {
  std::size_t n = std::strlen(src);
  if (n >= ADJ_MESSAGE_BUFFER) {
    n = ADJ_MESSAGE_BUFFER - 1;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
      --n;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// What a page row gives the navigator, from either kind of table.
struct PageView {
  const char* message;
  int choices;
  int default_choice;
  int action_count;
  const int* actions;
  int picture_count;
  const char* const* pictures;
};

template <class Row>
PageView view(const Row& r) {
  return {r.message, r.choices,       r.default_choice, r.action_count,
          r.actions, r.picture_count, r.pictures};
}

// The first row of the model table that `match` accepts, replaced by the
// first of the default table when that has one.
template <class Row, class Match>
const Row* find_row(const Row* model, const Row* defaults, Match match) {
  const Row* found = nullptr;
  for (const Row* r = model; r->page != -1; ++r) {
    if (match(*r)) {
      found = r;
      break;
    }
  }
  for (const Row* r = defaults; r->page != -1; ++r) {
    if (match(*r)) return r;
  }
  return found;
}

// Mode 2: the rows of group 2 serve a single cartridge at other page numbers.
bool cartridge_row(const AdjPageRow& r, int cartridge, int page) {
  if (r.group == cartridge && r.page == page) return true;
  if (r.group != 2 || (cartridge != 0 && cartridge != 1)) return false;
  static const int kBlack[][2] = {{2, 2}, {3, 3}, {4, 4}, {5, 9}, {6, 10}};
  static const int kColour[][2] = {{2, 6}, {3, 7}, {4, 8}, {5, 9}, {6, 10}};
  for (const auto& pair : cartridge == 0 ? kBlack : kColour) {
    if (pair[0] == page && pair[1] == r.page) return true;
  }
  return false;
}

// Fills the navigator's outputs and the handle's pictures from a row.
void show_row(AdjHandle* h, const PageView& v, char* message, int* choices, int* default_choice,
              AdjActNode* actions) {
  if (message) copy_message(message, gettext(v.message));
  if (choices) *choices = v.choices;
  if (default_choice) *default_choice = v.default_choice;
  if (actions) {
    actions->code = v.action_count > 0 ? v.actions[0] : 0;
    actions->next = nullptr;
    AdjActNode* last = actions;
    for (int i = 1; i < v.action_count; ++i) {
      auto* node = static_cast<AdjActNode*>(std::malloc(sizeof(AdjActNode)));
      if (node == nullptr) break;
      node->code = v.actions[i];
      node->next = nullptr;
      last->next = node;
      last = node;
    }
  }
  h->picture_count = v.picture_count;
  for (int i = 0; i < ADJ_PICTURES_MAX; ++i) {
    const char* name = i < v.picture_count && v.pictures[i] ? v.pictures[i] : "";
    copy_text(h->pictures[i], kAdjText, name);
  }
}

bool valid_id(int id) {
  return id >= 0 && id < ADJ_IDS;
}

}  // namespace

extern "C" {

AdjHandle* global_adj_handle = nullptr;

AdjHandle* OpenAdj(const char* print_command, const char* printer) {
  auto* h = static_cast<AdjHandle*>(std::calloc(1, sizeof(AdjHandle)));
  if (h == nullptr) return nullptr;
  bindtextdomain(kTextDomain, kLocaleDir);
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  // A text that does not fit its field is refused rather than cut: a cut
  // print command would name another printer.
  if (!copy_text(h->print_command, kAdjText, print_command) ||
      !copy_text(h->printer, kAdjText, printer) || InitAdjHandle(h) < 0) {
    std::free(h);
    return nullptr;
  }
  global_adj_handle = h;
  return h;
}

int InitAdjHandle(AdjHandle* h) {
  // The printer's name is a directory below the pattern root.
  if (h == nullptr || !utils::is_printer_name(h->printer)) return -1;
  std::memset(h->set_counts, 0, sizeof h->set_counts);
  std::memset(h->pattern_paths, 0, sizeof h->pattern_paths);
  for (const AdjAlignRow* r = align_data; r->id != -1; ++r) {
    if (!valid_id(r->id)) continue;
    h->set_counts[r->id] = r->sets;
    const int n = std::snprintf(h->pattern_paths[r->id], kAdjText, "%s/%s/%s", kPatternRoot,
                                h->printer, r->file);
    if (n < 0 || n >= kAdjText) return -1;
  }
  h->sn_flag = sn_flag;
  h->ex_bits = ex_bits;
  if (ink_select > 0) h->cartridge = ink_select;
  h->mode = navi_mode;
  adj_update_timer(h);
  return h->mode == ADJ_MODE_CARTRIDGE ? h->timer : h->mode;
}

int CloseAdj(AdjHandle* h) {
  if (h == nullptr) return 1;
  if (h->mode == ADJ_MODE_CARTRIDGE) {
    sock_close();
    adj_stop_timer(h);
    // A cartridge change under way: the carriage goes back home.
    if ((h->page >= 1 && h->page <= 4) || (h->page >= 6 && h->page <= 9)) {
      const unsigned char kMoveOut[] = {'x', 'i', 0x01, 0x00, 0xFF};
      const unsigned char kMoveIn[] = {'e', 'i', 0x01, 0x00, 0x00};
      int len = sizeof kMoveOut;
      sock_write_abandon_reply(kMoveOut, &len);
      len = sizeof kMoveIn;
      sock_write_abandon_reply(kMoveIn, &len);
      sock_close();
    }
  }
  if (global_adj_handle == h) global_adj_handle = nullptr;
  std::free(h);
  return 1;
}

AdjIdNode* ReferAdjID(AdjHandle* h) {
  if (h == nullptr || h->mode != ADJ_MODE_ALIGNMENT || align_data[0].id <= 0) return nullptr;
  AdjIdNode* head = nullptr;
  AdjIdNode** tail = &head;
  for (const AdjAlignRow* r = align_data; r->id != -1; ++r) {
    auto* node = static_cast<AdjIdNode*>(std::malloc(sizeof(AdjIdNode)));
    if (node == nullptr) break;
    node->id = r->id;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

int ReferAdjPage(AdjHandle* h, int id, char* message, int* choices, int* default_choice,
                 AdjActNode* actions) {
  if (h == nullptr) return 0;
  textdomain(kTextDomain);
  const int p = h->page;
  bool found = false;
  if (h->mode == ADJ_MODE_ALIGNMENT) {
    const AdjPageRow* row =
        find_row(dot_page_data, default_dot_page_data,
                 [&](const AdjPageRow& r) { return r.group == id && r.page == p; });
    if (row) {
      found = true;
      PageView v = view(*row);
      if (id == 1 && p == 4) {
        const bool three = h->ex_bits == 3 || h->ex_bits == 4;
        v.choices = three ? 7 : 9;
        v.default_choice = three ? 4 : 5;
      }
      show_row(h, v, message, choices, default_choice, actions);
      // Message 16 names the number of pattern sets.
      if (message && (id == 7 || id == 8 || id == 9) && p != 0 && h->set_counts[id] >= 0 &&
          h->set_counts[id] <= 9) {
        char* five = std::strchr(message, '5');
        if (five) *five = static_cast<char>('0' + h->set_counts[id]);
      }
    }
  } else if (h->mode == ADJ_MODE_CARTRIDGE) {
    const int c = h->cartridge;
    if (c == 2 && p == 0) get_printer_status(const_cast<char*>("INIT"));
    const AdjPageRow* row = find_row(ink_page_data, default_ink_page_data,
                                     [&](const AdjPageRow& r) { return cartridge_row(r, c, p); });
    if (row) {
      found = true;
      show_row(h, view(*row), message, choices, default_choice, actions);
      if (c == 1 && p == 5) copy_text(h->pictures[0], kAdjText, "R01C01");
      if (c == 0 && p == 4) {
        h->picture_count = 5;
        copy_text(h->pictures[3], kAdjText, "R0904");
        copy_text(h->pictures[0], kAdjText, "R0905");
      }
      if (c == 0 && p == 5) copy_text(h->pictures[0], kAdjText, "R01K01");
    }
    if (p == 0) get_printer_status(const_cast<char*>("INIT"));
  } else if (h->mode == ADJ_MODE_CUT) {
    const AdjCutRow* row = find_row(cut_page_data, default_cut_page_data,
                                    [&](const AdjCutRow& r) { return r.page == p; });
    if (row) {
      found = true;
      show_row(h, view(*row), message, choices, default_choice, actions);
    }
  }
  textdomain(kProgramTextDomain);
  return found ? 1 : 0;
}

int SetAdjValue(AdjHandle* h, int /*id*/, int set, int value) {
  if (h == nullptr) return 1;
  if (set == 0) h->chosen_count = 0;
  if (h->chosen_count < ADJ_SETS_MAX) h->chosen[h->chosen_count++] = {set, value};
  return 1;
}

int FixAdjPage(AdjHandle* h, int id, int step) {
  if (h == nullptr) return 0;
  int status = 0;
  if (h->mode == ADJ_MODE_ALIGNMENT) {
    status = alignment_navi(h, id, step);
  } else if (h->mode == ADJ_MODE_CARTRIDGE) {
    status = cartridge_navi(h, id, step);
  } else if (h->mode == ADJ_MODE_CUT) {
    status = align_autocut_navi(h, id, step);
  }
  // 0 tells the navigator that the printer action failed.
  return status == 0 ? 1 : 0;
}

int CancelAdjPage(AdjHandle* /*h*/) {
  return 1;
}

int StartAdjPage(AdjHandle* h, int /*id*/) {
  if (h == nullptr) return 1;
  std::memset(h->chosen, 0, sizeof h->chosen);
  h->chosen_count = 0;
  // The introduction page is shown once per run.
  h->page = h->started ? 1 : 0;
  h->started = 1;
  return 1;
}

int GetAlignValue(AdjHandle* h, int id) {
  return h != nullptr && valid_id(id) ? h->set_counts[id] : 0;
}

char* GetPixName(AdjHandle* h, int slot) {
  if (h == nullptr || slot < 0 || slot >= ADJ_PICTURES_MAX) return nullptr;
  return h->pictures[slot];
}

int SetPage(AdjHandle* h, int page) {
  if (h) h->page = page;
  return 1;
}

int SetInkCartridge(AdjHandle* h, int cartridge) {
  if (h) h->cartridge = cartridge;
  return 1;
}

int SetCpix(AdjHandle* h, int index) {
  if (h) h->picture_index = index;
  return 1;
}

int GetPage(AdjHandle* h) {
  return h ? h->page : 0;
}

char* GetTitle(int id, char* dst) {
  for (const AdjTitleRow* r = title_data; r->id != -1; ++r) {
    if (r->id == id) {
      std::strcpy(dst, r->title);
      return dst;
    }
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the interface's mark for no title
  return ADJ_NO_TITLE;
}

int wait_charge(AdjHandle* /*h*/) {
  return 0;
}

int cartridge_navi(AdjHandle* /*h*/, int /*id*/, int /*step*/) {
  return 0;
}

int align_autocut_navi(AdjHandle* /*h*/, int /*id*/, int /*step*/) {
  return 0;
}

int prepare_to_close_adj(AdjHandle* /*h*/) {
  return 0;
}

}  // extern "C"
