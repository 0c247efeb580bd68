// Image adjustment: tone curves, integer gamma, vividness, validation, user
// tone tables, the second table set and sharpening.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/colour/cmm-private.h"
#include "engine/colour/enh.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::OptionList;

// Destroys the context when the test leaves its scope, also after a failed ASSERT. A null context
// is fine, since enh_destroy accepts it.
struct Enh {
  EnhContext* ctx = nullptr;
  ~Enh() { enh_destroy(ctx); }
};

// The braces zero the remaining fields. That matters because enh_create refuses a non-zero
// reserved word with 513.
ColorMatchOptions settings(int brightness = 0, int contrast = 0, int vivid = 0) {
  ColorMatchOptions o{};
  o.brightness = brightness;
  o.contrast = contrast;
  o.saturation = vivid;
  return o;
}

bool is_prime(int n) {
  for (int d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  // The loop does not run for values below 4, so 0 and 1 have to be excluded here.
  return n >= 2;
}

TEST(LogTable, EntriesAreRoundedScaledLogsOfThePrimes) {
  int k = 0;
  // The table holds the first 97 primes in order, 2 to 509. k moves on only when a prime is found,
  // so the upper limit of p need not be known.
  for (int p = 2; k < 97; ++p) {
    if (!is_prime(p)) continue;
    EXPECT_EQ(LogTable[k], std::lround(5000.0 * std::log(static_cast<double>(p)))) << p;
    ++k;
  }
  EXPECT_EQ(LogTable[96], 31162);  // 509
}

TEST(ScaledLog, FactorsIntoTablePrimes) {
  EXPECT_EQ(scaled_log(1), 0);
  EXPECT_EQ(scaled_log(29), LogTable[9]);
  EXPECT_EQ(scaled_log(509), LogTable[96]);
  // A product becomes a sum of logs: 12 = 2 x 2 x 3 takes entry 0 twice and entry 1 once.
  EXPECT_EQ(scaled_log(2 * 2 * 3), 2 * LogTable[0] + LogTable[1]);
  EXPECT_EQ(scaled_log(7 * 73), LogTable[3] + LogTable[20]);
  // Within rounding of 5000 ln n for every argument the callers pass.
  for (int n = 1; n <= 511; ++n)
    EXPECT_NEAR(scaled_log(n), 5000.0 * std::log(n), 4.0) << n;
}

TEST(ToneGamma, IsAnIntegerPowerLaw) {
  for (int a = 0; a <= 255; ++a)
    EXPECT_EQ(tone_gamma(a, 100), a) << a;
  // The second argument is the exponent in percent. Both end points must stay fixed for each
  // exponent, including 0, which has no logarithm.
  for (int b : {50, 83, 150, 300}) {
    EXPECT_EQ(tone_gamma(0, b), 0);
    EXPECT_EQ(tone_gamma(255, b), 255);
    for (int a = 1; a < 255; ++a)
      EXPECT_NEAR(tone_gamma(a, b), 255.0 * std::pow(a / 255.0, b / 100.0), 1.0) << a << " " << b;
  }
  // 255 x (128 / 255)^0.83 is about 143.9. An exponent below 100 brightens, and 83 is 150 x 100 /
  // 180 without its fraction.
  EXPECT_EQ(tone_gamma(128, 83), 144);
  EXPECT_EQ(tone_gamma(64, 83), 81);
}

// The target of 180 equals the base passed in, so no gamma step is left and the three tables map
// each level to itself.
TEST(EnhCreate, NeutralSettingsGiveIdentityTables) {
  OptionList list;
  list.add_int(kKorvOptionGamma, 180);
  ColorMatchOptions o = settings();
  o.optionList = list.words();
  Enh e;
  ASSERT_EQ(enh_create(&o, nullptr, 3, &e.ctx, 180), 0);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(e.ctx->tables[k][i], i) << k << " " << i;
  // Layout 3 has 4 bytes per pixel with the first component at byte 1.
  EXPECT_EQ(e.ctx->stride, 4);
  EXPECT_EQ(e.ctx->offsets[0], 1);
}

TEST(EnhCreate, TargetBelowTheBaseBrightensMidTones) {
  // No key 1: target 150 against the tables' 180.
  ColorMatchOptions o = settings();
  Enh e;
  ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 180), 0);
  // The power law keeps black and white in place, so the brightening is looked for well inside the
  // range.
  EXPECT_EQ(e.ctx->tables[0][0], 0);
  EXPECT_EQ(e.ctx->tables[0][255], 255);
  for (int i = 20; i < 240; ++i)
    EXPECT_GT(e.ctx->tables[1][i], i) << i;
}

