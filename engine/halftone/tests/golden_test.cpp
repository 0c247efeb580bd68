// Fixed hashes of every kernel's codes and error lines on deterministic
// tables and lines. The kernels are tuned for speed, and the tuning must
// never change a bit: each hash below was taken from the plain kernels
// before they were tuned.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/halftone/tests/ht-reference.h"
#include "tools/testing/ht-test-support.h"

namespace {

using htref::Kind;
using htref::Member;

// Wide enough for several chunks of the kernels' line walk, and odd.
constexpr int kWidth = 1031;
constexpr unsigned long kStride = (kWidth * 2 + 7) / 8 + 8;

// A fixed generator, so the data do not depend on the standard library.
struct Lcg {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

struct Hash {
  std::uint64_t v = 14695981039346656037u;
  void add(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
      v = (v ^ b[i]) * 1099511628211u;
  }
};

// Input lines of `units` units of `channels` bytes: flat patches of many
// levels, ramps, noise, and a mix of the three, chosen by kind.
std::vector<std::uint8_t> input_line(int kind, int units, int channels, Lcg& rng) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(units) * channels + 6);
  for (int x = 0; x < units; ++x)
    for (int c = 0; c < channels; ++c) {
      int b = 0;
      switch (kind % 4) {
        case 0:  // patches of 23 pixels, each a level of its own
          b = ((x / 23) * 37 + c * 91) % 256;
          break;
        case 1:  // ramps, one per channel at its own pace
          b = (x * (c + 1) * 255 / (units > 1 ? units - 1 : 1)) % 256;
          break;
        case 2:
          b = static_cast<int>(rng.below(256));
          break;
        default:  // a ramp with grain and a few flat runs
          b = (x / 64) % 3 == 0 ? 128 + 40 * c
                                : (x * 255 / units + static_cast<int>(rng.below(17)) - 8) & 0xFF;
      }
      v[static_cast<std::size_t>(x) * channels + c] = static_cast<std::uint8_t>(b);
    }
  return v;
}

// One call of a sequence: line y, pixels x0 .. x0 + count - 1.
struct Call {
  std::uint32_t y, x0, count;
};

// Whole lines, offsets, pieces of one line with and without a gap, odd
// widths and a jump over lines, so error carries every way it can.
const Call kCalls[] = {
    {0, 0, kWidth}, {1, 0, kWidth},  {2, 5, kWidth - 5}, {3, 0, 257},     {3, 300, 511},
    {4, 1, 1029},   {5, 0, 600},     {5, 600, 431},      {6, 17, 3},      {6, 20, 1},
    {7, 0, kWidth}, {8, 2, 999},     {12, 7, 333},       {13, 0, kWidth}, {14, 0, 1},
    {15, 513, 518}, {16, 0, kWidth},
};

// Hashes the output planes and every error line after each call.
void add_state(Hash& hash, const HtHandle* h, const std::vector<std::uint8_t>& out) {
  hash.add(out.data(), out.size());
  const WorkBlock& e = h->blocks[kHtBlockErrors];
  hash.add(e.memory, e.size);
  hash.add(&h->lastLine, sizeof h->lastLine);
  hash.add(&h->lastEnd, sizeof h->lastEnd);
}

HtChannelEntry entry(Lcg& rng, bool flags) {
  HtChannelEntry e{static_cast<std::int32_t>(rng.below(140001)) - 70000, rng.below(65536)};
  if (rng.below(8) == 0) e.val = 0;
  if (flags && rng.below(5) == 0) e.val |= kHtNoSmallest;
  return e;
}

// Tables of every kind a kernel reads, from the generator. Binary channels
// take the whole value word as an amount, so they get no flag bits. Even
// trials keep the handle's 128 x 128 rank matrix.
void fill_tables(HtHandle* h, const Member& m, Lcg& rng, int trial) {
  const bool binaryMono = m.kind == Kind::kMonoOne;
  const bool binaryPlane3 = m.kind == Kind::kColorBin2;
  for (int s = 0; s < 4; ++s)
    for (HtLevelEntry& e : h->workSlots[s].level) {
      e.t1 = entry(rng, !(binaryPlane3 && s == 0));
      e.t2 = entry(rng, true);
      e.t3 = rng.below(70000);
      e.t4 = {static_cast<std::uint16_t>(rng.below(20000)),
              static_cast<std::uint16_t>(rng.below(50000))};
      e.t5 = rng.below(70000);
    }
  if (HtChannelEntry* t1 = ht_mono_t1(h); t1 && h->render.colorMode == 0) {
    HtChannelEntry* t2 = ht_mono_t2(h);
    for (int v = 0; v < 256; ++v) {
      t1[v] = entry(rng, !binaryMono);
      t2[v] = entry(rng, true);
      h->monoT4[v] = {static_cast<std::uint16_t>(rng.below(20000)), 0};
    }
  }
  if (auto* lut = static_cast<std::uint32_t*>(h->blocks[kHtBlockLut].memory);
      lut && h->render.colorMode)
    for (int i = 0; i < kHtLutEntries; ++i)
      lut[i] = rng.below(8) ? rng.next() : 0;
  if (trial % 2) {
    auto* cells = static_cast<std::uint32_t*>(h->blocks[kHtBlockMatrix].memory);
    h->matrixWidth = 1 + rng.below(37);
    h->matrixHeight = 1 + rng.below(5);
    h->matrixMax = 20000 + rng.below(40000);
    for (std::uint32_t i = 0; i < h->matrixWidth * h->matrixHeight; ++i)
      cells[i] = rng.below(h->matrixMax + 2);
  }
}

