// Job settings: validation of the job block, the table loads by flag word
// and block kind, the remote parameter blocks and the optional values.
// Rule tables other than the built-in ones replace single tables of the
// built-in set.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/port/job-error.h"
#include "driver/job/job-settings.h"
#include "driver/job/tests/test-tables.h"
#include "tools/testing/driver-jobs.h"

namespace {

using job::DerivedSettings;
using job::JobParams;
using job::JobSettings;
using testtables::RuleTableSet;

// The 360 x 120 colour job on plain paper, A4, AUTO.
struct DraftJob : testjobs::DriverJob {
  explicit DraftJob(testjobs::JobChoice c = {}) { EXPECT_TRUE(testjobs::BuildDriverJob(c, this)); }
};

// The failure text of building settings for `j`, "" when they build.
std::string failure_of(const JobParams& j) {
  try {
    JobSettings s(j);
    return "";
  } catch (const job::JobError& e) {
    return e.what();
  }
}

std::unique_ptr<JobSettings> settings_of(const JobParams& j) {
  try {
    return std::make_unique<JobSettings>(j);
  } catch (const job::JobError& e) {
    ADD_FAILURE() << e.what();
    return nullptr;
  }
}

TEST(JobSettingsValidation, FlagCombinationsAndColourCodes) {
  struct Case {
    const char* label;
    void (*change)(JobParams&);
    const char* failure;
    const char* errors = "";
  } cases[] = {
      {"colour code 5", [](JobParams& j) { j.colorCode = 5; }, job::kIllegalParameter},
      {"colour code -1", [](JobParams& j) { j.colorCode = -1; }, job::kIllegalParameter},
      {"weave bit 5 without 4", [](JobParams& j) { j.weaveFlags |= 1u << 5; },
       job::kIllegalParameter},
      {"weave bit 6 without 4", [](JobParams& j) { j.weaveFlags |= 1u << 6; },
       job::kIllegalParameter},
      {"weave bits 4 and 5", [](JobParams& j) { j.weaveFlags |= 3u << 4; }, ""},
      {"weave bit 9 without 7", [](JobParams& j) { j.weaveFlags |= 1u << 9; },
       job::kIllegalParameter},
      {"job bits 12 and 22", [](JobParams& j) { j.jobFlags |= 1u << 12 | 1u << 22; },
       job::kIllegalParameter},
      {"job bits 21 and 24", [](JobParams& j) { j.jobFlags |= 1u << 21 | 1u << 24; },
       job::kIllegalParameter},
      {"job bits 0 and 26", [](JobParams& j) { j.jobFlags |= 1u << 0 | 1u << 26; },
       job::kIllegalParameter},
      {"job bit 31 clear", [](JobParams& j) { j.jobFlags &= ~(1u << 31); }, job::kIllegalParameter},
      {"input resolution 0", [](JobParams& j) { j.inputResY = 0; }, job::kIllegalParameter},
      {"print resolution -360", [](JobParams& j) { j.printResX = -360; }, job::kIllegalParameter},
      // With weave bit 7 a colour job needs table 20540, which this model lacks.
      {"weave bits 7 and 9, colour", [](JobParams& j) { j.weaveFlags |= 1u << 7 | 1u << 9; },
       job::kLoadResource, "[ 20540 ]---ERROR\n"},
      {"media with no rule row", [](JobParams& j) { j.mediaCode = 324; }, job::kLoadResource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DraftJob d;
    c.change(d.job);
    testing::internal::CaptureStderr();
    EXPECT_EQ(failure_of(d.job), c.failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
  }
}

TEST(JobSettingsValidation, InkCountFollowsTheColourCode) {
  const int counts[][2] = {{0, 1}, {1, 4}, {2, 3}, {3, 6}, {8, 6},
                           {4, 7}, {6, 7}, {7, 7}, {9, 8}, {10, 8}};
  for (const auto& c : counts) {
    DraftJob d;
    d.job.colorCode = c[0];
    auto s = settings_of(d.job);
    ASSERT_TRUE(s) << c[0];
    EXPECT_EQ(s->derived().inkCount, c[1]) << c[0];
  }
  DraftJob d;
  d.job.colorCode = 11;
  EXPECT_EQ(failure_of(d.job), job::kIllegalParameter);
}

TEST(JobSettings, BitsOfTheFlagWords) {
  DraftJob d;
  d.job.weaveFlags = 0x3F1;  // bits 0, 4 to 9
  d.job.jobFlags = 0x80000000u | 1u << 26 | 1u << 3;
  d.job.colorCode = 0;  // mono: no table for weave bit 7
  d.job.mediaCode = 1;
  d.job.printResX = 720;
  d.job.printResY = 720;
  d.job.bitsPerDot = 1;
  auto s = settings_of(d.job);
  ASSERT_TRUE(s);
  const DerivedSettings& v = s->derived();
  const int weave[10] = {1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(v.weaveBits[i], weave[i]) << i;
  for (int i = 0; i < 27; ++i)
    EXPECT_EQ(v.jobBits[i], i == 3 || i == 26 ? 1 : 0) << i;
  EXPECT_EQ(v.jobBits[27], 1);
  EXPECT_EQ(v.attribute50, -1);
  EXPECT_EQ(s->colorClass(), 0);
}

TEST(JobSettings, DraftColourJobTakesItsPrintModeRow) {
  DraftJob d;
  auto s = settings_of(d.job);
  ASSERT_TRUE(s);
  const DerivedSettings& v = s->derived();
  EXPECT_EQ(v.flagsA, 0x1805);
  EXPECT_EQ(v.flagsB, 0x542C);
  EXPECT_EQ(v.flagsC, 0x0504u);
  EXPECT_EQ(v.dotSize, 21);
  EXPECT_EQ(v.axisSwitch, 1);
  EXPECT_EQ(v.weaveSwitch, 0);
  EXPECT_EQ(v.inkCommand, 2);  // from C bit 10 for a colour job
  EXPECT_EQ(s->colorClass(), 1);
}

// --- the remote tables by block kind ----------------------------------------

// A settings object on the built-in tables with some replaced.
std::unique_ptr<JobSettings> with_tables(const std::string& source, const JobParams& j) {
  RuleTableSet tables(RuleTableSet::kBuiltin);
  tables.AddSource(source);
  return settings_of(j);
}

std::string failure_with_tables(const std::string& source, const JobParams& j) {
  RuleTableSet tables(RuleTableSet::kBuiltin);
  tables.AddSource(source);
  testing::internal::CaptureStderr();
  std::string f = failure_of(j);
  testing::internal::GetCapturedStderr();
  return f;
}

std::string print_row(const char* a, const char* b, const char* c) {
  return std::string(R"(
decision 20501
  keys   media:1
  values dot:11000 a1:11002 a0:11003 b1:11004 b0:11005 c3:11006 c2:11007 c1:11008 c0:11009
  row * : 21 )") +
         a + " " + b + " " + c + "\nend\n";
}

TEST(JobSettingsRemote, KindMinusOneDropsTheBlockGroup) {
  // No kind: bit 0 of A and bit 14 of B are cleared; no paper table is read.
  const std::string no_kind = "chain 21600 param 12600 = - next 21610\n";
  DraftJob d;
  {
    RuleTableSet tables(RuleTableSet::kBuiltin);
    tables.AddSource(no_kind);
    tables.Remove(25000);
    auto s = settings_of(d.job);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->derived().flagsA, 0x1804);
    EXPECT_EQ(s->derived().flagsB, 0x142C);
    EXPECT_EQ(s->derived().paperId, -1);
  }
  // With bit 0 already clear, A keeps its other bits (counting A down by
  // one would give 0x1803).
  auto s = with_tables(no_kind + print_row("0x18 0x04", "0x54 0x2C", "0 0 0x05 0x04"), d.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().flagsA, 0x1804);
}

TEST(JobSettingsRemote, KindZeroFillsTwoHalvesByColourClass) {
  DraftJob d;
  d.job.jobFlags |= 1u << 12 | 1u << 4;
  auto s = with_tables(R"(
chain 21600 param 12600 = 0 next 21610
chain 21610 param 12601 = 20 next 21620
chain 26000 table 26001 next end
decision 26001
  keys colour_class:0
  values b0:22000 w:21002
  row 0 : 10 0x0102
  row 1 : 20 0x0304
end
)",
                       d.job);
  ASSERT_TRUE(s);
  const DerivedSettings& v = s->derived();
  EXPECT_EQ(v.blockCount, -1);
  const std::uint8_t* b = v.blocks[0];
  // Each half's data begins at its byte 0; byte 6 the duplex byte (job bit
  // 12 alone: 1), byte 8 job bit 4. No checksum.
  const std::vector<int> want = {10, 255, 255, 255, 2, 1, 1, 255, 1, 255,
                                 20, 255, 255, 255, 4, 3, 1, 255, 1, 255};
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(b[i], want[i]) << i;
}

TEST(JobSettingsRemote, KindEightWithAutoSourceFillsOneBlockPerPass) {
  const std::string kind8 = R"(
chain 21600 param 12600 = 8 next 21610
chain 21610 param 12601 = 16 next 21620
chain 26000 table 26001 next end
decision 26001
  keys pass:5
  values b1:22000
  row 1 : 11
  row 2 : 22
  row * : 33
end
)";
  DraftJob autojob;  // paper source 7
  autojob.job.jobFlags |= 1u << 22;
  auto s = with_tables(kind8, autojob.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().blockCount, 2);
  EXPECT_EQ(s->derived().blocks[1][1], 11);
  EXPECT_EQ(s->derived().blocks[2][1], 22);
  EXPECT_EQ(s->derived().blocks[0][1], 255);  // untouched
  for (int b = 1; b <= 2; ++b) {
    const std::uint8_t* k = s->derived().blocks[b];
    EXPECT_EQ(k[6], 3);   // job bit 22
    EXPECT_EQ(k[8], 0);   // neither bit 16 nor bit 4
    EXPECT_EQ(k[10], 0);  // P 12602
    EXPECT_EQ(k[11], 0);  // C bit 7
    unsigned sum = 0;
    for (int i = 0; i < 14; ++i)
      sum += k[i];
    EXPECT_EQ(k[14] | k[15] << 8, static_cast<int>(sum));
  }

  testjobs::JobChoice t4;
  t4.paperSource = testjobs::kSourceT4Auto;
  DraftJob tray(t4);
  s = with_tables(kind8, tray.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().blockCount, 1);
  EXPECT_EQ(s->derived().blocks[1][1], 33);  // pass value = the paper source
  EXPECT_EQ(s->derived().blocks[1][8], 3);   // job bit 16
}

TEST(JobSettingsRemote, FixedBytesOfEachKind) {
  struct Case {
    int kind;
    std::uint32_t jobBits;
    const char* c;
    int byte6, byte8, byte10, byte11;  // 255: left as the tables wrote it
  } cases[] = {
      {1, 0, "0 0 0x05 0x04", 0, 0, 255, 255},
      {1, 1u << 12 | 1u << 13 | 1u << 4, "0 0 0x05 0x04", 2, 1, 255, 255},
      {4, 1u << 22, "0 0 0x05 0x04", 0, 0, 255, 255},
      {7, 0, "0 0 0x05 0x84", 0, 0, 255, 255},
      {5, 1u << 22, "0 0 0x05 0x04", 3, 0, 7, 0},
      {5, 1u << 25, "0 0 0x05 0x04", 0, 0, 7, 0},  // C bit 8 set
      {9, 1u << 25, "0 0 0x04 0x04", 0, 0, 7, 1},  // C bit 8 clear
      {9, 0, "0 0 0x05 0x84", 0, 0, 7, 1},         // C bit 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    DraftJob d;
    d.job.jobFlags |= c.jobBits;
    auto s = with_tables("chain 21600 param 12600 = " + std::to_string(c.kind) +
                             " next 21610\nchain 21610 param 12601 = 16 next 21620\n"
                             "chain 21620 param 12602 = 7 next end\n" +
                             print_row("0x18 0x05", "0x54 0x2C", c.c),
                         d.job);
    ASSERT_TRUE(s);
    const std::uint8_t* b = s->derived().blocks[0];
    EXPECT_EQ(b[6], c.byte6);
    EXPECT_EQ(b[8], c.byte8);
    EXPECT_EQ(b[10], c.byte10);
    EXPECT_EQ(b[11], c.byte11);
    unsigned sum = 0;
    for (int i = 0; i < 14; ++i)
      sum += b[i];
    EXPECT_EQ(b[14] | b[15] << 8, static_cast<int>(sum));
  }
}

TEST(JobSettingsRemote, ShortBlockChecksumsItsFirstTwoBytes) {
  DraftJob d;
  auto s = with_tables(R"(
chain 21610 param 12601 = 4 next 21620
chain 26000 param 22000 = 0x12 next end
)",
                       d.job);
  ASSERT_TRUE(s);
  const std::uint8_t* b = s->derived().blocks[0];
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(b[2], (255 + 0x12) & 0xFF);
  EXPECT_EQ(b[3], (255 + 0x12) >> 8);
}

