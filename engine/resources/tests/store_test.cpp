// The store itself: which ids hold blocks, in which form, and that every
// packed block unpacks exactly. The manifest pins each block's content, so
// any change to the data or its generator shows here.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/resources/resources.h"
#include "engine/resources/rsc-store.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rows serve twice: as the complete list of ids the store may hold and as the expected result
// of unpacking each one. A block that is stored unpacked has its raw length in size, because
// unpacking hands it back as it is.
struct ManifestEntry {
  std::uint32_t id;
  bool packed;
  std::uint32_t size;  // unpacked
  std::uint64_t hash;  // FNV-1a 64 of the unpacked bytes
};

// Written by `vrk-gen-resources --manifest`. A change here must come with
// a change of the data or the generator that explains it.
const ManifestEntry kManifest[] = {
    {0, true, 6997, 0x0976983ee788d360ull},    {10, true, 20316, 0xf417e54d33b010efull},
    {11, true, 20316, 0x4eae6a23f8357485ull},  {12, true, 20700, 0x8523ca10fdc4e906ull},
    {13, true, 20316, 0xd825026098dbdf79ull},  {14, true, 20700, 0xffbc9a2ba1e2f55aull},
    {15, true, 20316, 0xd0ecbcdfc71a2ea7ull},  {21, true, 20316, 0xac96df9b0824219bull},
    {22, true, 20316, 0x0e07bdc0a9eac8c2ull},  {29, true, 20316, 0x138c9c9e67a64e98ull},
    {30, true, 20316, 0xf18d09acf3f2aac4ull},  {31, true, 20316, 0x744302cd20779ae2ull},
    {32, true, 20316, 0xfbec2ccd5c48f1ddull},  {33, true, 20316, 0x32b75b4ccc364c70ull},
    {34, true, 20316, 0x85c2c44526412431ull},  {310, true, 19884, 0x9131c538b115c7fbull},
    {311, true, 19884, 0x8f14b354b4f7d2faull}, {313, true, 19884, 0xb01aac57cc99b9a0ull},
    {315, true, 19884, 0x59e70b5be46a7a93ull}, {321, true, 19884, 0x55151bad6d4ba498ull},
    {322, true, 19884, 0x70a4d70f7baf54c0ull}, {329, true, 19884, 0xbac8fe769e6edf20ull},
    {330, true, 19884, 0xad10f0be5d694148ull}, {331, true, 19884, 0xc2759f63deb29bfdull},
    {332, true, 19884, 0x3098be04f2e4cab0ull}, {333, true, 19884, 0x5e1be42f44a46705ull},
    {334, true, 19884, 0x70476a512e440bf8ull}, {410, true, 19884, 0x9131c538b115c7fbull},
    {411, true, 19884, 0x8f14b354b4f7d2faull}, {413, true, 19884, 0xb01aac57cc99b9a0ull},
    {415, true, 19884, 0x59e70b5be46a7a93ull}, {421, true, 19884, 0x55151bad6d4ba498ull},
    {422, true, 19884, 0x70a4d70f7baf54c0ull}, {429, true, 19884, 0x349481f91152e917ull},
    {430, true, 19884, 0xb52847e58d68adbbull}, {431, true, 19884, 0xfd526a695462489cull},
    {432, true, 19884, 0x277bdc81e78c03c3ull}, {433, true, 19884, 0x7c59cb0011dc2617ull},
    {434, true, 19884, 0x4684daf79f5b1e09ull}, {200, false, 14, 0x30d2e8fb95abc8eaull},
    {201, false, 34, 0x71959fdbe2b7cc5cull},   {202, true, 32772, 0xa742af9fc51e9ccdull},
    {203, true, 32772, 0x040a2552a67bee81ull}, {204, true, 65540, 0x40962d64ea3fd182ull},
    {205, true, 32772, 0xc8e68b4937a6c731ull}, {206, false, 263714, 0xb5adae322001d9d6ull},
    {210, true, 1578, 0x911855ebad640e89ull},  {211, true, 1578, 0x911855ebad640e89ull},
    {214, true, 1578, 0x911855ebad640e89ull},  {220, true, 1578, 0x911855ebad640e89ull},
    {221, true, 1578, 0xf38a24de7fcbc1dcull},  {222, true, 1578, 0xf38a24de7fcbc1dcull},
    {229, true, 1578, 0x9e19cb4a7f11f5f8ull},  {230, true, 1578, 0x9e19cb4a7f11f5f8ull},
    {231, true, 1578, 0x9e19cb4a7f11f5f8ull},  {232, true, 1578, 0x9e19cb4a7f11f5f8ull},
    {233, true, 1578, 0x9e19cb4a7f11f5f8ull},  {240, true, 1578, 0x9e19cb4a7f11f5f8ull},
    {241, true, 1578, 0x028295a8e3bed842ull},  {260, true, 1578, 0xc241795ca9b1b129ull},
    {261, true, 1578, 0xc241795ca9b1b129ull},  {264, true, 1578, 0xafb929987ba4a748ull},
    {270, true, 2602, 0x9997c0110fd463afull},  {271, true, 2602, 0x9997c0110fd463afull},
    {281, true, 1578, 0xafb929987ba4a748ull},
};

