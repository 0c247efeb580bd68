// Turns the readable model-table source (core/port/data/model-tables.txt)
// into the C++ arrays the porting layer answers from.
//
// Usage: gen-model-tables <source.txt> <output.cpp>
//
// The output is deterministic: the same source gives the same bytes. Every
// table must come to exactly the size its "table" line states; the tool
// stops with a message naming the source line otherwise.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Table {
  int type = 0;
  std::string name;
  std::size_t size = 0;
  int line = 0;
  std::vector<long> values;
  // Per-kind bookkeeping.
  int rows = 0;     // row tables: rows written so far
  int records = 0;  // record tables: records written so far
  std::size_t count_at = 0;
};

[[noreturn]] void fail(int line, const std::string& message) {
  std::cerr << "gen-model-tables: line " << line << ": " << message << "\n";
  std::exit(1);
}

long number(const std::string& token, int line) {
  if (token == "any" || token == "none" || token == "keep") return -1;
  char* end = nullptr;
  const long v = std::strtol(token.c_str(), &end, 0);
  if (token.empty() || *end) fail(line, "not a number: " + token);
  if (v < -32768 || v > 0xFFFF) fail(line, "value out of 16 bits: " + token);
  return v;
}

std::vector<long> numbers(const std::vector<std::string>& t, std::size_t from, int line) {
  std::vector<long> v;
  for (std::size_t i = from; i < t.size(); ++i)
    v.push_back(number(t[i], line));
  return v;
}

int row_length(int type) {
  switch (type) {
    case 1:
      return 16;
    case 105:
      return 10;
    case 1101:
    case 1102:
      return 17;
    default:
      return 0;
  }
}

// The packing and AND tables of the pass dot masks (model tables 103 and
// 104): value 0 the table count, then step 2, steps 4/8 and step 1.
std::vector<long> mask_bytes(int d) {
  static const int kPattern[2][6] = {{0x55, 0xAA, 0x11, 0x22, 0x44, 0x88},
                                     {0x33, 0xCC, 0x03, 0x0C, 0x30, 0xC0}};
  const int dots = 8 / d;
  const int field = (1 << d) - 1;
  std::vector<long> v{26};
  const auto pack = [&](int pattern, int phases, int table) {
    const int s = dots / phases;
    for (int b = 0; b < 256; ++b) {
      int out = 0, t = 0;
      for (int i = 0; i < dots; ++i) {
        const int shift = 8 - (i + 1) * d;
        if (((pattern >> shift) & field) != field) continue;
        const int pos = table * s + t++;
        out |= ((b >> shift) & field) << (8 - (pos + 1) * d);
      }
      v.push_back(out);
    }
  };
  for (int g = 0; g < 2; ++g)
    for (int j = 0; j < 2; ++j)
      pack(kPattern[d - 1][g], 2, j);
  for (int g = 0; g < 4; ++g)
    for (int j = 0; j < 4; ++j)
      pack(kPattern[d - 1][2 + g], 4, j);
  for (int c = 0; c < 6; ++c)
    for (int b = 0; b < 256; ++b)
      v.push_back(b & kPattern[d - 1][c]);
  return v;
}

void start_table(Table& t) {
  const int len = row_length(t.type);
  if (t.type == 1 || t.type == 105) {
    t.values.push_back(len);
  } else if (t.type == 101 || t.type == 102 || t.type == 1017 || t.type == 1101 || t.type == 1102) {
    t.count_at = 0;
    t.values.push_back(0);  // record count, filled in as records come
  }
}

void finish_table(Table& t) {
  if (t.type == 106) t.values.push_back(-1);
  if (t.values.size() != t.size) {
    std::ostringstream m;
    m << "table " << t.type << " comes to " << t.values.size() << " values, not " << t.size;
    fail(t.line, m.str());
  }
}

void add_record(Table& t, long key, const std::vector<long>& body) {
  t.values.push_back(key);
  t.values.push_back(static_cast<long>(body.size()));
  t.values.insert(t.values.end(), body.begin(), body.end());
  t.values[t.count_at] = ++t.records;
}

