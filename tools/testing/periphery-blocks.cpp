// Builders of the dot-weight and ic_data blocks (see periphery-blocks.h).

#include "tools/testing/periphery-blocks.h"

namespace periphery_test {

namespace {

void put16(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void set16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Header of a dot-weight set: length, magic, version.
Bytes smb_header(int version, std::size_t header) {
  Bytes b(header, 0);
  const std::uint8_t magic[4] = {0xFB, 0x69, 0xF7, 0xDC};
  for (int k = 0; k < 4; ++k)
    b[4 + k] = magic[k];
  set32(b, 8, static_cast<std::uint32_t>(version));
  return b;
}

}  // namespace

Bytes config_record(int type, const Bytes& body) {
  Bytes b;
  put16(b, static_cast<int>(body.size() + 3));
  b.push_back(static_cast<std::uint8_t>(type));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes layout_record(int slots, int modes, int dotSizes) {
  return config_record(0, {1, static_cast<std::uint8_t>(slots), static_cast<std::uint8_t>(modes),
                           static_cast<std::uint8_t>(dotSizes)});
}

Bytes ink_list_record(int colorMode, const std::string& inkSet, int entries,
                      const std::vector<std::vector<int>>& inks) {
  Bytes body = {static_cast<std::uint8_t>(colorMode)};
  body.insert(body.end(), inkSet.begin(), inkSet.end());
  body.push_back(0);
  body.push_back(static_cast<std::uint8_t>(inks.size()));
  body.push_back(static_cast<std::uint8_t>(entries));
  for (const std::vector<int>& ink : inks)
    for (int v : ink)
      body.push_back(static_cast<std::uint8_t>(v));
  return config_record(3, body);
}

Bytes micro_record(const std::vector<std::pair<std::string, int>>& entries) {
  Bytes body;
  put16(body, static_cast<int>(entries.size()));
  for (const auto& [name, value] : entries) {
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
    body.push_back(static_cast<std::uint8_t>(value));
  }
  return config_record(4, body);
}

Bytes end_record() {
  return config_record(255, {});
}

Bytes config_rc(const std::vector<Bytes>& records, int version) {
  Bytes b = {'H', 'L', '<', 'c', 0, 0, 0, 0};
  put16(b, version);
  put16(b, static_cast<int>(records.size()));
  for (const Bytes& r : records)
    b.insert(b.end(), r.begin(), r.end());
  return b;
}

std::vector<std::uint16_t> unit_rates() {
  return std::vector<std::uint16_t>(256, 128);
}

Bytes rate_resource(int form, int columns, const std::vector<RateRow>& rows) {
  Bytes b = {0xA9, 0x81, 0x55, 0x27, 0x40, 0xAA, 0x35, 0x4A};
  b.resize(32, 0);
  set16(b, 8, 1);
  set16(b, 14, 1);
  set16(b, 16, 2);
  b[18] = static_cast<std::uint8_t>(rows.size());
  b[19] = static_cast<std::uint8_t>(columns);
  b[20] = static_cast<std::uint8_t>(form);
  const std::size_t stride = 2 + 2 * static_cast<std::size_t>(columns);
  b.resize(32 + stride * rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t dir = 32 + stride * r;
    set16(b, dir, rows[r].ink);
    for (int d = 0; d < columns; ++d) {
      set16(b, dir + 2 + 2 * d, static_cast<int>(b.size()));
      if (form == 0) {
        const std::vector<std::uint16_t> t =
            static_cast<std::size_t>(d) < rows[r].tables.size() ? rows[r].tables[d] : unit_rates();
        for (std::uint16_t v : t)
          put16(b, v);
      } else {
        const std::array<std::uint16_t, 4> p = static_cast<std::size_t>(d) < rows[r].points.size()
                                                   ? rows[r].points[d]
                                                   : std::array<std::uint16_t, 4>{0, 128, 255, 128};
        for (std::uint16_t v : p)
          put16(b, v);
      }
    }
  }
  return b;
}

Bytes smb_v3(int sizes, int levels, const AmountFn& amount, const std::vector<int>& weights,
             int shift, int kind) {
  Bytes b = smb_header(3, 32);
  set16(b, 16, sizes);
  set16(b, 18, levels);
  set16(b, 20, 16);
  set16(b, 22, shift);
  set16(b, 24, kind);
  for (int v = 0; v < levels; ++v)
    for (int j = 0; j < sizes; ++j)
      put16(b, amount(v, j));
  put32(b, 0);
  for (int j = 0; j < sizes; ++j)
    put16(b, j < static_cast<int>(weights.size()) ? weights[j] : 0);
  set32(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

Bytes smb_v0(int sizes, int levels, const AmountFn& amount, const std::vector<int>& weights) {
  Bytes b = smb_header(0, 32);
  set16(b, 16, sizes);
  set16(b, 18, levels);
  for (int v = 0; v < levels; ++v)
    for (int j = 0; j < sizes; ++j)
      b.push_back(static_cast<std::uint8_t>(amount(v, j)));
  put32(b, 0);
  for (int j = 0; j < sizes; ++j)
    put16(b, j < static_cast<int>(weights.size()) ? weights[j] : 0);
  set32(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

Bytes smb_v4(int levels, const std::vector<SmbV4Entry>& entries, const AmountFn& amount,
             const std::vector<int>& weights) {
  const std::size_t directory = 48 + 8 * entries.size();
  Bytes b = smb_header(4, std::max<std::size_t>(directory, 112));
  set16(b, 18, levels);
  set16(b, 20, 16);
  set16(b, 22, 0);
  set16(b, 24, 1);
  set16(b, 32, static_cast<int>(entries.size()));
  set16(b, 34, static_cast<int>(entries.size()));
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const std::size_t at = b.size();
    b[48 + 8 * e] = static_cast<std::uint8_t>(entries[e].flag);
    set32(b, 48 + 8 * e + 1, static_cast<std::uint32_t>(at));
    b[48 + 8 * e + 5] = static_cast<std::uint8_t>(entries[e].ink);
    b.resize(at + 96, 0);
    set16(b, at + 8, 3);
    for (int j = 0; j < 3; ++j) {
      b[at + 16 + j] = 1;
      set16(b, at + 32 + 4 * j, j < static_cast<int>(weights.size()) ? weights[j] : 0);
    }
    for (int j = 0; j < 3; ++j)
      for (int v = 0; v < levels; ++v)
        put16(b, amount(v, j) + 1000 * static_cast<int>(e));
  }
  set32(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

Bytes level_vector(const Bytes& levels) {
  Bytes b = {0, static_cast<std::uint8_t>(levels.size() + 1), 0};
  b.insert(b.end(), levels.begin(), levels.end());
  return b;
}

Bytes job_rows(int key, const std::vector<Bytes>& rows) {
  Bytes b;
  for (const Bytes& r : rows) {
    b.insert(b.end(), {'C', 'W', ':', static_cast<std::uint8_t>(key)});
    b.insert(b.end(), r.begin(), r.end());
    b.push_back(254);
  }
  b.push_back(255);
  return b;
}

Bytes job_digits(const Bytes& digits) {
  Bytes b = {static_cast<std::uint8_t>(digits.size())};
  b.insert(b.end(), digits.begin(), digits.end());
  return b;
}

Bytes remap_list(const std::vector<std::pair<int, Bytes>>& entries) {
  Bytes b;
  for (const auto& [key, values] : entries) {
    b.push_back(static_cast<std::uint8_t>(key));
    b.insert(b.end(), values.begin(), values.end());
    b.push_back(254);
  }
  b.push_back(255);
  return b;
}

Bytes ic_binary(int first, const Bytes& ids) {
  Bytes b = {static_cast<std::uint8_t>(first)};
  b.insert(b.end(), ids.begin(), ids.end());
  return b;
}

Bytes ic_text(const std::string& markup) {
  Bytes b = {0x7A, 0x7A, 0x7A, 0x7A};
  b.insert(b.end(), markup.begin(), markup.end());
  return b;
}

Bytes rank_table(int ranks, const std::function<int(int rank, int level)>& entry) {
  Bytes b;
  for (int r = 0; r < ranks; ++r)
    for (int v = 0; v < 256; ++v)
      b.push_back(static_cast<std::uint8_t>(entry(r, v)));
  return b;
}

}  // namespace periphery_test
