// The built libvrk5120.so.1 loaded as its host loads it: every print mode
// of the built-in table and the choices that must fail, the job and page
// facts that show in the command stream, the order of calls and the
// results of bad options, bands and streams.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/job/driver.h"
#include "driver/job/tests/job-test-support.h"
#include "tools/hosts/driver-library/driver-library.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/driver-jobs.h"
#include "tools/testing/driver-options.h"

namespace {

using drivertest::MemoryStream;
using drivertest::Options;
using jobtest::Bytes;
using jobtest::operator+;

// The library, loaded once; `why` tells what failed.
struct Loaded {
  driverlib::DriverLibrary lib;
  std::string why;
  // Stays false until Load succeeds, and SetUp checks it before anything is called through lib.
  bool ok = false;
};
// The function-local statics make the first caller load the library and every later caller share
// the result. A failed load is not tried again, so each test then stops in SetUp with the same
// reason.
const Loaded& loaded() {
  static Loaded l;
  // The comma expression stores Load's result in l.ok and yields true for the dummy variable,
  // whose initialiser runs once in the process. It must come after l, which it fills.
  static const bool tried = (l.ok = l.lib.Load(VRK_DRIVER_LIBRARY, &l.why), true);
  (void)tried;
  return l;
}

// Until the band processors are built in, the library opens pages but
// refuses their bands with result 4.
const Bytes kFormFeed = {0x0C};
// Compared byte for byte as the tail of a finished stream. With one form feed in front the
// expected tail is 35 bytes long.
const Bytes kJobEnd = {0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 0x52, 0x45, 0x4D, 0x4F,
                       0x54, 0x45, 0x31, 0x49, 0x52, 0x02, 0x00, 0x00, 0x02, 0x4C, 0x44, 0x00,
                       0x00, 0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};

// The size test must come first, since all.end() - tail.size() would otherwise point before the
// start of a shorter stream. An empty tail matches any stream.
bool ends_with(const Bytes& all, const Bytes& tail) {
  return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

// The decoded commands with their values, the timestamp left out.
std::vector<std::string> listing(const Bytes& stream) {
  std::vector<std::string> out;
  for (const dtvm2::Command& c : dtvm2::Decode(stream).commands) {
    // Two runs of the same job may carry different times, which would make equal jobs compare as
    // different.
    if (c.name == "TimeStamp") continue;
    std::string line = c.name;
    // A command becomes its name, then " name=value" for each parameter, then its plain bytes in
    // decimal. Raster data is not part of the line, so equal listings say nothing about the
    // printed dots.
    for (const dtvm2::Param& p : c.params)
      line += " " + p.name + "=" + std::to_string(p.value);
    for (std::uint8_t b : c.bytes)
      line += " " + std::to_string(b);
    out.push_back(line);
  }
  return out;
}

// Gives each test its own open handle, output stream and options. The helpers return the driver's
// result code unchanged, so a test can expect a refusal as easily as a success.
class Dlopen : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves handle_ null and skips the test body; TearDown still runs and
    // then has nothing to close.
    ASSERT_TRUE(loaded().ok) << loaded().why;
    ASSERT_EQ(lib().open(&handle_), 0);
  }
  // Tests may leave a job or page open: closing the handle ends them and can still write to out_,
  // which lives until the fixture is destroyed after this call.
  void TearDown() override {
    if (handle_) lib().close(handle_);
  }
  static const driverlib::DriverLibrary& lib() { return loaded().lib; }
  int Start(Options& o, std::FILE* out = nullptr) {
    // Without a stream of its own the job writes to the fixture's out_, where the test can read it
    // back.
    return lib().start_job(handle_, o.head(), out ? out : out_.file());
  }
  int Start() { return Start(options_); }
  // Passes options_ as they are now, so a test can change them between the job start and the page.
  int Page() { return lib().start_page(handle_, options_.head()); }
  int Band(int lines, int width = 32) {
    // Three bytes a pixel without row padding: 10 lines of 32 pixels take 960 bytes at a stride of
    // 96. The line count must not be negative, as the cast would turn it into a huge size.
    pixels_.assign(static_cast<std::size_t>(lines) * width * 3, 0x80);
    BandBuffer plane{width * 3, pixels_.data()};
    return lib().band_output(handle_, width, lines, &plane, nullptr);
  }
  int EndPage(int flag = 0) { return lib().end_page(handle_, flag); }
  int EndJob() { return lib().end_job(handle_); }
  // Runs a whole one-page job and returns the stream.
  Bytes Job(Options& o) {
    // A stream for this job alone keeps jobs run one after another on the same handle apart, so
    // that their bytes can be compared.
    MemoryStream s;
    // The checks are EXPECT because ASSERT returns without a value and so cannot stand in a
    // function that returns Bytes. No band is sent, so the page is blank.
    EXPECT_EQ(lib().start_job(handle_, o.head(), s.file()), 0);
    EXPECT_EQ(lib().start_page(handle_, o.head()), 0);
    EXPECT_EQ(lib().end_page(handle_, 0), 0);
    EXPECT_EQ(lib().end_job(handle_), 0);
    return s.bytes();
  }

