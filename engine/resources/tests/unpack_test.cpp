// The unpacker: decoders, the packed-block container, the colour-table LUT
// reorder, and the pull step with its memory failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/resources/resources.h"
#include "tools/generators/gen-resources/packer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Uses the generator's own packer, so the tests below check that packer and unpacker agree. A
// packing error is reported but does not stop the test.
Bytes pack(const Bytes& data, bool colour_table = false) {
  std::string error;
  Bytes b = rscgen::pack_block(data, colour_table, &error);
  EXPECT_TRUE(error.empty()) << error;
  return b;
}

// The inverse of reading a little-endian word: 0x1B55 is written as 55 1B 00 00. The four bytes
// must already exist, as operator[] neither grows the vector nor checks the index.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A tagged colour table with one "clut" tag of c channels on a g0 x g1 x g2
// grid; LUT byte of node i, channel k = i * 16 + k, so node order is easy
// to tell from planes.
Bytes tagged_table(int c, int g0, int g1, int g2) {
  // 24 bytes of header and one 8-byte tag entry, so the tag's record starts at offset 32. The
  // malformed-table tests patch these offsets directly and must change along with this layout.
  Bytes t(24 + 8, 0);
  t[0] = 'Q';
  t[1] = 'X';
  std::memcpy(t.data() + 14, "355000", 6);
  put_le32(t, 20, 1);
  std::memcpy(t.data() + 24, "clut", 4);
  // The entry's second word is the record's offset from the start of the table; 32 is the current
  // end of the vector, where the record is appended next.
  put_le32(t, 28, 32);
  // The letters are written as int{...} because a braced list in a range-for needs a single
  // element type. The channel count is the sixth byte of the record, at offset 32 + 5.
  for (int b : {int{'c'}, int{'l'}, int{'u'}, int{'t'}, 3, c, 1, g0, g1, g2})
    t.push_back(static_cast<std::uint8_t>(b));
  for (int k = 0; k < c; ++k)
    t.push_back(static_cast<std::uint8_t>(k));
  // Spreads the axis positions over 0 to 255: three nodes give 0, 127 and 255. An axis needs at
  // least two nodes, since g = 1 would divide by zero.
  for (int g : {g0, g1, g2})
    for (int i = 0; i < g; ++i)
      t.push_back(static_cast<std::uint8_t>(i * 255 / (g - 1)));
  const int nodes = g0 * g1 * g2;
  // The cast keeps the low byte, so the pattern repeats every 16 nodes: node 17, channel 3 is 275,
  // stored as 19. Channels of one node stay distinct for c up to 16.
  for (int i = 0; i < nodes; ++i)
    for (int k = 0; k < c; ++k)
      t.push_back(static_cast<std::uint8_t>(i * 16 + k));
  return t;
}

// The same LUT in the fixed layout (form '1', three axes of g nodes).
Bytes fixed_table(int c, int g) {
  // Here everything sits at fixed offsets: the version at 14, node counts at 72 to 74, the channel
  // count at 75, then the axes. The LUT starts at 76 + 3 * g, which is 91 for g = 5.
  Bytes t(76, 0);
  t[0] = 'Q';
  t[1] = 'X';
  t[14] = ' ';
  t[15] = '1';
  t[72] = t[73] = t[74] = static_cast<std::uint8_t>(g);
  t[75] = static_cast<std::uint8_t>(c);
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < g; ++i)
      t.push_back(static_cast<std::uint8_t>(i * 255 / (g - 1)));
  for (int i = 0; i < g * g * g; ++i)
    for (int k = 0; k < c; ++k)
      t.push_back(static_cast<std::uint8_t>(i * 16 + k));
  t.insert(t.end(), 8, 0x77);  // mono curve and more after the LUT
  return t;
}

// The injected faults are global state, so they are cleared after each test, even one that an
// ASSERT ended early; otherwise the next test's allocations would fail.
class Faults : public ::testing::Test {
 protected:
  void TearDown() override { port::clear_mem_faults(); }
  // Makes the nth call of one kind fail, counting from 1. It starts from a default MemFaults, so a
  // single counter is armed at a time.
  static void Fail(long port::MemFaults::*which, long nth) {
    port::MemFaults f;
    f.*which = nth;
    port::set_mem_faults(f);
  }
};

// --- rsc_open / rsc_close ------------------------------------------------------