// The block is 100 bytes long whatever length it is sent with: places past
// the length are written (and lie outside the checksum), places past byte
// 99 fail.
TEST(JobSettingsRemote, BlockPlacesPastTheLengthAreWrittenIntoTheBlock) {
  DraftJob d;  // block length 12
  auto s = with_tables(R"(
chain 26000 param 22011 = 0x21 next 26010
chain 26010 param 21010 = 0x4344 next 26020
chain 26020 param 22098 = 0x55 next 26030
chain 26030 param 23025 = 0x1234 next end
)",
                       d.job);
  ASSERT_TRUE(s);
  const std::uint8_t* b = s->derived().blocks[0];
  EXPECT_EQ(b[12], 0x21);
  EXPECT_EQ(b[21], 0x44);
  EXPECT_EQ(b[22], 0x43);
  EXPECT_EQ(b[99], 0x55);
  EXPECT_EQ(b[50], 0x34);
  EXPECT_EQ(b[51], 0x12);
  // The checksum still covers bytes 0 to 9 only.
  unsigned sum = 0;
  for (int i = 0; i < 10; ++i)
    sum += b[i];
  EXPECT_EQ(b[10] | b[11] << 8, static_cast<int>(sum));
}

TEST(JobSettingsRemote, BlockPlacesOutsideTheBlockFail) {
  const char* cases[] = {
      "chain 26000 param 22099 = 1 next end\n",      // byte 100
      "chain 26000 param 21049 = 1 next end\n",      // bytes 99 and 100
      "chain 26000 param 23000 = 1 next end\n",      // no such place
      "chain 26000 param 22000 = - next end\n",      // no value
      "chain 26000 param 12345 = 1 next end\n",      // not a block id
      "chain 21610 param 12601 = 1 next 21620\n",    // too short
      "chain 21610 param 12601 = 101 next 21620\n",  // too long
      "chain 21610 param 12601 = - next 21620\n",    // no length
      // Kind 0 fills colour class 1's half from its byte 6: 22094 is at 100.
      "chain 21600 param 12600 = 0 next 21610\nchain 26000 param 22094 = 1 next end\n",
  };
  for (const char* source : cases) {
    SCOPED_TRACE(source);
    DraftJob d;
    EXPECT_EQ(failure_with_tables(source, d.job), job::kLoadResource);
  }
  DraftJob d;
  EXPECT_EQ(failure_with_tables("chain 26000 param 23005 = 0x0102 next end\n", d.job), "");
}

