// An option list as a host of the driver builds it: values by option id,
// handed over as a chain of ContextNode records in id order.
#ifndef VRK_TOOLS_VRK_PRINT_OPTION_LIST_H
#define VRK_TOOLS_VRK_PRINT_OPTION_LIST_H

#include <map>
#include <string>
#include <vector>

#include "vexa/context_node.h"

namespace vrkprint {

class OptionList {
 public:
  void Set(int id, const std::string& value) { values_[id] = value; }
  bool Has(int id) const { return values_.count(id) != 0; }
  std::string Get(int id) const {
    auto it = values_.find(id);
    return it == values_.end() ? std::string() : it->second;
  }
  // The records live until the next call or the list's end.
  ContextNode* Nodes() {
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

}  // namespace vrkprint

#endif  // VRK_TOOLS_VRK_PRINT_OPTION_LIST_H
