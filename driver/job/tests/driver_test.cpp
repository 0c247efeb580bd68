// The driver interface linked in, with the real band processors and engine
// behind the print job (the test processor only where a test reads what the
// job hands it): the built-in keyword and print-mode tables, the job block that
// StartJob fills from the host's options, the page and band records, the
// order of calls, and the failures of options, bands, memory and stream.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "driver/job/driver-private.h"
#include "driver/job/driver.h"
#include "driver/job/tests/job-test-support.h"
#include "tools/testing/driver-jobs.h"
#include "tools/testing/driver-options.h"
#include "tools/testing/fake-band-processor.h"

namespace {

using drivertest::MemoryStream;
using drivertest::Options;
using job::DriverHandle;
using job::JobParams;
using job::PrintMode;
using job::PrintModeTable;
using jobtest::Bytes;
using jobtest::operator+;

// --- built-in tables --------------------------------------------------------------

struct KeywordFact {
  // Index into job::KeywordTables, handed to lookup_keyword as its first argument.
  int table;
  const char* keyword;
  // The code lookup_keyword must return. Codes need not differ within a table: BASIC and
  // BASIC_BKSAVE are both 1, and so are the OFF and NONE of table 13, both 0.
  std::int32_t code;
};

// Table 11 has no rows here because its codes are checked in a loop over the media keywords. The
// codes of table 10 are whole flag words: -2147418096 is 0x80010010 read as a signed number, and
// it comes back as jobFlags in the tray test below.
const KeywordFact kKeywordFacts[] = {
    {0, "COLOR", 1},
    {0, "MONO", 0},
    {1, "COLOR", 1},
    {1, "MONO", 0},
    {2, "DEFAULT", 1},
    {2, "CMYK", 1},
    {2, "CMYKcm", 3},
    {2, "CMYKcmDY", 4},
    {2, "CMYKcmLk", 6},
    {2, "CMYcmMkLk", 100},
    {2, "CMYcmMk", 101},
    {3, "A6", 260},
    {3, "A5", 11},
    {3, "A4", 9},
    {3, "B5", 13},
    {3, "LGL", 5},
    {3, "LT", 1},
    {3, "L", 281},
    {3, "2L", 284},
    {3, "HLT", 266},
    {3, "INDEX5", 267},
    {3, "INDEX8", 268},
    {3, "ENV10", 20},
    {3, "ENVDL", 27},
    {3, "ENVC6", 31},
    {3, "ENV5X8", 271},
    {3, "4X6FULL", 285},
    {3, "4X7", 306},
    {4, "120", 120},
    {4, "360", 360},
    {4, "720", 720},
    {5, "BASIC", 1},
    {5, "QVDULL", 271},
    {5, "QVSATN", 275},
    {5, "QVIMAGE", 272},
    {5, "BASIC_BKSAVE", 1},
    {5, "QVLUXE", 352},
    {5, "MAILER", 353},
    {5, "MISC_SHT", 324},
    {5, "QVSHINE", 359},
    {6, "PHOTO", 5},
    {6, "GRAPH", 2},
    {6, "AUTO", 11},
    {6, "NONE", 4},
    {7, "ED", 1},
    {8, "OFF", 0},
    {8, "ON", 4},
    {9, "AUTO", 7},
    {9, "T4AUTO", 259},
    {10, "AUTO", INT32_MIN},
    {10, "T4AUTO", -2147418096},
    {12, "DRAFT", 0},
    {12, "STD360", 1},
    {12, "FINE720", 2},
    {12, "SFINE720", 3},
    {12, "PHOTO1440", 4},
    {12, "SPHOTO1440", 5},
    {12, "SPHOTO2880", 6},
    {12, "SPHOTO5760", 7},
    {13, "OFF", 0},
    {13, "ON", 1},
    {13, "SUPER", 2},
    {13, "NONE", 0},
    {17, "OFF", 0},
    {17, "ON", 16},
    {18, "L", 19},
    {18, "4X6FULL", 19},
};

// Counts the entries before the one whose keyword is null, which ends a table. A table holding
// just that entry gives 0, as tables 14 to 16 do.
int rows(const job::Keyword* t) {
  int n = 0;
  while (t[n].keyword)
    ++n;
  return n;
}

TEST(KeywordTables, HoldEveryKeywordWithItsCode) {
  // Slot 19 holds null after the last table, while slots 0 to 18 must point to a table even when
  // it has no keywords.
  ASSERT_EQ(job::KeywordTables[19], nullptr);
  // The counts complete the fact list: table 2 has 7 rows and 7 different keywords are looked up
  // in it, so an added or dropped keyword shows here even if the listed ones still match.
  const int expected_rows[19] = {2, 2, 7, 17, 3, 9, 4, 1, 2, 2, 2, 9, 8, 4, 0, 0, 0, 2, 2};
  for (int k = 0; k < 19; ++k) {
    ASSERT_NE(job::KeywordTables[k], nullptr) << k;
    EXPECT_EQ(rows(job::KeywordTables[k]), expected_rows[k]) << k;
  }
  for (const KeywordFact& f : kKeywordFacts)
    EXPECT_EQ(job::lookup_keyword(f.table, f.keyword), f.code) << f.table << " " << f.keyword;
  // The media flags: every media keyword, each with code 0.
  for (const job::Keyword* m = job::KeywordTables[5]; m->keyword; ++m)
    EXPECT_EQ(job::lookup_keyword(11, m->keyword), 0) << m->keyword;
}

// A failed lookup gives exactly -1. Table 10 has valid codes below zero, so a caller has to
// compare with -1 and must not take any negative number as a failure.
TEST(KeywordTables, MatchCaseSensitivelyAndWhole) {
  EXPECT_EQ(job::lookup_keyword(0, "color"), -1);
  EXPECT_EQ(job::lookup_keyword(0, "COLO"), -1);
  EXPECT_EQ(job::lookup_keyword(0, "COLOR "), -1);
  EXPECT_EQ(job::lookup_keyword(0, nullptr), -1);
  // Table 14 exists but is empty, 19 is the null slot after the last table, and -1 lies before the
  // first. All three must end in -1 without reading outside the array.
  EXPECT_EQ(job::lookup_keyword(14, "OFF"), -1);
  EXPECT_EQ(job::lookup_keyword(19, "OFF"), -1);
  EXPECT_EQ(job::lookup_keyword(-1, "OFF"), -1);
}

// Copies a mode list up to the row whose media is -1. That end row is not copied, so the size of
// the result is the number of usable modes.
std::vector<PrintMode> list(const PrintMode* m) {
  std::vector<PrintMode> out;
  for (; m->media != -1; ++m)
    out.push_back(*m);
  return out;
}

// Compares a built-in list row by row with the expected one. The three columns without a
// counterpart in testjobs::PrintMode must hold the same value in each row: pageFlags 2, forceColor
// 0 and inkSetRule 2.
void expect_rows(const std::vector<PrintMode>& rows, const std::vector<testjobs::PrintMode>& want) {
  // The sizes must agree before the loop, which indexes want by the positions of rows. A mismatch
  // leaves this helper only; the calling test goes on with its next list.
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PrintMode& r = rows[i];
    const testjobs::PrintMode& w = want[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.media, w.media);
    EXPECT_EQ(r.inputRes, w.inputRes);
    EXPECT_EQ(r.printResX, w.printResX);
    EXPECT_EQ(r.printResY, w.printResY);
    EXPECT_EQ(r.microWeave, w.microWeave);
    EXPECT_EQ(r.quality, w.quality);
    EXPECT_EQ(r.highSpeedKind, w.highSpeedKind);
    EXPECT_EQ(r.bitsPerDot, w.bitsPerDot);
    EXPECT_EQ(r.pageFlags, 2);
    EXPECT_EQ(r.forceColor, 0);
    EXPECT_EQ(r.inkSetRule, 2);
  }
}