TEST(JobSettingsRemote, WithoutBitFourteenOnlyCBitsElevenAndTwelveReadPaperTables) {
  DraftJob d;
  // C bit 11: the paper table alone.
  auto s = with_tables(print_row("0x18 0x05", "0x14 0x2C", "0 0 0x0D 0x04"), d.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().paperId, 3);  // A4
  EXPECT_EQ(s->derived().p20001, -1);  // 25020 not read
  EXPECT_EQ(s->derived().blocks[0][1], 255);
  // C bit 12: the paper tables and block 1 with its checksum.
  s = with_tables(print_row("0x18 0x05", "0x14 0x2C", "0 0 0x15 0x04"), d.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().p20001, 0);
  EXPECT_EQ(s->derived().p20002, 1);
  EXPECT_EQ(s->derived().blocks[0][2], 3);
  // C bit 12 needs a block kind; bit 14 of B with bit 11 or 12 of C is no
  // valid print table.
  EXPECT_EQ(failure_with_tables("chain 21600 param 12600 = - next 21610\n" +
                                    print_row("0x18 0x05", "0x14 0x2C", "0 0 0x15 0x04"),
                                d.job),
            job::kLoadResource);
  EXPECT_EQ(failure_with_tables(print_row("0x18 0x05", "0x54 0x2C", "0 0 0x0D 0x04"), d.job),
            job::kLoadResource);
}

