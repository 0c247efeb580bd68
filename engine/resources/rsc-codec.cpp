// Decoder and code builder of packed resource blocks.

#include "engine/resources/rsc-codec.h"

#include <cstring>
#include <utility>

#include "engine/base/byte-order.h"

namespace {

constexpr std::uint32_t kWindowMask = kRscWindowSize - 1;
constexpr int kMaxTreeDepth = 16;
constexpr std::uint32_t kLeafLimit = kRscSymbols;  // tree child values below this are leaves

using bytes::le32;

// Shell sort of the counts, descending, carrying the symbol order along.
// Equal counts are never exchanged, so equal weights keep symbol order.
void sort_counts(int n, RscDecoder* d) {
  for (int i = 0; i < n; ++i)
    d->order[i] = static_cast<std::uint32_t>(i);
  for (int gap = n / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i - gap; j >= 0 && d->counts[j] < d->counts[j + gap]; j -= gap) {
        std::swap(d->counts[j], d->counts[j + gap]);
        std::swap(d->order[j], d->order[j + gap]);
      }
    }
  }
}

// Two-queue Huffman tree over the sorted weights: leaves are taken from the
// smallest weight (the last sorted position) up, internal nodes oldest
// first, and an internal node only when strictly lighter than the leaf.
void build_tree(int n, RscDecoder* d) {
  int next_leaf = n - 1;
  int next_node = 0;
  for (int t = 0; t < n - 1; ++t) {
    std::uint32_t child[2];
    std::uint32_t weight[2];
    for (int c = 0; c < 2; ++c) {
      const std::uint32_t node_w = next_node < t ? d->tree[next_node].weight : kRscNoWeight;
      const std::uint32_t leaf_w = next_leaf >= 0 ? d->counts[next_leaf] : kRscNoWeight;
      if (node_w < leaf_w) {
        child[c] = kLeafLimit + static_cast<std::uint32_t>(next_node++);
        weight[c] = node_w;
      } else {
        child[c] = static_cast<std::uint32_t>(next_leaf--);
        weight[c] = leaf_w;
      }
    }
    d->tree[t] = {child[0], child[1], weight[0] + weight[1]};
  }
}

// Leaves per depth 1..16. Every node is made after its children, so one
// pass from the root (the last node) down gives each node its depth before
// its children are reached: the same counts as a walk from the root.
void count_depths(int n, const RscDecoder* d, std::uint32_t depth_count[kMaxTreeDepth + 1]) {
  int depth[kRscSymbols - 1];
  depth[n - 2] = 0;
  for (int t = n - 2; t >= 0; --t) {
    const int child_depth = depth[t] + 1;
    for (const std::uint32_t child : {d->tree[t].left, d->tree[t].right}) {
      if (child >= kLeafLimit) {
        depth[child - kLeafLimit] = child_depth;
      } else {
        // The counting schedule keeps every leaf within depth 16; clamp
        // anyway so a broken model cannot index past the counters.
        depth_count[child_depth > kMaxTreeDepth ? kMaxTreeDepth : child_depth] += 1;
      }
    }
  }
}

// Moves leaves deeper than 12 up, two at a time, each pair making room by
// pushing one leaf from the deepest shallower level down by one.
void limit_depths(std::uint32_t depth_count[kMaxTreeDepth + 1]) {
  for (int deep = kMaxTreeDepth; deep > kRscMaxCodeLength; --deep) {
    while (depth_count[deep] > 0) {
      int d = deep - 2;
      while (d > 0 && depth_count[d] == 0)
        --d;
      if (d == 0) return;  // unreachable for a complete tree
      depth_count[deep] -= 2;
      depth_count[deep - 1] += 1;
      depth_count[d] -= 1;
      depth_count[d + 1] += 2;
    }
  }
}

}  // namespace