TEST(RscOpen, GivesAZeroedDecoderThatKnowsItsHandle) {
  EXPECT_EQ(rsc_open(nullptr), 257);
  // A non-null junk value that is never dereferenced; it shows that rsc_open really writes the
  // pointer.
  RscDecoder* d = reinterpret_cast<RscDecoder*>(1);
  ASSERT_EQ(rsc_open(&d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ownHandle, static_cast<void*>(d));
  EXPECT_EQ(d->cache, nullptr);
  EXPECT_EQ(d->cacheCapacity, 0u);
  EXPECT_EQ(d->symbolCounter, 0u);
  EXPECT_EQ(rsc_close(d), 0);
  EXPECT_EQ(rsc_close(nullptr), 260);
}

TEST_F(Faults, OpenReportsAllocationAndLockFailures) {
  RscDecoder* d = reinterpret_cast<RscDecoder*>(1);
  Fail(&port::MemFaults::mem_alloc, 1);
  EXPECT_EQ(rsc_open(&d), 257);
  EXPECT_EQ(d, nullptr);
  d = reinterpret_cast<RscDecoder*>(1);
  Fail(&port::MemFaults::mem_lock, 1);
  EXPECT_EQ(rsc_open(&d), 258);  // the block is freed: the leak checker would tell
  EXPECT_EQ(d, nullptr);
}

// Each case fails one of the four release calls. The code tells the kind of call, 259 for unlock
// and 260 for free, and is the same for the cache and the decoder.
TEST_F(Faults, CloseReportsTheDecoderBeforeTheCache) {
  const Bytes block = pack(Bytes(100, 3));
  struct Case {
    long port::MemFaults::*which;
    long nth;
    int expected;
  };
  // Call order in rsc_close: cache unlock, cache free, own unlock, own free.
  for (const Case c :
       {Case{&port::MemFaults::mem_unlock, 1, 259}, Case{&port::MemFaults::mem_free, 1, 260},
        Case{&port::MemFaults::mem_unlock, 2, 259}, Case{&port::MemFaults::mem_free, 2, 260}}) {
    RscDecoder* d = nullptr;
    ASSERT_EQ(rsc_open(&d), 0);
    const std::uint8_t* out = nullptr;
    std::uint32_t n = 0;
    // The unpack must succeed first. It gives the decoder a cache, without which call 1 would
    // already be the decoder's own, and the fault is armed only afterwards so that calls made here
    // are not counted.
    ASSERT_EQ(rsc_unpack(d, block.data(), static_cast<std::uint32_t>(block.size()), &out, &n), 0);
    Fail(c.which, c.nth);
    EXPECT_EQ(rsc_close(d), c.expected) << c.nth;
    port::clear_mem_faults();
  }
}

// --- rsc_unpack ----------------------------------------------------------------

class Unpack : public Faults {
 protected:
  void SetUp() override { ASSERT_EQ(rsc_open(&d_), 0); }
  // Faults go first, so that an armed failure cannot hit the release of the decoder. If SetUp
  // failed, d_ is null and rsc_close only returns 260.
  void TearDown() override {
    Faults::TearDown();
    rsc_close(d_);
  }
  // For a block that passes through, out_ points into the argument, which must then outlive the
  // checks. A temporary is fine for a packed block, whose result lies in the decoder's cache.
  int Run(const Bytes& block) {
    return rsc_unpack(d_, block.data(), static_cast<std::uint32_t>(block.size()), &out_, &size_);
  }
  RscDecoder* d_ = nullptr;
  const std::uint8_t* out_ = nullptr;
  std::uint32_t size_ = 0;
};

TEST_F(Unpack, NullArgumentsAreRefused) {
  const Bytes b = {1, 2, 3};
  EXPECT_EQ(rsc_unpack(nullptr, b.data(), 3, &out_, &size_), -200);
  EXPECT_EQ(rsc_unpack(d_, nullptr, 3, &out_, &size_), -200);
  EXPECT_EQ(rsc_unpack(d_, b.data(), 3, nullptr, &size_), -200);
  EXPECT_EQ(rsc_unpack(d_, b.data(), 3, &out_, nullptr), -200);
}

// Lack of the magic is no error: the call succeeds and hands back the caller's own pointer and
// size, with unpacked at 0 to tell the two outcomes apart.
TEST_F(Unpack, BlocksWithoutThePackMagicPassThrough) {
  const Bytes packed = pack(Bytes(64, 9));
  Bytes b8 = packed;
  b8[7] = 0xB8;  // magic bytes 0..6 with a byte 7 that marks no form
  Bytes other = packed;
  other[3] = 0x5D;
  Bytes tiny = {0x7A, 0xCF, 0x86};  // too short to hold the magic
  for (const Bytes* b : {&b8, &other, &tiny}) {
    ASSERT_EQ(Run(*b), 0);
    EXPECT_EQ(out_, b->data());
    EXPECT_EQ(size_, b->size());
    EXPECT_EQ(d_->unpacked, 0);
  }
}

TEST_F(Unpack, PackedBlockUnpacksIntoTheCache) {
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 / 3);
  ASSERT_EQ(Run(pack(data)), 0);
  // The result is the cache itself, not a copy, so it holds only until the next packed block is
  // unpacked or the decoder is closed.
  EXPECT_EQ(out_, d_->cache);
  EXPECT_EQ(size_, data.size());
  EXPECT_EQ(d_->unpacked, 1);
  EXPECT_EQ(d_->cacheSize, data.size());
  EXPECT_EQ(Bytes(out_, out_ + size_), data);
}

