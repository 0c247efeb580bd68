// What the settings program reads from the printer's status text, without
// GTK: the flags that refuse utilities, the shade flag of black cartridges,
// the levels of the two ink bars, the cartridges with their levels for the
// icon row, the ink set the cartridges make, and which icon slots a timer
// tick redraws. Every reader stops at the text's terminating zero and reads
// a field only as far as its digits go.
#ifndef VEXA_PROGRAMS_SETTINGS_INK_STATUS_H
#define VEXA_PROGRAMS_SETTINGS_INK_STATUS_H

#include <array>
#include <string>
#include <vector>

namespace settings {

// 0 normal, 1 a warning ("WR:"), 2 an ink error ("ER:05").
enum StatusFlag { kStatusNormal = 0, kStatusWarning = 1, kStatusInkError = 2 };
int StatusFlagOf(const char* status);

// The shade flag after "BI:": "31" gives 0, "51" gives 1, anything else
// keeps `previous`.
int ShadeFlagOf(const char* status, int previous);

// The two bars: "Grayscale" the first level of "IQ:", "Color" the smallest
// of the others; fractions clamped to 0..1.
struct InkBars {
  bool present = false;  // the text has "IQ:"
  double grayscale = 0;
  double color = 0;
};
InkBars InkBarsOf(const char* status);

// One cartridge of the icon row: its code from "INK:" and its level from
// "IQ:" (0 when "IQ:" has none for it; the printer's byte as it is, so
// above 100 when the printer does not know it).
struct InkNode {
  unsigned code = 0;
  int level = 0;
};
std::vector<InkNode> InkNodesOf(const char* status);

// The ink-set kinds of the program's own classification, 0 (unknown) to 10.
int InksetExtOf(const char* status, int length);
// "CMYK" ... "CMYcmPkLkLLk" for kinds 1 to 10, else null.
const char* InksetNameOf(int kind);

// The nine icon slots of the ink display and the rotation that redraws one
// of them a tick; every slot is drawn anew when the cartridges shown are
// not those of the slots marked.
constexpr int kIconSlots = 9;
struct SlotAction {
  enum Kind { kDraw, kHide } kind;
  int slot;
  int node;  // for kDraw: the node drawn into the slot
  bool operator==(const SlotAction& o) const {
    return kind == o.kind && slot == o.slot && (kind == kHide || node == o.node);
  }
};
class IconSlots {
 public:
  // What this tick does to the slots for the tick's cartridges.
  std::vector<SlotAction> Tick(const std::vector<InkNode>& nodes);
  bool marked(int slot) const { return marked_[slot]; }
  void Unmark(int slot) { marked_[slot] = false; }
  int rotation() const { return rotation_; }

 private:
  std::array<bool, kIconSlots> marked_{};
  int rotation_ = 0;
};

}  // namespace settings

// The ink-set kind (0 to 10) the printer reports now, from a new status
// request over the daemon socket client, and its name (a copy the caller
// frees, or null).
int get_inkset_ext();
char* get_inkset_name();

#endif  // VEXA_PROGRAMS_SETTINGS_INK_STATUS_H