void handle(Table& t, const std::vector<std::string>& tok, int line) {
  const std::string& kw = tok[0];
  const int len = row_length(t.type);
  if (kw == "row" && len) {
    if (tok.size() != static_cast<std::size_t>(len) + 2) fail(line, "row needs its values");
    if (number(tok[1], line) != t.rows) fail(line, "rows must come in order");
    const auto v = numbers(tok, 2, line);
    t.values.insert(t.values.end(), v.begin(), v.end());
    ++t.rows;
  } else if (kw == "mode" && len) {
    const auto v = numbers(tok, 1, line);
    if (v.size() != static_cast<std::size_t>(len)) fail(line, "mode row needs 17 values");
    t.values.insert(t.values.end(), v.begin(), v.end());
    t.values[0] = ++t.rows;
  } else if (kw == "spare-rows" && len) {
    const long from = number(tok.at(1), line);
    if (from < 0 || from >= t.rows) fail(line, "spare rows copy an unknown row");
    const std::size_t at = 1 + static_cast<std::size_t>(from) * static_cast<std::size_t>(len);
    const std::vector<long> proto(t.values.begin() + static_cast<long>(at),
                                  t.values.begin() + static_cast<long>(at) + len);
    while (t.values.size() + static_cast<std::size_t>(len) <= t.size) {
      t.values.insert(t.values.end(), proto.begin(), proto.end());
      ++t.rows;
    }
  } else if (kw == "seq" && (t.type == 101 || t.type == 102)) {
    const long id = number(tok.at(1), line);
    std::vector<long> body;
    if (tok.size() > 2 && tok[2] == "phases") {
      if (tok.size() < 7 || tok[4] != "pitch" || tok[6] != "masks") fail(line, "bad phases");
      const long k = number(tok[3], line);
      const long p = number(tok[5], line);
      const auto masks = numbers(tok, 7, line);
      if (static_cast<long>(masks.size()) != k) fail(line, "need one mask per phase");
      for (long m : masks)
        for (long i = 0; i < p; ++i)
          body.push_back(m);
    } else {
      body = numbers(tok, 2, line);
    }
    if (body.empty()) fail(line, "empty sequence");
    add_record(t, id, body);
  } else if (kw == "spare-seq" && (t.type == 101 || t.type == 102)) {
    const long id = number(tok.at(1), line);
    const auto cycle = numbers(tok, 2, line);
    if (cycle.empty() || t.values.size() + 3 > t.size) fail(line, "no room for a spare");
    const std::size_t n = t.size - t.values.size() - 2;
    std::vector<long> body;
    for (std::size_t i = 0; i < n; ++i)
      body.push_back(cycle[i % cycle.size()]);
    add_record(t, id, body);
  } else if (kw == "values") {
    const auto v = numbers(tok, 1, line);
    t.values.insert(t.values.end(), v.begin(), v.end());
  } else if (kw == "mask-bytes" && (t.type == 103 || t.type == 104)) {
    const long d = number(tok.at(2), line);
    if (tok[1] != "bits" || (d != 1 && d != 2)) fail(line, "mask-bytes bits 1|2");
    t.values = mask_bytes(static_cast<int>(d));
  } else if (kw == "record" && t.type == 106) {
    t.values.push_back(number(tok.at(1), line));
    t.values.push_back(6);
    t.values.push_back(15);
    t.rows = 0;
    ++t.records;
  } else if (kw == "region" && t.type == 106) {
    if (tok.size() != 17 || number(tok[1], line) != t.rows) fail(line, "region r + 15 values");
    const auto v = numbers(tok, 2, line);
    t.values.insert(t.values.end(), v.begin(), v.end());
    ++t.rows;
  } else if (kw == "spare-records" && t.type == 106) {
    const long from = number(tok.at(1), line);
    if (tok.size() != 4 || tok[2] != "first-key") fail(line, "spare-records <key> first-key <k>");
    long key = number(tok[3], line);
    constexpr std::size_t kRecord = 93;
    std::vector<long> proto;
    for (std::size_t at = 0; at + kRecord <= t.values.size(); at += kRecord)
      if (t.values[at] == from)
        proto.assign(t.values.begin() + static_cast<long>(at),
                     t.values.begin() + static_cast<long>(at + kRecord));
    if (proto.empty()) fail(line, "spare records copy an unknown key");
    while (t.values.size() + kRecord + 1 <= t.size) {
      proto[0] = key++;
      t.values.insert(t.values.end(), proto.begin(), proto.end());
    }
  } else if (kw == "index" && t.type == 1017) {
    const long key = number(tok.at(1), line);
    if (tok.size() < 4 || tok[2] != "total") fail(line, "index <key> total <t> [pairs a/b ..]");
    const long total = number(tok[3], line);
    std::vector<long> pairs;
    if (tok.size() > 4) {
      if (tok[4] != "pairs") fail(line, "expected pairs");
      for (std::size_t i = 5; i < tok.size(); ++i) {
        const auto slash = tok[i].find('/');
        if (slash == std::string::npos) fail(line, "pair a/b");
        pairs.push_back(number(tok[i].substr(0, slash), line));
        pairs.push_back(number(tok[i].substr(slash + 1), line));
      }
    }
    t.values.push_back(key);
    t.values.push_back(static_cast<long>(pairs.size() / 2));
    t.values.push_back(total);
    t.values.insert(t.values.end(), pairs.begin(), pairs.end());
    t.values[0] = ++t.records;
  } else {
    fail(line, "'" + kw + "' does not belong in table " + std::to_string(t.type));
  }
}

