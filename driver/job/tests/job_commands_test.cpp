// Job command sequences: the built-in job's start, page end and job end,
// decoded; then the writer's branches on chosen flag words and values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "driver/job/job-commands.h"
#include "driver/job/tests/job-test-support.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/driver-jobs.h"

namespace {

using job::DerivedSettings;
using job::JobCommandWriter;
using job::JobParams;
using job::JobSettings;
using jobtest::Bytes;
using jobtest::Capture;
using jobtest::operator+;

// Gives the characters alone, with no terminating zero, so that a text can be joined with
// operator+ to the binary fields around it.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Tells only that the needle occurs somewhere as an unbroken run, not where or how often. Callers
// therefore put the length bytes and the values behind a command's two letters into the needle.
bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Each test edits job_ and d_, then calls Start, PageEnd or End, which all go through Run: it
// builds a new spooler and writer over the current values and returns the bytes that reached
// capture_. Since each call has its own writer, page facts set by PageEnd are unknown to a later
// End; a test that needs both puts them into one Run sequence.
class JobCommands : public testing::Test {
 protected:
  // Also called by hand in PageEndBranches, to put job_, settings_ and d_ back to the built-in job
  // between cases. d_ is a copy taken here; a later change to job_ does not recompute it, so a
  // test sets the derived flags it needs itself.
  void SetUp() override {
    ASSERT_TRUE(testjobs::BuildDriverJob(testjobs::DraftChoice(), &draft_));
    settings_ = std::make_unique<JobSettings>(draft_.job);
    job_ = draft_.job;
    d_ = settings_->derived();
  }
  // Runs `sequence` on a writer over the current job and derived values,
  // with the raster pipeline's adjustments 103 and 0, and returns the bytes.
  Bytes Run(const std::function<void(JobCommandWriter&)>& sequence, bool framed = false,
            const JobSettings::ExtendedParams* ext = nullptr) {
    // Emptied first, so that the result holds this run's bytes alone. It stays a member so that a
    // test can look at the separate calls, or at what got out before a sequence threw. This also
    // resets fail_at, so a refusing target can't be set up through Run.
    capture_ = Capture{};
    job::Spooler spooler(framed, Capture::Write, &capture_);
    JobCommandWriter w(job_, d_, &spooler, ext ? ext : &settings_->ext());
    // Has to precede the sequence: the 103 is taken off the top margin in the job start, where 14
    // becomes -89.
    w.SetPipelineValues(103, 0);
    sequence(w);
    // The spooler gathers bytes into larger writes, so what it still holds must be pushed out
    // before capture_ is read. A throwing sequence skips this step.
    spooler.Flush();
    return capture_.all();
  }
  Bytes Start() {
    return Run([](JobCommandWriter& w) { w.JobStart(); });
  }
  // The defaults describe one page with rows on it and no end flag, the plainest case; the facts
  // must be set before the writer's PageEnd.
  Bytes PageEnd(int endFlag = 0, int pages = 1, int rows = 1, int blank = 0) {
    return Run([&](JobCommandWriter& w) {
      w.SetPageFacts(endFlag, pages, rows, blank);
      w.PageEnd();
    });
  }
  Bytes End() {
    return Run([](JobCommandWriter& w) { w.JobEnd(); });
  }
  // The failure text of a sequence, "" when it runs through.
  std::string Failure(const std::function<void(JobCommandWriter&)>& sequence) {
    // Catches JobError alone; any other exception passes on and fails the test. The text is copied
    // into the returned string, because what() is gone once the exception is destroyed.
    try {
      Run(sequence);
      return "";
    } catch (const job::JobError& e) {
      return e.what();
    }
  }