TEST(JobSettingsPrintTable, RowsWithoutTheirFlagWordsFail) {
  DraftJob d;
  // All eight flag bytes 255 make A 65535; a row without the bytes of C
  // (or without any, as when the mode has no row) would make nearly every
  // flag set, and is refused too.
  EXPECT_EQ(failure_with_tables(print_row("0xFF 0xFF", "0x54 0x2C", "0 0 0x05 0x04"), d.job),
            job::kLoadResource);
  EXPECT_EQ(failure_with_tables(R"(
decision 20501
  keys media:1
  values dot:11000 a1:11002 a0:11003 b1:11004 b0:11005
  row * : 21 0x18 0x05 0x54 0x2C
end
)",
                                d.job),
            job::kLoadResource);
  d.job.mediaCode = 271;  // a media without a 360 x 120 mode
  EXPECT_EQ(failure_of(d.job), job::kLoadResource);
}

TEST(JobSettingsPrintTable, ScaleOffsetAndInkCommand) {
  job::ExtendedParams e{};
  e.version = 2;
  e.extFlags = 0x3;
  e.value0 = 1000;
  e.value1 = 5;
  DraftJob d;
  d.job.extParams = &e;
  auto s = with_tables(R"(
decision 20501
  keys media:1
  values a1:11002 a0:11003 b1:11004 b0:11005 c3:11006 c2:11007 c1:11008 c0:11009 ink:11017 scale:11023 offset:11024
  row * : 0x18 0x05 0x54 0x2C 0 0 0x05 0x04 7 512 -
end
)",
                       d.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().inkCommand, 7);
  EXPECT_EQ(s->derived().dotSize, -1);
  std::int32_t v = 0;
  EXPECT_EQ(s->ext().GetExt0(&v), 1);
  EXPECT_EQ(v, 500);  // 1000 x 512 / 1024
  EXPECT_EQ(s->ext().GetExt1(&v), 1);
  EXPECT_EQ(v, 5);  // a 65535 offset is no offset given
  EXPECT_EQ(s->ext().extOffset(), 0);
}

