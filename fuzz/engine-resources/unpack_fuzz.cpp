// Random bytes through the resource store's unpacker and LUT reorder: as a
// block as it stands, as the stream of a packed block of either form, and
// as an unpacked colour table. Nothing may crash or read past its bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/resources/resources.h"

namespace {

// Bounds the unpacked size the fuzzer can ask for, so runs stay fast: a
// block as it stands may ask for as much as the largest built-in packed
// block; a made-up stream for a few code rebuilds' worth.
constexpr std::uint32_t kLargestUnpacked = 1u << 16;
constexpr std::uint32_t kLargestMadeUp = 1u << 13;

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A loader that reads every byte it is given.
int touch(void*, const std::uint8_t* block, std::uint32_t size, int* nextId) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < size; ++i)
    sum += block[i];
  *nextId = static_cast<int>(sum & 1) - 1;
  return 0;
}

void unpack(RscDecoder* d, const std::vector<std::uint8_t>& block) {
  const std::uint8_t* out = nullptr;
  std::uint32_t n = 0;
  if (rsc_unpack(d, block.data(), static_cast<std::uint32_t>(block.size()), &out, &n) == 0) {
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < n; ++i)
      sink = sink + out[i];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::vector<std::uint8_t> rest(data + 1, data + size);

  RscDecoder* d = nullptr;
  if (rsc_open(&d) != 0) return 0;

  // The bytes as a block, when a packed one asks for a bounded size.
  const bool packed = rest.size() >= 16 && std::memcmp(rest.data(), kRscPackMagic, 7) == 0;
  if (!packed || le32(rest.data() + 12) <= kLargestUnpacked) {
    unpack(d, rest);
    int next = 0;
    rsc_load_step(nullptr, touch, rest.data(), static_cast<std::uint32_t>(rest.size()), &next);
  }

  // The bytes as the stream of a packed block, plain or colour table; the
  // same decoder unpacks both, growing or reusing its cache.
  if (rest.size() >= 4) {
    std::vector<std::uint8_t> block(kRscPackMagic, kRscPackMagic + 8);
    block[7] = (mode & 1) ? kRscPackColourTable : kRscPackPlain;
    const std::uint32_t length = static_cast<std::uint32_t>(rest.size());
    for (int i = 0; i < 4; ++i)
      block.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    block.insert(block.end(), rest.begin(), rest.end());
    const std::uint32_t n = le32(rest.data()) % kLargestMadeUp;
    for (int i = 0; i < 4; ++i)
      block[12 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    unpack(d, block);
    block[7] ^= kRscPackPlain ^ kRscPackColourTable;
    unpack(d, block);
  }
  rsc_close(d);

  // The bytes as an unpacked colour table.
  std::vector<std::uint8_t> table = rest;
  rsc_unshuffle_clut(table.data(), static_cast<int>(table.size()));
  return 0;
}