// The capacity only rises here: 1000, then 4000, and still 4000 for the 300-byte block. cacheSize
// follows the current block, so code that wants the length of the data must use it and not the
// capacity.
TEST_F(Unpack, CacheGrowsForALargerBlockAndIsReusedForASmallerOne) {
  ASSERT_EQ(Run(pack(Bytes(1000, 1))), 0);
  EXPECT_EQ(d_->cacheCapacity, 1000u);
  ASSERT_EQ(Run(pack(Bytes(4000, 2))), 0);
  EXPECT_EQ(d_->cacheCapacity, 4000u);
  const std::uint8_t* grown = d_->cache;
  ASSERT_EQ(Run(pack(Bytes(300, 3))), 0);
  EXPECT_EQ(d_->cache, grown);
  EXPECT_EQ(d_->cacheCapacity, 4000u);
  EXPECT_EQ(d_->cacheSize, 300u);
  EXPECT_EQ(size_, 300u);
  EXPECT_EQ(Bytes(out_, out_ + size_), Bytes(300, 3));
}

// The code shows how far a block got: 768 when the container does not fit its bytes, -200 when the
// stream is refused, -300 when the decoded data is not a usable colour table.
TEST_F(Unpack, MalformedContainers) {
  const Bytes good = pack(Bytes(200, 4));
  struct Case {
    const char* what;
    Bytes block;
    int expected;
  };
  std::vector<Case> cases;
  // The container claims more stream bytes than the block holds: refused
  // before anything is read past the block's end.
  Bytes longer = good;
  // good.size() - 12 is the true stream length, so this claims exactly one byte too many.
  put_le32(longer, 8, static_cast<std::uint32_t>(good.size() - 12 + 1));
  cases.push_back({"stream length past the end", longer, 768});
  // Ten bytes hold the magic and the form byte but only half of the length word.
  cases.push_back({"magic only", Bytes(good.begin(), good.begin() + 10), 768});
  Bytes three = Bytes(good.begin(), good.begin() + 15);
  // The container is consistent, 12 + 3 = 15 bytes, but the stream is shorter than its four-byte
  // size word.
  put_le32(three, 8, 3);
  cases.push_back({"stream without its size word", three, -200});
  Bytes zero = good;
  put_le32(zero, 12, 0);
  cases.push_back({"size word 0", zero, -200});
  Bytes invalid(good.begin(), good.begin() + 12);
  for (int b : {0x01, 0, 0, 0, 0xBC, 0x00})
    invalid.push_back(static_cast<std::uint8_t>(b));  // symbol 256 first
  // The length matches the six bytes appended, a size word of 1 and two bytes of code, so the
  // container check passes and the decoder itself has to refuse.
  put_le32(invalid, 8, 6);
  cases.push_back({"stream does not decode", invalid, -200});
  Bytes not_table = pack(Bytes(100, 'Z'));
  // The mark is set after packing, so the stream still decodes and only the reorder step can fail.
  not_table[7] = 0xBA;  // marked as a colour table, but no "QX" table inside
  cases.push_back({"colour-table mark on other data", not_table, -300});
  for (const Case& c : cases)
    EXPECT_EQ(Run(c.block), c.expected) << c.what;
}

TEST_F(Unpack, CacheMemoryFailures) {
  const Bytes small = pack(Bytes(100, 1));
  const Bytes large = pack(Bytes(900, 2));
  struct Case {
    long port::MemFaults::*which;
    int expected;
  };
  // With a cache already held, a larger block first releases it (unlock,
  // free), then allocates and locks the new one.
  for (const Case c :
       {Case{&port::MemFaults::mem_unlock, 259}, Case{&port::MemFaults::mem_free, 260},
        Case{&port::MemFaults::mem_alloc, 257}, Case{&port::MemFaults::mem_lock, 258}}) {
    // Also proves recovery: from the second case on, the decoder comes from a failed call and must
    // allocate a cache afresh. Going from 100 to 900 bytes then forces the growth path.
    ASSERT_EQ(Run(small), 0);
    Fail(c.which, 1);
    EXPECT_EQ(Run(large), c.expected);
    // The decoder must forget the cache after any of these failures, even a failed unlock or free.
    // A stale pointer or capacity would let the next unpack write into memory it no longer holds.
    EXPECT_EQ(d_->cache, nullptr);
    EXPECT_EQ(d_->cacheCapacity, 0u);
    port::clear_mem_faults();
  }
}

