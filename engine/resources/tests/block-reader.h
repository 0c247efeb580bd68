// Small readers for the tests of the built-in data: each reads a block the
// way its engine reader is told to, with every offset checked against the
// block's length, so a test can tell a malformed block from a bad value.
#ifndef VRK_ENGINE_RESOURCES_TESTS_BLOCK_READER_H
#define VRK_ENGINE_RESOURCES_TESTS_BLOCK_READER_H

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

}  // namespace rsctest

#endif  // VRK_ENGINE_RESOURCES_TESTS_BLOCK_READER_H
