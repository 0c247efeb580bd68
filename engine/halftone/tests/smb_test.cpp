// Dot-weight resources: forms, ink look-up, rescaling, and resources that do
// not fit their block.

#include <gtest/gtest.h>

#include <memory>

#include "engine/resources/smb.h"
#include "tools/testing/ht-test-support.h"

namespace {

using httest::Bytes;
using httest::put16;
using httest::put32;

// Gives a test its own SmbInfo, so records left by another test's read cannot satisfy its checks.
std::unique_ptr<SmbInfo> fresh() {
  return std::make_unique<SmbInfo>();
}

// Builds 256 levels of three bytes with no header; byte 3 * v + k is size k of level v.
Bytes raw_form() {
  Bytes b(768);
  for (int v = 0; v < 256; ++v) {
    // Level 1 gets 20 where v / 2 would give 0, so the reader test can tell it from level 0.
    b[3 * v] = static_cast<std::uint8_t>(v == 1 ? 20 : v / 2);
    b[3 * v + 1] = static_cast<std::uint8_t>(v / 3);
    b[3 * v + 2] = static_cast<std::uint8_t>(v / 4);
  }
  b[0] = b[1] = b[2] = 0;
  return b;
}

// Sets only the magic in bytes 4 to 7 and the version at 8. Everything else is zero, and callers
// fill in the fields and append the data their version needs.
Bytes header(std::uint32_t version) {
  Bytes b(32, 0);
  b[4] = 0xFB;
  b[5] = 0x69;
  b[6] = 0xF7;
  b[7] = 0xDC;
  put32(b, 8, version);
  return b;
}

// Version 4: two entries (inks 1 and 3) sharing one ink block, one entry
// (ink 0) with its own; values size by size.
Bytes version4() {
  Bytes b = header(4);
  put16(b, 18, 256);
  put16(b, 20, 8);
  put16(b, 22, 0);
  put16(b, 24, 0);  // maximum 255
  put16(b, 32, 2);
  put16(b, 34, 3);
  // An ink block is 96 bytes followed by 256 per size. Block A with two sizes takes 608 bytes, so
  // block B starts right behind it at 688.
  const std::uint32_t blockA = 80, blockB = 80 + 96 + 2 * 256;
  const std::uint8_t inks[3] = {1, 3, 0};
  const std::uint32_t offsets[3] = {blockA, blockA, blockB};
  for (int e = 1; e <= 3; ++e) {
    // Taking the larger size means this can grow the buffer but never cut it.
    b.resize(std::max<std::size_t>(b.size(), 40 + 8 * e + 8));
    b[40 + 8 * e] = inks[e - 1];
    // The offset follows the ink byte directly and is therefore unaligned: entry 1 has its ink at
    // 48 and its offset at 49.
    put32(b, 40 + 8 * e + 1, offsets[e - 1]);
  }
  for (std::uint32_t block : {blockA, blockB}) {
    const int sizes = block == blockA ? 2 : 1;
    b.resize(block + 96 + sizes * 256);
    put16(b, block + 8, static_cast<std::uint32_t>(sizes));
    for (int k = 0; k < sizes; ++k) {
      b[block + 16 + k] = 1;
      // Weights are 10 and 11, four bytes apart, so a reader using the wrong spacing misses the
      // second one.
      put16(b, block + 32 + 4 * k, static_cast<std::uint32_t>(10 + k));
      // All levels of one size come before the next size. At level 6 block A holds 6 and 7 and
      // block B holds 249, so mixed-up sizes or blocks are noticed.
      for (int v = 0; v < 256; ++v)
        b[block + 96 + k * 256 + v] = static_cast<std::uint8_t>(block == blockA ? v ^ k : 255 - v);
    }
  }
  return b;
}

TEST(SmbResource, RawFormHasThreeByteSizes) {
  const Bytes b = raw_form();
  ASSERT_EQ(get_smb_resource_version(b.data(), b.size()), -1);
  auto s = fresh();
  ASSERT_EQ(smb_read_resource(s.get(), b.data(), b.size()), 0);
  ASSERT_EQ(s->recordCount, 1);
  // The raw form names no inks, so its single record has to answer for ink 5 too.
  const SmbCIInfo* r = smb_find_ink(s.get(), 5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->levels, 256);
  EXPECT_EQ(r->sizes, 3);
  EXPECT_EQ(r->maximum, 255);
  EXPECT_EQ(r->values[1][0], 20);
  EXPECT_EQ(r->values[200][2], 50);
}

TEST(SmbResource, UnreadableVersionsAre992) {
  for (std::uint32_t v : {1u, 5u, 99u}) {
    const Bytes b = header(v);
    auto s = fresh();
    EXPECT_EQ(smb_read_resource(s.get(), b.data(), b.size()), kKorvBadSmbVersion) << v;
  }
  // Neither the magic nor the raw form.
  const Bytes junk(800, 0x41);
  auto s = fresh();
  // Unrecognised data gives -10, distinct from the -1 of the raw form, yet reading it ends in the
  // same error as an unknown version.
  EXPECT_EQ(get_smb_resource_version(junk.data(), junk.size()), -10);
  EXPECT_EQ(smb_read_resource(s.get(), junk.data(), junk.size()), kKorvBadSmbVersion);
}

TEST(SmbResource, Version2MapsBlackAndColourRecords) {
  httest::Amounts colour(256), black(256);
  for (int v = 0; v < 256; ++v) {
    colour[v] = {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(2 * v),
                 static_cast<std::uint16_t>(3 * v)};
    // The offset of 100 tells the records apart: level 7 is 107 in black but 7 in the first colour
    // size.
    black[v] = {static_cast<std::uint16_t>(100 + v), 0, 0};
  }
  const Bytes b = httest::smb_v2(colour, black, 1);
  auto s = fresh();
  ASSERT_EQ(smb_read_resource(s.get(), b.data(), b.size()), 0);
  const SmbCIInfo* k = smb_find_ink(s.get(), 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->sizes, 1);
  // The maximum belongs to the form, not to the data: the largest amount stored here is only 3 *
  // 255 = 765.
  EXPECT_EQ(k->maximum, 65535);
  EXPECT_EQ(k->values[7][0], 107);
  for (int ink = 1; ink <= 12; ++ink) {
    const SmbCIInfo* c = smb_find_ink(s.get(), ink);
    ASSERT_NE(c, nullptr) << ink;
    EXPECT_EQ(c->sizes, 3);
    EXPECT_EQ(c->values[9][2], 27);
  }
}

TEST(SmbResource, Version2HeaderChecks) {
  httest::Amounts a(256);
  Bytes b = httest::smb_v2(a, a, 1);
  b[16] = 1;
  b[17] = 2;  // colour record smaller than the black one
  auto s = fresh();
  EXPECT_EQ(smb_read_resource(s.get(), b.data(), b.size()), kKorvMalformed);
  // Rebuilt so that byte 20 is the only change and the earlier one cannot cause this refusal.
  b = httest::smb_v2(a, a, 1);
  b[20] = 3;
  EXPECT_EQ(smb_read_resource(s.get(), b.data(), b.size()), kKorvMalformed);
}

TEST(SmbResource, Version3WithWeights) {
  const Bytes b = httest::smb_v3(httest::linear_ink_amounts());
  auto s = fresh();
  ASSERT_EQ(smb_read_resource(s.get(), b.data(), b.size()), 0);
  const SmbCIInfo* r = smb_find_ink(s.get(), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->maximum, 65535);
  EXPECT_EQ(r->values[255][2], 65535);
  EXPECT_EQ(r->weights[0], 1);
  EXPECT_EQ(r->weights[2], 3);
}

TEST(SmbResource, Version0LevelsAndWeights) {
  Bytes b = header(0);
  put16(b, 16, 2);
  put16(b, 18, 256);
  // Header, 256 levels of two bytes, a gap of four bytes that stays zero, then two 16-bit weights
  // at 548 and 550.
  b.resize(32 + 512 + 4 + 4);
  for (int v = 0; v < 256; ++v) {
    // Both sizes of a level sit side by side, unlike version 4. Level 10 holds 10 and 245.
    b[32 + 2 * v] = static_cast<std::uint8_t>(v);
    b[33 + 2 * v] = static_cast<std::uint8_t>(255 - v);
  }
  put16(b, 32 + 512 + 4, 7);
  put16(b, 32 + 512 + 6, 9);
  auto s = fresh();
  ASSERT_EQ(smb_read_resource(s.get(), b.data(), b.size()), 0);
  const SmbCIInfo* r = smb_find_ink(s.get(), 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->values[10][1], 245);
  EXPECT_EQ(r->weights[1], 9);
  EXPECT_EQ(r->maximum, 255);
}

TEST(SmbResource, Version4SharesBlocksAndReadsSizeBySize) {
  const Bytes b = version4();
  auto s = fresh();
  ASSERT_EQ(smb_read_resource(s.get(), b.data(), b.size()), 0);
  // Three directory entries make two records, because entries with the same block offset share
  // one.
  EXPECT_EQ(s->recordCount, 2);
  const SmbCIInfo* one = smb_find_ink(s.get(), 1);
  const SmbCIInfo* three = smb_find_ink(s.get(), 3);
  const SmbCIInfo* black = smb_find_ink(s.get(), 0);
  ASSERT_TRUE(one && three && black);
  // Pointer equality shows that inks 1 and 3 share the record itself, not two equal copies.
  EXPECT_EQ(one, three);
  EXPECT_NE(one, black);
  EXPECT_EQ(one->sizes, 2);
  EXPECT_EQ(one->values[6][1], 7);
  EXPECT_EQ(one->weights[1], 11);
  EXPECT_EQ(black->values[6][0], 249);
  // Ink 5 is not listed: the closing entry maps every other ink to record 0.
  EXPECT_EQ(smb_find_ink(s.get(), 5), &s->records[0]);
}

// Every readable form, cut short anywhere, is refused as malformed rather
// than read past its end.
TEST(SmbResource, TruncatedResourcesAreMalformed) {
  httest::Amounts a(256);
  const Bytes forms[] = {raw_form(), httest::smb_v3(httest::linear_ink_amounts()),
                         httest::smb_v2(a, a, 1), version4()};
  for (const Bytes& full : forms) {
    // The cuts fall inside the magic, just past the 32-byte header, in the middle and one byte
    // before the end.
    for (std::size_t cut : {std::size_t{5}, std::size_t{33}, full.size() / 2, full.size() - 1}) {
      // The shortened data gets its own buffer, so a read past the cut leaves the vector instead
      // of finding the rest of the resource.
      const Bytes b(full.begin(), full.begin() + static_cast<long>(cut));
      auto s = fresh();
      const int rc = smb_read_resource(s.get(), b.data(), b.size());
      // Either refusal will do, since a cut at 5 bytes comes before the version field at 8 and
      // leaves no version to judge.
      EXPECT_TRUE(rc == kKorvMalformed || rc == kKorvBadSmbVersion) << cut << " " << rc;
    }
  }
}

TEST(SmbResource, Version4DirectoryOutsideTheBlock) {
  Bytes b = version4();
  // Replaces the block offset of entry 1 only. The value is positive as a signed 32-bit number,
  // but adding the 96 bytes of a block would overflow it, so a bounds check made with such a sum
  // would fail.
  put32(b, 40 + 8 + 1, 0x7FFFFFF0);
  auto s = fresh();
  EXPECT_EQ(smb_read_resource(s.get(), b.data(), b.size()), kKorvMalformed);
}

TEST(SmbRange, RescalesAndHalvesLevels) {
  auto s = fresh();
  s->recordCount = 1;
  s->map[0] = {kSmbAnyInk, 0};
  SmbCIInfo& r = s->records[0];
  r.levels = 512;
  r.maximum = 255;
  r.sizes = 1;
  // Even levels hold 128 and odd ones 1, so the result shows how levels are halved. Keeping the
  // even ones gives 128 * 65535 / 255 = 32896 throughout; averaging pairs or keeping the odd ones
  // would not.
  for (int v = 0; v < 512; ++v)
    r.values[v][0] = v % 2 ? 1 : 128;
  // Success is 1 here, whereas smb_read_resource reports it as 0.
  ASSERT_EQ(smb_set_range(s.get(), 256, 65535), 1);
  EXPECT_EQ(r.levels, 256);
  EXPECT_EQ(r.maximum, 65535);
  for (int v = 0; v < 256; ++v)
    ASSERT_EQ(r.values[v][0], 32896) << v;

  r.levels = 300;
  // 300 levels cannot be halved to 256, so the call returns 0.
  EXPECT_EQ(smb_set_levels(s.get(), 256), 0);
  // With no records there is nothing to convert, and that counts as success.
  s->recordCount = 0;
  EXPECT_EQ(smb_set_range(s.get(), 256, 65535), 1);
}

TEST(SmbHelpers, MaxValuesAndInkIndex) {
  std::uint32_t m = 0;
  EXPECT_EQ(calc_max_val(&m, 0, 8), 1);
  // Kind 0 is the byte maximum shifted up by 8, 65280, while kind 1 gives the full 65535 and kind
  // 2 is refused with 0.
  EXPECT_EQ(m, 255u << 8);
  EXPECT_EQ(calc_max_val(&m, 1, 8), 1);
  EXPECT_EQ(m, 65535u);
  EXPECT_EQ(calc_max_val(&m, 2, 8), 0);
  EXPECT_EQ(smb_ink_index(11), 11);
  // Numbers outside the ink range, negative ones included, fall back to the entry for any ink.
  EXPECT_EQ(smb_ink_index(13), kSmbAnyInk);
  EXPECT_EQ(smb_ink_index(-1), kSmbAnyInk);
}

}  // namespace