TEST_F(Unpack, ColourTableComesBackInNodeOrder) {
  // The three axes differ in length, so mixing them up would show; 3 * 2 * 5 nodes of four
  // channels make a LUT of 120 bytes.
  const Bytes table = tagged_table(4, 3, 2, 5);
  const Bytes block = pack(table, true);
  EXPECT_EQ(block[7], 0xBA);
  ASSERT_EQ(Run(block), 0);
  EXPECT_EQ(Bytes(out_, out_ + size_), table);
}

// --- rsc_unshuffle_clut ------------------------------------------------------------

// Planes of a node-major table, as the packer stores them.
Bytes planes_of(Bytes table) {
  // The shuffle works in place on the by-value copy, so the caller keeps the node-order table for
  // comparison.
  EXPECT_TRUE(rscgen::shuffle_clut(table));
  return table;
}

TEST(RscUnshuffle, BothFormsGoFromPlanesToNodeOrder) {
  for (const Bytes& table : {tagged_table(4, 17, 17, 17), tagged_table(3, 2, 4, 3),
                             fixed_table(4, 5), fixed_table(2, 9)}) {
    Bytes t = planes_of(table);
    // Without this check, a shuffle and an unshuffle that both did nothing would pass the round
    // trip.
    EXPECT_NE(t, table);
    ASSERT_EQ(rsc_unshuffle_clut(t.data(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(t, table);
  }
}

TEST(RscUnshuffle, MalformedTables) {
  const Bytes good = tagged_table(4, 3, 3, 3);
  struct Case {
    const char* what;
    Bytes table;
  };
  std::vector<Case> cases;
  Bytes not_qx = good;
  not_qx[1] = 'Y';
  cases.push_back({"no QX", not_qx});
  Bytes form = good;
  // Offset 16 is the third character of "355000", so the version now reads "354000".
  form[16] = '4';
  cases.push_back({"version of neither form", form});
  Bytes no_tag = good;
  std::memcpy(no_tag.data() + 24, "clux", 4);
  cases.push_back({"no clut tag", no_tag});
  Bytes far = good;
  // The record's four-byte name would still fit before the end, but not the channel and node
  // counts behind it.
  put_le32(far, 28, static_cast<std::uint32_t>(good.size() - 4));
  cases.push_back({"record past the end", far});
  Bytes wrong = good;
  put_le32(wrong, 28, 40);
  cases.push_back({"record not named clut", wrong});
  Bytes no_channels = good;
  no_channels[32 + 5] = 0;
  cases.push_back({"no channels", no_channels});
  cases.push_back({"LUT cut short", Bytes(good.begin(), good.end() - 1)});
  Bytes fixed_short = fixed_table(4, 3);
  // One axis now claims 200 nodes, so the LUT would need 200 * 3 * 3 * 4 = 7200 bytes in a table
  // of 201.
  fixed_short[72] = 200;
  cases.push_back({"fixed form LUT past the end", fixed_short});
  for (Case& c : cases)
    EXPECT_EQ(rsc_unshuffle_clut(c.table.data(), static_cast<int>(c.table.size())), -300) << c.what;

  Bytes t = good;
  EXPECT_EQ(rsc_unshuffle_clut(nullptr, 100), -300);
  EXPECT_EQ(rsc_unshuffle_clut(t.data(), 0), -300);
}

TEST_F(Faults, UnshuffleMemoryFailures) {
  struct Case {
    long port::MemFaults::*which;
    long nth;
    int expected;
  };
  // Work buffer, then the plane array; on release the array's failure
  // wins over the work buffer's.
  for (const Case c :
       {Case{&port::MemFaults::mem_alloc, 1, 257}, Case{&port::MemFaults::mem_alloc, 2, 257},
        Case{&port::MemFaults::mem_lock, 1, 258}, Case{&port::MemFaults::mem_lock, 2, 258},
        Case{&port::MemFaults::mem_unlock, 1, 259}, Case{&port::MemFaults::mem_free, 1, 260},
        Case{&port::MemFaults::mem_unlock, 2, 259}, Case{&port::MemFaults::mem_free, 2, 260}}) {
    // A fresh table for each case, because the call reorders in place and its input cannot be used
    // twice.
    Bytes t = planes_of(tagged_table(4, 3, 3, 3));
    Fail(c.which, c.nth);
    EXPECT_EQ(rsc_unshuffle_clut(t.data(), static_cast<int>(t.size())), c.expected) << c.nth;
    port::clear_mem_faults();
  }
  // The array's release failure is reported over the work buffer's.
  Bytes t = planes_of(tagged_table(4, 3, 3, 3));
  // The first unlock belongs to the work buffer and would give 259; the second free belongs to the
  // array and gives 260. Both fail in one call, so the result shows which one is kept.
  port::MemFaults f;
  f.mem_unlock = 1;
  f.mem_free = 2;
  port::set_mem_faults(f);
  EXPECT_EQ(rsc_unshuffle_clut(t.data(), static_cast<int>(t.size())), 260);
}

// --- rsc_load_step ---------------------------------------------------------------

struct Seen {
  Bytes block;
  std::uint32_t size = 0;
  int calls = 0;
  int result = 0;
  int next = -1;
};

// Stands in for a loader: it notes what it was given and answers with the result and next id the
// test has set. calls adds up over all runs of a test, while block and size are overwritten.
int record(void* object, const std::uint8_t* block, std::uint32_t size, int* nextId) {
  auto* seen = static_cast<Seen*>(object);
  // Copies the bytes because they may lie in the decoder's cache, which rsc_load_step releases
  // once the loader has returned.
  seen->block.assign(block, block + size);
  seen->size = size;
  seen->calls += 1;
  *nextId = seen->next;
  return seen->result;
}

class LoadStep : public Faults {
 protected:
  int Run(const Bytes& block) {
    return rsc_load_step(&seen_, record, block.data(), static_cast<std::uint32_t>(block.size()),
                         &next_);
  }
  Seen seen_;
  int next_ = 0;
};

TEST_F(LoadStep, LoaderGetsTheUnpackedBytesWithTheirLength) {
  const Bytes data(777, 0x3C);
  seen_.next = 204;
  ASSERT_EQ(Run(pack(data)), 0);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.block, data);
  EXPECT_EQ(seen_.size, 777u);
  EXPECT_EQ(next_, 204);

  const Bytes stored = {0xC9, 0x00, 0xFF, 0xFF};
  seen_.next = -1;
  ASSERT_EQ(Run(stored), 0);
  EXPECT_EQ(seen_.block, stored);
  EXPECT_EQ(next_, -1);
}

// The order of precedence is a failed unpack, which keeps the loader from running, then the
// loader's own result, and last the result of the close.
TEST_F(LoadStep, ResultsOfTheLoaderUnpackAndClose) {
  const Bytes block = pack(Bytes(500, 1));
  seen_.result = 768;
  EXPECT_EQ(Run(block), 768);
  seen_.result = 0;

  // A size word of 0 leaves the container valid, so the failure comes from decoding.
  Bytes broken = block;
  put_le32(broken, 12, 0);
  EXPECT_EQ(Run(broken), -200);
  EXPECT_EQ(seen_.calls, 1) << "the loader must not see a block that did not unpack";

  // Close: cache and decoder are released after the loader ran.
  Fail(&port::MemFaults::mem_free, 2);
  EXPECT_EQ(Run(block), 260);
  EXPECT_EQ(seen_.calls, 2);
  // The loader's failure wins over the close's.
  seen_.result = 513;
  // Alone this fault would make the step return 259.
  Fail(&port::MemFaults::mem_unlock, 1);
  EXPECT_EQ(Run(block), 513);
}

TEST_F(LoadStep, OpenFailureStopsBeforeTheLoader) {
  Fail(&port::MemFaults::mem_alloc, 1);
  EXPECT_EQ(Run(pack(Bytes(50, 1))), 257);
  EXPECT_EQ(seen_.calls, 0);
}

// A length of 0 is refused with 768 although the pointer is good. A null block with length 0 gives
// -200 instead, so the pointer is checked before the length.
TEST_F(LoadStep, ABlockOfUnknownLengthIsNotRead) {
  const Bytes block = pack(Bytes(50, 1));
  EXPECT_EQ(rsc_load_step(&seen_, record, block.data(), 0, &next_), 768);
  EXPECT_EQ(seen_.calls, 0);
  EXPECT_EQ(rsc_load_step(&seen_, nullptr, block.data(), 10, &next_), 512);
  EXPECT_EQ(rsc_load_step(&seen_, record, nullptr, 0, &next_), -200);
}

}  // namespace