// --- table 21000 --------------------------------------------------------------

std::string layout_pairs(const std::string& values, const std::string& row) {
  return "chain 21620 param 12602 = 0 next 21700\nchain 21700 table 21701 next end\n"
         "decision 21701\n  keys -\n  values " +
         values + "\n  row : " + row + "\nend\n";
}

TEST(JobSettingsLayout, PairsOfTheLayoutTable) {
  testjobs::JobChoice c;
  c.paperSource = testjobs::kSourceT4Auto;  // job bit 16
  c.inputRes = 120;
  DraftJob d(c);
  auto s = with_tables(
      layout_pairs("12004 12005 12006 12007 12100 12101 12103 12200 12201 12200 12201 12210 "
                   "12211 12240 12241 12220 12221 12230 12223 12300 12303 12304 12500 12501",
                   "720 - 360 1080 90 300 9 1 40 2 50 0x12 0x34 3 4 3 0x41 0x99 0x43 5 6 7 "
                   "0x84 2"),
      d.job);
  ASSERT_TRUE(s);
  const DerivedSettings& v = s->derived();
  EXPECT_EQ(v.regionTop, 240);   // 720 x 120 / 360
  EXPECT_EQ(v.regionBottom, 0);  // negative
  EXPECT_EQ(v.regionLeft, 120);
  EXPECT_EQ(v.regionRight, 360);
  EXPECT_EQ(v.firstPrintedRow, 30);  // 90 x 120 / 360
  EXPECT_EQ(v.repeatCount, 300);
  EXPECT_EQ(v.p12103, 9);
  EXPECT_EQ(v.dryTimes[0].code, 1);
  EXPECT_EQ(v.dryTimes[0].value, 40);
  EXPECT_EQ(v.dryTimes[1].code, 2);
  EXPECT_EQ(v.dryTimes[2].code, -1);
  EXPECT_EQ(v.trimValue, 0x1234);
  EXPECT_EQ(v.paperPath.code, 3);
  EXPECT_EQ(v.paperPath.value, 4);
  EXPECT_EQ(v.customCount, 3);
  EXPECT_EQ(v.customBytes[0], 0x41);
  EXPECT_EQ(v.customBytes[1], 255);
  EXPECT_EQ(v.customBytes[2], 0x43);
  const int modes[][2] = {{0, 5}, {128, 6}, {129, 7}, {0x84, 2}, {-1, -1}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v.remoteModes[i].code, modes[i][0]) << i;
    EXPECT_EQ(v.remoteModes[i].value, modes[i][1]) << i;
  }

  // Without bit 16 (and bit 10) the region and first row are 0.
  DraftJob plain;
  s = with_tables(layout_pairs("12004 12006 12100", "720 360 90"), plain.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().regionTop, 0);
  EXPECT_EQ(s->derived().regionLeft, 0);
  EXPECT_EQ(s->derived().firstPrintedRow, 0);
}