  // JobParams holds pointers such as jobIdentity and cutOptions, which a copy shares with its
  // source; keeping the built job as a member keeps it alive as long as its copy job_.
  testjobs::DriverJob draft_;
  std::unique_ptr<JobSettings> settings_;
  JobParams job_{};
  // Edited freely by the tests, even into combinations of flags that the settings might not derive
  // from job_.
  DerivedSettings d_{};
  Capture capture_;
  // Held for the whole test, so the timestamp bytes come out the same in each stream.
  port::FixedClock clock_{jobtest::kFixedTime};
};

// Takes a decoded listing, so that a test can check the problems and the names from a single
// decode.
std::vector<std::string> names(const dtvm2::Listing& l) {
  std::vector<std::string> out;
  for (const dtvm2::Command& c : l.commands)
    out.push_back(c.name);
  return out;
}

// `nth` counts from 0 and goes down only on a matching name, because && skips the decrement
// otherwise: with nth 1 the first match makes it 0 and the second is returned. The result points
// into `l`, so the listing must be a named variable that outlives it.
const dtvm2::Command* find(const dtvm2::Listing& l, const std::string& name, int nth = 0) {
  for (const dtvm2::Command& c : l.commands)
    if (c.name == name && nth-- == 0) return &c;
  return nullptr;
}

// --- the built-in job -------------------------------------------------------

TEST_F(JobCommands, DraftJobStartDecodesToItsCommandList) {
  const dtvm2::Listing l = dtvm2::Decode(Start());
  // The message is evaluated only when the assertion fails, so problems[0] exists whenever it is
  // read.
  ASSERT_TRUE(l.problems.empty()) << l.problems[0].message;
  const std::vector<std::string> want = {
      "D4Off",         "ResetPrinter",    "ResetPrinter",    "StartRemote",     "SetJobStart",
      "SelectDTVM2",   "TimeStamp",       "SetInkRest",      "SetSNxxH",        "SetTrimBanner",
      "EndRemote",     "SetGraphicsMode", "SetUnitEx",       "SelectUnidir",    "SelectPrinterMW",
      "SelectBin",     "SelectDotsize",   "SetPageLengthEx", "SetPageFormatEx", "SetPaperDimension",
      "SelectMonoMode"};
  // Asserted rather than expected, since the checks below pick commands by position: 4 is
  // SetJobStart, 8 is SetSNxxH and 20 is SelectMonoMode.
  ASSERT_EQ(names(l), want);

  const auto& c = l.commands;
  EXPECT_EQ(c[4].bytes, (Bytes{0, 0}));
  EXPECT_EQ(c[6].param("year"), 2007);
  EXPECT_EQ(c[6].param("month"), 3);
  EXPECT_EQ(c[6].param("day"), 4);
  EXPECT_EQ(c[6].param("second"), 7);
  EXPECT_EQ(c[7].param("value"), 3);
  // The last two bytes are the sum of the ten before them, low byte first: 255 + 3 + 1 + 1 = 260 =
  // 0x0104, stored as 04 01. A change to one of the ten must change the sum too.
  EXPECT_EQ(c[8].param("function"), 1);
  // Media id 0, A4's paper id 3, plain, colour; duplex 0, head gap 1,
  // margin 0; the checksum 260.
  EXPECT_EQ(c[8].bytes, (Bytes{255, 0, 3, 0, 1, 0, 0, 1, 0, 0, 0x04, 0x01}));
  EXPECT_EQ(c[9].param("high"), 0);
  EXPECT_EQ(c[9].param("low"), 0);
  EXPECT_EQ(c[11].param("mode"), 1);
  // Units are fractions of the base 1440: 12/1440 is 1/120 inch, so the page length 1403 below is
  // 11.69 inches, A4's 297 mm. The horizontal 4/1440 is 1/360 inch.
  EXPECT_EQ(c[12].param("page"), 12);
  EXPECT_EQ(c[12].param("vertical"), 12);
  EXPECT_EQ(c[12].param("horizontal"), 4);
  EXPECT_EQ(c[12].param("base"), 1440);
  EXPECT_EQ(c[13].param("mode"), 0);  // high speed ON: both directions
  EXPECT_EQ(c[14].param("mode"), 0);
  EXPECT_EQ(c[15].param("bin"), 0x31);
  EXPECT_EQ(c[16].param("size"), 21);
  EXPECT_EQ(c[17].param("length"), 1403);
  EXPECT_EQ(c[18].param("top"), 14 - 103);  // 3 mm down, less the top adjustment
  // The adjustment moves the top alone: it becomes -89, while the bottom stays at the 1370 printed
  // rows plus the 14 of the margin.
  EXPECT_EQ(c[18].param("bottom"), 1370 + 14);
  EXPECT_EQ(c[19].param("width"), 992);
  EXPECT_EQ(c[19].param("length"), 1403);
  EXPECT_EQ(c[20].param("mode"), 2);
}

TEST_F(JobCommands, DraftJobStartBytes) {
  const Bytes start = Start();
  // Pins the exact bytes up to the timestamp. Lengths go low byte first, but the year goes high
  // byte first: 07 D7 is 2007. The timestamp's length 8 counts one zero, two year bytes and five
  // single bytes.
  const Bytes head = Bytes{0, 0, 0, 0x1B, 0x01} + text("@KVR 1284.4\n@KVR     \n") +
                     Bytes{0x1B, '@', 0x1B, '@', 0x1B, '(', 'R', 8, 0, 0} + text("REMOTE1") +
                     text("JS") + Bytes{4, 0, 0, 0, 0, 0} + text("PM") + Bytes{2, 0, 0, 0} +
                     text("TI") + Bytes{8, 0, 0, 0x07, 0xD7, 3, 4, 5, 6, 7};
  // Guards the iterator arithmetic below. The head is 70 bytes long, so this also leaves room for
  // the 33-byte tail taken from the end.
  ASSERT_GE(start.size(), head.size());
  EXPECT_EQ(Bytes(start.begin(), start.begin() + static_cast<long>(head.size())), head);
  // Page format and paper size as 32-bit values, low byte first and signed: A7 FF FF FF is -89, 68
  // 05 is 1384, E0 03 is 992 and 7B 05 is 1403.
  const Bytes tail = Bytes{0x1B, '(', 'c', 8, 0, 0xA7, 0xFF, 0xFF, 0xFF, 0x68, 0x05, 0, 0} +
                     Bytes{0x1B, '(', 'S', 8, 0, 0xE0, 0x03, 0, 0, 0x7B, 0x05, 0, 0} +
                     Bytes{0x1B, '(', 'K', 2, 0, 0, 2};
  EXPECT_EQ(Bytes(start.end() - static_cast<long>(tail.size()), start.end()), tail);
}

TEST_F(JobCommands, DraftJobPageEndAndJobEnd) {
  // For the built-in job the end flag makes no difference; the branches where it counts are in
  // PageEndBranches.
  EXPECT_EQ(PageEnd(0), (Bytes{0x0C}));
  EXPECT_EQ(PageEnd(1), (Bytes{0x0C}));
  const Bytes end = Bytes{0x1B, '@', 0x1B, '(', 'R', 8, 0, 0} + text("REMOTE1") + text("IR") +
                    Bytes{2, 0, 0, 2} + text("LD") + Bytes{0, 0} + text("JE") + Bytes{1, 0, 0} +
                    Bytes{0x1B, 0, 0, 0};
  EXPECT_EQ(end.size(), 34u);
  EXPECT_EQ(End(), end);
}

TEST_F(JobCommands, FramedStreamMarksTheStages) {
  Run([](JobCommandWriter& w) { w.JobStart(); }, true);
  // In a framed stream a stage mark is a zero length word followed by the stage's code; the job
  // start gives one mark, one data packet and one more mark.
  ASSERT_EQ(capture_.calls.size(), 3u);
  EXPECT_EQ(capture_.calls[0], (Bytes{0, 0, 9, 0}));
  const Bytes& packet = capture_.calls[1];
  // A data packet opens with a 16-bit word, low byte first: the length without the word itself,
  // with bit 15 set. One form feed thus becomes 01 80 0C, as checked for the page end below.
  EXPECT_EQ(packet[0] | packet[1] << 8, static_cast<int>(packet.size() - 2) + 0x8000);
  EXPECT_EQ(capture_.calls[2], (Bytes{0, 0, 10, 0}));

  // Page end and job end run on one writer, three calls each: codes 3 and 4 enclose the page end,
  // 1 and 2 the job end. The job end's own packet, call 4, is left to the byte test above.
  Run(
      [](JobCommandWriter& w) {
        w.SetPageFacts(0, 1, 1, 0);
        w.PageEnd();
        w.JobEnd();
      },
      true);
  ASSERT_EQ(capture_.calls.size(), 6u);
  EXPECT_EQ(capture_.calls[0], (Bytes{0, 0, 3, 0}));
  EXPECT_EQ(capture_.calls[1], (Bytes{1, 0x80, 0x0C}));
  EXPECT_EQ(capture_.calls[2], (Bytes{0, 0, 4, 0}));
  EXPECT_EQ(capture_.calls[3], (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(capture_.calls[5], (Bytes{0, 0, 2, 0}));
}

TEST_F(JobCommands, MonoJobSelectsOneInk) {
  testjobs::JobChoice c = testjobs::DraftChoice();
  c.colorInk = false;
  testjobs::DriverJob mono;
  ASSERT_TRUE(testjobs::BuildDriverJob(c, &mono));
  // Settings, job and derived values are replaced together, because Run reads all three and none
  // of them follows the others.
  settings_ = std::make_unique<JobSettings>(mono.job);
  job_ = mono.job;
  d_ = settings_->derived();
  const dtvm2::Listing l = dtvm2::Decode(Start());
  ASSERT_TRUE(find(l, "SelectMonoMode"));
  EXPECT_EQ(find(l, "SelectMonoMode")->param("mode"), 1);
  EXPECT_EQ(find(l, "SetSNxxH")->bytes[4], 0);  // ink mode one ink

  d_.inkCommand = -1;  // no ink command: a mono job selects its colour
  const Bytes start = Start();
  EXPECT_TRUE(contains(start, {0x1B, 'r', 0}));
}

// --- branches on chosen flags -------------------------------------------------

TEST_F(JobCommands, WakeUpRunComesFirst) {
  // With both bits set the stream opens with 16384 bytes of 0x11, which the decoder reports as a
  // single Run command carrying the byte and its count.
  d_.flagsA |= 1u << 15;
  d_.flagsC |= 1u << 1;
  dtvm2::Listing l = dtvm2::Decode(Start());
  ASSERT_FALSE(l.commands.empty());
  EXPECT_EQ(l.commands[0].name, "Run");
  EXPECT_EQ(l.commands[0].param("byte"), 0x11);
  EXPECT_EQ(l.commands[0].param("count"), 16384);
  EXPECT_EQ(l.commands[1].name, "D4Off");

  // Job bit 23 takes the leading run away even with the other two bits still set.
  job_.jobFlags |= 1u << 23;
  l = dtvm2::Decode(Start());
  EXPECT_EQ(l.commands[0].name, "D4Off");
}

TEST_F(JobCommands, CopiesAskThePrinterForTheRest) {
  job_.jobFlags |= 1u << 2;
  job_.copies = 3;
  EXPECT_TRUE(contains(Start(), text("CS") + Bytes{2, 0, 0, 0}));
  const Bytes page = PageEnd();
  // The count sent is copies less one, as a 16-bit value, low byte first: 3 copies give 02 00. The
  // 70000 below would need 69999, above the limit of 65535.
  EXPECT_TRUE(contains(page, text("CG") + Bytes{3, 0, 0, 2, 0}));
  const dtvm2::Listing l = dtvm2::Decode(page);
  ASSERT_TRUE(l.problems.empty()) << l.problems[0].message;
  const std::vector<std::string> want = {
      "FormFeed", "ResetPrinter", "StartRemote", "EndSimmCopyMode", "EndRemote",
      "Run",      "StartRemote",  "SetCopyNum",  "EndRemote",       "Run"};
  EXPECT_EQ(names(l), want);

  job_.copies = 70000;  // does not fit the copy count
  EXPECT_EQ(Failure([](JobCommandWriter& w) {
              w.SetPageFacts(0, 1, 1, 0);
              w.PageEnd();
            }),
            job::kIllegalParameter);
}

TEST_F(JobCommands, PaperSizeGoesOutInThreeSixtiethsOfAnInch) {
  d_.flagsA |= 1u << 9;
  // The factor is 360 / resolution. At 720 dpi this halves in whole numbers, so 1403 becomes 701.
  // Only the resolution changes between the cases; the row and pixel counts stay those of the
  // built-in job.
  const struct {
    int res;
    int width, length;
  } cases[] = {{120, 992 * 3, 1403 * 3},
               {180, 992 * 2, 1403 * 2},
               {360, 992, 1403},
               {720, 992 / 2, 1403 / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.res);
    job_.inputResX = job_.inputResY = c.res;
    const dtvm2::Listing l = dtvm2::Decode(Start());
    const dtvm2::Command* ms = find(l, "SetPaperSize");
    ASSERT_TRUE(ms);
    EXPECT_EQ(ms->param("number"), 3);  // A4
    EXPECT_EQ(ms->param("flag"), 0);
    EXPECT_EQ(ms->param("width"), c.width);
    EXPECT_EQ(ms->param("length"), c.length);
  }
  job_.paperSize = 281;  // L has no number
  const dtvm2::Listing l = dtvm2::Decode(Start());
  ASSERT_TRUE(find(l, "SetPaperSize"));
  EXPECT_EQ(find(l, "SetPaperSize")->param("number"), 255);
  EXPECT_EQ(find(l, "SetPaperSize")->param("flag"), 255);
  // Static, so the table can be asked directly without running a job start.
  EXPECT_EQ(JobCommandWriter::PaperSizeNumber(293).number, 8);
  EXPECT_EQ(JobCommandWriter::PaperSizeNumber(293).flag, 1);
}

TEST_F(JobCommands, RepeatCommandAdvancesThePaper) {
  // The operand of ESC + is one byte, so a longer advance is split into feeds of at most 255: 300
  // becomes 255 and 45. For 510 the spacing 255 is set once and fed twice. Each positive count
  // ends by setting the spacing to 60; -1 gives two bare line feeds and touches no spacing.
  const struct {
    int n;
    Bytes bytes;
  } cases[] = {
      {-1, {0x0A, 0x0A}},
      {100, {0x1B, '+', 100, 0x0A, 0x1B, '+', 60}},
      {255, {0x1B, '+', 255, 0x0A, 0x1B, '+', 60}},
      {300, {0x1B, '+', 255, 0x0A, 0x1B, '+', 45, 0x0A, 0x1B, '+', 60}},
      {510, {0x1B, '+', 255, 0x0A, 0x0A, 0x1B, '+', 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    d_.repeatCount = c.n;
    EXPECT_EQ(Run([](JobCommandWriter& w) { w.RepeatCommand(); }), c.bytes);
  }
}

TEST_F(JobCommands, JobIdentityTexts) {
  const std::uint8_t name[] = {'a', 'b', 'c'};
  const std::uint8_t host[] = {'h', 'o'};
  const std::uint8_t user[] = {'u'};
  job::JobIdentity id{};
  id.version = 2;
  id.jobName = name;
  id.jobNameLength = 3;
  id.hostName = host;
  id.hostNameLength = 2;
  id.hostTag = 0x1234;
  id.hostValue = 0x01020304;
  id.userName = user;
  id.userNameLength = 1;
  // The job keeps a pointer, so later edits of `id` take effect in the next Start without setting
  // it again, and `id` and its arrays must outlive those calls.
  job_.jobIdentity = &id;
  d_.flagsC |= 1u << 13;
  d_.flagsA |= 1u << 15;
  const Bytes start = Start();
  // The length 7 is three zeros, the three letters and a closing zero; without a name it would be
  // 4, as in the built-in job.
  EXPECT_TRUE(contains(start, text("JS") + Bytes{7, 0, 0, 0, 0, 'a', 'b', 'c', 0}));
  // Only the low byte of the tag goes out, 0x34 of 0x1234; the value follows low byte first. The
  // length is 1 + 1 + 4 + 2 = 8, and the name has no closing zero.
  EXPECT_TRUE(contains(start, text("JH") + Bytes{8, 0, 0, 0x34, 4, 3, 2, 1, 'h', 'o'}));
  EXPECT_TRUE(contains(start, text("JU") + Bytes{4, 0, 0, 0, 0, 'u'}));

  id.jobNameLength = -2;  // absent
  id.hostTag = -1;
  // A null name still sends the command, with an empty text, though userNameLength stays 1: the
  // pointer decides. A job name length of -2 or a host tag of -1 leaves the whole command out.
  id.userName = nullptr;  // none
  const Bytes less = Start();
  EXPECT_FALSE(contains(less, text("JS")));
  EXPECT_FALSE(contains(less, text("JH")));
  EXPECT_TRUE(contains(less, text("JU") + Bytes{3, 0, 0, 0, 0}));
}

TEST_F(JobCommands, TextsThatDoNotFitAreRefused) {
  // As long as the largest length tried below, so that each length stays within real memory.
  std::vector<std::uint8_t> long_name(300, 'x');
  job::JobIdentity id{};
  id.version = 2;
  id.jobName = long_name.data();
  id.userNameLength = -2;
  job_.jobIdentity = &id;
  auto start = [](JobCommandWriter& w) { w.JobStart(); };

  id.jobNameLength = 248;  // 6 + 2 + 248 = the 256-byte buffer
  EXPECT_EQ(Failure(start), "");
  // 249 is the first length that is too long. -1 and -5 are refused as well: of the negative
  // lengths tried for the name, only -2 means absent.
  for (int length : {249, 300, -1, -5}) {
    SCOPED_TRACE(length);
    id.jobNameLength = length;
    EXPECT_EQ(Failure(start), job::kIllegalParameter);
    // Reads capture_ directly, since Run threw before returning: the refused command must not have
    // gone out even in part.
    EXPECT_FALSE(contains(capture_.all(), text("JS")));
  }
  // A fitting job name again, so that the host name alone decides the outcome. Its 10 fixed bytes
  // are two letters, two of length, a zero, the tag byte and four of value; 246 fills the 256
  // exactly.
  id.jobNameLength = 3;
  d_.flagsC |= 1u << 13;
  id.hostName = long_name.data();
  id.hostNameLength = 247;  // 10 + 247 > 256
  id.hostTag = 1;
  EXPECT_EQ(Failure(start), job::kIllegalParameter);
  id.hostNameLength = 246;
  EXPECT_EQ(Failure(start), "");
}

TEST_F(JobCommands, CallersRawBytesCloseTheRemoteBlock) {
  const std::uint8_t raw[] = {'X', 'Y', 1, 0, 9};
  job::RawCommandBlock block{raw, 5};
  job_.extraRemote = &block;
  const Bytes start = Start();
  // The bytes go out unchanged, right before the four that leave the remote mode, so the block
  // must hold complete remote commands.
  EXPECT_TRUE(contains(start, Bytes{'X', 'Y', 1, 0, 9, 0x1B, 0, 0, 0}));
  block.length = -1;
  EXPECT_EQ(Failure([](JobCommandWriter& w) { w.JobStart(); }), job::kIllegalParameter);
  // The length is still -1 here: with null data the block is skipped before its length matters.
  block.data = nullptr;
  EXPECT_EQ(Failure([](JobCommandWriter& w) { w.JobStart(); }), "");
}

TEST_F(JobCommands, ValuesThatDoNotFitTheirFieldAreRefused) {
  auto start = [](JobCommandWriter& w) { w.JobStart(); };
  d_.flagsA &= static_cast<std::uint16_t>(~(1u << 11));  // 16-bit page commands
  job_.paperLength = 65535;
  EXPECT_EQ(Failure(start), "");
  job_.paperLength = 65536;
  EXPECT_EQ(Failure(start), job::kIllegalParameter);
  // Back to a valid length, so that the refusal below can come from the top offset alone; -40000
  // lies under -32768.
  job_.paperLength = 1403;
  job_.topOffset = -40000;  // a top that does not fit a signed 16-bit field
  EXPECT_EQ(Failure(start), job::kIllegalParameter);

  d_.flagsA |= 1u << 11;
  job_.topOffset = 14;
  // 1440 / 120 gives the factor 12. 200000000 x 12 = 2400000000 would fit an unsigned 32-bit field
  // but exceeds the signed maximum 2147483647.
  job_.printResY = 1440;
  job_.paperLength = 200000000;  // x 12 does not fit 32 bits
  EXPECT_EQ(Failure(start), job::kIllegalParameter);
}

TEST_F(JobCommands, AFailedWriteAtJobEndIsThrown) {
  // Builds its own spooler and writer, because Run would reset fail_at. No Flush follows JobEnd,
  // so the refusal has to surface inside JobEnd itself.
  capture_ = Capture{};
  capture_.fail_at = 1;
  job::Spooler spooler(false, Capture::Write, &capture_);
  JobCommandWriter w(job_, d_, &spooler, &settings_->ext());
  try {
    w.JobEnd();
    FAIL() << "the refused write went unnoticed";
  } catch (const job::JobError& e) {
    EXPECT_STREQ(e.what(), job::kSpoolerFailure);
  }
}

TEST_F(JobCommands, PageEndBranches) {
  // `change` edits the fresh job and derived values; the four numbers are the arguments of
  // PageEnd, and `bytes` is its entire output, so an extra byte fails the case.
  struct Case {
    const char* label;
    std::function<void(JobParams&, DerivedSettings&)> change;
    int endFlag, pages, rows, blank;
    Bytes bytes;
  } cases[] = {
      {"no rows with job bit 9",
       [](JobParams& j, DerivedSettings&) { j.jobFlags |= 1u << 9; },
       0,
       1,
       0,
       0,
       {0x0A, 0x0C}},
      {"A bit 15, end flag", [](JobParams&, DerivedSettings& d) { d.flagsA |= 1u << 15; }, 1, 1, 1,
       0,
       Bytes{0x1B, '@', 0x1B, '(', 'R', 8, 0, 0} + text("REMOTE1") + text("AC") +
           Bytes{2, 0, 0, 65, 0x1B, 0, 0, 0, 0x0C}},
      {"A bit 15, blank pages",
       [](JobParams& j, DerivedSettings& d) {
         // Three pages, the first with rows: it ends in a bare form feed, and each of the two
         // others gets a line feed before its form feed.
         d.flagsA |= 1u << 15;
         j.jobFlags |= 1u << 0 | 1u << 9;
       },
       0,
       3,
       1370,
       0,
       {0x0C, 0x0A, 0x0C, 0x0A, 0x0C}},
      {"A bit 15, all pages blank",
       [](JobParams& j, DerivedSettings& d) {
         // With no rows at all the first page needs its line feed too, so two pages give the same
         // pair twice.
         d.flagsA |= 1u << 15;
         j.jobFlags |= 1u << 0 | 1u << 9;
       },
       0,
       2,
       0,
       0,
       {0x0A, 0x0C, 0x0A, 0x0C}},
      {"joined pages without banner",
       [](JobParams& j, DerivedSettings&) { j.jobFlags |= 1u; },
       0,
       1,
       1,
       0,
       {}},
      {"joined pages, C bit 14",
       [](JobParams& j, DerivedSettings& d) {
         // Joined pages send nothing at a page end by themselves; this bit brings the form feed
         // back.
         j.jobFlags |= 1u;
         d.flagsC |= 1u << 14;
       },
       0,
       1,
       1,
       0,
       {0x0C}},
      {"banner, end flag",
       [](JobParams& j, DerivedSettings& d) {
         j.jobFlags |= 1u;
         d.flagsA |= 1u << 5 | 1u << 14;
         // The end of the banner advances by the repeat count in place of a form feed, in the same
         // form that RepeatCommandAdvancesThePaper checks.
         d.repeatCount = 20;
       },
       1,
       1,
       1,
       0,
       {0x1B, '+', 20, 0x0A, 0x1B, '+', 60}},
      {"banner, cut to the bin",
       [](JobParams& j, DerivedSettings& d) {
         j.jobFlags |= 1u | 1u << 5 | 1u << 19;
         d.flagsA |= 1u << 5 | 1u << 14;
       },
       0,
       1,
       1,
       0,
       {0x0C, 0x1B, 0x19, 67}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case from the built-in job; without it the flags of earlier cases would pile up.
    SetUp();
    c.change(job_, d_);
    EXPECT_EQ(PageEnd(c.endFlag, c.pages, c.rows, c.blank), c.bytes);
  }
}

TEST_F(JobCommands, JobEndBranches) {
  d_.flagsB |= 1u << 13;
  job_.jobFlags |= 1u << 12 | 1u << 23;
  Bytes end = End();
  // Duplex without a last page end flag: no defaults, no job end; 3 zeros.
  const Bytes want = Bytes{0x1B, '@', 0x1B, '(', 'R', 8, 0, 0} + text("REMOTE1") + text("IR") +
                     Bytes{2, 0, 0, 2, 0x1B, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(end, want);
  // The end flag is held by the writer, so it must be set on the same one that ends the job. With
  // it the defaults come back, and the duplex command goes out right before them.
  end = Run([](JobCommandWriter& w) {
    w.SetPageFacts(1, 1, 1, 0);
    w.JobEnd();
  });
  EXPECT_TRUE(contains(end, text("DP") + Bytes{2, 0, 0, 0} + text("LD") + Bytes{0, 0}));
}

TEST_F(JobCommands, RemoteHeaderOptions) {
  job::ExtendedParams e{};
  e.version = 2;
  e.extFlags = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 7 | 1u << 8;
  e.value1 = 100;  // 0x82: 30 + 100 + 71 limited to 141
  e.value2 = 3;    // dry time code 0: + 300
  e.value3 = 999;  // paper thickness limited to 255
  e.value4 = 200;  // code 5: e limited to 100, f = (11 - 1) x 100 / 50 = 20 -> 11
  e.value7 = 3;    // code 1
  e.value8 = 9;    // code 0x85: not below 4, the entry's value stays
  JobSettings::ExtendedParams ext(&e);
  job::CutOptions cut{1, 2, 100, 200};
  job_.cutOptions = &cut;
  job_.jobFlags |= 1u << 5 | 1u << 0;
  job_.printResY = 720;  // s = 60
  job_.outputTray = 2;
  d_.flagsA |= 1u << 8 | 1u << 4 | 1u << 5;
  d_.flagsB |= 1u << 8 | 1u << 15 | 1u << 6;
  d_.flagsC |= 1u << 4;
  // Five entries come before the -1 that ends the list, and they go out in list order, so the
  // sixth SetMechSeq must be missing. Values set in `e` or the cut options replace or limit some
  // entries' own; the others pass unchanged.
  d_.remoteModes[0] = {0x82, 30};
  d_.remoteModes[1] = {1, 9};
  d_.remoteModes[2] = {5, 11};
  d_.remoteModes[3] = {0x85, 6};
  d_.remoteModes[4] = {0x84, 7};
  d_.remoteModes[5] = {-1, 0};
  d_.remoteModes[6] = {33, 1};  // after the end of the list
  // Only the entry with code 0 takes the extra time, 100 for each unit of value2: 50 + 3 x 100 =
  // 350. The entry with code 64 keeps its 5.
  d_.dryTimes[0] = {0, 50};
  d_.dryTimes[1] = {64, 5};
  d_.customCount = 2;
  d_.customBytes[0] = 0xA1;
  d_.customBytes[1] = 0xA2;
  // The media command has room for the low byte only, so 0x34 is expected.
  d_.mediaNumber = 0x1234;
  d_.paperPath = {3, 7};
  const Bytes start = Run([](JobCommandWriter& w) { w.JobStart(); }, false, &ext);
  const dtvm2::Listing l = dtvm2::Decode(start);
  ASSERT_TRUE(l.problems.empty()) << l.problems[0].message;

  auto mech = [&](int nth) { return find(l, "SetMechSeq", nth); };
  // Guards the uses of mech(0) to mech(4) below, which would otherwise follow a null pointer.
  ASSERT_TRUE(mech(4));
  EXPECT_FALSE(mech(5));
  EXPECT_EQ(mech(0)->param("value"), 141);
  EXPECT_EQ(mech(1)->param("value"), 3);
  EXPECT_EQ(mech(2)->param("value"), 11);
  EXPECT_EQ(mech(3)->param("value"), 6);
  EXPECT_EQ(mech(4)->param("code"), 0x84);
  EXPECT_EQ(mech(4)->param("value"), 2);  // the cut mode
  EXPECT_EQ(find(l, "SetDryTime", 0)->param("value"), 350);
  EXPECT_EQ(find(l, "SetDryTime", 1)->param("value"), 5);
  EXPECT_EQ(find(l, "SetDataNum")->param("copies"), 0);
  EXPECT_EQ(find(l, "SetParaInOut")->param("value"), 1);
  EXPECT_EQ(find(l, "SetNoSmearMode")->param("mode"), 0);
  EXPECT_EQ(find(l, "SetBannerMode")->param("mode"), 1);
  // The two custom bytes are filled up with zeros to the fixed eight.
  EXPECT_EQ(find(l, "SetPrintingModeCustom")->bytes, (Bytes{0xA1, 0xA2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(find(l, "SetPaperChkMode")->param("mode"), 0);
  EXPECT_EQ(find(l, "SetMedia")->param("media"), 0x34);
  EXPECT_EQ(find(l, "SetPaperPath")->param("code"), 3);
  EXPECT_EQ(find(l, "SetPaperPath")->param("value"), 7);
  EXPECT_EQ(find(l, "SetOutTray")->param("tray"), 2);
  ASSERT_TRUE(find(l, "SetPaperSize"));
  // Cut mode 2 at 720 dpi: positions 100 and 200 input rows x 6.
  EXPECT_EQ(find(l, "SetCutPos", 0)->param("third"), 1);
  // 720 / 120 gives 6 print rows for each input row, so 100 becomes 600 and 200 becomes 1200.
  EXPECT_EQ(find(l, "SetCutPos", 0)->param("position"), 600);
  EXPECT_EQ(find(l, "SetCutPos", 1)->param("second"), 0);
  EXPECT_EQ(find(l, "SetCutPos", 1)->param("position"), 1200);
  EXPECT_FALSE(find(l, "SelectBin"));  // A bit 8

  e.value2 = 400;  // 32000 + 40000 does not fit the field
  d_.dryTimes[0] = {0, 32000};
  const JobSettings::ExtendedParams big(&e);
  EXPECT_THROW(Run([](JobCommandWriter& w) { w.JobStart(); }, false, &big), job::JobError);
}

TEST_F(JobCommands, RemoteGroupWithoutBlockKindBit) {
  d_.flagsB &= static_cast<std::uint16_t>(~(1u << 14));
  d_.flagsB |= 1u << 11;
  d_.flagsC |= 1u << 12;
  d_.mediaId = 38;
  d_.paperId = 3;
  job_.jobFlags |= 1u << 16;
  dtvm2::Listing l = dtvm2::Decode(Start());
  const std::vector<std::string> group = {"SN01H",          "SetSNxxH",       "SetMediaPaperID",
                                          "SetUserSetting", "SetUserSetting", "SetUserSetting"};
  // Keeps the commands of this group in stream order; rfind at position 0 tests for a prefix.
  // SetMechSeq is collected although it isn't wanted, so that a stray one breaks the comparison.
  std::vector<std::string> got;
  for (const auto& c : l.commands)
    if (c.name.rfind("SN", 0) == 0 || c.name.rfind("SetSN", 0) == 0 ||
        c.name == "SetMediaPaperID" || c.name == "SetUserSetting" || c.name == "SetMechSeq")
      got.push_back(c.name);
  EXPECT_EQ(got, group);
  EXPECT_EQ(find(l, "SetMediaPaperID")->param("media"), 38);
  EXPECT_EQ(find(l, "SetUserSetting", 0)->param("value"), 2);
  EXPECT_EQ(find(l, "SetTrimBanner")->param("high"), 176);

  // Without C bits 11 and 12 the mechanism sequences of B take their place.
  d_.flagsC &= ~(1u << 12);
  job_.printResX = 1440;
  l = dtvm2::Decode(Start());
  EXPECT_FALSE(find(l, "SN01H"));
  // The third one being there implies the first two, so the uses below need no checks of their
  // own.
  ASSERT_TRUE(find(l, "SetMechSeq", 2));
  EXPECT_EQ(find(l, "SetMechSeq", 0)->param("code"), 6);
  EXPECT_EQ(find(l, "SetMechSeq", 0)->param("value"), 1);
  EXPECT_EQ(find(l, "SetMechSeq", 1)->param("code"), 7);
  EXPECT_EQ(find(l, "SetMechSeq", 2)->param("code"), 9);
  EXPECT_EQ(find(l, "SetMechSeq", 2)->param("value"), 1);
}

TEST_F(JobCommands, ForwardMoveOfJoinedPages) {
  job_.jobFlags |= 1u;
  dtvm2::Listing l = dtvm2::Decode(Start());
  // Points into `l`, so it must not be used once `l` is decoded anew below.
  const dtvm2::Command* format = find(l, "SetPageFormatEx");
  ASSERT_TRUE(format);
  // Joined pages have no margin in the page format: the top is 0 and the bottom just the 1370
  // printed rows. The way down to the first row is a relative move instead.
  EXPECT_EQ(format->param("top"), 0);
  EXPECT_EQ(format->param("bottom"), 1370);
  ASSERT_TRUE(find(l, "SetRelVPos"));
  // 20 mm at 120 rows an inch is 94.5, cut to 94; subtracting -1 makes the move 95.
  EXPECT_EQ(find(l, "SetRelVPos")->param("amount"), 94 - -1);  // 20 mm; P 11010 not given
  EXPECT_TRUE(find(l, "SetPageLengthEx", 1));

  d_.flagsA |= 1u << 14;  // 3 mm, only with A bit 1 and without micro weave
  d_.topAdjust = 4;
  l = dtvm2::Decode(Start());
  EXPECT_FALSE(find(l, "SetRelVPos"));
  // The same 3 mm as the ordinary top margin, 14 rows, less the topAdjust of 4 set above: the move
  // is 10.
  d_.flagsA |= 1u << 1;
  l = dtvm2::Decode(Start());
  ASSERT_TRUE(find(l, "SetRelVPos"));
  EXPECT_EQ(find(l, "SetRelVPos")->param("amount"), 14 - 4);
}

}  // namespace