  // A test that closes the handle itself must set this to null, or TearDown closes it a second
  // time.
  void* handle_ = nullptr;
  MemoryStream out_;
  Options options_ = drivertest::draft_options();
  std::vector<std::uint8_t> pixels_;
};

// --- print modes ------------------------------------------------------------------

struct ModeCase {
  bool color;
  testjobs::PrintMode mode;
  const char* highSpeed;
};

// A4 at the mode's input resolution, with a 3 mm border.
Options mode_options(const ModeCase& c) {
  const int r = c.mode.inputRes;
  // 42/360 inch is about 3 mm; it gives 14 dots at 120 dpi, 42 at 360 and 84 at 720.
  const int m = 42 * r / 360;
  // A4 is 8.27 by 11.69 inches, held in hundredths and rounded down to whole dots. At 120 dpi that
  // is 992 by 1402, and 964 by 1374 once the border is taken off both sides.
  const int width = 827 * r / 100, length = 1169 * r / 100;
  Options o = drivertest::draft_options();
  o.Set(kCapInk, c.color ? "COLOR" : "MONO")
      .Set(kCapMediaType, testjobs::MediaKeyword(c.mode.media))
      .Set(kCapInputResolution, std::to_string(r))
      .Set(kCapQuality, testjobs::QualityKeyword(c.mode.quality))
      .Set(kCapMicroWeave, c.mode.microWeave ? "ON" : "OFF")
      .Set(kCapHighSpeed, c.highSpeed)
      .Set(kCapPaperWidth, std::to_string(width))
      .Set(kCapPaperLength, std::to_string(length))
      .Set(kCapPrintableWidth, std::to_string(width - 2 * m))
      .Set(kCapPrintableLength, std::to_string(length - 2 * m));
  return o;
}

std::vector<ModeCase> every_mode() {
  std::vector<ModeCase> out;
  for (bool color : {true, false})
    for (const testjobs::PrintMode& m : color ? testjobs::ColorModes() : testjobs::MonoModes()) {
      // Kind 1 gives only the ON case and kind 0 only the OFF case; any other kind passes both
      // tests and gives two cases.
      if (m.highSpeedKind != 1) out.push_back({color, m, "OFF"});
      if (m.highSpeedKind != 0) out.push_back({color, m, "ON"});
    }
  return out;
}

class EveryPrintMode : public Dlopen, public testing::WithParamInterface<ModeCase> {};

