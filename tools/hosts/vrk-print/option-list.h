// An option list as a host of the driver builds it: values by option id,
// handed over as a chain of ContextNode records in id order.
#ifndef VRK_TOOLS_HOSTS_VRK_PRINT_OPTION_LIST_H
#define VRK_TOOLS_HOSTS_VRK_PRINT_OPTION_LIST_H

#include <map>
#include <string>
#include <vector>

#include "vexa/context_node.h"

namespace vrkprint {

class OptionList {
 public:
  OptionList& Set(int id, const std::string& value) {
    values_[id] = value;
    return *this;
  }
  OptionList& Remove(int id) {
    values_.erase(id);
    return *this;
  }
  bool Has(int id) const { return values_.count(id) != 0; }
  std::string Get(int id) const {
    auto it = values_.find(id);
    return it == values_.end() ? std::string() : it->second;
  }
  // The records live until the next call or the list's end.
  ContextNode* head() {
    texts_.assign(values_.size(), std::string());
    nodes_.assign(values_.size(), ContextNode{nullptr, 0, nullptr});
    std::size_t i = 0;
    for (const auto& [id, value] : values_) {
      texts_[i] = value;
      nodes_[i] = {nullptr, id, &texts_[i][0]};
      if (i > 0) nodes_[i - 1].next = &nodes_[i];
      ++i;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }

 private:
  std::map<int, std::string> values_;
  std::vector<std::string> texts_;
  std::vector<ContextNode> nodes_;
};

// What a host passes for a plain job before its own choices: colour ink in
// the default ink set on BASIC media, A4 from the automatic source without
// the 3 mm bottom margin, STD360 from 360 dpi input with micro weave and
// high speed off, error diffusion, PHOTO colour management, no margins and
// every tone setting at 0. The paper sizes in pixels are the host's.
inline OptionList HostDefaults() {
  OptionList o;
  o.Set(kCapInk, "COLOR")
      .Set(kCapInkSet, "DEFAULT")
      .Set(kCapMediaType, "BASIC")
      .Set(kCapPaperSize, "A4")
      .Set(kCapPaperSource, "AUTO")
      .Set(kCapBottomMargin, "OFF")
      .Set(kCapInputResolution, "360")
      .Set(kCapQuality, "STD360")
      .Set(kCapMicroWeave, "OFF")
      .Set(kCapHighSpeed, "OFF")
      .Set(kCapHalftone, "ED")
      .Set(kCapColorMode, "PHOTO");
  for (int id : {kCapLeftMargin, kCapTopMargin, kCapBrightness, kCapContrast, kCapSaturation,
                 kCapCyan, kCapMagenta, kCapYellow})
    o.Set(id, "0");
  return o;
}

}  // namespace vrkprint

#endif  // VRK_TOOLS_HOSTS_VRK_PRINT_OPTION_LIST_H
