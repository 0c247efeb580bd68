// Small rule-table sets for tests, installed in the porting layer for the
// lifetime of the object. Tables come as raw words (for malformed ones) or
// as text in the rule-table source format.
#ifndef VRK_DRIVER_JOB_TESTS_TEST_TABLES_H
#define VRK_DRIVER_JOB_TESTS_TEST_TABLES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "tools/generators/gen-rules/rules-source.h"

namespace testtables {

class RuleTableSet {
 public:
  RuleTableSet() = default;
  explicit RuleTableSet(const std::string& source) { AddSource(source); }
  ~RuleTableSet() { port::set_tables(nullptr); }
  RuleTableSet(const RuleTableSet&) = delete;
  RuleTableSet& operator=(const RuleTableSet&) = delete;

  // Starts from the built-in tables; later additions replace them by id.
  static constexpr struct Builtin {
  } kBuiltin{};
  explicit RuleTableSet(Builtin) {
    const port::TableSet& b = port::builtin_tables();
    for (std::size_t i = 0; i < b.rule_count; ++i)
      words_[b.rule[i].id].assign(b.rule[i].data, b.rule[i].data + b.rule[i].size);
    Install();
  }

  void Add(int id, std::vector<std::uint16_t> words) {
    words_[id] = std::move(words);
    Install();
  }

  // Fails the test when the source does not parse.
  void AddSource(const std::string& source) {
    genrules::Source s;
    std::string error;
    ASSERT_TRUE(genrules::Parse(source, &s, &error, genrules::Links::kUnchecked)) << error;
    for (const genrules::Table& t : s.tables)
      words_[t.id] = t.words;
    Install();
  }

  void Remove(int id) {
    words_.erase(id);
    Install();
  }

 private:
  void Install() {
    rules_.clear();
    for (const auto& [id, w] : words_)
      rules_.push_back({id, w.data(), w.size()});
    set_ = port::TableSet{};
    set_.model = port::builtin_tables().model;
    set_.model_count = port::builtin_tables().model_count;
    set_.rule = rules_.data();
    set_.rule_count = rules_.size();
    port::set_tables(&set_);
  }

  std::map<int, std::vector<std::uint16_t>> words_;
  std::vector<port::RuleTable> rules_;
  port::TableSet set_{};
};

}  // namespace testtables

#endif  // VRK_DRIVER_JOB_TESTS_TEST_TABLES_H
