// The four-ink kernels with their channels on vector lanes against the same
// kernels in their plain form: the same codes and the same error lines, on
// random tables, lines and sequences of calls, for every member and every
// instruction set the processor has.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/halftone/halftone-vector.h"
#include "engine/halftone/tests/ht-reference.h"
#include "tools/testing/ht-test-support.h"

namespace {

using htref::Kind;
using htref::Member;

// Lines of several chunks of the kernels' walk, and odd.
constexpr int kWidth = 701;
constexpr unsigned long kStride = (kWidth * 2 + 7) / 8 + 8;

std::vector<const Member*> four_ink_members() {
  int n = 0;
  const Member* all = htref::members(&n);
  std::vector<const Member*> four;
  for (int i = 0; i < n; ++i)
    if (all[i].kind == Kind::kColorThree || all[i].kind == Kind::kColorTwo ||
        all[i].kind == Kind::kColorBin || all[i].kind == Kind::kColorBin2)
      four.push_back(&all[i]);
  return four;
}

// Levels of every kind: no ink, light amounts (whose dots take the wide
// rows), flags that keep a channel from its dots, and the full range;
// thresholds of the size the level tables give.
HtChannelEntry channel(std::mt19937& rng, bool flags) {
  std::uniform_int_distribution<std::int32_t> thr(-70000, 70000);
  HtChannelEntry e{thr(rng), 0};
  switch (rng() % 4) {
    case 0:
      e.val = rng() % 3000;
      break;
    case 1:
      e.val = rng() % 8 == 0 ? 0 : rng() % 65536;
      break;
    default:
      e.val = rng() % 65536;
  }
  if (flags && rng() % 6 == 0) e.val |= kHtNoSmallest;
  return e;
}

void randomise(HtHandle* h, const Member& m, std::mt19937& rng) {
  for (int s = 0; s < 4; ++s)
    for (HtLevelEntry& e : h->workSlots[s].level) {
      // A dot-mode-18 plane 3 takes the whole value word as its amount.
      e.t1 = channel(rng, !(m.kind == Kind::kColorBin2 && s == 0));
      e.t2 = channel(rng, true);
      e.t3 = rng() % 70000;
      e.t4 = {static_cast<std::uint16_t>(rng() % 20000), static_cast<std::uint16_t>(rng() % 50000)};
      e.t5 = rng() % 70000;
    }
  // Ink amounts of 0 on a quarter of the planes, so channels pass over.
  auto* lut = static_cast<std::uint32_t*>(h->blocks[kHtBlockLut].memory);
  for (int i = 0; i < kHtLutEntries; ++i) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v |= (rng() % 4 ? rng() % 256 : 0u) << (8 * k);
    lut[i] = v;
  }
  auto* cells = static_cast<std::uint32_t*>(h->blocks[kHtBlockMatrix].memory);
  h->matrixWidth = 1 + rng() % 41;
  h->matrixHeight = 1 + rng() % 5;
  h->matrixMax = 20000 + rng() % 40000;
  for (std::uint32_t i = 0; i < h->matrixWidth * h->matrixHeight; ++i)
    cells[i] = rng() % (h->matrixMax + 2);
  // Error lines, margins too, as a page leaves them.
  const WorkBlock& lines = h->blocks[kHtBlockErrors];
  auto* e = static_cast<std::int32_t*>(lines.memory);
  for (std::size_t i = 0; i < lines.size / sizeof(std::int32_t); ++i)
    e[i] = static_cast<std::int32_t>(rng() % 400001) - 200000;
}

const char* name_of(ht::Isa isa) {
  return isa == ht::Isa::kAvx2 ? "avx2" : "sse41";
}

struct Param {
  const Member* member;
  ht::Isa isa;
};
void PrintTo(const Param& p, std::ostream* os) {
  *os << p.member->name << " on " << name_of(p.isa);
}

class VectorKernelTest : public testing::TestWithParam<Param> {};