TEST(PrintModeTable, HoldsTheColourAndMonoModes) {
  expect_rows(list(PrintModeTable.color), testjobs::ColorModes());
  expect_rows(list(PrintModeTable.mono), testjobs::MonoModes());
  // No mode for MISC_SHT, or for the qualities 5 and 6.
  for (const PrintMode* l : {PrintModeTable.color, PrintModeTable.mono})
    for (const PrintMode& m : list(l)) {
      // 324 is the code of MISC_SHT and 5 and 6 are SPHOTO1440 and SPHOTO2880. Their keywords are
      // in the tables, so a job asking for them passes the lookup and is refused later, when no
      // row matches.
      EXPECT_NE(m.media, 324);
      EXPECT_NE(m.quality, 5);
      EXPECT_NE(m.quality, 6);
    }
}

// Rows that differ only in their ink-set rule.
TEST(PrintModeSelection, FollowsTheInkSetRules) {
  struct Case {
    int rule;
    std::int32_t inkSet;
    bool selected;
    std::int32_t inkSetAfter;
  };
  // Rule 1 is the one that changes the ink set: it accepts 1 and turns it into 3. The other
  // accepted cases keep their number, and so do the refused ones. Numbers outside the known rules,
  // here 9 and -1, select no row.
  const Case cases[] = {{0, 3, true, 3},     {0, 1, false, 1},    {1, 1, true, 3},
                        {2, 101, true, 101}, {3, 3, true, 3},     {3, 4, false, 4},
                        {4, 6, true, 6},     {4, 3, false, 3},    {5, 100, true, 100},
                        {6, 101, true, 101}, {7, 102, true, 102}, {8, 103, true, 103},
                        {8, 1, false, 1},    {9, 1, false, 1},    {-1, 1, false, 1}};
  for (const Case& c : cases) {
    // One row and the end row. The row fits the other choices passed below, as the selected cases
    // show, so the outcome depends on its last column, the rule, and on the ink set.
    const PrintMode rows[] = {
        {1, 120, 360, 120, 0, 2, 2, 2, 0, 0, static_cast<std::int16_t>(c.rule)},
        {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    // select_print_mode may write through the pointer, so it works on a copy and the case keeps
    // its input for the failure message.
    std::int32_t inkSet = c.inkSet;
    const PrintMode* m = job::select_print_mode(rows, 1, 120, 0, 0, 4, &inkSet);
    EXPECT_EQ(m != nullptr, c.selected) << c.rule << " " << c.inkSet;
    EXPECT_EQ(inkSet, c.inkSetAfter) << c.rule;
  }
}

// The job's internal codes become the four failure results of the interface: -2 is a call out of
// order (3), -4 is lack of memory (1), and the other codes tried become 4. A positive code is a
// failure too: 1 gives 4 and is not passed through as 1.
TEST(DriverHelpers, MapJobResults) {
  const std::pair<int, int> cases[] = {{0, 0},     {-2, 3},    {-4, 1},  {-1, 4},
                                       {-5, 4},    {-10, 4},   {-15, 4}, {-206, 4},
                                       {-3002, 4}, {-4001, 4}, {1, 4}};
  for (auto [code, result] : cases)
    EXPECT_EQ(job::map_job_result(code), result) << code;
}

// The list is walked from the head along the next pointers. Id 5 stands in two nodes and the one
// nearer the head wins. An unknown id and an empty list both give null.
TEST(DriverHelpers, FindOptionTakesTheFirstMatch) {
  char a[] = "first", b[] = "second";
  ContextNode second{nullptr, 5, b};
  ContextNode first{&second, 5, a};
  ContextNode head{&first, 1, b};
  EXPECT_STREQ(job::find_option(&head, 5), "first");
  EXPECT_STREQ(job::find_option(&head, 1), "second");
  EXPECT_EQ(job::find_option(&head, 6), nullptr);
  EXPECT_EQ(job::find_option(nullptr, 5), nullptr);
}

TEST(DriverHelpers, LocalTimeComesFromTheClock) {
  std::uint16_t t[8];
  // Filling the array with 0xFF makes a slot that is never written stand out, including those
  // whose expected value is 0.
  std::memset(t, 0xFF, sizeof t);
  {
    port::FixedClock clock(jobtest::kFixedTime);
    job::GetLocalTime(t);
  }
  // The slots follow the Windows SYSTEMTIME order: year, month, day of the week, day, hour,
  // minute, second, milliseconds. The day of the week counts from Sunday as 0.
  const std::uint16_t expected[8] = {2007, 3, 0, 4, 5, 6, 7, 0};
  EXPECT_EQ(std::memcmp(t, expected, sizeof t), 0);
}

// The callback returns 1 for success and 0 for failure, not a byte count. An empty block counts as
// written.
TEST(DriverHelpers, StreamCallbackWritesWholeBlocksAndSeesErrors) {
  MemoryStream s;
  const std::uint8_t block[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(job::write_to_stream(s.file(), block, 5), 1);
  EXPECT_EQ(job::write_to_stream(s.file(), block, 0), 1);
  EXPECT_EQ(s.bytes(), Bytes({1, 2, 3, 4, 5}));

  // /dev/full is a Linux device that refuses each write as if the disk were full.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Without a buffer the write reaches the device at once. With one, the five bytes would wait in
  // memory and the callback would report success.
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  EXPECT_EQ(job::write_to_stream(full, block, 5), 0);
  (void)std::fclose(full);
}

// --- the job block ------------------------------------------------------------------

class DriverTest : public testing::Test {
 protected:
  // Each test gets a new handle. Were it not opened, the later calls would have nothing to work
  // on, so the test stops here.
  void SetUp() override { ASSERT_EQ(OpenDriver(&handle_), 0); }
  void TearDown() override {
    // Closing also ends a job that a test left running, which writes to out_. TearDown runs before
    // the members are destroyed, so the stream is still open then. Tests that close the handle
    // themselves set handle_ to null to avoid a second close.
    if (handle_) CloseDriver(handle_);
    port::clear_mem_faults();
  }
  // The interface hands out an untyped pointer; the cast opens the private handle so tests can
  // read its mode, job and nextLine.
  DriverHandle* d() const { return static_cast<DriverHandle*>(handle_); }
  int Start(Options& o) { return StartJob(handle_, o.head(), out_.file()); }
  int Start() { return Start(options_); }
  // The page reads options_ as it stands at this call, so a test can change options between Start
  // and Page and see what the page alone takes from them.
  int Page() { return StartPage(handle_, options_.head()); }
  // A band of R,G,B (colour) or grey (mono) rows, `width` pixels wide.
  int Band(int lines, int width = 64, int bytes = 3) {
    pixels_.assign(static_cast<std::size_t>(lines) * width * bytes, 0x40);
    // The rows lie without gaps, so the stride is exactly width times bytes. A mono job needs
    // bytes set to 1 to match its format of one byte a pixel.
    job::BandBuffer plane{width * bytes, pixels_.data()};
    return BandOutput(handle_, width, lines, &plane, nullptr);
  }
  // Usable only while a job runs. After a refused start d()->job is null, so tests assert that
  // Start returned 0 before they read the block.
  const JobParams& job() const { return d()->job->job(); }

  void* handle_ = nullptr;
  MemoryStream out_;
  Options options_ = drivertest::draft_options();
  std::vector<std::uint8_t> pixels_;
  // The clock stands still for the whole test, so time cannot make a difference between two jobs
  // whose bytes are compared.
  port::FixedClock clock_{jobtest::kFixedTime};
};

// For what only the page's band processor sees: the test processor stands
// behind the print job and records the parameters and bands it is handed.
class DriverHandOverTest : public DriverTest {
 protected:
  // As a member it stays installed through TearDown, so a page processor that CloseDriver deletes
  // there is still one of the recorded kind.
  fakebp::Installed fakes_;
};

TEST_F(DriverTest, FirstColourRowForTheDraftJob) {
  ASSERT_EQ(Start(), 0);
  // The handle points into the built-in table and holds no copy, so the test can compare addresses
  // to tell which row was chosen.
  EXPECT_EQ(d()->mode, &PrintModeTable.color[0]);
  const JobParams& j = job();
  EXPECT_EQ(j.pixelFormat, 1);
  EXPECT_EQ(j.colorCode, 1);
  EXPECT_EQ(j.inputResX, 120);
  EXPECT_EQ(j.inputResY, 120);
  EXPECT_EQ(j.printResX, 360);
  EXPECT_EQ(j.printResY, 120);
  EXPECT_EQ(j.bitsPerDot, 2);
  EXPECT_EQ(j.weaveFlags, 4u);  // high speed ON, no micro weave
  // This is the AUTO code of table 10, INT32_MIN, read as an unsigned number.
  EXPECT_EQ(j.jobFlags, 0x80000000u);
  EXPECT_EQ(j.paperWidth, 992);
  EXPECT_EQ(j.paperLength, 1403);
  EXPECT_EQ(j.areaWidth, 960);
  EXPECT_EQ(j.areaLength, 1370);
  EXPECT_EQ(j.marginAreaWidth, 960);
  EXPECT_EQ(j.marginAreaLength, 1370);
  EXPECT_EQ(j.leftOffset, 0);
  // The smallest top offset is 3 mm: 3 / 25.4 * 120 is 14.17, cut to 14. It applies here although
  // the top margin adds nothing.
  EXPECT_EQ(j.topOffset, 14);
  EXPECT_EQ(j.mediaCode, 1);
  EXPECT_EQ(j.paperSource, 7);
  EXPECT_EQ(j.paperSize, 9);
  EXPECT_EQ(j.inkSet, 1);
  EXPECT_EQ(j.rasterSelector, 65535);
  EXPECT_EQ(j.copies, 0);
  EXPECT_EQ(j.traySize, nullptr);
}

// The keywords are valid but no row of the mode table has this combination, which gives the same
// result 2 as an unknown keyword. The mode is null because this handle has not yet selected one.
TEST_F(DriverTest, SameChoicesWithHighSpeedOffHaveNoMode) {
  options_.Set(kCapHighSpeed, "OFF");
  EXPECT_EQ(Start(), 2);
  EXPECT_EQ(d()->job, nullptr);
  EXPECT_EQ(d()->mode, nullptr);
}

TEST_F(DriverHandOverTest, BlackSavingMediaWithMonoInkPrintsFromTheColourList) {
  options_ = drivertest::options_360("FINE720");
  options_.Set(kCapInk, "MONO").Set(kCapMediaType, "BASIC_BKSAVE").Set(kCapMicroWeave, "ON");
  ASSERT_EQ(Start(), 0);
  // BASIC_BKSAVE with mono ink takes its mode from the colour list. The pixels stay mono (format
  // 0) while the engine runs in colour (colorCode 1), and greyToColor tells the band processor to
  // bridge the two.
  EXPECT_EQ(d()->mode, &PrintModeTable.color[2]);
  EXPECT_EQ(job().pixelFormat, 0);
  EXPECT_EQ(job().colorCode, 1);
  EXPECT_EQ(job().weaveFlags, 1u | 8u);
  // The AUTO source gives 0x80000000 and the media adds 0x00040000. The second half of the test
  // shows that this bit and the 8 in weaveFlags go away with plain BASIC, although both media
  // share the code 1.
  EXPECT_EQ(job().jobFlags, 0x80040000u);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(fakebp::log().built.at(0).greyToColor, 1);
  ASSERT_EQ(EndJob(handle_), 0);

  options_.Set(kCapMediaType, "BASIC");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(d()->mode, &PrintModeTable.mono[2]);
  EXPECT_EQ(job().colorCode, 0);
  EXPECT_EQ(job().weaveFlags, 1u);
  EXPECT_EQ(job().jobFlags, 0x80000000u);
}

// NONE and OFF have the same code 0, so the same row is chosen and just the high speed bit 4
// remains.
TEST_F(DriverTest, MicroWeaveNoneIsOff) {
  options_.Set(kCapMicroWeave, "NONE");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(d()->mode, &PrintModeTable.color[0]);
  EXPECT_EQ(job().weaveFlags, 4u);
}

TEST_F(DriverTest, SuperMicroWeaveSetsBothWeaveBits) {
  options_ = drivertest::options_360("FINE720");
  options_.Set(kCapMicroWeave, "SUPER");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(d()->mode, &PrintModeTable.color[2]);
  // SUPER has the code 2, yet the flags become 3, since bit 1 for micro weave is set along with
  // it. The mode row is the one that ON would pick.
  EXPECT_EQ(job().weaveFlags, 3u);
}

// For AUTO the left offset is the margin less 42, held at 0: 50 gives 8, 100 gives 58, and 30 or
// 42 give 0. The top margin is raised to 42 but not reduced, so 41 gives 42 and 60 stays 60. With
// T4AUTO the left margin of 100 gives 0.
TEST_F(DriverTest, LeftAndTopOffsets) {
  struct Case {
    const char* source;
    const char* left;
    const char* top;
    int leftOffset, topOffset;
  };
  // 3 mm is 42 pixels at 360 dpi.
  const Case cases[] = {{"AUTO", "0", "0", 0, 42},     {"AUTO", "50", "0", 8, 42},
                        {"AUTO", "30", "0", 0, 42},    {"AUTO", "42", "41", 0, 42},
                        {"AUTO", "100", "60", 58, 60}, {"T4AUTO", "100", "60", 0, 60}};
  for (const Case& c : cases) {
    options_ = drivertest::options_360();
    options_.Set(kCapPaperSource, c.source)
        .Set(kCapPaperSize, "L")
        .Set(kCapLeftMargin, c.left)
        .Set(kCapTopMargin, c.top);
    ASSERT_EQ(Start(), 0) << c.source << " " << c.left;
    EXPECT_EQ(job().leftOffset, c.leftOffset) << c.source << " " << c.left;
    EXPECT_EQ(job().topOffset, c.topOffset) << c.source << " " << c.top;
    // The job must end before the next round, because a start while one is running returns 3.
    ASSERT_EQ(EndJob(handle_), 0);
  }
}

TEST_F(DriverTest, NegativeMarginsGiveTheMinimumOffsets) {
  struct Case {
    const char* source;
    const char* left;
    const char* top;
    int topOffset;
  };
  // At 360 dpi the top minimum is 3 mm (42) for AUTO and T4AUTO alike.
  for (const Case& c : {Case{"AUTO", "-50", "-30", 42}, Case{"AUTO", "-1", "-1", 42},
                        Case{"T4AUTO", "-100", "-60", 42}}) {
    SCOPED_TRACE(std::string(c.source) + " " + c.left + " " + c.top);
    options_ = drivertest::options_360();
    options_.Set(kCapPaperSource, c.source)
        .Set(kCapPaperSize, "L")
        .Set(kCapLeftMargin, c.left)
        .Set(kCapTopMargin, c.top);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(job().leftOffset, 0);
    EXPECT_EQ(job().topOffset, c.topOffset);
    ASSERT_EQ(EndJob(handle_), 0);
  }
  // With the bottom margin the printable length follows the top margin as
  // it was given.
  options_ = drivertest::draft_options();
  options_.Set(kCapBottomMargin, "ON").Set(kCapTopMargin, "-5");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(job().topOffset, 14);
  // The offset is held at 14 but the length is not: 14 - 5 is 9, so 1403 - 9 leaves 1394 rows,
  // five more than a top margin of 0 would give.
  EXPECT_EQ(job().marginAreaLength, 1403 - (14 - 5));
}

TEST_F(DriverHandOverTest, AutomaticTrayWithAPaperItKnowsBuildsATrayBlock) {
  options_ = drivertest::options_360();
  options_.Set(kCapPaperSource, "T4AUTO").Set(kCapPaperSize, "L");
  ASSERT_EQ(Start(), 0);
  const JobParams& j = job();
  // This is the T4AUTO code of table 10. It already contains the bit 0x10 that the bottom margin
  // keyword sets for other sources.
  EXPECT_EQ(j.jobFlags, 0x80010010u);
  EXPECT_EQ(j.paperSource, 259);
  EXPECT_EQ(j.areaLength, 4209);  // the paper's length
  EXPECT_EQ(j.marginAreaLength, 4125);
  ASSERT_NE(j.traySize, nullptr);
  // Field by field: the padding after the version holds whatever was there.
  const job::TraySizeBlock& t = *j.traySize;
  EXPECT_EQ(t.version, 1);
  EXPECT_EQ(t.printableWidth, 2892);
  EXPECT_EQ(t.printableLength, 4209);
  EXPECT_EQ(t.marginPrintableWidth, 2892);
  EXPECT_EQ(t.marginPrintableLength, 4125 + 113);
  EXPECT_EQ(t.trayParamA, 0);
  EXPECT_EQ(t.trayParamB, 23);
  // The tray parameter travels from the tray block through the print job to the page's band
  // processor, where it arrives as topRows.
  EXPECT_EQ(d()->job->trayParamB(), 23);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(fakebp::log().built.at(0).topRows, 23);
  ASSERT_EQ(EndJob(handle_), 0);

  // The second job on the same handle must not inherit the tray block of the first.
  options_.Set(kCapPaperSource, "AUTO");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(job().traySize, nullptr);
}

TEST_F(DriverTest, BottomMarginShortensThePrintableLength) {
  options_.Set(kCapBottomMargin, "ON").Set(kCapTopMargin, "5");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(job().jobFlags, 0x80000010u);
  EXPECT_EQ(job().areaLength, 1370);
  // 1403 - 19 is 1384. Only the margin length changes; areaLength keeps the printable length the
  // host gave.
  EXPECT_EQ(job().marginAreaLength, 1403 - (14 + 5));
}

// --- pages and bands ---------------------------------------------------------------

TEST_F(DriverHandOverTest, PageRecordFromThePageOptions) {
  ASSERT_EQ(Start(), 0);
  // These are set after StartJob, so their arrival in the page record shows that StartPage reads
  // its own option list.
  options_.Set(kCapBrightness, "12")
      .Set(kCapContrast, "-3")
      .Set(kCapSaturation, " +7")
      .Set(kCapCyan, "5")
      .Set(kCapMagenta, "-6")
      .Set(kCapYellow, "2147483648");
  ASSERT_EQ(Page(), 0);
  const job::PageParams* p = fakebp::log().built.at(0).page;
  EXPECT_EQ(p->imageMode, 5);  // PHOTO
  EXPECT_EQ(p->halftone, 1);
  EXPECT_EQ(p->rotate, 0);
  EXPECT_EQ(p->brightness, 12);
  EXPECT_EQ(p->contrast, -3);
  EXPECT_EQ(p->saturation, 7);
  // The three ink balances change sign on the way: 5 becomes -5 and -6 becomes 6. Brightness,
  // contrast and saturation keep theirs.
  EXPECT_EQ(p->cyanBalance, -5);
  EXPECT_EQ(p->magentaBalance, 6);
  // The number is limited before its sign is turned: 2147483648 becomes INT32_MAX, whose negative
  // still fits in 32 bits.
  EXPECT_EQ(p->yellowBalance, -INT32_MAX);  // held at the largest number
  EXPECT_EQ(p->renderParam1, 180);
  EXPECT_EQ(p->renderParam2, 0);
}

// The page looks at its own ink option, not at the job's. With MONO the colour mode is not looked
// up, so an unknown word passes and imageMode is 0; with COLOR the AUTO code 11 arrives.
TEST_F(DriverHandOverTest, ColourManagementOnlyForColourPages) {
  ASSERT_EQ(Start(), 0);
  options_.Set(kCapInk, "MONO").Set(kCapColorMode, "whatever");
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(fakebp::log().built.at(0).page->imageMode, 0);
  ASSERT_EQ(EndPage(handle_, 0), 0);
  options_.Set(kCapInk, "COLOR").Set(kCapColorMode, "AUTO");
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(fakebp::log().built.back().page->imageMode, 11);
}

TEST_F(DriverTest, PageOptionsThatAreRefused) {
  ASSERT_EQ(Start(), 0);
  const std::pair<int, const char*> cases[] = {
      {kCapHalftone, "DITHER"}, {kCapHalftone, nullptr},  {kCapHalftone, "ed"},
      {kCapColorMode, "VIVID"}, {kCapColorMode, nullptr},
  };
  for (auto [id, value] : cases) {
    // Each case changes a copy, so options_ stays valid for the last call. That call shows that a
    // refusal for options does not stick to the job, unlike the refusal of a second StartPage.
    Options o = options_;
    if (value)
      o.Set(id, value);
    else
      o.Remove(id);
    EXPECT_EQ(StartPage(handle_, o.head()), 2) << id << " " << (value ? value : "(none)");
    EXPECT_FALSE(d()->job->pageOpen());
  }
  EXPECT_EQ(Page(), 0);
}

TEST_F(DriverHandOverTest, BandsGetTheirPlaceOnThePage) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  ASSERT_EQ(Band(10), 0);
  ASSERT_EQ(Band(20), 0);
  ASSERT_EQ(EndPage(handle_, 0), 0);
  ASSERT_EQ(Page(), 0);
  ASSERT_EQ(Band(5, 32), 0);
  const auto bands = fakebp::log().find("ProcessBand");
  ASSERT_EQ(bands.size(), 3u);
  const job::BandRect expected_band[] = {{0, 0, 64, 10}, {0, 0, 64, 20}, {0, 0, 32, 5}};
  // The first rectangle counts from the band's own top, the second from the page's. Bands of 10
  // and 20 rows fill rows 0 to 10 and 10 to 30, with the end row excluded, and EndPage sets the
  // count back to 0 for the next page.
  const job::BandRect expected_page[] = {{0, 0, 64, 10}, {0, 10, 64, 30}, {0, 0, 32, 5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&bands[i]->band, &expected_band[i], sizeof(job::BandRect)), 0) << i;
    EXPECT_EQ(std::memcmp(&bands[i]->page, &expected_page[i], sizeof(job::BandRect)), 0) << i;
  }
}

struct BandCase {
  const char* name;
  int width, lines, stride;
  // first says whether a first plane is passed at all, data whether that plane points to pixels.
  bool first, data;
  int stride2;  // 0: no second plane; -1: a second plane without data
  int result;
};

class BandChecks : public DriverHandOverTest, public testing::WithParamInterface<BandCase> {};

TEST_P(BandChecks, AreMadeBeforeTheBandIsRead) {
  const BandCase& c = GetParam();
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  const long rowBytes = c.width > 0 ? c.width * 3L : 0;
  // The last row needs no padding, so the buffer is exactly as long as the band may read: for a
  // stride of 40 and 4 rows of 30 bytes that is 40 * 3 + 30 = 150. Sizes that make no sense give
  // 0, and one byte is allocated instead.
  const long size = c.lines > 0 && c.stride > 0 ? c.stride * (c.lines - 1L) + rowBytes : 0;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size > 0 ? size : 1), 1);
  std::vector<std::uint8_t> attributes(pixels.size(), 2);
  job::BandBuffer plane{c.stride, c.data ? pixels.data() : nullptr};
  // The second plane has one byte a pixel, so for ten pixels a stride of 10 fits and 9 is refused.
  // Without data the plane counts as absent and its stride is not checked.
  job::BandBuffer plane2{c.stride2, c.stride2 == -1 ? nullptr : attributes.data()};
  EXPECT_EQ(BandOutput(handle_, c.width, c.lines, c.first ? &plane : nullptr,
                       c.stride2 ? &plane2 : nullptr),
            c.result);
  // Result 0 alone does not mean a band was handed on: a width of 0 succeeds, even without a
  // plane, and the processor sees nothing.
  const std::size_t expected = c.result == 0 && c.width > 0 && c.lines > 0 ? 1 : 0;
  EXPECT_EQ(fakebp::log().find("ProcessBand").size(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandChecks,
    testing::Values(BandCase{"Fits", 10, 4, 30, true, true, 0, 0},
                    BandCase{"WiderStride", 10, 4, 40, true, true, 0, 0},
                    BandCase{"AttributePlane", 10, 4, 30, true, true, 10, 0},
                    BandCase{"SecondWithoutData", 10, 4, 30, true, true, -1, 0},
                    BandCase{"ZeroWidth", 0, 4, 0, false, false, 0, 0},
                    BandCase{"NoPlane", 10, 4, 30, false, false, 0, 2},
                    BandCase{"NoData", 10, 4, 30, true, false, 0, 2},
                    BandCase{"StrideShorterThanARow", 10, 4, 29, true, true, 0, 2},
                    BandCase{"NegativeStride", 10, 4, -30, true, true, 0, 2},
                    BandCase{"SecondStrideShort", 10, 4, 30, true, true, 9, 2},
                    BandCase{"NegativeWidth", -1, 4, 30, true, true, 0, 2},
                    BandCase{"NegativeLines", 10, -4, 30, true, true, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, BandsBeyond31BitsAreRefused) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  std::uint8_t pixel[3] = {};
  // 2^30 rows 2 bytes apart would span 2 GB.
  job::BandBuffer plane{4, pixel};
  EXPECT_EQ(BandOutput(handle_, 1, 1 << 30, &plane, nullptr), 2);
  // A page position that would pass 2^31 rows.
  job::BandBuffer row{3, pixel};
  // Setting the row counter directly spares printing two thousand million rows. Two more rows
  // would pass INT_MAX and are refused before the pixels are read, so the single row in the buffer
  // is enough; one more row lands exactly on INT_MAX and is accepted.
  d()->nextLine = INT_MAX - 1;
  EXPECT_EQ(BandOutput(handle_, 1, 2, &row, nullptr), 2);
  EXPECT_EQ(BandOutput(handle_, 1, 1, &row, nullptr), 0);
  EXPECT_EQ(d()->nextLine, INT_MAX);
}

// A band of a width and no rows returns 0 and changes nothing of the page:
// the bands after it print as they would without it.
TEST_F(DriverTest, BandWithoutRowsLeavesThePageGoingOn) {
  auto print = [&](bool emptyBands) {
    // out_ collects the bytes of both jobs, so each run remembers where it began and returns just
    // its own part.
    const std::size_t mark = out_.bytes().size();
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(Band(6), 0);
    if (emptyBands) {
      job::BandBuffer none{0, nullptr};
      EXPECT_EQ(BandOutput(handle_, 64, 0, &none, nullptr), 0);
      EXPECT_EQ(BandOutput(handle_, 64, 0, nullptr, nullptr), 0);
      EXPECT_EQ(d()->nextLine, 6);
    }
    EXPECT_EQ(Band(5), 0);
    EXPECT_EQ(EndPage(handle_, 0), 0);
    EXPECT_EQ(EndJob(handle_), 0);
    const Bytes all = out_.bytes();
    return Bytes(all.begin() + static_cast<long>(mark), all.end());
  };
  const Bytes plain = print(false);
  EXPECT_EQ(print(true), plain);
}

TEST_F(DriverTest, MonoBandsAreOneBytePerPixel) {
  options_.Set(kCapInk, "MONO");
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(Band(3, 20, 1), 0);
  std::vector<std::uint8_t> pixels(60);
  job::BandBuffer plane{19, pixels.data()};
  // For 20 mono pixels a stride of 19 is one byte too short. The same check takes three bytes a
  // pixel in a colour job.
  EXPECT_EQ(BandOutput(handle_, 20, 3, &plane, nullptr), 2);
}

TEST_F(DriverTest, EndPagePassesAnyFlagAsOne) {
  ASSERT_EQ(Start(), 0);
  for (int flag : {0, 1, 7, -1}) {
    ASSERT_EQ(Page(), 0);
    EXPECT_EQ(EndPage(handle_, flag), 0);
    // The page end record holds 0 or 1, whatever nonzero number the host passes.
    EXPECT_EQ(d()->job->pageEnd().endFlag, flag != 0 ? 1 : 0) << flag;
    EXPECT_EQ(d()->job->pageEnd().version, 1);
  }
}

// --- order of calls -------------------------------------------------------------------

TEST_F(DriverTest, CallsWithoutAJobFail) {
  EXPECT_EQ(Page(), 4);  // no print mode either
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(EndJob(handle_), 0);
  // A handle whose job has ended still knows its print mode.
  EXPECT_EQ(Page(), 4);
  EXPECT_EQ(Band(2), 4);
  EXPECT_EQ(EndPage(handle_, 0), 4);
  EXPECT_EQ(EndJob(handle_), 4);
  EXPECT_EQ(Start(), 0);
  EXPECT_NE(d()->job, nullptr);
}

TEST_F(DriverTest, SecondStartWhileAJobRunsIsOutOfOrder) {
  ASSERT_EQ(Start(), 0);
  job::PrintJob* running = d()->job;
  const std::size_t before = out_.bytes().size();
  // The refused start must leave the running job as it was: the same object, no byte added to the
  // stream, and an end that still succeeds.
  EXPECT_EQ(Start(), 3);
  EXPECT_EQ(d()->job, running);
  EXPECT_EQ(out_.bytes().size(), before);
  EXPECT_EQ(EndJob(handle_), 0);
}

// A second StartPage on an open page is refused; the job keeps the refusal
// (the bands after it report it) until the page end, and counts the page.
TEST_F(DriverTest, RefusedSecondStartPageIsKeptUntilThePageEnds) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(Page(), 3);
  EXPECT_EQ(d()->job->pageCount(), 2);
  EXPECT_EQ(Band(4), 3);
  // Ending the page returns 0 and clears the kept refusal. The count then goes to 3, because the
  // refused StartPage was counted as well.
  EXPECT_EQ(EndPage(handle_, 0), 0);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(d()->job->pageCount(), 3);
  EXPECT_EQ(Band(4), 0);
  EXPECT_EQ(EndPage(handle_, 0), 0);
  EXPECT_EQ(EndJob(handle_), 0);
}

TEST_F(DriverTest, BandBeforeStartPageIsOutOfOrder) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Band(4), 3);
  ASSERT_EQ(Page(), 0);  // the refused band left nothing behind
  EXPECT_EQ(Band(4), 0);
}