TEST_P(EveryPrintMode, PrintsAPageAtTheModesResolution) {
  const ModeCase& c = GetParam();
  Options o = mode_options(c);
  const Bytes stream = Job(o);
  const dtvm2::Listing l = dtvm2::Decode(stream);
  EXPECT_TRUE(l.problems.empty());
  const dtvm2::Command* unit = jobtest::find(l, "SetUnitEx");
  ASSERT_NE(unit, nullptr);
  // The command holds a base per inch and a divisor for each axis, so base over divisor is the
  // resolution in dpi. With a base of 1440, a vertical value of 12 would mean 120 dpi.
  EXPECT_EQ(unit->param("base") / unit->param("vertical"), c.mode.printResY);
  EXPECT_EQ(unit->param("base") / unit->param("horizontal"), c.mode.printResX);
  const dtvm2::Command* direction = jobtest::find(l, "SelectUnidir");
  ASSERT_NE(direction, nullptr);
  // The mode is the reverse of the option: high speed ON expects 0, OFF expects 1.
  EXPECT_EQ(direction->param("mode"), std::strcmp(c.highSpeed, "ON") == 0 ? 0 : 1);
  const dtvm2::Command* color = jobtest::find(l, "SelectMonoMode");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->param("mode"), c.color ? 2 : 1);
  // One page gives one form feed, directly followed by the job end.
  EXPECT_TRUE(ends_with(stream, kFormFeed + kJobEnd));
}

INSTANTIATE_TEST_SUITE_P(Table, EveryPrintMode, testing::ValuesIn(every_mode()),
                         [](const auto& info) {
                           const ModeCase& c = info.param;
                           // googletest needs unique names of letters, digits and underscores.
                           // Print resolution and micro weave are not in the name, so two modes
                           // that differ only there would collide and need a longer name.
                           return std::string(c.color ? "Color_" : "Mono_") +
                                  testjobs::MediaKeyword(c.mode.media) + "_" +
                                  std::to_string(c.mode.inputRes) + "_" +
                                  testjobs::QualityKeyword(c.mode.quality) + "_Speed" + c.highSpeed;
                         });

struct FailCase {
  const char* name;
  std::vector<std::pair<int, const char*>> set;  // null value: left out
};

class ChoiceThatFails : public Dlopen, public testing::WithParamInterface<FailCase> {};

TEST_P(ChoiceThatFails, ReturnsBadOptionAndLeavesTheHandleUsable) {
  Options o = drivertest::draft_options();
  for (auto [id, value] : GetParam().set)
    if (value)
      o.Set(id, value);
    else
      o.Remove(id);
  // Result 2 is the bad-option code, and the refused start must not have written anything to the
  // stream.
  EXPECT_EQ(Start(o), 2);
  EXPECT_TRUE(out_.bytes().empty());
  // A start while a job runs returns 3, so 0 here also shows that the refused start left no job
  // behind. TearDown ends this one.
  EXPECT_EQ(Start(), 0);
}

