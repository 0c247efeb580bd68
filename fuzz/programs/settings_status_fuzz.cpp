// Random status texts, as a daemon or anything else on its port may serve,
// into the settings program's readers, the icon slots and the icon: nothing
// is read past the text's zero, results stay within their ranges and every
// icon line keeps its 37 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "programs/settings/ink-status.h"
#include "programs/settings/inkbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 600) return 0;
  // Ticks of up to 256 bytes each, cut at "|"; each its own allocation.
  static char** icon = inkbox_new();
  settings::IconSlots slots;
  std::size_t at = 0;
  while (at <= size) {
    std::size_t end = at;
    while (end < size && data[end] != '|' && end - at < 256)
      ++end;
    const std::string text(reinterpret_cast<const char*>(data) + at, end - at);
    at = end + 1;
    const char* status = text.c_str();

    const int flag = settings::StatusFlagOf(status);
    if (flag < 0 || flag > 2) std::abort();
    if (settings::ShadeFlagOf(status, 7) != 7 && settings::ShadeFlagOf(status, 7) > 1) std::abort();
    const settings::InkBars bars = settings::InkBarsOf(status);
    if (bars.grayscale < 0 || bars.grayscale > 1 || bars.color < 0 || bars.color > 1) std::abort();
    const int kind = settings::InksetExtOf(status, static_cast<int>(text.size()));
    if (kind < 0 || kind > 10 || (kind > 0 && settings::InksetNameOf(kind) == nullptr))
      std::abort();

    const std::vector<settings::InkNode> nodes = settings::InkNodesOf(status);
    for (const settings::SlotAction& a : slots.Tick(nodes)) {
      if (a.slot < 0 || a.slot >= settings::kIconSlots) std::abort();
      if (a.kind != settings::SlotAction::kDraw) continue;
      if (a.node < 0 || static_cast<std::size_t>(a.node) >= nodes.size()) std::abort();
      const settings::InkNode& n = nodes[static_cast<std::size_t>(a.node)];
      if (n.level > 100) std::abort();
      inkbox_chenge_volume(icon, n.code, n.level, {true, static_cast<int>(n.code & 1)});
    }
    for (int line = settings::kInkboxFirstRow; line < settings::kInkboxLines; ++line)
      if (std::strlen(icon[line]) != 37) std::abort();
  }
  return 0;
}
