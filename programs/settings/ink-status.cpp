// Reading the status text for the ink display and the utilities.
#include "programs/settings/ink-status.h"

#include <algorithm>
#include <cstring>

#include "support/adjust/status_query.h"
#include "support/adjust/status_text.h"

namespace settings {
namespace {

// Up to `count` levels from `*p` on, as long as there are digits.
void read_levels(const char** p, int count, std::vector<int>* levels) {
  for (int i = 0; i < count; ++i) {
    const int v = status_hex_byte(*p);
    if (v < 0) return;
    levels->push_back(v);
    *p += 2;
  }
}

double fraction(int level) {
  return std::clamp(level, 0, 100) / 100.0;
}

}  // namespace

int StatusFlagOf(const char* status) {
  if (std::strstr(status, "ER:05") != nullptr) return kStatusInkError;
  if (std::strstr(status, "WR:") != nullptr) return kStatusWarning;
  return kStatusNormal;
}

int ShadeFlagOf(const char* status, int previous) {
  const char* bi = std::strstr(status, "BI:");
  if (bi == nullptr) return previous;
  if (std::strncmp(bi + 3, "31", 2) == 0) return 0;
  if (std::strncmp(bi + 3, "51", 2) == 0) return 1;
  return previous;
}

InkBars InkBarsOf(const char* status) {
  InkBars bars;
  const char* iq = std::strstr(status, "IQ:");
  if (iq == nullptr) return bars;
  bars.present = true;
  // Four levels, two more unless the field ends after the fourth, and a
  // seventh unless it ends after the sixth.
  const char* p = iq + 3;
  std::vector<int> levels;
  read_levels(&p, 4, &levels);
  if (levels.size() == 4 && *p != ';') read_levels(&p, 2, &levels);
  if (levels.size() == 6 && *p != ';') read_levels(&p, 1, &levels);
  if (levels.empty()) return bars;
  bars.grayscale = fraction(levels[0]);
  if (levels.size() > 1) bars.color = fraction(*std::min_element(levels.begin() + 1, levels.end()));
  return bars;
}

std::vector<InkNode> InkNodesOf(const char* status) {
  std::vector<InkNode> nodes;
  unsigned codes[VEXA_STATUS_INK_CODES_MAX];
  const int count = status_ink_codes(status, static_cast<int>(std::strlen(status)), codes,
                                     VEXA_STATUS_INK_CODES_MAX);
  nodes.reserve(VEXA_STATUS_INK_CODES_MAX);
  for (int i = 0; i < count; ++i)
    nodes.push_back({codes[i], 0});
  const char* iq = std::strstr(status, "IQ:");
  if (iq == nullptr) return nodes;
  const char* p = iq + 3;
  for (InkNode& node : nodes) {
    const int v = status_hex_byte(p);
    if (v < 0) break;
    node.level = v;
    p += 2;
  }
  return nodes;
}

int InksetExtOf(const char* status, int length) {
  const int inks = status_ink_bits(status, length);
  if (inks < 0) return 0;
  const auto has = [inks](int ink) { return (inks & ink) != 0; };
  if (has(VEXA_INK_DY)) return 3;
  if (has(VEXA_INK_R) && has(VEXA_INK_V)) return has(VEXA_INK_CL) ? 7 : 8;
  if (has(VEXA_INK_LLK) && has(VEXA_INK_LK2)) return has(VEXA_INK_MK) ? 9 : 10;
  return status_basic_inkset(inks);
}

const char* InksetNameOf(int kind) {
  static const char* const kNames[] = {"CMYK",         "CMYKcm",      "CMYKcmDY", "CMYKcmLk",
                                       "CMYcmMkLk",    "CMYcmMk",     "CMYKRVCl", "CMYKRV",
                                       "CMYcmMkLkLLk", "CMYcmPkLkLLk"};
  return kind >= 1 && kind <= 10 ? kNames[kind - 1] : nullptr;
}

std::vector<SlotAction> IconSlots::Tick(const std::vector<InkNode>& nodes) {
  std::vector<SlotAction> actions;
  for (const InkNode& n : nodes)
    if (n.level > 100) marked_[0] = false;
  // The cartridges shown: those up to the first whose level is unknown.
  std::size_t shown = 0;
  while (shown < nodes.size() && shown < kIconSlots && nodes[shown].level <= 100)
    ++shown;
  const auto marked = static_cast<std::size_t>(std::count(marked_.begin(), marked_.end(), true));

  // Cartridges put in or taken out while the program runs show at once.
  if (!marked_[0] || nodes.empty() || shown != marked) {
    // Every slot anew: the cartridges in order up to the first one whose
    // level is unknown; the slots from there on are hidden.
    bool hiding = false;
    for (int slot = 0; slot < kIconSlots; ++slot) {
      const std::size_t i = static_cast<std::size_t>(slot);
      hiding = hiding || i >= nodes.size() || nodes[i].level > 100;
      if (hiding) {
        actions.push_back({SlotAction::kHide, slot, -1});
        marked_[i] = false;
      } else {
        actions.push_back({SlotAction::kDraw, slot, slot});
        marked_[i] = true;
      }
    }
    return actions;
  }

  // One slot a tick, in turn.
  if (rotation_ > kIconSlots - 1 || !marked_[static_cast<std::size_t>(rotation_)]) rotation_ = 0;
  if (static_cast<std::size_t>(rotation_) < nodes.size()) {
    actions.push_back({SlotAction::kDraw, rotation_, rotation_});
    marked_[static_cast<std::size_t>(rotation_)] = true;
    ++rotation_;
  } else {
    marked_[0] = false;
  }
  return actions;
}

}  // namespace settings

int get_inkset_ext() {
  char status[VEXA_STATUS_BUFFER];
  get_status(status);
  return settings::InksetExtOf(status, VEXA_STATUS_BUFFER - 1);
}

char* get_inkset_name() {
  const char* name = settings::InksetNameOf(get_inkset_ext());
  return name != nullptr ? strdup(name) : nullptr;
}