// The xor comes before the multiplication, as FNV-1a requires, and the product wraps modulo 2^64
// by the rules of unsigned arithmetic. With n = 0 the pointer is not touched and the start value
// comes back, so an empty vector may be passed.
std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Bytes 55 1B 00 00 give 0x1B55 = 6997. The top byte is cast before its shift because a byte
// promotes to signed int, where a value of 0x80 or more shifted by 24 would not fit.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The size test has to stay first: an absent block has null data and size 0, and the short circuit
// keeps memcmp and data[7] away from it. The 12 bytes are seven of magic, one for the form and
// four for the stream length.
bool is_packed(const RscBlock& b) {
  return b.size >= 12 && std::memcmp(b.data, kRscPackMagic, 7) == 0 &&
         (b.data[7] == kRscPackPlain || b.data[7] == kRscPackColourTable);
}

// Opens a decoder for this one block, so nothing carries over between calls. The checks are EXPECT
// because ASSERT needs a function returning void; a failed unpack is reported here, and a null out
// yields an empty vector that the caller's size check then catches.
Bytes unpack(std::uint32_t id) {
  const RscBlock b = rsc_find_block(id);
  RscDecoder* d = nullptr;
  EXPECT_EQ(rsc_open(&d), 0);
  const std::uint8_t* out = nullptr;
  std::uint32_t n = 0;
  EXPECT_EQ(rsc_unpack(d, b.data, b.size, &out, &n), 0) << id;
  // The copy must be made before rsc_close, since for a packed block out points into the decoder's
  // cache, which the close releases.
  Bytes r = out ? Bytes(out, out + n) : Bytes();
  EXPECT_EQ(rsc_close(d), 0);
  return r;
}

TEST(RscStore, TheSixtyFiveBlocks) {
  std::set<std::uint32_t> ids;
  // Sweeps ids instead of walking the manifest, so that a block the manifest does not list is
  // found too.
  for (std::uint32_t id = 0; id <= 1000; ++id) {
    const RscBlock b = rsc_find_block(id);
    EXPECT_EQ(b.data == nullptr, b.size == 0);
    EXPECT_EQ(GetResourceBlock(id), b.data);
    if (b.data) ids.insert(id);
  }
  std::set<std::uint32_t> expected;
  for (const ManifestEntry& e : kManifest)
    expected.insert(e.id);
  // A set drops duplicates, so an id entered twice in the manifest would make this count fall
  // below 65 although the array still had 65 rows.
  EXPECT_EQ(expected.size(), 65u);
  EXPECT_EQ(ids, expected);
}