void rsc_build_huffman(int symbols, RscDecoder* d) {
  const int n = symbols;
  sort_counts(n, d);
  build_tree(n, d);

  std::uint32_t depth_count[kMaxTreeDepth + 1] = {};
  count_depths(n, d, depth_count);
  limit_depths(depth_count);

  // Canonical codes, shortest first, in sort order.
  std::uint32_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t room = 0;
  for (int p = 0; p < n; ++p) {
    while (room == 0 && length < kRscMaxCodeLength) {
      ++length;
      code <<= 1;
      room = depth_count[length];
    }
    if (room == 0) break;  // unreachable: the lengths fill the code space
    const std::uint32_t s = d->order[p];
    d->codeLength[s] = length;
    const std::uint32_t shift = kRscMaxCodeLength - length;
    const std::uint32_t first = code << shift;
    const std::uint32_t last = (code + 1) << shift;
    for (std::uint32_t i = first; i < last && i < (1u << kRscMaxCodeLength); ++i)
      d->lookup[i] = s;
    --room;
    ++code;
  }

  for (int i = 0; i < n; ++i)
    d->counts[i] = 1;
  d->symbolCounter = static_cast<std::uint32_t>(n);
}

int rsc_put_byte(std::uint8_t b, RscDecoder* d) {
  if (d->outputPos >= d->outputEnd) return 0;
  *d->outputPos++ = b;
  return 1;
}

std::uint32_t rsc_decompress(const std::uint8_t* stream, int streamLength, std::uint8_t* out,
                             std::uint32_t outSize, RscDecoder* d) {
  std::uint32_t consumed = 0;
  return rsc_decompress_counted(stream, streamLength, out, outSize, d, &consumed);
}

std::uint32_t rsc_decompress_counted(const std::uint8_t* stream, int streamLength,
                                     std::uint8_t* out, std::uint32_t outSize, RscDecoder* d,
                                     std::uint32_t* consumed) {
  *consumed = 0;
  std::memset(d->lookup, 0, sizeof d->lookup);
  std::memset(d->codeLength, 0, sizeof d->codeLength);
  std::memset(d->counts, 0, sizeof d->counts);
  d->symbolCounter = 0;
  std::memset(d->window, 0, sizeof d->window);
  d->outputPos = out;
  d->outputEnd = out + outSize;

  if (streamLength < 4) return 0;
  const std::uint32_t n = le32(stream);
  if (n == 0) return static_cast<std::uint32_t>(streamLength);

  for (int i = 0; i < kRscSymbols; ++i)
    d->counts[i] = 1;
  rsc_build_huffman(kRscSymbols, d);
  d->symbolCounter = kRscFirstCounter;

  // Bits are taken most significant first; a stream that runs out reads as
  // zero bits. `bits` counts the bits taken from the stream so far.
  const auto length = static_cast<std::uint32_t>(streamLength);
  std::uint32_t next = 4;
  std::uint32_t buffer = 0;
  int have = 0;
  std::uint64_t bits = 0;
  auto refill = [&](int need) {
    while (have < need) {
      const std::uint32_t byte = next < length ? stream[next] : 0;
      ++next;
      buffer = (buffer << 8) | byte;
      have += 8;
    }
  };
  auto take = [&](int count) -> std::uint32_t {
    if (count == 0) return 0;
    refill(count);
    have -= count;
    bits += static_cast<std::uint32_t>(count);
    return (buffer >> have) & ((1u << count) - 1);
  };

  std::uint32_t w = 0;
  std::uint32_t remaining = n;
  std::uint32_t distance = 1;
  std::uint32_t length_value = 1;
  for (;;) {
    refill(kRscMaxCodeLength);
    const std::uint32_t s = d->lookup[(buffer >> (have - kRscMaxCodeLength)) & 0xFFF];
    const int code_length = static_cast<int>(d->codeLength[s]);
    d->counts[s] += 1;
    if (++d->symbolCounter == kRscRebuildAt) rsc_build_huffman(kRscSymbols, d);
    if (s == kRscInvalidSymbol) return 0;
    have -= code_length;
    bits += static_cast<std::uint32_t>(code_length);

    if (s < kRscInvalidSymbol) {
      if (!rsc_put_byte(static_cast<std::uint8_t>(s), d)) return 0;
      d->window[w] = static_cast<std::uint8_t>(s);
      if (--remaining == 0) break;
      w = (w + 1) & kWindowMask;
      continue;
    }

    const std::uint32_t k = (s - kRscFirstMatch) / kRscLengthClasses;
    const std::uint32_t j = (s - kRscFirstMatch) % kRscLengthClasses;
    if (k > 0) distance = (1u << (k - 1)) + take(static_cast<int>(k - 1));
    if (j > 0) length_value = (1u << (j - 1)) + take(static_cast<int>(j - 1));
    std::uint32_t count = length_value + 2;
    if (count > remaining) count = remaining;
    std::uint32_t from = (w - distance) & kWindowMask;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t b = d->window[from];
      if (!rsc_put_byte(b, d)) return 0;
      d->window[w] = b;
      from = (from + 1) & kWindowMask;
      w = (w + 1) & kWindowMask;
    }
    remaining -= count;
    if (remaining == 0) break;
  }
  *consumed = 4 + static_cast<std::uint32_t>((bits + 7) / 8);
  return static_cast<std::uint32_t>(d->outputPos - out);
}