// Every kernel, called directly on generated tables.
std::uint64_t member_hash(const Member& m) {
  const bool four =
      !(m.kind == Kind::kMonoThree || m.kind == Kind::kMonoTwo || m.kind == Kind::kMonoOne);
  const int maxPos = m.bits == 2 ? 3 : 7;
  Hash hash;
  Lcg rng{0x5EED0000u + static_cast<std::uint64_t>(m.kind) * 977 + m.set * 31 + m.pair};
  int trial = 0;
  for (const std::int32_t dotMode : {2, 1, 18})
    for (const std::int32_t step : {0, -1, 1, 2}) {
      // The one-ink binary kernels read the dot mode; the rest only once.
      if (dotMode != 2 && m.kind != Kind::kMonoOne) continue;
      auto h = httest::load(httest::render(four ? 1 : 0, 720, 720, 2, kWidth));
      EXPECT_EQ(h->rc, 0);
      if (h->rc) return 0;
      fill_tables(h->h, m, rng, trial++);
      h->h->render.inputStep = step;
      h->h->render.dotMode = dotMode;
      int n = 0;
      for (const Call& c : kCalls) {
        // Two input units per pixel for the pair members, and room to spare.
        const std::vector<std::uint8_t> in =
            input_line(static_cast<int>(c.y + n), 2 * kWidth + 2, four ? 3 : 1, rng);
        std::vector<std::uint8_t> out(4 * kStride);
        for (auto& b : out)
          b = static_cast<std::uint8_t>(rng.next());
        const int bitPos = n++ % (maxPos + 1);
        EXPECT_EQ(m.kernel(h->h, in.data(), out.data(), kStride, bitPos, c.count, c.x0, 1, c.y, 0,
                           nullptr),
                  0);
        add_state(hash, h->h, out);
      }
    }
  return hash.v;
}

struct Golden {
  const char* name;
  std::uint64_t hash;
};

const Golden kMemberHashes[] = {
    {"mono_smb_1x1", 0x1d52651bb27a8c37},   {"mono_smb_1x2", 0x0f2fc468bc0ddc94},
    {"mono_smb_2x1", 0x2d7b824ff7cedb35},   {"mono_smb_4x1", 0x3dcaceb0f9a57936},
    {"mono_sb_2x1", 0x7e3ea7e09f5765ef},    {"mono_sb_4x1", 0xe05ff2538141fe87},
    {"mono_bin", 0xe099c5b8edeff530},       {"mono_bin_2x1", 0x35804cfebdcd6ff3},
    {"color_smb_1x1", 0x0181cbb6aa0d6704},  {"color_smb_1x2", 0xbf19cd7f73142beb},
    {"color_smb_2x1", 0xbfad8f89893290c5},  {"color_smb_4x1", 0x992a00ae75893bab},
    {"color_sb_2x1", 0xa9866f629ca4bdf3},   {"color_sb_4x1", 0xeb5a2ac4603a8fff},
    {"color_bin", 0xf81bbbb28ba75fb3},      {"color_bin2", 0x65d8ac8be2a76b1f},
    {"color_bin2_1x2", 0xa29bf75c19ff69d8}, {"dither_color", 0xa5328af8e74d68cb},
};

TEST(GoldenTest, EveryKernelKeepsItsBytesAndErrorLines) {
  int n = 0;
  const Member* members = htref::members(&n);
  ASSERT_EQ(n, static_cast<int>(std::size(kMemberHashes)));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(members[i].name, kMemberHashes[i].name);
    const std::uint64_t got = member_hash(members[i]);
    char text[32];
    (void)std::snprintf(text, sizeof text, "0x%016" PRIx64, got);
    EXPECT_EQ(got, kMemberHashes[i].hash) << members[i].name << " now hashes to " << text;
  }
}

