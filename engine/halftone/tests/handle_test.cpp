// The halftone handle: creation checks, the pull of its blocks, matrices,
// node map, dot-weight choice, memory failures and the level curves.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/port/port-testing.h"
#include "tools/testing/ht-test-support.h"
#include "tools/testing/param-names.h"

namespace {

using httest::Blocks;
using httest::Bytes;
using httest::Info;
using httest::load;
using httest::render;

// Takes halftone handles through creation, the pull of their resource blocks, locking, reset and
// release, and looks at return codes and at the state left in the handle. Most cases start from a
// set of good blocks and a good colour info, spoil or replace one part, and let load run the
// complete sequence; the wrapper it returns keeps the code, the ids asked for and the handle.
// Injected memory faults drive the failure paths. The last tests call the smaller helpers and the
// level curves directly, without loading a handle.
struct MatrixCase {
  int colorMode, xDpi, yDpi, dotMode, matrixId;
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << (c.colorMode ? "four inks " : "one ink ") << c.xDpi << "x" << c.yDpi << " dot "
      << c.dotMode;
}

class MatrixChoiceTest : public testing::TestWithParam<MatrixCase> {};

// The ids are compared in the order they were asked for: the id list, the node table, the matrix
// and the dot weights. One ink asks for no node table, so its matrix comes second.
TEST_P(MatrixChoiceTest, PullsTheMatrixOfTheResolution) {
  const MatrixCase& c = GetParam();
  auto h = load(render(c.colorMode, c.xDpi, c.yDpi, c.dotMode, 64));
  ASSERT_EQ(h->rc, 0);
  const std::vector<int> four = {200, 201, c.matrixId, 210};
  const std::vector<int> one = {200, c.matrixId, 210};
  EXPECT_EQ(h->ids, c.colorMode ? four : one);
}

// Resolution alone does not settle the matrix: 2880x1440 in dot mode 2 expects 206 with four inks
// but 204 with one.
INSTANTIATE_TEST_SUITE_P(
    Model, MatrixChoiceTest,
    testing::Values(MatrixCase{1, 360, 120, 2, 203}, MatrixCase{1, 360, 360, 2, 204},
                    MatrixCase{1, 360, 720, 2, 205}, MatrixCase{1, 720, 720, 2, 204},
                    MatrixCase{1, 1440, 720, 2, 204}, MatrixCase{1, 2880, 1440, 2, 206},
                    MatrixCase{0, 2880, 1440, 2, 204}, MatrixCase{0, 360, 360, 18, 203},
                    MatrixCase{0, 1440, 720, 1, 204}),
    vrk_testing::PrintedName());

TEST(HtCreate, ChecksParametersAndNamesTheFirstBlock) {
  Info info(httest::cmyk_from_rgb);
  // Starts as a non-null dummy, so the null check below proves that a refused call writes the
  // output pointer.
  HtHandle* h = reinterpret_cast<HtHandle*>(1);
  int id = 0;
  KorvRenderParams r = render(1, 720, 720, 2, 64);
  EXPECT_EQ(ht_create(nullptr, &info.info, nullptr, &id, &h), kKorvRefused);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ht_create(&r, nullptr, nullptr, &id, &h), kKorvNoColorInfo);

