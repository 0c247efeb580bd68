// Parser, checker and emitter of the rule-table source.

#include "tools/generators/gen-rules/rules-source.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace genrules {
namespace {

constexpr long kAnyWord = 65535;
constexpr long kFirstReference = 20001;
constexpr long kLastReference = 65534;
constexpr long kLastPlain = 20000;

struct Fault {
  int line;
  std::string message;
};

[[noreturn]] void fail(int line, const std::string& message) {
  throw Fault{line, message};
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

long number(const std::string& w, int line) {
  if (w.empty()) fail(line, "missing number");
  char* end = nullptr;
  const long v = std::strtol(w.c_str(), &end, 0);
  if (*end != '\0' || v < 0 || v > 65535) fail(line, "not a 16-bit number: " + w);
  return v;
}

// "name:20001" names the id 20001.
long named_id(const std::string& w, int line) {
  const auto colon = w.rfind(':');
  return number(colon == std::string::npos ? w : w.substr(colon + 1), line);
}

long table_id(const std::string& w, int line) {
  const long id = number(w, line);
  if (id == 0 || id == kAnyWord) fail(line, "not a table id: " + w);
  return id;
}

// Numbers and a..b ranges, in order.
void append_list(const std::string& w, int line, std::vector<long>* out) {
  const auto dots = w.find("..");
  if (dots == std::string::npos) {
    out->push_back(number(w, line));
    return;
  }
  const long from = number(w.substr(0, dots), line);
  const long to = number(w.substr(dots + 2), line);
  if (to < from) fail(line, "empty range: " + w);
  for (long v = from; v <= to; ++v)
    out->push_back(v);
}

// A value position: plain, none or a reference.
std::uint16_t value(const std::string& w, int line, Table* t) {
  if (w == "-") return kAnyWord;
  if (w[0] == '@') {
    const long id = number(w.substr(1), line);
    if (id < kFirstReference || id > kLastReference)
      fail(line, "a reference must name a table from 20001 to 65534: " + w);
    t->references.push_back(static_cast<int>(id));
    return static_cast<std::uint16_t>(id);
  }
  const long v = number(w, line);
  if (v > kLastPlain) fail(line, "plain values end at 20000; write @" + w + " for a reference");
  return static_cast<std::uint16_t>(v);
}

std::uint16_t key(const std::string& w, int line) {
  if (w == "*") return kAnyWord;
  const long v = number(w, line);
  if (v == kAnyWord) fail(line, "write * for any value");
  return static_cast<std::uint16_t>(v);
}

Table parse_chain(const std::vector<std::string>& w, int line) {
  Table t;
  t.kind = Kind::kChain;
  t.line = line;
  if (w.size() < 2) fail(line, "chain needs an id");
  t.id = static_cast<int>(table_id(w[1], line));
  std::size_t next_at;
  if (w.size() == 6 && w[2] == "table" && w[4] == "next") {
    const long decision = table_id(w[3], line);
    if (decision < kFirstReference || decision > kLastReference)
      fail(line, "a chain's decision table must have an id from 20001 to 65534");
    t.words = {0, static_cast<std::uint16_t>(decision)};
    t.chained.push_back(static_cast<int>(decision));
    next_at = 5;
  } else if (w.size() == 8 && w[2] == "param" && w[4] == "=" && w[6] == "next") {
    const long param = number(w[3], line);
    if (param == 0) fail(line, "parameter id 0 is the decision-table form");
    t.words = {static_cast<std::uint16_t>(param), value(w[5], line, &t)};
    next_at = 7;
  } else {
    fail(line,
         "expected: chain <id> table <id> next <id|end>, or chain <id> param <p> = <v> "
         "next <id|end>");
  }
  if (w[next_at] == "end") {
    t.words.push_back(kAnyWord);
  } else {
    const long next = table_id(w[next_at], line);
    t.words.push_back(static_cast<std::uint16_t>(next));
    t.chained.push_back(static_cast<int>(next));
  }
  return t;
}

Table parse_decision(const std::vector<std::vector<std::string>>& body, int id, int line,
                     const std::vector<int>& lines) {
  Table t;
  t.kind = Kind::kDecision;
  t.id = id;
  t.line = line;
  std::vector<std::uint16_t> keys, values, cells;
  bool have_keys = false, have_values = false;
  std::size_t rows = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto& w = body[i];
    const int at = lines[i];
    if (w[0] == "keys") {
      if (have_keys) fail(at, "keys given twice");
      have_keys = true;
      if (!(w.size() == 2 && w[1] == "-"))
        for (std::size_t k = 1; k < w.size(); ++k)
          keys.push_back(static_cast<std::uint16_t>(named_id(w[k], at)));
    } else if (w[0] == "values") {
      if (have_values) fail(at, "values given twice");
      have_values = true;
      for (std::size_t k = 1; k < w.size(); ++k)
        values.push_back(static_cast<std::uint16_t>(named_id(w[k], at)));
    } else if (w[0] == "row") {
      if (!have_keys || !have_values) fail(at, "a row before its keys and values");
      const auto colon = std::find(w.begin(), w.end(), ":");
      if (colon == w.end()) fail(at, "a row needs ':' between keys and values");
      const std::size_t nk = static_cast<std::size_t>(colon - w.begin()) - 1;
      const std::size_t nv = static_cast<std::size_t>(w.end() - colon) - 1;
      if (nk != keys.size() || nv != values.size())
        fail(at, "row has " + std::to_string(nk) + " keys and " + std::to_string(nv) +
                     " values, the table " + std::to_string(keys.size()) + " and " +
                     std::to_string(values.size()));
      for (std::size_t k = 1; k <= nk; ++k)
        cells.push_back(key(w[k], at));
      for (auto v = colon + 1; v != w.end(); ++v)
        cells.push_back(value(*v, at, &t));
      ++rows;
    } else {
      fail(at, "unknown line in a decision table: " + w[0]);
    }
  }
  if (!have_keys || !have_values) fail(line, "a decision table needs keys and values");
  if (values.empty()) fail(line, "a decision table without values gives nothing");
  t.words = {0, 0, static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(keys.size()),
             static_cast<std::uint16_t>(values.size())};
  t.words.insert(t.words.end(), keys.begin(), keys.end());
  t.words.insert(t.words.end(), values.begin(), values.end());
  t.words.insert(t.words.end(), cells.begin(), cells.end());
  return t;
}

Table parse_index(const std::vector<std::vector<std::string>>& body, int id, long fallback,
                  int line, const std::vector<int>& lines) {
  Table t;
  t.kind = Kind::kIndex;
  t.id = id;
  t.line = line;
  struct Dim {
    std::uint16_t attribute;
    std::vector<long> values;
  };
  std::vector<Dim> dims;
  std::vector<std::uint16_t> data;
  bool filled = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto& w = body[i];
    const int at = lines[i];
    if (w[0] == "dim") {
      if (!data.empty()) fail(at, "dimensions come before the data");
      if (w.size() < 2) fail(at, "dim needs an attribute");
      Dim d{static_cast<std::uint16_t>(named_id(w[1], at)), {}};
      for (std::size_t k = 2; k < w.size(); ++k)
        append_list(w[k], at, &d.values);
      std::set<long> seen(d.values.begin(), d.values.end());
      if (seen.size() != d.values.size()) fail(at, "a value listed twice is never reached");
      if (dims.size() == 2) fail(at, "at most two dimensions");
      dims.push_back(std::move(d));
      continue;
    }
    if (dims.empty()) fail(at, "an index table needs its dimensions first");
    std::size_t total = 1;
    for (const Dim& d : dims)
      total *= d.values.size();
    if (w[0] == "data") {
      if (filled) fail(at, "data after fill");
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k].find("..") != std::string::npos) {
          std::vector<long> run;
          append_list(w[k], at, &run);
          for (long v : run)
            data.push_back(value(std::to_string(v), at, &t));
        } else {
          data.push_back(value(w[k], at, &t));
        }
      }
    } else if (w[0] == "fill") {
      if (!data.empty() || w.size() != 2) fail(at, "fill <entry> stands alone, before any set");
      data.assign(total, value(w[1], at, &t));
      filled = true;
    } else if (w[0] == "set") {
      if (!filled) fail(at, "set needs a fill first");
      const auto eq = std::find(w.begin(), w.end(), "=");
      if (eq == w.end() || eq + 2 != w.end() ||
          static_cast<std::size_t>(eq - w.begin()) - 1 != dims.size())
        fail(at, "expected: set <one value per dimension> = <entry>");
      const std::uint16_t entry = value(*(eq + 1), at, &t);
      // The positions each dimension's word selects.
      std::vector<std::vector<std::size_t>> picks(dims.size());
      for (std::size_t d = 0; d < dims.size(); ++d) {
        const std::string& sel = w[1 + d];
        for (std::size_t p = 0; p < dims[d].values.size(); ++p)
          if (sel == "*" || dims[d].values[p] == number(sel, at)) picks[d].push_back(p);
        if (picks[d].empty())
          fail(at, "no such value in dimension " + std::to_string(d) + ": " + sel);
      }
      const std::size_t n0 = dims[0].values.size();
      for (std::size_t p0 : picks[0]) {
        if (dims.size() == 1) {
          data[p0] = entry;
          continue;
        }
        for (std::size_t p1 : picks[1])
          data[p1 * n0 + p0] = entry;
      }
    } else {
      fail(at, "unknown line in an index table: " + w[0]);
    }
  }
  if (dims.empty()) fail(line, "an index table needs one or two dimensions");
  std::size_t total = 1;
  for (const Dim& d : dims)
    total *= d.values.size();
  if (data.size() != total)
    fail(line, "index table " + std::to_string(id) + " has " + std::to_string(data.size()) +
                   " entries for " + std::to_string(total) + " places");
  t.words = {static_cast<std::uint16_t>(fallback), static_cast<std::uint16_t>(dims.size())};
  for (const Dim& d : dims) {
    if (d.values.size() > 65535) fail(line, "too many values in a dimension");
    t.words.push_back(d.attribute);
    t.words.push_back(static_cast<std::uint16_t>(d.values.size()));
    for (long v : d.values)
      t.words.push_back(static_cast<std::uint16_t>(v));
  }
  t.words.insert(t.words.end(), data.begin(), data.end());
  return t;
}