// Each case changes only the listed options of the draft job. Some numbers sit at a limit: at 120
// dpi 64 inches are 7680 rows, so -7681 is the first top margin beyond them. 99999999999 cut to 32
// bits would be 1215752191, a positive length, so a range check after the conversion would miss
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, ChoiceThatFails,
    testing::Values(
        FailCase{"MiscSheet", {{kCapMediaType, "MISC_SHT"}}},
        FailCase{"SPhoto1440", {{kCapQuality, "SPHOTO1440"}}},
        FailCase{"SPhoto2880", {{kCapQuality, "SPHOTO2880"}, {kCapInputResolution, "720"}}},
        FailCase{"DraftWithHighSpeedOff", {{kCapHighSpeed, "OFF"}}},
        FailCase{"DraftWithMicroWeave", {{kCapMicroWeave, "ON"}}},
        FailCase{
            "MailerWithHighSpeed",
            {{kCapMediaType, "MAILER"}, {kCapInputResolution, "360"}, {kCapQuality, "STD360"}}},
        FailCase{"QualityOfAnotherResolution", {{kCapQuality, "SFINE720"}}},
        FailCase{"MonoPhoto", {{kCapInk, "MONO"}, {kCapMediaType, "QVIMAGE"}}},
        FailCase{"UnknownHighSpeed", {{kCapHighSpeed, "TURBO"}}},
        FailCase{"UnknownHighSpeedWithWeave", {{kCapHighSpeed, "TURBO"}, {kCapMicroWeave, "ON"}}},
        FailCase{"UnknownMicroWeave", {{kCapMicroWeave, "FINE"}}},
        FailCase{"UnknownMicroWeaveSpeedOff", {{kCapMicroWeave, "FINE"}, {kCapHighSpeed, "OFF"}}},
        FailCase{"LowerCaseKeyword", {{kCapMediaType, "basic"}}},
        FailCase{"NoPaperSize", {{kCapPaperSize, nullptr}}},
        FailCase{"NoPaperSource", {{kCapPaperSource, nullptr}}},
        FailCase{"NegativePaperWidth", {{kCapPaperWidth, "-992"}}},
        FailCase{"PrintableLengthThatWraps", {{kCapPrintableLength, "99999999999"}}},
        FailCase{"ZeroPrintableWidth", {{kCapPrintableWidth, "0"}}},
        FailCase{"TopMarginBeyond64Inches", {{kCapTopMargin, "-7681"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- job facts in the stream ----------------------------------------------------------

TEST_F(Dlopen, FirstColourRowPrints360By120) {
  // No page is opened, so the unit and weave commands must come from the job's own start and end.
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(EndJob(), 0);
  const dtvm2::Listing l = dtvm2::Decode(out_.bytes());
  const dtvm2::Command* unit = jobtest::find(l, "SetUnitEx");
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->param("base") / unit->param("vertical"), 120);
  EXPECT_EQ(unit->param("base") / unit->param("horizontal"), 360);
  const dtvm2::Command* weave = jobtest::find(l, "SelectPrinterMW");
  ASSERT_NE(weave, nullptr);
  EXPECT_EQ(weave->param("mode"), 0);
}

TEST_F(Dlopen, BlackSavingMediaWithMonoInkTakesTheColourMode) {
  options_ = drivertest::options_360("FINE720");
  options_.Set(kCapInk, "MONO").Set(kCapMicroWeave, "ON");
  // Each call changes only the media in options_; ink, quality and weave stay the same, so a
  // different result comes from the media alone.
  auto unit_and_colour = [&](const char* media) {
    options_.Set(kCapMediaType, media);
    const dtvm2::Listing l = dtvm2::Decode(Job(options_));
    const dtvm2::Command* unit = jobtest::find(l, "SetUnitEx");
    const dtvm2::Command* color = jobtest::find(l, "SelectMonoMode");
    // A missing command gives -1, which fails the comparison below instead of dereferencing a null
    // pointer.
    return std::make_pair(unit ? unit->param("base") / unit->param("horizontal") : -1,
                          color ? color->param("mode") : -1);
  };
  // The colour list's 360 x 720 mode with the colour code, where plain
  // media takes the mono list's 720 x 720 one.
  EXPECT_EQ(unit_and_colour("BASIC_BKSAVE"), std::make_pair(360LL, 2LL));
  EXPECT_EQ(unit_and_colour("BASIC"), std::make_pair(720LL, 1LL));
}

// Margins below the minimum, negative ones among them, print at the
// minimum offsets: the same job as with margins of 0.
TEST_F(Dlopen, NegativeMarginsPrintAtTheMinimumOffsets) {
  options_.Set(kCapLeftMargin, "0").Set(kCapTopMargin, "0");
  // The reference must be taken before the margins change, since both jobs use the same options_.
  const std::vector<std::string> zero = listing(Job(options_));
  options_.Set(kCapLeftMargin, "-40").Set(kCapTopMargin, "-14");
  EXPECT_EQ(listing(Job(options_)), zero);
}

TEST_F(Dlopen, MicroWeaveNoneIsOff) {
  // ON is refused with the draft options, as the table of failing choices shows, so NONE read as
  // ON would already fail at the job start.
  const std::vector<std::string> off = listing(Job(options_));
  options_.Set(kCapMicroWeave, "NONE");
  EXPECT_EQ(listing(Job(options_)), off);
}

TEST_F(Dlopen, TrayBlockGivesTheLengthOfItsPage) {
  options_ = drivertest::options_360();
  options_.Set(kCapPaperSize, "L");
  auto page_format = [&](const char* source) {
    options_.Set(kCapPaperSource, source);
    const dtvm2::Listing l = dtvm2::Decode(Job(options_));
    const dtvm2::Command* f = jobtest::find(l, "SetPageFormatEx");
    // If the command were missing from both jobs, both pairs would be -1 and their difference 0,
    // so the check for 113 would still fail.
    return f ? std::make_pair(f->param("top"), f->param("bottom")) : std::make_pair(-1LL, -1LL);
  };
  const auto automatic = page_format("AUTO");
  const auto tray = page_format("T4AUTO");
  // The tray's printable length is the host's plus 113 rows at 360 dpi.
  EXPECT_EQ(tray.first, automatic.first);
  // 113 rows at 360 dpi are about 8 mm. The equal top shows that only the end of the page moves.
  EXPECT_EQ(tray.second - automatic.second, 113);
}

TEST_F(Dlopen, MarginsThatTheJobStartTakes) {
  options_ = drivertest::options_360();
  for (const char* left : {"0", "30", "50"}) {
    options_.Set(kCapLeftMargin, left);
    EXPECT_EQ(Start(), 0) << left;
    // The job must end within the loop, because the next start would otherwise return 3.
    EXPECT_EQ(EndJob(), 0);
  }
}

// --- pages and bands ---------------------------------------------------------------

TEST_F(Dlopen, BandsArePrintedThroughTheEngine) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  // Marks where the page's bands begin, so that the job and page setup is not decoded with them.
  const std::size_t mark = out_.bytes().size();
  EXPECT_EQ(Band(10), 0);
  EXPECT_EQ(Band(20), 0);
  EXPECT_EQ(EndPage(), 0);
  // Mid grey on every band row reaches the stream as raster blocks.
  const Bytes all = out_.bytes();
  const dtvm2::Listing page = dtvm2::Decode(all.data() + mark, all.size() - mark);
  EXPECT_TRUE(page.problems.empty());
  // Counts raster bytes that are not zero: raster commands holding only blank data would not show
  // that the grey was printed.
  std::size_t inked = 0;
  for (const dtvm2::Command& c : page.commands)
    for (std::uint8_t b : c.raster)
      inked += b != 0;
  EXPECT_GT(inked, 0u);
  ASSERT_EQ(Page(), 0);
  // A band of no width is nothing to print.
  EXPECT_EQ(lib().band_output(handle_, 0, 10, nullptr, nullptr), 0);
  EXPECT_EQ(EndPage(), 0);
  EXPECT_EQ(EndJob(), 0);
  // The two form feeds stand next to each other, so the second page, which printed nothing, adds
  // only its own.
  EXPECT_TRUE(ends_with(out_.bytes(), kFormFeed + kFormFeed + kJobEnd));
}

TEST_F(Dlopen, BadBandRecordsAreRefused) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  // One row of 32 pixels at three bytes each is exactly 96 bytes, so a stride of 95 is one byte
  // too short.
  std::vector<std::uint8_t> pixels(96);
  BandBuffer shortStride{95, pixels.data()};
  BandBuffer noData{96, nullptr};
  EXPECT_EQ(lib().band_output(handle_, 32, 1, nullptr, nullptr), 2);
  EXPECT_EQ(lib().band_output(handle_, 32, 1, &noData, nullptr), 2);
  EXPECT_EQ(lib().band_output(handle_, 32, 2, &shortStride, nullptr), 2);
  EXPECT_EQ(lib().band_output(handle_, -32, 1, &noData, nullptr), 2);
  EXPECT_EQ(lib().band_output(handle_, 32, -1, &noData, nullptr), 2);
}

TEST_F(Dlopen, EndPageTakesAnyFlag) {
  ASSERT_EQ(Start(), 0);
  for (int flag : {0, 1, 7}) {
    // A page end closes the page, so each flag needs a new one.
    ASSERT_EQ(Page(), 0);
    EXPECT_EQ(EndPage(flag), 0) << flag;
  }
  EXPECT_EQ(EndJob(), 0);
}

// --- order of calls -------------------------------------------------------------------

TEST_F(Dlopen, CallsWithoutAJobFailAndTheHandleTakesTheNextJob) {
  EXPECT_EQ(Page(), 4);
  EXPECT_EQ(Band(4), 4);
  EXPECT_EQ(EndPage(), 4);
  EXPECT_EQ(EndJob(), 4);
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(EndJob(), 0);
  // A handle whose job has ended answers like one that never had a job.
  EXPECT_EQ(Page(), 4);
  EXPECT_EQ(EndJob(), 4);
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(EndJob(), 0);
}

TEST_F(Dlopen, CallsOutOfOrder) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Start(), 3);
  // Without a page but with a job the result is 3; without a job it is 4.
  EXPECT_EQ(Band(4), 3);
  EXPECT_EQ(EndPage(), 3);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(Page(), 3);
  // The refused second page start leaves the first page open, so it can still be ended.
  EXPECT_EQ(EndPage(), 0);
  EXPECT_EQ(EndJob(), 0);
}

