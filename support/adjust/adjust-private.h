// The adjustment handle and the built-in tables behind the library's
// interface.
#ifndef VEXA_ADJUST_PRIVATE_H
#define VEXA_ADJUST_PRIVATE_H

#include "support/adjust/adjust.h"

constexpr int kAdjText = 256;  // bytes of each text field, its zero included

struct AdjChoice {
  int set;
  int value;
};

struct AdjHandle {
  int timer;  // GLib source id of the mode-2 status poll, 0 when none runs
  int page;
  int printer_state;  // "ST:" and "ER:" of the last mode-2 poll (-1 not a number)
  int printer_error;
  AdjChoice chosen[ADJ_SETS_MAX];
  int chosen_count;
  int picture_count;
  int picture_index;
  char pictures[ADJ_PICTURES_MAX][kAdjText];
  char print_command[kAdjText];
  int mode;
  int set_counts[ADJ_IDS];
  int cartridge;  // mode 2: 0 black, 1 colour, 2 both
  char pattern_paths[ADJ_IDS][kAdjText];
  int sn_flag;
  int ex_bits;
  char printer[kAdjText];
  int started;
};

struct AdjTitleRow {
  int id;
  const char* title;
};

// The default page tables, which take the place of the model's rows.
extern const AdjPageRow default_dot_page_data[];
extern const AdjPageRow default_ink_page_data[];
extern const AdjCutRow default_cut_page_data[];
extern const AdjTitleRow title_data[];

// Where the model's pattern files are installed: this directory, "/", the
// printer name, "/", the file.
constexpr char kPatternRoot[] = "/usr/local/Tarvo/printer";
constexpr char kTextDomain[] = "vexa-vrk5120";
constexpr char kProgramTextDomain[] = "vexa-common";
constexpr char kLocaleDir[] = "/usr/share/locale";

// Starts, keeps or stops the mode-2 status poll as the handle's mode asks.
void adj_update_timer(AdjHandle* handle);
// Stops a running status poll.
void adj_stop_timer(AdjHandle* handle);

#endif  // VEXA_ADJUST_PRIVATE_H