// Every name leads to a present table of the kind its place asks for, and
// neither the chains nor the index references come back on themselves.
void check(const Source& s) {
  for (const Table& t : s.tables) {
    for (int r : t.references) {
      const Table* to = s.Find(r);
      if (!to)
        fail(t.line, "table " + std::to_string(t.id) + " names " + std::to_string(r) +
                         ", which is not there");
      if (to->kind != Kind::kIndex)
        fail(t.line, "table " + std::to_string(r) + " is referred to as an index table");
    }
    if (t.kind != Kind::kChain) continue;
    if (t.words[0] == 0) {
      const Table* d = s.Find(t.chained[0]);
      if (!d || d->kind != Kind::kDecision)
        fail(t.line, "chain " + std::to_string(t.id) + " needs decision table " +
                         std::to_string(t.chained[0]));
    }
    if (t.words[2] != kAnyWord) {
      const Table* n = s.Find(t.words[2]);
      if (!n || n->kind != Kind::kChain)
        fail(t.line, "chain " + std::to_string(t.id) + " goes on to " + std::to_string(t.words[2]) +
                         ", which is no chain record");
    }
  }

  // Depth-first search over next links and index references.
  std::map<int, int> state;  // 1 on the path, 2 done
  std::function<void(const Table&)> visit = [&](const Table& t) {
    state[t.id] = 1;
    std::vector<int> out = t.references;
    if (t.kind == Kind::kChain && t.words[2] != kAnyWord) out.push_back(t.words[2]);
    for (int n : out) {
      const Table* to = s.Find(n);
      if (state[n] == 1) fail(to->line, "table " + std::to_string(n) + " is part of a loop");
      if (state[n] == 0) visit(*to);
    }
    state[t.id] = 2;
  };
  for (const Table& t : s.tables)
    if (state[t.id] == 0) visit(t);
}

}  // namespace