// The base of 150 matches the default target, which leaves contrast as the only change. At -50 the
// range is halved about its middle: 127.5 - 63.75 rounds to 64, and 127.5 + 63.75 to 191.
TEST(EnhCreate, NegativeContrastPullsTowardsTheMiddle) {
  ColorMatchOptions o = settings(0, -50);
  Enh e;
  ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 150), 0);
  // Levels 0 and 255 lie outside the smoothing.
  EXPECT_EQ(e.ctx->tables[0][0], 64);
  EXPECT_EQ(e.ctx->tables[0][255], 191);
}

// Brightness and contrast at legal settings push the cubic products past 32
// bits; wrapped arithmetic turned these mid-tones black (or white).
TEST(EnhCreate, StrongToneSettingsDoNotWrapMidTones) {
  struct Case {
    int brightness, contrast, first, last, expected;
  };
  // Each case names a range of input levels and the output expected there. Brightness and contrast
  // have to be combined to reach these products.
  const Case cases[] = {{50, 50, 86, 94, 255}, {-50, 50, 162, 170, 0}, {-50, 40, 179, 179, 18}};
  for (const Case& c : cases) {
    ColorMatchOptions o = settings(c.brightness, c.contrast);
    Enh e;
    ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 150), 0);
    // The left-to-right smoothing may take a level or two off.
    for (int i = c.first; i <= c.last; ++i)
      EXPECT_NEAR(e.ctx->tables[0][i], c.expected, 3)
          << c.brightness << "/" << c.contrast << " at " << i;
  }
}

TEST(EnhCreate, EveryLegalToneSettingBuilds) {
  for (int b = -50; b <= 50; ++b) {
    for (int c = -50; c <= 50; ++c) {
      ColorMatchOptions o = settings(b, c);
      Enh e;
      ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 150), 0) << b << " " << c;
      // Rising tables are checked when at most one of the two settings is non-zero. For combined
      // settings the test asks only that the build succeeds.
      if (b != 0 && c != 0) continue;
      for (int i = 1; i < 256; ++i)
        ASSERT_GE(e.ctx->tables[0][i], e.ctx->tables[0][i - 1]) << b << " " << c << " at " << i;
    }
  }
}

// The magenta balance is added to the second component's table alone: 100 becomes 110 there and
// stays 100 in the other two.
TEST(EnhCreate, BalanceShiftsOneComponent) {
  ColorMatchOptions o = settings();
  o.magentaBalance = 10;
  Enh e;
  ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 150), 0);
  EXPECT_EQ(e.ctx->tables[0][100], 100);
  EXPECT_EQ(e.ctx->tables[1][100], 110);
  EXPECT_EQ(e.ctx->tables[2][100], 100);
}

TEST(EnhCreate, RefusesSettingsOutOfRange) {
  struct Case {
    const char* name;
    ColorMatchOptions options;
    int sharpness, gamma, layout, base, code;
  };
  // Treats the options as consecutive ints starting at reserved0, so word 6 is the yellow balance.
  // The index depends on the order of the fields in ColorMatchOptions.
  auto with = [](int word, int value) {
    ColorMatchOptions o{};
    (&o.reserved0)[word] = value;
    return o;
  };
  // Cases with two wrong values pin down the order of the checks: a bad layout (515) or a bad
  // sharpness or gamma (514) is reported ahead of a bad tone setting (513). A gamma of 0 in a case
  // means that no gamma key is added.
  const Case cases[] = {
      {"sharpness 4", settings(), 4, 0, 1, 150, 514},
      {"sharpness -1", settings(), -1, 0, 1, 150, 514},
      {"brightness 51", settings(51), 0, 0, 1, 150, 513},
      {"contrast -51", settings(0, -51), 0, 0, 1, 150, 513},
      {"yellow balance 51", with(6, 51), 0, 0, 1, 150, 513},
      {"reserved word", with(0, 1), 0, 0, 1, 150, 513},
      {"sharpness over brightness", settings(60), 9, 0, 1, 150, 514},
      {"gamma 99", settings(), 0, 99, 1, 150, 514},
      {"gamma 301 over brightness", settings(70), 0, 301, 1, 150, 514},
      {"zero gamma base", settings(), 0, 0, 1, 0, 514},
      {"layout 4", settings(), 0, 0, 4, 150, 515},
      {"layout 0", settings(60), 0, 0, 0, 150, 515},
  };
  for (const Case& c : cases) {
    OptionList list;
    if (c.gamma != 0) list.add_int(kKorvOptionGamma, c.gamma);
    ColorMatchOptions o = c.options;
    o.optionList = list.words();
    // A non-null start value shows that a refused call sets the caller's pointer to null.
    EnhContext* ctx = reinterpret_cast<EnhContext*>(1);
    EXPECT_EQ(enh_create(&o, &c.sharpness, c.layout, &ctx, c.base), c.code) << c.name;
    EXPECT_EQ(ctx, nullptr) << c.name;
  }
}