TEST_F(DriverTest, NullHandleFailsEveryCall) {
  EXPECT_EQ(OpenDriver(nullptr), 4);
  EXPECT_EQ(StartJob(nullptr, options_.head(), out_.file()), 4);
  EXPECT_EQ(StartPage(nullptr, options_.head()), 4);
  // The handle is checked before the band. With a valid handle the missing plane would give 2;
  // here the result is 4.
  EXPECT_EQ(BandOutput(nullptr, 1, 1, nullptr, nullptr), 4);
  EXPECT_EQ(EndPage(nullptr, 0), 4);
  EXPECT_EQ(EndJob(nullptr), 4);
  EXPECT_EQ(CloseDriver(nullptr), 4);
  EXPECT_EQ(StartJob(handle_, options_.head(), nullptr), 4);
}

// The bytes a job writes at its end. When a page is still open, the tests below expect the page's
// closing 0x0C in front of them.
const Bytes kJobEnd = {0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 0x52, 0x45, 0x4D, 0x4F,
                       0x54, 0x45, 0x31, 0x49, 0x52, 0x02, 0x00, 0x00, 0x02, 0x4C, 0x44, 0x00,
                       0x00, 0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};

bool ends_with(const Bytes& all, const Bytes& tail) {
  // The size test has to come first: with fewer bytes than the tail, the start position would lie
  // before the beginning of the vector.
  return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

TEST_F(DriverTest, CloseDriverEndsARunningJob) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  ASSERT_EQ(Band(4), 0);
  EXPECT_EQ(CloseDriver(handle_), 0);
  // The handle no longer exists, so TearDown must not close it again.
  handle_ = nullptr;
  EXPECT_TRUE(ends_with(out_.bytes(), Bytes{0x0C} + kJobEnd));
}