TEST_F(Dlopen, NullHandle) {
  EXPECT_EQ(lib().open(nullptr), 4);
  EXPECT_EQ(lib().start_job(nullptr, options_.head(), out_.file()), 4);
  EXPECT_EQ(lib().start_page(nullptr, options_.head()), 4);
  // The missing buffer alone would give 2 on an open page; 4 shows that the null handle takes
  // precedence.
  EXPECT_EQ(lib().band_output(nullptr, 1, 1, nullptr, nullptr), 4);
  EXPECT_EQ(lib().end_page(nullptr, 1), 4);
  EXPECT_EQ(lib().end_job(nullptr), 4);
  EXPECT_EQ(lib().close(nullptr), 4);
}

TEST_F(Dlopen, CloseDriverEndsTheRunningJobWithItsPage) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(lib().close(handle_), 0);
  // Keeps TearDown from closing the handle again.
  handle_ = nullptr;
  // Closing writes the same tail as an orderly page end and job end.
  EXPECT_TRUE(ends_with(out_.bytes(), kFormFeed + kJobEnd));
}

TEST_F(Dlopen, EndJobEndsTheOpenPage) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Page(), 0);
  EXPECT_EQ(EndJob(), 0);
  EXPECT_TRUE(ends_with(out_.bytes(), kFormFeed + kJobEnd));
}