// The tables come in two forms: 768 plain bytes, or a block that begins with TUNA and has its
// tables further in. With neutral settings the result is the user's table itself.
TEST(EnhCreate, UserToneTablesRemapEveryEntry) {
  std::vector<std::uint8_t> plain(768), tuna(200 + 768, 0);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) {
      plain[static_cast<std::size_t>(k) * 256 + i] = static_cast<std::uint8_t>(255 - i);
      tuna[200 + static_cast<std::size_t>(k) * 256 + i] = static_cast<std::uint8_t>(i / 2 + k);
    }
  std::memcpy(tuna.data(), "TUNA", 4);
  // Byte 100 gives the start of the tables, which is why they are filled in from byte 200 on.
  tuna[100] = 200;
  for (const auto* block : {&plain, &tuna}) {
    OptionList list;
    list.add(kCmmOptionToneTables, block->data());
    ColorMatchOptions o = settings();
    o.optionList = list.words();
    Enh e;
    ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 150), 0);
    if (block == &plain) {
      EXPECT_EQ(e.ctx->tables[0][10], 245);
      EXPECT_EQ(e.ctx->tables[2][200], 55);
    } else {
      EXPECT_EQ(e.ctx->tables[0][10], 5);
      // 200 / 2 + 2 = 102. The added table number shows that each component gets its own table.
      EXPECT_EQ(e.ctx->tables[2][200], 102);
    }
  }
}

TEST(EnhApply, VividnessStretchesAwayFromTheSmallest) {
  struct Case {
    int vivid;
    std::uint8_t in[3], out[3];
  };
  // The smallest component is the fixed point and the distances from it are scaled. At 20 the
  // distance 50 becomes 60, so 150 turns into 160, and at -50 it becomes 25.
  const Case cases[] = {
      {20, {100, 150, 200}, {100, 160, 220}},
      {20, {200, 150, 100}, {216, 158, 100}},  // blue smallest: f = 100 + 20 x 80 / 100
      {-50, {100, 150, 200}, {100, 125, 150}},
      {20, {90, 90, 90}, {90, 90, 90}},  // neutral stays
      {0, {10, 250, 20}, {10, 250, 20}},
  };
  for (const Case& c : cases) {
    ColorMatchOptions o = settings(0, 0, c.vivid);
    Enh e;
    ASSERT_EQ(enh_create(&o, nullptr, 1, &e.ctx, 150), 0);
    std::uint8_t out[3];
    ASSERT_EQ(enh_apply(e.ctx, 1, c.in, out, 0, 0), 0);
    EXPECT_EQ(out[0], c.out[0]) << c.vivid;
    EXPECT_EQ(out[1], c.out[1]) << c.vivid;
    EXPECT_EQ(out[2], c.out[2]) << c.vivid;
  }
}

// The balance belongs to the first component, red, wherever the layout stores it. With layout 2 it
// therefore changes the last byte, 30 to 35, and leaves blue at 10.
TEST(EnhApply, LayoutsPlaceTheComponents) {
  ColorMatchOptions o = settings();
  o.cyanBalance = 5;  // first component + 5
  const std::uint8_t bgr[3] = {10, 20, 30};
  Enh e;
  ASSERT_EQ(enh_create(&o, nullptr, 2, &e.ctx, 150), 0);
  std::uint8_t out[3];
  enh_apply(e.ctx, 1, bgr, out, 0, 0);
  EXPECT_EQ(out[2], 35);  // red sits last in B,G,R
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(enh_apply(nullptr, 1, bgr, out, 0, 0), 258);
}

