// Seeds of the rule tables: chunks of a byte naming the table (its index in
// the target's list), a byte of its length in words, then its 16-bit LE
// words; built-in tables as they are, cut, emptied or with a word changed.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/port/builtin-tables.h"
#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

// The target's list of the tables it may replace.
constexpr int kIds[] = {20501, 21000, 21001, 21100, 21101, 21600, 21610, 21620,
                        25021, 25041, 26000, 26001, 26011, 26012, 26051, 20001};

std::vector<std::uint16_t> Builtin(int id) {
  const port::TableSet& tables = port::builtin_tables();
  for (std::size_t i = 0; i < tables.rule_count; ++i)
    if (tables.rule[i].id == id)
      return {tables.rule[i].data, tables.rule[i].data + tables.rule[i].size};
  fuzzseeds::Fail("rule-tables: no built-in table " + std::to_string(id));
}

// The chunk of the table at `index` of the list, at most 255 words.
Bytes Chunk(std::uint8_t index, std::vector<std::uint16_t> words) {
  words.resize(std::min<std::size_t>(words.size(), 255));
  Bytes b = {index, static_cast<std::uint8_t>(words.size())};
  for (std::uint16_t w : words)
    fuzzseeds::Put16le(b, w);
  return b;
}

Bytes Table(std::uint8_t index) {
  return Chunk(index, Builtin(kIds[index]));
}

void RuleTables(fuzzseeds::Maker& m) {
  m.CorpusFromWriter("builtin-20501", Table(0));
  m.CorpusFromWriter("builtin-21600-and-26000", fuzzseeds::Join({Table(5), Table(10)}));
  std::vector<std::uint16_t> cut = Builtin(kIds[1]);
  cut.resize(std::min<std::size_t>(cut.size(), 3));
  m.CorpusFromWriter("cut-21000", Chunk(1, cut));
  m.Corpus("empty-26051", Chunk(14, {}));
  std::vector<std::uint16_t> changed = Builtin(kIds[8]);
  if (!changed.empty()) changed[changed.size() / 2] = 0xFFFF;
  m.CorpusFromWriter("word-changed-25021", Chunk(8, changed));
}

const fuzzseeds::Target kRuleTables("rule-tables/fuzz_rule_tables", RuleTables);

}  // namespace