const Table* Source::Find(int id) const {
  auto it = std::lower_bound(tables.begin(), tables.end(), id,
                             [](const Table& t, int v) { return t.id < v; });
  return it != tables.end() && it->id == id ? &*it : nullptr;
}

bool Parse(const std::string& text, Source* out, std::string* error, Links links) {
  try {
    Source s;
    std::vector<std::vector<std::string>> lines;
    std::vector<int> numbers;
    {
      std::istringstream in(text);
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        ++n;
        auto w = split(line);
        if (w.empty()) continue;
        lines.push_back(std::move(w));
        numbers.push_back(n);
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& w = lines[i];
      const int at = numbers[i];
      if (w[0] == "chain") {
        s.tables.push_back(parse_chain(w, at));
        continue;
      }
      if (w[0] != "decision" && w[0] != "index") fail(at, "unknown table kind: " + w[0]);
      const bool decision = w[0] == "decision";
      if (decision ? w.size() != 2 : (w.size() != 4 || w[2] != "default"))
        fail(at, decision ? "expected: decision <id>" : "expected: index <id> default <value>");
      const int id = static_cast<int>(table_id(w[1], at));
      std::vector<std::vector<std::string>> body;
      std::vector<int> body_lines;
      std::size_t j = i + 1;
      for (; j < lines.size() && lines[j][0] != "end"; ++j) {
        body.push_back(lines[j]);
        body_lines.push_back(numbers[j]);
      }
      if (j == lines.size()) fail(at, "table " + std::to_string(id) + " has no end");
      if (decision) {
        s.tables.push_back(parse_decision(body, id, at, body_lines));
      } else {
        Table scratch;
        const long fallback = value(w[3], at, &scratch);
        if (!scratch.references.empty()) fail(at, "an index table's default is a plain value");
        s.tables.push_back(parse_index(body, id, fallback, at, body_lines));
      }
      i = j;
    }
    std::sort(s.tables.begin(), s.tables.end(),
              [](const Table& a, const Table& b) { return a.id < b.id; });
    for (std::size_t i = 1; i < s.tables.size(); ++i)
      if (s.tables[i].id == s.tables[i - 1].id)
        fail(s.tables[i].line, "table " + std::to_string(s.tables[i].id) + " defined twice");
    if (links == Links::kChecked) check(s);
    *out = std::move(s);
    return true;
  } catch (const Fault& f) {
    *error = "line " + std::to_string(f.line) + ": " + f.message;
    return false;
  }
}

std::string Emit(const Source& source, const std::string& origin) {
  static const char* const kKindNames[] = {"chain record", "decision table", "index table"};
  std::ostringstream o;
  o << "// Generated by gen-rules from " << origin << "; do not edit.\n\n"
    << "namespace {\n\n";
  for (const Table& t : source.tables) {
    o << "// " << kKindNames[static_cast<int>(t.kind)] << ", " << t.words.size() << " words\n"
      << "const std::uint16_t kRule" << t.id << "[] = {";
    for (std::size_t i = 0; i < t.words.size(); ++i) {
      o << (i % 12 == 0 ? "\n    " : " ") << t.words[i] << ",";
    }
    o << "\n};\n\n";
  }
  o << "const port::RuleTable kRuleTables[] = {\n";
  for (const Table& t : source.tables)
    o << "    {" << t.id << ", kRule" << t.id << ", " << t.words.size() << "},\n";
  o << "};\n\n}  // namespace\n";
  return o.str();
}

}  // namespace genrules