TEST_P(VectorKernelTest, SameCodesAndErrorLinesAsThePlainKernel) {
  const Member& m = *GetParam().member;
  const ht::Isa isa = GetParam().isa;
  if (isa > ht::best_isa()) GTEST_SKIP() << "the processor lacks " << name_of(isa);
  auto a = httest::load(httest::render(1, 720, 720, 2, kWidth));
  auto b = httest::load(httest::render(1, 720, 720, 2, kWidth));
  ASSERT_EQ(a->rc, 0);
  ASSERT_EQ(b->rc, 0);
  a->h->isa = static_cast<std::int32_t>(isa);
  b->h->isa = static_cast<std::int32_t>(ht::Isa::kPlain);
  std::mt19937 rng(7000 + static_cast<int>(m.kind) * 31 + m.set * 7 + m.pair);
  const int maxPos = m.bits == 2 ? 3 : 7;

  for (int trial = 0; trial < 10; ++trial) {
    const std::uint32_t seed = rng();
    std::mt19937 ta(seed), tb(seed);
    randomise(a->h, m, ta);
    randomise(b->h, m, tb);
    const std::int32_t steps[] = {-1, 0, 1, 2};
    a->h->render.inputStep = b->h->render.inputStep = steps[rng() % 4];
    a->h->lastLine = b->h->lastLine = static_cast<std::int32_t>(rng() % 3) - 1;
    a->h->lastEnd = b->h->lastEnd = static_cast<std::int32_t>(rng() % kWidth);

    std::uint32_t y = rng() % 4;
    for (int call = 0; call < 8; ++call) {
      // Whole lines, pieces of a line and jumps.
      httest::RandomCall c = httest::random_call(rng, &y, kWidth, maxPos, 4 * kStride, true);
      const std::uint32_t x0 = c.x0, count = c.count;
      const int bitPos = c.bitPos;
      const std::vector<std::uint8_t>& in = c.in;
      std::vector<std::uint8_t>& outA = c.out;
      std::vector<std::uint8_t> outB = outA;
      ASSERT_EQ(
          m.kernel(a->h, in.data(), outA.data(), kStride, bitPos, count, x0, 1, y, 0, nullptr), 0);
      ASSERT_EQ(
          m.kernel(b->h, in.data(), outB.data(), kStride, bitPos, count, x0, 1, y, 0, nullptr), 0);
      ASSERT_EQ(outA, outB) << "trial " << trial << " call " << call << " x0 " << x0 << " count "
                            << count << " bitPos " << bitPos;
      const WorkBlock& ea = a->h->blocks[kHtBlockErrors];
      const WorkBlock& eb = b->h->blocks[kHtBlockErrors];
      ASSERT_EQ(ea.size, eb.size);
      ASSERT_EQ(std::memcmp(ea.memory, eb.memory, ea.size), 0)
          << "trial " << trial << " call " << call << " x0 " << x0 << " count " << count;
      ASSERT_EQ(a->h->lastLine, b->h->lastLine);
      ASSERT_EQ(a->h->lastEnd, b->h->lastEnd);
    }
  }
}

std::vector<Param> params() {
  std::vector<Param> p;
  for (const Member* m : four_ink_members())
    for (ht::Isa isa : {ht::Isa::kSse41, ht::Isa::kAvx2})
      p.push_back({m, isa});
  return p;
}

INSTANTIATE_TEST_SUITE_P(FourInkMembers, VectorKernelTest, testing::ValuesIn(params()),
                         [](const testing::TestParamInfo<Param>& i) {
                           std::string s = i.param.member->name + "_" + name_of(i.param.isa);
                           s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
                           return s;
                         });