// Each pixel is pushed away from its two neighbours by twice its own value minus theirs. On flat
// ground that is zero, so the change shows beside the step.
TEST(EnhApply, SharpeningLiftsEdgesOnly) {
  // A grey step from 50 to 200 in the middle of a line of 8 pixels.
  std::uint8_t line[8 * 3];
  for (int p = 0; p < 8; ++p)
    std::memset(line + 3 * p, p < 4 ? 50 : 200, 3);
  const std::int32_t offsets[3] = {0, 1, 2};
  std::uint8_t out[8 * 3];
  ASSERT_EQ(enh_sharpen_lines(1, 8, line, out, 3, offsets), 0);
  EXPECT_EQ(out[2 * 3], 50);   // flat
  EXPECT_EQ(out[3 * 3], 0);    // 50 + (100 - 50 - 200) clamps
  EXPECT_EQ(out[4 * 3], 255);  // 200 + (400 - 50 - 200)
  EXPECT_EQ(out[6 * 3], 200);  // last two copied
}

// The second table set is built into a context that already exists. It applies contrast but leaves
// out the balance, so the first and second components agree in spite of the cyan balance of 20.
TEST(EnhRebuildTables, UsesToneWithoutBalance) {
  ColorMatchOptions o = settings(0, -50);
  o.cyanBalance = 20;
  Enh e;
  ASSERT_EQ(enh_create(&o, nullptr, 3, &e.ctx, 150), 0);
  ASSERT_EQ(enh_rebuild_tables(&o, nullptr, 1, e.ctx, 150), 0);
  EXPECT_EQ(e.ctx->tables2[0][0], 64);
  EXPECT_EQ(e.ctx->tables2[1][0], 64);
  // The rebuild also replaces the layout data: layout 3 had a stride of 4, layout 1 has 3.
  EXPECT_EQ(e.ctx->stride, 3);
  const std::uint8_t in[9] = {0, 0, 0, 128, 128, 128, 255, 255, 255};
  std::uint8_t out[9];
  ASSERT_EQ(enh_apply_tables(e.ctx, 3, in, out), 0);
  EXPECT_EQ(out[0], 64);
  EXPECT_EQ(out[8], 191);
  // The buffers hold three pixels, so this count has to be refused before any pixel is read.
  EXPECT_EQ(enh_apply_tables(e.ctx, 65536, in, out), 512);

  OptionList list;
  std::uint8_t tables[768] = {};
  list.add(kCmmOptionToneTables, tables);
  o.optionList = list.words();
  // User tone tables cannot be combined with the second set. The option list is removed afterwards
  // so that the next calls reach the layout and brightness checks.
  EXPECT_EQ(enh_rebuild_tables(&o, nullptr, 1, e.ctx, 150), 1024);
  o.optionList = nullptr;
  EXPECT_EQ(enh_rebuild_tables(&o, nullptr, 5, e.ctx, 150), 515);
  o.brightness = 51;
  EXPECT_EQ(enh_rebuild_tables(&o, nullptr, 1, e.ctx, 150), 513);
}

TEST(EnhCreate, MemoryFailuresLeaveNothing) {
  ColorMatchOptions o = settings();
  // Creation makes two allocations and two locks, and each is failed in turn. The codes tell them
  // apart, 257 for an allocation and 258 for a lock, and the caller's pointer must stay null.
  for (int k = 1; k <= 2; ++k) {
    port::MemFaults f;
    f.mem_alloc = k;
    port::set_mem_faults(f);
    EnhContext* ctx = nullptr;
    EXPECT_EQ(enh_create(&o, nullptr, 1, &ctx, 150), 257);
    EXPECT_EQ(ctx, nullptr);
    // Clears the allocation fault, so that the next run gets as far as the lock call.
    f = {};
    f.mem_lock = k;
    port::set_mem_faults(f);
    EXPECT_EQ(enh_create(&o, nullptr, 1, &ctx, 150), 258);
    port::clear_mem_faults();
  }
  EXPECT_EQ(enh_destroy(nullptr), 0);
}

}  // namespace