// The print modes of the built-in store, through the dispatcher: real level
// tables, dot weights, LUTs and matrices.
struct Mode {
  const char* name;
  int colorMode, xDpi, yDpi, dotMode, media, step, method;
  std::uint64_t hash;
};

const Mode kModes[] = {
    {"color_720x720_glossy", 1, 720, 720, 2, 60, 0, 1, 0xfc9babc719ef3188},
    {"color_360x720_pairs", 1, 360, 720, 2, 60, -1, 1, 0x218ee26c5257b578},
    {"color_1440x720_glossy", 1, 1440, 720, 2, 60, 0, 1, 0x0c21a68e49de3ff6},
    {"color_2880x1440_glossy", 1, 2880, 1440, 2, 60, 0, 1, 0x3bd192fc8ca08d7e},
    {"color_720x720_matte", 1, 720, 720, 2, 20, 0, 1, 0xd64f3ff1db238654},
    {"color_720x720_plain", 1, 720, 720, 2, 0, 0, 1, 0x2e39c25e112cd739},
    {"color_360x120_plain", 1, 360, 120, 2, 0, 0, 1, 0x101019ad08ff287c},
    {"color_360x360_repeat", 1, 360, 360, 2, 0, 1, 1, 0xb4266b27f3a2a640},
    {"color_720x720_dot1", 1, 720, 720, 1, 0, 0, 1, 0x2d3103093c538dc3},
    {"color_1440x720_dot1", 1, 1440, 720, 1, 0, 0, 1, 0x71da1423929320c2},
    {"grey_360x360_plain", 0, 360, 360, 2, 0, 0, 1, 0xe2f3e744583d97c9},
    {"grey_720x720_glossy", 0, 720, 720, 2, 60, 0, 1, 0x5d6e22be0bd7c639},
    {"grey_1440x720_matte", 0, 1440, 720, 2, 20, 0, 1, 0xde3b74ee837a84e6},
    {"grey_2880x1440_glossy", 0, 2880, 1440, 2, 60, 0, 1, 0x54e04cb010045097},
    {"grey_360x720_pairs", 0, 360, 720, 2, 0, -1, 1, 0xc88dd354afc65694},
    {"grey_360x360_repeat", 0, 360, 360, 2, 0, 2, 1, 0x35317edfbaa7f830},
    {"grey_720x720_dot1", 0, 720, 720, 1, 0, 0, 1, 0x6bb793c1a01d1a0f},
    {"grey_1440x720_dot1", 0, 1440, 720, 1, 0, 0, 1, 0x71a7619e178c3491},
};

std::uint64_t mode_hash(const Mode& md, std::string* kernel) {
  const auto o = httest::open_builtin(
      httest::render(md.colorMode, md.xDpi, md.yDpi, md.dotMode, kWidth, md.method, md.step),
      md.media, md.colorMode ? 5 : 0);
  EXPECT_EQ(o->rc, 0) << md.name;
  if (o->rc) return 0;
  int result = 0;
  const ht_line_kernel k = ht_select_kernel(o->h, &result);
  int n = 0;
  const Member* members = htref::members(&n);
  for (int i = 0; i < n; ++i)
    if (members[i].kernel == k) *kernel = members[i].name;
  // The dispatcher doubles the positions of the one-ink dot-mode-18 lines.
  const std::uint32_t scale = md.colorMode == 0 && md.dotMode == 18 ? 2 : 1;
  Hash hash;
  Lcg rng{0xC0FFEEu};
  int n2 = 0;
  for (const Call& c : kCalls) {
    const std::uint32_t count = c.count / scale, x0 = c.x0 / scale;
    const std::vector<std::uint8_t> in =
        input_line(static_cast<int>(c.y + n2), 2 * kWidth + 2, md.colorMode ? 3 : 1, rng);
    std::vector<std::uint8_t> out(4 * kStride, 0);
    const int bitPos = n2++ % (md.dotMode == 1 ? 8 : 4) / (md.dotMode == 18 ? 2 : 1);
    EXPECT_EQ(ht_halftone_line(o->h, in.data(), out.data(), kStride, bitPos, count, x0, 1, c.y, 0,
                               nullptr),
              0)
        << md.name;
    add_state(hash, o->h, out);
  }
  return hash.v;
}

TEST(GoldenTest, BuiltinPrintModesKeepTheirBytesAndErrorLines) {
  for (const Mode& md : kModes) {
    std::string kernel;
    const std::uint64_t got = mode_hash(md, &kernel);
    char text[32];
    (void)std::snprintf(text, sizeof text, "0x%016" PRIx64, got);
    EXPECT_EQ(got, md.hash) << md.name << " (" << kernel << ") now hashes to " << text;
  }
}

}  // namespace