// Besides the ids named below, the list takes gaps inside the ranges of the store's tables (1,
// 207, 309) and the largest 32-bit value, which the sweep up to 1000 does not reach.
TEST(RscStore, IdsThatHaveNoBlock) {
  // 980 and 990 (ic_data) and 991 (dot-weight configuration) are asked for
  // by paths the built-in data leaves unused; they are absent.
  for (std::uint32_t id : {980u, 990u, 991u, 1000u, 999u, 1u, 207u, 309u, 0xFFFFFFFFu})
    EXPECT_EQ(GetResourceBlock(id), nullptr) << id;
}

TEST(RscStore, FormsOfTheKnownBlocks) {
  EXPECT_TRUE(is_packed(rsc_find_block(0)));
  EXPECT_EQ(rsc_find_block(0).data[7], kRscPackPlain);
  EXPECT_TRUE(is_packed(rsc_find_block(204)));
  EXPECT_FALSE(is_packed(rsc_find_block(206)));
  EXPECT_EQ(rsc_find_block(206).size, 263714u);
  EXPECT_EQ(rsc_find_block(310).data[7], kRscPackColourTable);
  EXPECT_EQ(rsc_find_block(10).data[7], kRscPackColourTable);
  EXPECT_EQ(rsc_find_block(210).data[7], kRscPackPlain);
}

// The ranges meet without overlapping, and ids rise strictly inside a table. Together these rule
// out one id appearing twice in the store, so a total of 65 entries means 65 different ids. A new
// block must go into the table of its range, at its sorted place.
TEST(RscStore, ThreeTablesByIdRange) {
  const std::uint32_t lo[3] = {0, 205, 310};
  const std::uint32_t hi[3] = {204, 309, 999};
  std::size_t total = 0;
  for (int t = 0; t < 3; ++t) {
    const RscStoreTable& table = kRscStoreTables[t];
    for (std::size_t i = 0; i < table.count; ++i) {
      EXPECT_GE(table.entries[i].id, lo[t]);
      EXPECT_LE(table.entries[i].id, hi[t]);
      if (i > 0) {
        EXPECT_LT(table.entries[i - 1].id, table.entries[i].id);
      }
    }
    total += table.count;
  }
  EXPECT_EQ(total, 65u);
}

// The length is looked up from the block's start address alone. A pointer one byte into a block, a
// null pointer and memory outside the store all give 0, which callers can tell from a real block
// because no block is empty.
TEST(RscStore, BlockLengthIsFoundByAddressOnly) {
  for (const ManifestEntry& e : kManifest) {
    const RscBlock b = rsc_find_block(e.id);
    EXPECT_EQ(rsc_block_size(b.data), b.size) << e.id;
  }
  EXPECT_EQ(rsc_block_size(rsc_find_block(206).data + 1), 0u);
  EXPECT_EQ(rsc_block_size(nullptr), 0u);
  const std::uint8_t elsewhere[16] = {};
  EXPECT_EQ(rsc_block_size(elsewhere), 0u);
}

// Goes through rsc_unpack, so colour tables are hashed in node order, after the reorder, and not
// as the planes that the stream holds.
TEST(RscStore, ManifestOfEveryBlock) {
  for (const ManifestEntry& e : kManifest) {
    const RscBlock b = rsc_find_block(e.id);
    ASSERT_NE(b.data, nullptr) << e.id;
    EXPECT_EQ(is_packed(b), e.packed) << e.id;
    const Bytes u = unpack(e.id);
    EXPECT_EQ(u.size(), e.size) << e.id;
    EXPECT_EQ(fnv1a(u.data(), u.size()), e.hash) << e.id;
  }
}

