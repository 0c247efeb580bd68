// The readable source of the built-in rule tables and its translation into
// the 16-bit words the rule-table reader evaluates.
//
// Source lines (a '#' starts a comment):
//   chain <id> table <decision id> next <id|end>
//   chain <id> param <parameter id> = <value> next <id|end>
//   decision <id>
//     keys   [name:]<attribute id> ...     ("keys -" for none)
//     values [name:]<parameter id> ...
//     row    <key> ... : <value> ...
//   end
//   index <id> default <value>
//     dim  [name:]<attribute id> <attribute values>   (once or twice)
//     data <entries>                                 (first dimension fastest)
//     fill <entry>                                   (every entry, then:)
//     set  <dim 0 value> [<dim 1 value>] = <entry>   ('*': every value)
//   end
// Keys are numbers or '*' (any). Values and entries are plain numbers up to
// 20000, '-' (no value) or '@<id>' (the result of that index table). Lists
// of numbers take ranges a..b.
#ifndef VRK_TOOLS_GENERATORS_GEN_RULES_RULES_SOURCE_H
#define VRK_TOOLS_GENERATORS_GEN_RULES_RULES_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace genrules {

enum class Kind { kChain, kDecision, kIndex };

struct Table {
  int id = 0;
  Kind kind = Kind::kChain;
  int line = 0;                      // where it starts in the source
  std::vector<std::uint16_t> words;  // as the reader sees them
  std::vector<int> references;       // index tables it names
  std::vector<int> chained;          // chain: next record; decision table
};

struct Source {
  std::vector<Table> tables;  // sorted by id
  const Table* Find(int id) const;
};

// Parses and checks the whole source: shapes, references to present tables
// of the right kind, no loops. False with "line N: message" on the first
// fault. A part of a table set (for tests that replace a few tables) may
// leave the links to other tables unchecked.
enum class Links { kChecked, kUnchecked };
bool Parse(const std::string& text, Source* out, std::string* error, Links links = Links::kChecked);

// The C++ definitions of the tables and of the list the porting layer reads.
std::string Emit(const Source& source, const std::string& origin);

}  // namespace genrules

#endif  // VRK_TOOLS_GENERATORS_GEN_RULES_RULES_SOURCE_H
