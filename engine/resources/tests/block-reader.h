// Small readers for the tests of the built-in data: each reads a block the
// way its engine reader is told to, with every offset checked against the
// block's length, so a test can tell a malformed block from a bad value.
#ifndef VRK_ENGINE_RESOURCES_TESTS_BLOCK_READER_H
#define VRK_ENGINE_RESOURCES_TESTS_BLOCK_READER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/resources/resources.h"

namespace rsctest {

using Bytes = std::vector<std::uint8_t>;

// The usable bytes of a store block: unpacked when packed.
inline Bytes unpacked(std::uint32_t id) {
  const RscBlock b = rsc_find_block(id);
  if (!b.data) return {};
  RscDecoder* d = nullptr;
  if (rsc_open(&d) != 0) return {};
  const std::uint8_t* out = nullptr;
  std::uint32_t n = 0;
  Bytes r;
  if (rsc_unpack(d, b.data, b.size, &out, &n) == 0) r.assign(out, out + n);
  rsc_close(d);
  return r;
}

inline std::uint32_t le16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0xFFFFFFFFu;
}
inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return at + 4 <= b.size() ? b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                  (static_cast<std::uint32_t>(b[at + 3]) << 24)
                            : 0xFFFFFFFFu;
}
inline std::int32_t sle16(const Bytes& b, std::size_t at) {
  return static_cast<std::int16_t>(le16(b, at));
}

// Tags of a tagged colour table: name -> offset of its data. Empty when the
// directory or a tag lies outside the block or a tag does not start with
// its own name.
inline std::map<std::string, std::uint32_t> colour_table_tags(const Bytes& t) {
  std::map<std::string, std::uint32_t> tags;
  const std::uint32_t n = le32(t, 20);
  if (n == 0xFFFFFFFFu || 24 + std::uint64_t{n} * 8 > t.size()) return {};
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::string name(t.begin() + 24 + 8 * k, t.begin() + 28 + 8 * k);
    const std::uint32_t off = le32(t, 28 + 8 * k);
    if (off + std::uint64_t{8} > t.size() || std::memcmp(t.data() + off, name.data(), 4) != 0)
      return {};
    tags[name] = off;
  }
  return tags;
}

struct Clut {
  int dims = 0, channels = 0, kind = 0;
  int nodes[3] = {};
  std::vector<int> inks;
  std::vector<std::vector<int>> positions;
  std::size_t lut = 0;  // offset of the node-major LUT
  bool fits = false;    // the whole record lies within the table
};

inline Clut read_clut(const Bytes& t, std::uint32_t at) {
  Clut c;
  if (at + std::size_t{10} > t.size()) return c;
  c.dims = t[at + 4];
  c.channels = t[at + 5];
  c.kind = t[at + 6];
  std::size_t p = at + 10;
  for (int a = 0; a < 3; ++a)
    c.nodes[a] = t[at + 7 + a];
  if (p + c.channels > t.size()) return c;
  for (int k = 0; k < c.channels; ++k)
    c.inks.push_back(t[p++]);
  for (int a = 0; a < 3; ++a) {
    if (p + c.nodes[a] > t.size()) return c;
    c.positions.emplace_back(t.begin() + p, t.begin() + p + c.nodes[a]);
    p += c.nodes[a];
  }
  c.lut = p;
  c.fits = p + std::size_t{1} * c.nodes[0] * c.nodes[1] * c.nodes[2] * c.channels <= t.size();
  return c;
}

// Threshold matrix in either form.
struct Matrix {
  bool magic = false;
  std::uint32_t width = 0, height = 0, maximum = 0;
  std::vector<std::uint32_t> cells;
};

inline Matrix read_matrix(const Bytes& b) {
  Matrix m;
  std::size_t from = 4;
  if (b.size() >= 32 && b[4] == 0xCF && b[5] == 0xF9 && b[6] == 0x2E && b[7] == 0x47) {
    m.magic = true;
    m.maximum = le32(b, 16);
    m.width = le32(b, 20);
    m.height = le32(b, 24);
    from = 32;
  } else if (b.size() >= 4) {
    m.width = b[0] == 255 ? 256 : b[0];
    m.height = b[1] == 255 ? 256 : b[1];
    m.maximum = m.width * m.height;
  }
  const std::uint64_t cells = std::uint64_t{m.width} * m.height;
  if (from + 2 * cells > b.size()) return Matrix{};
  for (std::uint64_t i = 0; i < cells; ++i)
    m.cells.push_back(le16(b, from + 2 * i));
  return m;
}