TEST(JobSettingsLayout, NoRegionGivenLeavesTheRegionEmpty) {
  // Pages of the built-in tables take the "no region" case, T4AUTO too.
  testjobs::JobChoice c;
  c.paperSource = testjobs::kSourceT4Auto;
  DraftJob d(c);
  auto s = settings_of(d.job);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->derived().regionLeft, 0);
  EXPECT_EQ(s->derived().regionTop, 0);
  EXPECT_EQ(s->derived().regionRight, 0);
  EXPECT_EQ(s->derived().regionBottom, 0);
}

TEST(JobSettingsLayout, FaultyPairsFail) {
  struct Case {
    const char* label;
    const char* values;
    const char* row;
  } cases[] = {
      {"dry time without its partner", "12200 12101", "1 2"},
      {"trim without its partner", "12210", "1"},
      {"paper path without its partner", "12240 12200", "1 2"},
      {"remote entry without its partner", "12500", "1"},
      {"custom pairs missing", "12220 12221", "2 1"},
      {"negative ink-set command", "12102", "-"},
      {"seventeen remote-mode entries",
       "12300 12300 12300 12300 12300 12300 12300 12300 12300 12300 12300 12300 12300 12300 12300 "
       "12300 12300",
       "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DraftJob d;
    EXPECT_EQ(failure_with_tables(layout_pairs(c.values, c.row), d.job), job::kLoadResource);
  }
  DraftJob d;
  EXPECT_EQ(failure_with_tables("chain 21010 param 12009 = 0 next 21020\n", d.job),
            job::kLoadResource);  // P 12001 missing
}

TEST(JobSettingsLayout, SettingOfTwelveSixOTwoFollowsTheJobBits) {
  const std::uint32_t bits[] = {0, 1u << 21, 1u << 24};
  const int want[] = {7, 0, 1};
  for (int i = 0; i < 3; ++i) {
    DraftJob d;
    d.job.jobFlags |= bits[i];
    auto s = with_tables("chain 21620 param 12602 = 7 next end\n", d.job);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->derived().p12602, want[i]);
  }
}

// --- optional values and the rule key -----------------------------------------