  struct Layout {
    int layout, colorMode, rc;
  };
  // Four inks take R,G,B triples only: B,G,R (2) and R,G,B,0 (4) would be
  // halftoned as the wrong triples.
  for (const Layout& l : {Layout{1, 0, 513}, Layout{3, 1, 513}, Layout{7, 1, 513},
                          Layout{0, 1, 513}, Layout{4, 1, 513}, Layout{2, 1, 513},
                          Layout{5, 1, 513}, Layout{1, 1, 0}, Layout{0, 0, 0}}) {
    r.inputLayout = l.layout;
    r.colorMode = l.colorMode;
    EXPECT_EQ(ht_create(&r, &info.info, nullptr, &id, &h), l.rc) << l.layout << " " << l.colorMode;
    // A new handle starts with lastLine at 0, whereas ht_reset_page sets it to -1. Each handle
    // made here is freed within its own pass.
    if (!l.rc) {
      EXPECT_EQ(id, 200);
      EXPECT_EQ(h->lastLine, 0);
      EXPECT_EQ(KorvHtFree(h), 0);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
}

TEST(HtCreate, DotSizeDivisor) {
  struct Case {
    int version, divisor, xDpi, yDpi, rc, smbEx;
  };
  // With list version 511 the divisor counts: 2 comes back as smbEx and 3 is refused. With version
  // 400 even 3 is accepted, and the resolution decides: 2880x1440 gives 4, 2880x720 gives 2 and
  // 1440x720 gives 1.
  for (const Case& c : {Case{511, 2, 720, 720, 0, 2}, Case{511, 3, 720, 720, 768, 0},
                        Case{400, 3, 2880, 1440, 0, 4}, Case{400, 0, 2880, 720, 0, 2},
                        Case{400, 0, 1440, 720, 0, 1}}) {
    Info info(httest::cmyk_from_rgb);
    info.info.itemListVersion = static_cast<std::int16_t>(c.version);
    info.info.dotSizeDivisor = c.divisor;
    const KorvRenderParams r = render(1, c.xDpi, c.yDpi, 2, 64);
    HtHandle* h = nullptr;
    int id = 0;
    ASSERT_EQ(ht_create(&r, &info.info, nullptr, &id, &h), c.rc) << c.version << " " << c.divisor;
    if (h) {
      EXPECT_EQ(h->smbEx, c.smbEx);
      KorvHtFree(h);
    }
  }
  Info a(httest::cmyk_from_rgb), b(httest::cmyk_from_rgb);
  // Only the second info gets a divisor of 4; a pair that disagrees is refused and leaves no
  // handle.
  b.info.dotSizeDivisor = 4;
  const KorvRenderParams r = render(1, 720, 720, 2, 64);
  HtHandle* h = nullptr;
  int id = 0;
  EXPECT_EQ(ht_create(&r, &a.info, &b.info, &id, &h), kKorvBadArgument);
  EXPECT_EQ(h, nullptr);
}

TEST(HtMatrix, ByteHeaderOf255MeansAWidthOf256) {
  Blocks b;
  b.matrix = httest::byte_header_matrix(0xFF, 0x80, httest::rank_cells(256, 128));
  auto h = load(render(1, 720, 720, 2, 64), b);
  ASSERT_EQ(h->rc, 0);
  EXPECT_EQ(h->h->matrixWidth, 256u);
  EXPECT_EQ(h->h->matrixHeight, 128u);
  EXPECT_EQ(h->h->matrixMax, 32768u);
  // 256 x 128 cells of 4 bytes take 131072 bytes, and 1024 bytes of padding follow in the same
  // allocation. The pad entry points into the matrix block at that offset, so it lives and dies
  // with it.
  EXPECT_EQ(h->h->blocks[kHtBlockMatrix].size, 32768u * 4 + 1024);
  EXPECT_EQ(h->h->blocks[kHtBlockMatrixPad].memory,
            static_cast<std::uint8_t*>(h->h->blocks[kHtBlockMatrix].memory) + 32768 * 4);
}

TEST(HtMatrix, MagicFormOfMaximum65535IsSqueezed) {
  Blocks b;
  b.matrix = httest::magic_matrix(2, 2, 65535, {40000, 32768, 32769, 7});
  auto h = load(render(1, 720, 720, 2, 64), b);
  ASSERT_EQ(h->rc, 0);
  // The maximum drops by one, and so does each cell above 32768: 40000 becomes 39999 and 32769
  // becomes 32768. Cells up to 32768 stay, so 32768 and 32769 end up equal.
  EXPECT_EQ(h->h->matrixMax, 65534u);
  const std::uint32_t* m = ht_matrix(h->h);
  EXPECT_EQ(m[0], 39999u);
  EXPECT_EQ(m[1], 32768u);
  EXPECT_EQ(m[2], 32768u);
  EXPECT_EQ(m[3], 7u);
}

TEST(HtMatrix, MalformedMatricesAre768) {
  const Bytes cases[] = {
      httest::magic_matrix(2, 2, 65536, {1, 2, 3, 4}),      // maximum too large
      httest::magic_matrix(0, 2, 100, {}),                  // no cells
      httest::byte_header_matrix(0, 4, {}),                 // no cells
      httest::magic_matrix(4, 4, 100, {1, 2, 3}),           // cells missing
      httest::byte_header_matrix(16, 16, {1, 2}),           // cells missing
      httest::magic_matrix(0x10000, 0x10000, 100, {1, 2}),  // a size that wraps 32 bits
      Bytes{4, 4},                                          // no header
  };
  for (const Bytes& m : cases) {
    Blocks b;
    b.matrix = m;
    auto h = load(render(1, 720, 720, 2, 64), b);
    EXPECT_EQ(h->rc, kKorvMalformed) << m.size();
  }
}

TEST(HtNodeMap, ModelNodeTable) {
  auto h = load(render(1, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  const HtNodeMapEntry* map = ht_node_map(h->h);
  struct Case {
    int v, node, weight;
  };
  // The weight is the share of the lower node out of 255. A value on a node gets all of it (8 is
  // node 1, weight 255); 4 lies halfway between nodes 0 and 8, so 255 * 4 / 8 truncates to 127.
  // For 254 a third of the share is left to node 30, which gives 85.
  for (const Case& c : {Case{8, 1, 255}, Case{4, 0, 127}, Case{250, 29, 127}, Case{0, 0, 255},
                        Case{255, 31, 255}, Case{254, 30, 85}}) {
    EXPECT_EQ(map[c.v].node, c.node) << c.v;
    EXPECT_EQ(map[c.v].weight, c.weight) << c.v;
  }
}

TEST(HtLoad, MalformedBlocksAndStates) {
  const std::vector<std::uint8_t> nodes(std::begin(httest::kLutNodes), std::end(httest::kLutNodes));
  std::vector<std::uint8_t> unordered = nodes;
  // Swapping two neighbours breaks the rising order but leaves the count and the end value right,
  // so only the order check can object.
  std::swap(unordered[3], unordered[4]);
  std::vector<std::uint8_t> shortTop = nodes;
  shortTop[31] = 254;
  struct Case {
    const char* what;
    Blocks blocks;
  };
  std::vector<Case> cases;
  // Applies one change to a fresh set of good blocks, so that a refusal can come from that change
  // alone.
  auto with = [](auto change) {
    Blocks b;
    change(b);
    return b;
  };
  cases.push_back(
      {"node count 31", with([&](Blocks& b) { b.nodes = httest::node_table(nodes, 31); })});
  cases.push_back({"nodes cut", with([&](Blocks& b) { b.nodes.resize(20); })});
  cases.push_back(
      {"nodes out of order", with([&](Blocks& b) { b.nodes = httest::node_table(unordered); })});
  cases.push_back(
      {"nodes end below 255", with([&](Blocks& b) { b.nodes = httest::node_table(shortTop); })});
  // Fifteen ids without a terminator: the search for the end has to stop by itself and report the
  // list.
  cases.push_back({"no end marker", with([](Blocks& b) {
                     b.idList = httest::id_list(std::vector<std::uint16_t>(15, 201), false);
                   })});
  cases.push_back({"list cut", with([](Blocks& b) {
                     b.idList = httest::id_list({201, 204}, false);
                   })});
  cases.push_back({"no node table", with([](Blocks& b) { b.idList = httest::id_list({}); })});
  cases.push_back({"no matrix slot", with([](Blocks& b) { b.idList = httest::id_list({201}); })});
  for (Case& c : cases) {
    auto h = load(render(1, 720, 720, 2, 64), c.blocks);
    EXPECT_EQ(h->rc, kKorvMalformed) << c.what;
  }

  // A complete handle refuses a further block.
  auto h = load(render(1, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  int id = 0;
  EXPECT_EQ(ht_load_resource(h->h, h->info->lut.data(), 4, &id), kKorvMalformed);
}

// Kept on purpose: the loaders are told each block's size, and a block cut
// short anywhere is refused as malformed without a byte read past it (each
// cut lies in a heap block of exactly its size, for the sanitizer build).
TEST(HtLoad, TheSizeArgumentKeepsEveryReadInsideTheBlock) {
  const Blocks whole;
  const Bytes matrix = httest::byte_header_matrix(16, 16, httest::rank_cells(16, 16));
  const Bytes smb = httest::smb_v3(httest::linear_ink_amounts());
  struct Kind {
    const char* what;
    std::function<void(Blocks&, std::size_t)> cut;
    std::size_t size;
  };
  const Kind kinds[] = {
      {"id list", [](Blocks& b, std::size_t n) { b.idList.resize(n); }, whole.idList.size()},
      {"node table", [](Blocks& b, std::size_t n) { b.nodes.resize(n); }, whole.nodes.size()},
      {"matrix",
       [&](Blocks& b, std::size_t n) { b.matrix.assign(matrix.begin(), matrix.begin() + n); },
       matrix.size()},
      {"dot weights", [&](Blocks& b, std::size_t n) { b.smb.assign(smb.begin(), smb.begin() + n); },
       smb.size()},
  };
  for (const Kind& k : kinds) {
    // The cuts of 1 and 3 bytes fall at the very start of a block, the half cut falls inside it,
    // and size - 1 drops just the last byte, which catches a length check that is off by one.
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, k.size / 2, k.size - 1}) {
      SCOPED_TRACE(std::string(k.what) + " cut to " + std::to_string(n));
      Blocks b;
      // Both blocks are set before the cut, because the cut of a matrix or of dot weights replaces
      // one of them with its own shortened copy.
      b.matrix = matrix;
      b.smb = smb;
      k.cut(b, n);
      auto h = load(render(1, 720, 720, 2, 64), b);
      // Malformed, or no dot-weight resource at all when its header is cut.
      EXPECT_TRUE(h->rc == kKorvMalformed || h->rc == kKorvBadSmbVersion) << h->rc;
    }
  }
}

TEST(HtLoad, ModeAndColourInfoChecks) {
  // One ink is error-diffused only.
  EXPECT_EQ(load(render(0, 720, 720, 2, 64, 3))->rc, kKorvBadArgument);
  // Four inks: colour mode 1 only, and a method.
  KorvRenderParams r = render(1, 720, 720, 2, 64);
  r.colorMode = 4;
  EXPECT_EQ(load(r)->rc, kKorvBadArgument);
  EXPECT_EQ(load(render(1, 720, 720, 2, 64, 0))->rc, kKorvBadArgument);
  // load takes the info over, so each check builds a new one.
  auto info = std::make_unique<Info>(httest::cmyk_from_rgb);
  info->info.lut = nullptr;
  EXPECT_EQ(load(render(1, 720, 720, 2, 64), {}, std::move(info))->rc, kKorvRefused);
  info = std::make_unique<Info>(httest::cmyk_from_rgb);
  info->info.channels = 3;
  EXPECT_EQ(load(render(1, 720, 720, 2, 64), {}, std::move(info))->rc, kKorvMalformed);
}

TEST(HtLoad, DotModeEighteenDoublesOneInkWidthAndResolution) {
  auto h = load(render(0, 360, 360, 18, 64));
  ASSERT_EQ(h->rc, 0);
  // Dot mode 18 doubles 360 dpi to 720 and 64 pixels to 128. Each of the two error lines then
  // needs 128 * 4 + 256 = 768 bytes, 1536 in all, held by the first entry; the second has no
  // handle since it shares that allocation.
  EXPECT_EQ(h->h->render.xDpi, 720);
  EXPECT_EQ(h->h->render.maxWidth, 128);
  EXPECT_EQ(h->h->errorLines, 2u);
  EXPECT_EQ(h->h->blocks[kHtBlockErrors].size, 2u * (128 * 4 + 256));
  EXPECT_EQ(h->h->blocks[kHtBlockErrors + 1].handle, nullptr);
}

TEST(HtLoad, MiscBlobNamesTheDotWeightSet) {
  // Builds one blob that serves several types. Type 1 reads its id at byte 6; type 2 has one id
  // for four inks at 16 and one for one ink at 18; type 3 has pairs of id and low flag, at 20 for
  // four inks and at 24 for one. The first word is checked too: type 1 takes 4 but not 3, type 3
  // takes 22 but not 21.
  auto blob = [](int type, std::uint32_t field) {
    Bytes b(28, 0);
    httest::put32(b, 0, field);
    httest::put16(b, 4, static_cast<std::uint32_t>(type));
    b[8] = 0xFB, b[9] = 0x69, b[10] = 0xF7, b[11] = 0xDD;
    httest::put16(b, 6, 211);
    httest::put16(b, 16, 212);
    httest::put16(b, 18, 213);
    httest::put16(b, 20, 214);
    httest::put16(b, 22, 1);
    httest::put16(b, 24, 215);
    httest::put16(b, 26, 0);
    return b;
  };
  struct Case {
    int colorMode, type;
    std::uint32_t field;
    int rc, id, lowFlag;
  };
  for (const Case& c :
       {Case{1, 1, 4, 0, 211, 0}, Case{1, 2, 4, 0, 212, 0}, Case{0, 2, 4, 0, 213, 0},
        Case{1, 3, 22, 0, 214, 1}, Case{0, 3, 22, 0, 215, 0}, Case{1, 3, 21, 768, 0, 0},
        Case{1, 4, 4, 768, 0, 0}, Case{1, 1, 3, 768, 0, 0}}) {
    auto info = std::make_unique<Info>(c.colorMode ? httest::cmyk_from_rgb : httest::grey_black);
    // An id of 0 sends the loader to the misc blob for the dot-weight set; -1, tried further down,
    // is malformed.
    info->info.dotWeightId = 0;
    info->set_misc(blob(c.type, c.field));
    auto h = load(render(c.colorMode, 1440, 720, 2, 64), {}, std::move(info));
    EXPECT_EQ(h->rc, c.rc) << c.type << " " << c.field;
    if (c.rc) continue;
    // The dot weights are the last block asked for, so the id taken from the blob is at the end of
    // the list.
    EXPECT_EQ(h->ids.back(), c.id);
    EXPECT_EQ(h->h->lowFlag, c.lowFlag);
    // The low flag picks the low level thresholds at 1440 dpi.
    EXPECT_EQ(h->h->levelThresholds[255], c.lowFlag ? 243 : 215);
  }
  auto info = std::make_unique<Info>(httest::cmyk_from_rgb);
  info->info.dotWeightId = -1;
  EXPECT_EQ(load(render(1, 720, 720, 2, 64), {}, std::move(info))->rc, kKorvMalformed);
  // A blob shorter than the fields its type reads is malformed.
  for (int type : {1, 2, 3}) {
    Bytes b = blob(type, 22);
    // Each length is one byte short of the end of the type's last field, at 8, 20 and 28. The
    // four-ink fields of types 2 and 3 are still whole here (212 at byte 16, 214 at 20), so the
    // complete record is required even when its tail is not used.
    b.resize(type == 1 ? 7 : type == 2 ? 19 : 27);
    info = std::make_unique<Info>(httest::cmyk_from_rgb);
    info->info.dotWeightId = 0;
    info->set_misc(b);
    EXPECT_EQ(load(render(1, 720, 720, 2, 64), {}, std::move(info))->rc, kKorvMalformed) << type;
  }
}

TEST(HtHandle, ResetAndWorkSize) {
  auto h = load(render(1, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  ht_reset_page(h->h);
  EXPECT_EQ(h->h->lastLine, -1);
  ht_reset_page(nullptr);
  // Six error lines of 64 * 4 + 256 = 512 bytes add 3072, and the 128 x 128 matrix adds 65536 plus
  // 1024 of padding.
  EXPECT_EQ(KorvHtWorkSize(h->h), 0x40000u + 6 * (64 * 4 + 256) + 128 * 128 * 4 + 1024);
  EXPECT_EQ(KorvHtWorkSize(nullptr), 0u);
  // The second LUT is a copy of the first.
  const std::uint32_t* lut = ht_color_lut(h->h);
  EXPECT_TRUE(std::equal(lut, lut + kHtLutEntries, lut + kHtLutEntries));

  // Unlocking clears the pointers but keeps the handles, so a later lock can restore them. No
  // block may be read through its memory pointer in between.
  EXPECT_EQ(KorvHtUnlock(h->h), 0);
  EXPECT_EQ(h->h->blocks[kHtBlockLut].memory, nullptr);
  EXPECT_NE(h->h->blocks[kHtBlockLut].handle, nullptr);
  EXPECT_EQ(KorvHtLock(h->h), 0);
  EXPECT_EQ(h->h->blocks[kHtBlockLut].memory, h->h->blocks[kHtBlockLut].handle);
}

TEST(HtHandle, WidthsThatCannotBeAllocated) {
  // The size of a line, width * 4 + 256, does not fit 32 bits for this width; it has to end as a
  // failed allocation, not as a small block from a wrapped size.
  EXPECT_EQ(load(render(1, 720, 720, 2, 0x7FFFFFF8))->rc, kKorvAllocFailed);
  EXPECT_EQ(load(render(1, 720, 720, 2, -8))->rc, kKorvAllocFailed);
  // Here the doubling for dot mode 18 already leaves the range of a 32-bit int, so the width is
  // refused as an argument before any allocation.
  EXPECT_EQ(load(render(0, 720, 720, 18, 0x7FFFFFF8))->rc, kKorvBadArgument);
}

// Every allocation and lock of a create-and-load run fails once in turn; the
// run reports the memory code and KorvHtFree releases what was made.
TEST(HtMemory, EveryFailureIsReportedAndNothingLeaks) {
  for (int colorMode : {0, 1}) {
    for (int kind = 0; kind < 2; ++kind) {
      // n is the number of the call that fails. Once it exceeds the calls a run makes, the load
      // succeeds and the loop ends.
      for (long n = 1;; ++n) {
        port::MemFaults f;
        (kind ? f.mem_lock : f.mem_alloc) = n;
        port::set_mem_faults(f);
        auto h = load(render(colorMode, 720, 720, 2, 64));
        // The faults are cleared before the wrapper goes out of scope, so the release of a
        // half-built handle is not disturbed by them.
        port::clear_mem_faults();
        if (h->rc == 0) break;
        EXPECT_EQ(h->rc, kind ? kKorvLockFailed : kKorvAllocFailed) << colorMode << " " << n;
        // Bounds the loop in case the load never succeeds.
        ASSERT_LT(n, 20);
      }
    }
  }
}

TEST(HtMemory, FreeReportsTheFirstFailure) {
  auto h = load(render(1, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  port::MemFaults f;
  f.mem_free = 2;
  port::set_mem_faults(f);
  EXPECT_EQ(KorvHtFree(h->h), kKorvFreeFailed);
  port::clear_mem_faults();
  // KorvHtFree has used up the handle even though it reported a failure; clearing the pointer
  // keeps the wrapper from freeing it again.
  h->h = nullptr;

  // A block whose unlock fails is not freed (its handle is dropped); the
  // test frees it itself.
  h = load(render(1, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  // Saved up front, because the handle cannot be reached after KorvHtFree. The test relies on the
  // LUT being the first block unlocked, which is the one that fails.
  OsMemHandle lut = h->h->blocks[kHtBlockLut].handle;
  f = {};
  f.mem_unlock = 1;
  port::set_mem_faults(f);
  EXPECT_EQ(KorvHtFree(h->h), kKorvUnlockFailed);
  port::clear_mem_faults();
  h->h = nullptr;
  os_mem_free(lut);
}

// The authored level curves hold every value the tables are known by.
TEST(HtLevelCurves, AnchorsHoldAndCurvesRise) {
  struct Curve {
    const char* name;
    const std::int16_t* t;
    int v1, v2, v127, v255;
  };
  for (const Curve& c :
       {Curve{"th7272", th7272, 30, 38, 124, 215}, Curve{"th144norm", th144norm, 29, 35, 125, 215},
        Curve{"th144low", th144low, 27, 29, 146, 243},
        Curve{"th288norm", th288norm, 30, 36, 161, 193},
        Curve{"th288low", th288low, 25, 32, 222, 298}}) {
    SCOPED_TRACE(c.name);
    // Entry 0 stands apart from the curve: it is 128 while entry 1 is at most 30. The rising check
    // therefore starts by comparing entry 2 with entry 1.
    EXPECT_EQ(c.t[0], 128);
    EXPECT_EQ(c.t[1], c.v1);
    EXPECT_EQ(c.t[2], c.v2);
    EXPECT_EQ(c.t[127], c.v127);
    EXPECT_EQ(c.t[255], c.v255);
    EXPECT_GE(c.t[1], 25);
    EXPECT_LE(c.t[1], 30);
    EXPECT_EQ(*std::max_element(c.t, c.t + 256), c.v255);
    for (int v = 2; v < 256; ++v)
      ASSERT_GE(c.t[v], c.t[v - 1]) << v;
  }
}

TEST(HtLevelCurves, ChosenByResolutionAndLowFlag) {
  struct Case {
    int xDpi, yDpi, lowFlag;
    const std::int16_t* t;
  };
  // The low flag matters at 1440x720 and 2880x720 but changes nothing at 360x120 or 2880x1440; the
  // latter shares the normal curve of 1440x720.
  for (const Case& c :
       {Case{720, 720, 0, th7272}, Case{360, 120, 1, th7272}, Case{1440, 720, 0, th144norm},
        Case{1440, 720, 1, th144low}, Case{2880, 1440, 1, th144norm}, Case{2880, 720, 0, th288norm},
        Case{2880, 720, 1, th288low}}) {
    // A bare zeroed handle will do, since set_thresh needs only the resolution and the low flag.
    auto h = std::make_unique<HtHandle>();
    h->render.xDpi = c.xDpi;
    h->render.yDpi = c.yDpi;
    h->lowFlag = c.lowFlag;
    set_thresh(h.get());
    EXPECT_TRUE(std::equal(c.t, c.t + 256, h->levelThresholds)) << c.xDpi << "x" << c.yDpi;
  }
}

TEST(HtHelpers, ErrorLinesAndPattern) {
  std::uint32_t lines = 0;
  EXPECT_EQ(get_eb_num(2, 1, &lines), 0);
  EXPECT_EQ(lines, 6u);
  EXPECT_EQ(get_eb_num(1, 0, &lines), 0);
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(get_eb_num(3, 0, &lines), kKorvBadArgument);
  EXPECT_EQ(get_eb_num(2, 2, &lines), kKorvBadArgument);

  WorkBlock b[3] = {};
  // Asking for no lines is a success that leaves the entry without a handle.
  EXPECT_EQ(ht_alloc_error_lines(b, 0, 10), 0);
  EXPECT_EQ(b[0].handle, nullptr);
  ASSERT_EQ(ht_alloc_error_lines(b, 3, 10), 0);
  // A line of 10 entries takes 10 * 4 + 256 = 296 bytes. The first entry owns the allocation and
  // carries the total of 888; the later ones point into it and carry the size of a line. Freeing
  // the first handle therefore releases all three.
  EXPECT_EQ(b[0].size, 3u * 296);
  EXPECT_EQ(b[2].memory, static_cast<std::uint8_t*>(b[0].memory) + 2 * 296);
  EXPECT_EQ(b[2].size, 296u);
  os_mem_free(b[0].handle);

  // The first byte is the number of bytes to compare, here 7 and 8, so what follows in the data
  // does not matter. A count of 0 matches whatever it is given.
  const std::uint8_t pattern[] = {2, 7, 8};
  const std::uint8_t yes[] = {7, 8, 9}, no[] = {7, 9, 9};
  const std::uint8_t empty[] = {0};
  EXPECT_TRUE(check_pattern(pattern, yes));
  EXPECT_FALSE(check_pattern(pattern, no));
  EXPECT_TRUE(check_pattern(empty, no));
}

}  // namespace