TEST_F(DriverHandOverTest, CloseDriverDeletesThePageProcessor) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  ASSERT_EQ(Band(4), 0);
  EXPECT_EQ(CloseDriver(handle_), 0);
  handle_ = nullptr;
  EXPECT_TRUE(ends_with(out_.bytes(), Bytes{0x0C} + kJobEnd));
  // The log counts the processors still in existence. Zero shows that closing the driver in the
  // middle of a page also deletes that page's processor.
  EXPECT_EQ(fakebp::log().alive, 0);
}

TEST_F(DriverTest, EndJobEndsAnOpenPageFirst) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  const std::size_t mark = out_.bytes().size();
  EXPECT_EQ(EndJob(handle_), 0);
  const Bytes all = out_.bytes();
  // Compared as a whole, not just at its end: a page without bands adds nothing but its closing
  // byte.
  EXPECT_EQ(Bytes(all.begin() + static_cast<long>(mark), all.end()), Bytes{0x0C} + kJobEnd);
}

// --- options that are refused -------------------------------------------------------------

struct OptionCase {
  const char* name;
  int id;
  const char* value;  // null: the option is left out
};

class RefusedOption : public DriverTest, public testing::WithParamInterface<OptionCase> {};

// Refusals come from two stages, an unknown keyword or number and a valid set of choices without a
// mode. Both happen before the first byte is written, so the stream stays empty. The size limit is
// 64 inches at the input resolution: 64 * 120 is 7680, so 7681 is refused.
TEST_P(RefusedOption, ReturnsBadOptionAndStartsNothing) {
  const OptionCase& c = GetParam();
  if (c.value)
    options_.Set(c.id, c.value);
  else
    options_.Remove(c.id);
  EXPECT_EQ(Start(), 2);
  EXPECT_EQ(d()->job, nullptr);
  EXPECT_TRUE(out_.bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOption,
    testing::Values(OptionCase{"NoInk", kCapInk, nullptr},
                    OptionCase{"InkLowerCase", kCapInk, "color"},
                    OptionCase{"NoInkSet", kCapInkSet, nullptr},
                    OptionCase{"UnknownInkSet", kCapInkSet, "CMY"},
                    OptionCase{"Resolution600", kCapInputResolution, "600"},
                    OptionCase{"NoQuality", kCapQuality, nullptr},
                    OptionCase{"QualitySPhoto1440", kCapQuality, "SPHOTO1440"},
                    OptionCase{"MediaMiscSheet", kCapMediaType, "MISC_SHT"},
                    OptionCase{"UnknownMedia", kCapMediaType, "GLOSSY"},
                    OptionCase{"UnknownPaperSize", kCapPaperSize, "A3"},
                    OptionCase{"UnknownHighSpeed", kCapHighSpeed, "FAST"},
                    OptionCase{"UnknownMicroWeave", kCapMicroWeave, "MAYBE"},
                    OptionCase{"WeaveOnWithoutAMode", kCapMicroWeave, "ON"},
                    OptionCase{"UnknownPaperSource", kCapPaperSource, "MANUAL"},
                    OptionCase{"NoBottomMargin", kCapBottomMargin, nullptr},
                    OptionCase{"NoPaperWidth", kCapPaperWidth, nullptr},
                    OptionCase{"ZeroPaperWidth", kCapPaperWidth, "0"},
                    OptionCase{"TextPaperLength", kCapPaperLength, "long"},
                    OptionCase{"NegativePrintableWidth", kCapPrintableWidth, "-960"},
                    OptionCase{"HugePrintableLength", kCapPrintableLength, "4000000000"},
                    OptionCase{"PaperOver64Inches", kCapPaperLength, "7681"},
                    OptionCase{"LeftMarginBeyond64Inches", kCapLeftMargin, "-7681"},
                    OptionCase{"HugeTopMargin", kCapTopMargin, "2147483647"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, UnknownSpeedOrWeaveFailWhateverTheOther) {
  for (const char* speed : {"FAST", "OFF", "ON"})
    for (const char* weave : {"MAYBE", "OFF", "ON"}) {
      // Of the nine pairs, the four with two known words are skipped. The other five show that a
      // valid word in one option does not hide an unknown one in the other.
      const bool known = std::strcmp(speed, "FAST") != 0 && std::strcmp(weave, "MAYBE") != 0;
      if (known) continue;
      options_.Set(kCapHighSpeed, speed).Set(kCapMicroWeave, weave);
      EXPECT_EQ(Start(), 2) << speed << " " << weave;
    }
}

TEST_F(DriverTest, SizeTextsReadAsTheHostWritesThem) {
  // Leading blanks and a plus sign are accepted, and reading stops at the first character that is
  // not a digit, so 1403px gives 1403.
  options_.Set(kCapPaperWidth, "  +992").Set(kCapPaperLength, "1403px").Set(kCapLeftMargin, "");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(job().paperWidth, 992);
  EXPECT_EQ(job().paperLength, 1403);
  EXPECT_EQ(job().leftOffset, 0);
}

// A margin may be left out, unlike the paper sizes, whose absence is refused. The top offset is
// still the 14 rows of the 3 mm minimum.
TEST_F(DriverTest, MissingMarginsAreZero) {
  options_.Remove(kCapLeftMargin).Remove(kCapTopMargin);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(job().leftOffset, 0);
  EXPECT_EQ(job().topOffset, 14);
}

TEST_F(DriverTest, TopMarginThatLeavesNoPageIsRefused) {
  options_.Set(kCapBottomMargin, "ON").Set(kCapTopMargin, "1389");  // 1403 - 14
  // 14 + 1389 uses up all 1403 rows, which the option check refuses with 2. With 1388 one row
  // remains, so that check passes and the failure comes later, as 4.
  EXPECT_EQ(Start(), 2);
  // One row is left, shorter than the printable length: the raster
  // pipeline does not open for paper shorter than its page.
  options_.Set(kCapTopMargin, "1388");
  EXPECT_EQ(Start(), 4);
}

TEST_F(DriverTest, ModeStaysFromTheLastSelection) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(EndJob(handle_), 0);
  const PrintMode* mode = d()->mode;
  // SPHOTO2880 is a known keyword without a mode row, so the selection itself fails. The handle
  // keeps the pointer from the earlier job and does not set it to null.
  options_.Set(kCapQuality, "SPHOTO2880");
  EXPECT_EQ(Start(), 2);
  EXPECT_EQ(d()->mode, mode);
}

// --- memory and stream failures ------------------------------------------------------------

TEST_F(DriverTest, OpenDriverWithoutMemory) {
  port::MemFaults f;
  f.calloc = 1;
  port::set_mem_faults(f);
  // An address that no allocation returns serves as a marker: a failed open must leave the
  // caller's variable untouched.
  void* h = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(OpenDriver(&h), 1);
  EXPECT_EQ(h, reinterpret_cast<void*>(0x1));
}

// Fails the first allocation, then the second, and so on, until n is beyond the number a start
// makes and it succeeds. Each failure has to clean up fully, because a job left behind would make
// the next start return 3, which the check does not accept.
TEST_F(DriverTest, EveryAllocationFailureOfAJobStartIsReported) {
  bool memory = false;
  int n = 1;
  for (;; ++n) {
    // A bound on the loop, so a start that keeps failing ends the test instead of running forever.
    ASSERT_LT(n, 500) << "the start never succeeded";
    port::MemFaults f;
    f.calloc = n;
    port::set_mem_faults(f);
    const int rc = Start();
    port::clear_mem_faults();
    if (rc == 0) break;
    EXPECT_EQ(d()->job, nullptr);
    // Out of memory, or the raster pipeline's failed open.
    EXPECT_TRUE(rc == 1 || rc == 4) << "call " << n << ": " << rc;
    memory = memory || rc == 1;
  }
  EXPECT_TRUE(memory);
  EXPECT_EQ(EndJob(handle_), 0);
}

TEST_F(DriverTest, ScratchRecordAndJobObjectWithoutMemory) {
  // For these two places the result must be exactly 1; the test above also accepts 4.
  for (int n : {1, 2}) {  // the option texts, then the job object
    port::MemFaults f;
    f.calloc = n;
    port::set_mem_faults(f);
    EXPECT_EQ(Start(), 1) << n;
    port::clear_mem_faults();
  }
}

// Kept on purpose: running out of memory anywhere inside the job (the
// message "Memory Allocation Exception" or an exhausted allocator) reports
// 1, out of memory, and not 4 as another message exception would.
TEST_F(DriverHandOverTest, OutOfMemoryInsideTheJobIsReportedAsOne) {
  struct Case {
    const char* text;
    bool badAlloc;
    int result;
  };
  for (const Case& c : {Case{job::kMemoryAllocation, false, 1}, Case{nullptr, true, 1},
                        Case{job::kLoadResource, false, 4}, Case{nullptr, false, 0}}) {
    SCOPED_TRACE(c.text ? c.text : c.badAlloc ? "bad_alloc" : "none");
    ASSERT_EQ(Start(), 0);
    fakebp::script().throwText = c.text;
    fakebp::script().throwBadAlloc = c.badAlloc;
    EXPECT_EQ(Page(), c.result);
    // Cleared before EndJob, so the script does not make the processor throw again while the job
    // ends. The handle is then free for the next round.
    fakebp::script() = {};
    EndJob(handle_);
  }
}

TEST_F(DriverTest, WriteErrorsOfTheStreamAreReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Buffered: the stream takes the job's bytes and fails when they leave.
  EXPECT_EQ(StartJob(handle_, options_.head(), full), 0);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(EndPage(handle_, 0), 0);
  // The few bytes of this job wait in the stream's buffer, so the earlier calls succeed. EndJob
  // has to push them out to learn of the error, and it is the last call that can report it to the
  // host.
  EXPECT_EQ(EndJob(handle_), 4);
  (void)std::fclose(full);  // it fails too: /dev/full

  // Unbuffered: the job start meets the error itself.
  full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // setvbuf has to come before any output on the stream, so it stands directly after fopen.
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  EXPECT_EQ(StartJob(handle_, options_.head(), full), 4);
  EXPECT_EQ(d()->job, nullptr);
  (void)std::fclose(full);
}

}  // namespace