TEST(RscStore, EveryPackedBlockDecodesToItsSizeAndUsesUpItsStream) {
  // One value-initialised decoder serves all the blocks without rsc_open, so state left by one
  // stream must not disturb the decoding of the next.
  std::unique_ptr<RscDecoder> d(new RscDecoder());
  for (const ManifestEntry& e : kManifest) {
    if (!e.packed) continue;
    const RscBlock b = rsc_find_block(e.id);
    // Bytes 8 to 11 hold the stream length, and the stream starts at 12 with its own four-byte
    // unpacked size. The length counts that size word but not the 12 bytes before it.
    const std::uint32_t length = le32(b.data + 8);
    ASSERT_EQ(length + 12, b.size) << e.id;
    const std::uint32_t n = le32(b.data + 12);
    EXPECT_EQ(n, e.size) << e.id;
    // No built-in block has an unpacked size equal to its stream length
    // minus 12, a result some unpackers treat as a failure.
    EXPECT_NE(n + 12, length) << e.id;
    // This is the bare stream decoder, without the colour-table reorder, so only the size is
    // compared here; the content is pinned by the manifest test.
    Bytes out(n);
    std::uint32_t consumed = 0;
    EXPECT_EQ(rsc_decompress_counted(b.data + 12, static_cast<int>(length), out.data(), n, d.get(),
                                     &consumed),
              n)
        << e.id;
    // Equality means that no bytes are left over after the last symbol and that the decoder did
    // not read past the stream.
    EXPECT_EQ(consumed, length) << e.id;
  }
}

TEST(RscStore, Block310UnpacksToNodeOrder) {
  // Decode the stream alone (planes), then unpack (node order): node i's
  // channel k must be plane k's entry i.
  const RscBlock b = rsc_find_block(310);
  std::unique_ptr<RscDecoder> d(new RscDecoder());
  const std::uint32_t n = le32(b.data + 12);
  Bytes planes(n);
  ASSERT_EQ(
      rsc_decompress(b.data + 12, static_cast<int>(le32(b.data + 8)), planes.data(), n, d.get()),
      n);
  const Bytes nodes = unpack(310);
  ASSERT_EQ(nodes.size(), 19884u);

  // The place is found in the unpacked table and then used on the planes as well. That works only
  // because the reorder leaves the bytes around the LUT alone, which the last two checks confirm.
  RscClutPlace place;
  ASSERT_EQ(rsc_locate_clut(nodes.data(), n, &place), 0);
  EXPECT_EQ(place.channels, 4u);
  EXPECT_EQ(place.nodes[0], 17u);
  EXPECT_EQ(place.nodes[1], 17u);
  EXPECT_EQ(place.nodes[2], 17u);
  // 17 * 17 * 17 = 4913 nodes with four channel bytes each make 19652 of the 19884 bytes, which
  // leaves 232 outside the LUT.
  const std::uint32_t per = 17 * 17 * 17;
  // For example node 1, channel 2 lies at LUT byte 1 * 4 + 2 = 6 in node order and at 2 * 4913 + 1
  // = 9827 in the planes.
  for (std::uint32_t i = 0; i < per; ++i) {
    for (std::uint32_t k = 0; k < 4; ++k)
      ASSERT_EQ(nodes[place.offset + i * 4 + k], planes[place.offset + k * per + i])
          << i << " " << k;
  }
  // Outside the LUT the two are the same bytes.
  EXPECT_TRUE(std::equal(nodes.begin(), nodes.begin() + place.offset, planes.begin()));
  EXPECT_TRUE(std::equal(nodes.begin() + place.offset + place.bytes, nodes.end(),
                         planes.begin() + place.offset + place.bytes));
}

// For a stored block the result is the store's own memory: no cache is allocated and unpacked
// stays 0. The pointer therefore does not depend on the decoder's life, unlike the result for a
// packed block.
TEST(RscStore, StoredBlocksPassThroughUnchanged) {
  for (std::uint32_t id : {200u, 201u, 206u}) {
    const RscBlock b = rsc_find_block(id);
    RscDecoder* d = nullptr;
    ASSERT_EQ(rsc_open(&d), 0);
    const std::uint8_t* out = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(rsc_unpack(d, b.data, b.size, &out, &n), 0);
    EXPECT_EQ(out, b.data);
    EXPECT_EQ(n, b.size);
    EXPECT_EQ(d->unpacked, 0);
    EXPECT_EQ(d->cache, nullptr);
    EXPECT_EQ(rsc_close(d), 0);
  }
}

}  // namespace