// --- colour-table LUT location -------------------------------------------------

namespace {

constexpr std::uint32_t kFormByte = 15;
constexpr std::uint32_t kFixedGrid = 72;
constexpr std::uint32_t kFixedPositions = 76;
constexpr std::uint32_t kTagDirectory = 20;

// Fills `place` for c channels of g0 x g1 x g2 nodes after `positions`
// position bytes from `offset`; -300 when it does not fit in `length`.
int place_lut(std::uint64_t offset, std::uint32_t c, const std::uint8_t* g, std::uint32_t length,
              RscClutPlace* place) {
  if (c == 0) return -300;
  const std::uint64_t nodes = std::uint64_t{g[0]} * g[1] * g[2];
  const std::uint64_t lut = offset + g[0] + g[1] + g[2];
  const std::uint64_t bytes = nodes * c;
  if (bytes == 0 || lut + bytes > length) return -300;
  place->offset = static_cast<std::uint32_t>(lut);
  place->channels = c;
  for (int i = 0; i < 3; ++i)
    place->nodes[i] = g[i];
  place->bytes = static_cast<std::uint32_t>(bytes);
  return 0;
}

}  // namespace

int rsc_locate_clut(const std::uint8_t* table, std::uint32_t length, RscClutPlace* place) {
  if (!table || !place || length < 17 || table[0] != 'Q' || table[1] != 'X') return -300;
  const std::uint8_t v14 = table[14];
  const std::uint8_t v15 = table[kFormByte];
  const std::uint8_t v16 = table[16];

  if ((v14 == ' ' || v14 == '2') && (v15 == '1' || v15 == '2' || v15 == '3')) {
    if (length < kFixedPositions) return -300;
    return place_lut(kFixedPositions, table[75], table + kFixedGrid, length, place);
  }
  if (v15 == '5' && v16 == '5') {
    // The directory holds 4-character tags, each followed by its LE32
    // offset; it is scanned in steps of 4 for "clut".
    for (std::uint32_t at = kTagDirectory; at + 8 <= length; at += 4) {
      if (std::memcmp(table + at, "clut", 4) != 0) continue;
      const std::uint32_t offset = le32(table + at + 4);
      if (offset > length || length - offset < 10) return -300;
      const std::uint8_t* record = table + offset;
      if (std::memcmp(record, "clut", 4) != 0) return -300;
      return place_lut(std::uint64_t{offset} + 10 + record[5], record[5], record + 7, length,
                       place);
    }
    return -300;
  }
  return -300;
}
