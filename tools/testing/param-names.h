// The name generator for parameterised tests whose parameter has a PrintTo:
// the printed text, each run of other characters than letters and digits
// made one underscore, so the name is as readable as the parameter and the
// same in every build.
#ifndef VRK_TOOLS_TESTING_PARAM_NAMES_H
#define VRK_TOOLS_TESTING_PARAM_NAMES_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vrk_testing {

struct PrintedName {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    const std::string text = testing::PrintToString(info.param);
    std::string name;
    for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c)))
        name += c;
      else if (!name.empty() && name.back() != '_')
        name += '_';
    }
    while (!name.empty() && name.back() == '_')
      name.pop_back();
    return name;
  }
};

}  // namespace vrk_testing

#endif  // VRK_TOOLS_TESTING_PARAM_NAMES_H
