// The alignment part of the library's printer actions: pattern files and
// alignment streams through the handle's print command.
#include <cstring>

#include "support/adjust/adjust-private.h"
#include "support/adjust/print_command.h"
#include "support/adjust/remote_stream.h"

extern "C" {

int exec_printer(AdjHandle* h, const unsigned char* bytes, int count) {
  if (h == nullptr || bytes == nullptr || count <= 0) return -1;
  return print_command_run(h->print_command, bytes, count, nullptr);
}

int exec_printer_for_file(AdjHandle* h, int id) {
  if (h == nullptr || id < 0 || id >= ADJ_IDS || h->pattern_paths[id][0] == '\0') return -1;
  return print_command_run(h->print_command, nullptr, 0, h->pattern_paths[id]);
}

int alignment_navi(AdjHandle* h, int id, int /*step*/) {
  if (h == nullptr) return -1;
  const int sets = id >= 0 && id < ADJ_IDS ? h->set_counts[id] : 0;
  // The value chosen for each set; 0 (no choice) where the page gave none.
  int values[ADJ_SETS_MAX] = {};
  for (int i = 0; i < h->chosen_count; ++i) {
    const AdjChoice& c = h->chosen[i];
    if (c.set >= 0 && c.set < ADJ_SETS_MAX) values[c.set] = c.value;
  }
  unsigned char stream[VEXA_REMOTE_STREAM_MAX];
  const int length = remote_alignment(
      id, h->page, values, sets > ADJ_SETS_MAX ? ADJ_SETS_MAX : sets, stream, sizeof stream);
  if (length < 0) return -1;
  int pattern = 0;
  if (h->page == 1 && (id == 2 || id == 6 || id == 8)) pattern = exec_printer_for_file(h, id);
  const int sent = exec_printer(h, stream, length);
  return pattern != 0 ? pattern : sent;
}

}  // extern "C"