TEST(ExtendedParams, GettersFollowVersionAndFlags) {
  JobSettings::ExtendedParams none;
  std::int32_t v = 99;
  EXPECT_FALSE(none.IsInit());
  EXPECT_EQ(none.Get_version(&v), 0);
  EXPECT_EQ(v, 0);
  v = 99;
  EXPECT_EQ(none.GetExt3(&v), 0);
  EXPECT_EQ(v, 0);

  job::ExtendedParams e{};
  e.version = 1;
  e.extFlags = 0x3FF;
  e.value0 = 2048;
  e.value1 = -3;
  e.value2 = 2;
  e.value3 = 3;
  e.value4 = 4;
  e.value5 = 5;
  e.value6 = 6;
  e.value7 = 7;
  JobSettings::ExtendedParams v1(&e);
  EXPECT_TRUE(v1.IsInit());
  EXPECT_EQ(v1.Get_version(&v), 1);
  EXPECT_EQ(v, 2);  // upgraded
  const std::int32_t want[] = {2048, -3, 2, 3, 4, 5, 6};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(v1.GetExt(i, &v), 1) << i;
    EXPECT_EQ(v, want[i]) << i;
  }
  EXPECT_EQ(v1.GetExt7(&v), 0);  // a version 1 block has no value 7

  e.version = 2;
  e.extFlags = 1u << 7 | 1u << 1;
  JobSettings::ExtendedParams v2(&e);
  v2.SetOffset(10);
  EXPECT_EQ(v2.GetExt7(&v), 1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(v2.GetExt1(&v), 1);
  EXPECT_EQ(v, 7);  // -3 + 10
  EXPECT_EQ(v2.GetExt0(&v), 0);
  EXPECT_EQ(v2.GetExt(10, &v), 0);
}

TEST(JobSettingsKey, AttributesOfTheJob) {
  testjobs::JobChoice c;
  c.paperSource = testjobs::kSourceT4Auto;  // job bits 4 and 16
  DraftJob d(c);
  const std::uint8_t rule_bytes[] = {9, 8, 7};
  job::JobIdentity id{};
  id.version = 2;
  id.ruleBytes = rule_bytes;
  id.ruleByteCount = 3;
  job::ExtendedParams e{};
  e.version = 2;
  e.extFlags = 1u << 5 | 1u << 8;
  e.value5 = 55;
  e.value8 = 88;
  d.job.jobIdentity = &id;
  d.job.extParams = &e;
  d.job.jobFlags |= 1u << 22 | 1u << 18;
  d.job.ruleAttribute = 12;
  d.job.weaveFlags |= 1u << 8;
  auto s = settings_of(d.job);
  ASSERT_TRUE(s);

  job::RuleKey k;
  EXPECT_FALSE(s->FillRuleKey(k, 12345));
  ASSERT_TRUE(s->FillRuleKey(k, 20000));
  const int want[][2] = {{0, -1}, {1, 1},      {2, 9},      {3, 360},   {4, 120},    {5, 259},
                         {6, 2},  {7, 0},      {9, 1},      {10, 1},    {11, 1},     {12, 12},
                         {13, 1}, {14, 55},    {15, 9},     {17, 7},    {18, -1},    {47, 2},
                         {48, 0}, {49, 2},     {50, -1},    {53, 0},    {54, 88},    {55, 1},
                         {56, 1}, {10002, -1}, {10100, -1}, {10101, 0}, {11000, -1}, {20000, -1}};
  for (const auto& w : want)
    EXPECT_EQ(k.Get(w[0]), w[1]) << w[0];

  ASSERT_TRUE(s->FillRuleKey(k, 21000));
  EXPECT_EQ(k.Get(11000), 21);
  EXPECT_EQ(k.Get(10100), 2);
  EXPECT_EQ(k.Get(11018), 0);

  ASSERT_TRUE(s->FillRuleKey(k, 26000));
  EXPECT_EQ(k.Get(0), 1);      // colour class
  EXPECT_EQ(k.Get(5), 259);    // the pass value
  EXPECT_EQ(k.Get(10002), 0);  // BASIC's media id
  EXPECT_EQ(k.Get(20000), 3);  // A4's paper id
  EXPECT_EQ(k.Get(20004), 0);
}

}  // namespace