// --- dot-weight sets ---------------------------------------------------------

struct Record {
  int sizes = 0;
  std::vector<std::vector<std::uint32_t>> values;  // [level][size]
};

struct DotWeightSet {
  int version = 0;
  std::vector<Record> records;  // version 2: colour, then black
  std::vector<std::uint32_t> weights;
};

inline DotWeightSet read_set(const Bytes& b) {
  DotWeightSet s;
  s.version = static_cast<int>(rsctest::le32(b, 8));
  auto read = [&](std::size_t from, int sizes, int levels, std::size_t bytes) {
    Record r;
    r.sizes = sizes;
    for (int v = 0; v < levels; ++v) {
      std::vector<std::uint32_t> level;
      for (int k = 0; k < sizes; ++k) {
        const std::size_t at = from + (std::size_t{1} * v * sizes + k) * bytes;
        level.push_back(bytes == 2 ? rsctest::le16(b, at) : b.at(at));
      }
      r.values.push_back(level);
    }
    return r;
  };
  if (s.version == 3) {
    const int sizes = static_cast<int>(rsctest::le16(b, 16));
    const int levels = static_cast<int>(rsctest::le16(b, 18));
    const std::size_t bytes = rsctest::le16(b, 20) / 8;
    s.records.push_back(read(32, sizes, levels, bytes));
    const std::size_t w = 32 + std::size_t{1} * levels * sizes * bytes + 4;
    for (int k = 0; k < sizes; ++k)
      s.weights.push_back(rsctest::le16(b, w + 2 * k));
  } else if (s.version == 2) {
    const int levels = static_cast<int>(rsctest::le16(b, 18));
    s.records.push_back(read(32, b[16], levels, b[20]));
    s.records.push_back(read(32 + std::size_t{1} * levels * b[16] * b[20], b[17], levels, b[21]));
  }
  return s;
}

// The share of dot positions that level v of a record dots, out of 1.
inline double dotted(const Record& r, int v) {
  double any = 0;
  for (std::uint32_t a : r.values.at(static_cast<std::size_t>(v)))
    any += a;
  return any / 65535.0;
}

// The ink volume level v of a three-size record lays, in large drops per
// position (the weights are the drop volumes in hundredths).
inline double volume(const DotWeightSet& s, int v) {
  const Record& r = s.records.at(0);
  double sum = 0;
  for (int k = 0; k < r.sizes; ++k)
    sum += r.values.at(static_cast<std::size_t>(v)).at(static_cast<std::size_t>(k)) *
           (s.weights.size() == static_cast<std::size_t>(r.sizes) ? s.weights[k] / 100.0 : 1.0);
  return sum / 65535.0;
}

// --- item list ----------------------------------------------------------------

// One row of the item list, by its header's column names.
struct ItemRow {
  int table = 0, colourSet = 0, greySet = 0, x = 0, y = 0, dotMode = 0;
  std::string media, type;
};

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    if (c == '\t') {
      words.push_back(w);
      w.clear();
    } else if (c != '\r') {
      w += c;
    }
  }
  words.push_back(w);
  return words;
}

// The rows of the item list block (id 0), empty when it has no header.
inline std::vector<ItemRow> item_rows(const Bytes& list) {
  std::vector<ItemRow> rows;
  std::map<std::string, std::size_t> column;
  std::string text(list.begin(), list.end());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string> w = split_tabs(text.substr(at, end - at));
    at = end + 1;
    if (w[0] == "/END") break;
    if (w[0] == "CMM-ID") {
      for (std::size_t i = 0; i < w.size(); ++i)
        column[w[i]] = i;
      continue;
    }
    if (column.empty() || w.size() < column.size() || w[0].empty() ||
        w[0].find_first_not_of("0123456789") != std::string::npos)
      continue;
    auto num = [&](const char* name) { return std::stoi(w.at(column.at(name))); };
    ItemRow r;
    r.table = num("CMM-ID");
    r.colourSet = num("cSMB-ID");
    r.greySet = num("mSMB-ID");
    r.x = num("H-RES");
    r.y = num("V-RES");
    r.dotMode = num("OUT_BIT");
    r.media = w.at(column.at("media"));
    r.type = w.at(column.at("DocType"));
    rows.push_back(r);
  }
  return rows;
}

}  // namespace rsctest

#endif  // VRK_ENGINE_RESOURCES_TESTS_BLOCK_READER_H