std::vector<Table> parse(std::istream& in) {
  std::vector<Table> tables;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    const auto hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::vector<std::string> tok;
    for (std::string w; words >> w;)
      tok.push_back(w);
    if (tok.empty()) continue;
    if (tok[0] == "table") {
      if (tok.size() != 5 || tok[3] != "size") fail(line, "table <type> <name> size <n>");
      if (!tables.empty()) finish_table(tables.back());
      Table t;
      t.type = static_cast<int>(std::strtol(tok[1].c_str(), nullptr, 10));
      t.name = tok[2];
      t.size = static_cast<std::size_t>(std::strtoul(tok[4].c_str(), nullptr, 10));
      t.line = line;
      for (const Table& o : tables)
        if (o.type == t.type) fail(line, "table " + tok[1] + " given twice");
      start_table(t);
      tables.push_back(std::move(t));
      continue;
    }
    if (tables.empty()) fail(line, "values before the first table");
    handle(tables.back(), tok, line);
  }
  if (!tables.empty()) finish_table(tables.back());
  return tables;
}

long as_int16(long v) {
  return v > 0x7FFF ? v - 0x10000 : v;
}

void emit(std::ostream& out, const std::vector<Table>& tables, const std::string& source) {
  out << "// Generated by gen-model-tables from " << source << ". Do not edit.\n\n"
      << "#include <cstddef>\n#include <cstdint>\n\n#include \"core/port/builtin-tables.h\"\n\n"
      << "namespace {\n\n";
  for (const Table& t : tables) {
    out << "// " << t.name << "\nconst std::int16_t kTable" << t.type << "[" << t.values.size()
        << "] = {";
    for (std::size_t i = 0; i < t.values.size(); ++i) {
      out << (i % 16 == 0 ? "\n    " : " ") << as_int16(t.values[i]) << ",";
    }
    out << "\n};\n\n";
  }
  out << "const port::ModelTable kTables[] = {\n";
  for (const Table& t : tables)
    out << "    {" << t.type << ", kTable" << t.type << ", " << t.values.size() << "},\n";
  out << "};\n\n}  // namespace\n\nnamespace port {\n\n"
      << "const ModelTable* builtin_model_tables(std::size_t* count) {\n"
      << "  *count = sizeof kTables / sizeof kTables[0];\n  return kTables;\n}\n\n"
      << "}  // namespace port\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen-model-tables <source.txt> <output.cpp>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "gen-model-tables: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::vector<Table> tables = parse(in);
  std::ostringstream text;
  std::string source = argv[1];
  const auto cut = source.rfind("core/raster/");
  if (cut != std::string::npos) source = source.substr(cut);
  emit(text, tables, source);
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text.str();
    if (!out) {
      std::cerr << "gen-model-tables: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "gen-model-tables: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