TEST_F(Dlopen, UnknownColourManagementTextIsRefused) {
  ASSERT_EQ(Start(), 0);
  options_.Set(kCapColorMode, "SRGB");
  // The colour text is judged at the page start, after the job was accepted. The refusal opens no
  // page, so the corrected call returns 0 and not 3.
  EXPECT_EQ(Page(), 2);
  options_.Set(kCapColorMode, "GRAPH");
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(EndJob(), 0);
}

TEST_F(Dlopen, HalftoneOtherThanEdIsRefused) {
  ASSERT_EQ(Start(), 0);
  options_.Set(kCapHalftone, "DITHER");
  // As with the colour text, the job stays usable and the page can be started again with a good
  // value.
  EXPECT_EQ(Page(), 2);
  options_.Set(kCapHalftone, "ED");
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(EndJob(), 0);
}

TEST_F(Dlopen, WriteErrorsAreReportedByTheCallThatMeetsThem) {
  // Every write to /dev/full fails for lack of space, but a buffered stream meets that only when
  // it is flushed. The job start therefore succeeds and the job end reports the error.
  std::FILE* buffered = std::fopen("/dev/full", "wb");
  ASSERT_NE(buffered, nullptr);
  EXPECT_EQ(Start(options_, buffered), 0);
  EXPECT_EQ(EndJob(), 4);
  (void)std::fclose(buffered);  // it fails too: /dev/full

  std::FILE* unbuffered = std::fopen("/dev/full", "wb");
  ASSERT_NE(unbuffered, nullptr);
  // setvbuf must be called before anything else is done with the stream. Unbuffered, the first
  // write fails at once, inside the job start.
  ASSERT_EQ(std::setvbuf(unbuffered, nullptr, _IONBF, 0), 0);
  // A job still running would give 3, so 4 also shows that the failed job end above did end its
  // job.
  EXPECT_EQ(Start(options_, unbuffered), 4);
  EXPECT_EQ(EndJob(), 4);  // no job was started
  (void)std::fclose(unbuffered);
}

}  // namespace