// Each lane's rows, as the byte tables give them, are the filter set's
// rows: every merged step of every set, in both cases.
TEST(VectorRows, TablesGiveEveryRowOfTheSets) {
  for (int choice = kHtChoose1x1; choice <= kHtChoose4x1; ++choice) {
    const HtMerged& m = kHtMerged[choice];
    const HtFilterSet& s = kHtSets[m.set];
    const ht::VecRowSet& v = ht::kVecRowSets[choice];
    for (int j = 0; j < m.count; ++j)
      for (int dot = 0; dot < 2; ++dot) {
        SCOPED_TRACE("choice " + std::to_string(choice) + " step " + std::to_string(j) +
                     (dot ? " dot" : " no dot"));
        const int set_row = dot ? m.pair[j].dot : m.pair[j].noDot;
        const HtFilter& f = s.row[set_row];
        const std::uint32_t control = dot ? v.dot[j] : v.noDot[j];
        int k, c, w1, weight[56] = {};
        if (control == ht::kVecFlag) {
          ASSERT_TRUE(v.flagApart);
          ASSERT_EQ(set_row, s.flagRow());
          k = 5, c = 30, w1 = 0, weight[28] = 2;
        } else {
          ASSERT_EQ(control & ~0xFFu, ht::kVecControl);
          const int r = static_cast<int>(control & 0xFF);
          ASSERT_LT(r, v.rows);
          k = v.k[r], c = v.c[r], w1 = v.w1[r];
          EXPECT_EQ(v.mask[r], (1 << k) - 1);
          for (int t = 0; t < ht::kVecTapCount; ++t)
            weight[28 + ht::kVecTaps[t]] += v.tap[t][r];
          for (int i = 0; i < v.outer[r]; ++i)
            weight[28 + v.outerD[r][i]] += v.outerW[r][i];
          EXPECT_EQ(v.wide[r] != 0, v.outer[r] != 0);
        }
        EXPECT_EQ(k, f.k);
        EXPECT_EQ(c, f.c);
        EXPECT_EQ(w1, f.w1);
        for (int d = -28; d <= 27; ++d)
          if (d != 1) {
            EXPECT_EQ(weight[28 + d], ht_weight_at(f, d)) << "offset " << d;
          }
      }
    EXPECT_EQ(v.dot[kHtPassStep], ht::kVecPass);
    EXPECT_EQ(v.noDot[kHtPassStep], ht::kVecPass);
  }
}

// VRK_HALFTONE_ISA forces a kernel set, on any processor: one it lacks
// gives the best it has below, a value that names none the best of all.
TEST(VectorChoice, EnvironmentForcesAKernelSet) {
  using ht::Isa;
  struct Case {
    const char* value;  // null: unset
    Isa best, isa;
    bool met;
  };
  const Case cases[] = {
      {nullptr, Isa::kAvx2, Isa::kAvx2, true},   {"", Isa::kSse41, Isa::kSse41, true},
      {"plain", Isa::kAvx2, Isa::kPlain, true},  {"plain", Isa::kPlain, Isa::kPlain, true},
      {"sse41", Isa::kAvx2, Isa::kSse41, true},  {"sse41", Isa::kSse41, Isa::kSse41, true},
      {"avx2", Isa::kAvx2, Isa::kAvx2, true},    {"avx2", Isa::kSse41, Isa::kSse41, false},
      {"avx2", Isa::kPlain, Isa::kPlain, false}, {"sse41", Isa::kPlain, Isa::kPlain, false},
      {"AVX2", Isa::kAvx2, Isa::kAvx2, false},   {"1", Isa::kSse41, Isa::kSse41, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " on " +
                 std::to_string(static_cast<int>(c.best)));
    bool met = !c.met;
    EXPECT_EQ(ht::isa_asked(c.value, c.best, &met), c.isa);
    EXPECT_EQ(met, c.met);
  }
}

// The handles the engine creates take the set the environment asks for.
TEST(VectorChoice, HandlesTakeTheForcedSet) {
  const char* old = std::getenv("VRK_HALFTONE_ISA");
  const std::string saved = old ? old : "";
  for (const char* value : {"plain", "sse41", "avx2", ""}) {
    SCOPED_TRACE(value);
    setenv("VRK_HALFTONE_ISA", value, 1);
    bool met = false;
    const ht::Isa isa = ht::isa_asked(value, ht::best_isa(), &met);
    EXPECT_EQ(ht::choose_isa(), isa);
    auto h = httest::load(httest::render(1, 1440, 720, 2, 64));
    ASSERT_EQ(h->rc, 0);
    EXPECT_EQ(h->h->isa, static_cast<std::int32_t>(isa));
  }
  if (old)
    setenv("VRK_HALFTONE_ISA", saved.c_str(), 1);
  else
    unsetenv("VRK_HALFTONE_ISA");
}

}  // namespace
