// The print job and the internal job interface: order state, the stored
// code, the exception wall, the records handed to the band processor and
// the raster output, the copies of the caller's blocks, and the page and
// job ends in every mode. Pages go through the real band processors and
// engine, except where a test reads what the job hands its processor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "driver/band/band-testing.h"
#include "driver/job/job-interface.h"
#include "driver/job/print-job.h"
#include "driver/job/tests/job-test-support.h"
#include "driver/job/tests/test-tables.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/testing/driver-jobs.h"
#include "tools/testing/fake-band-processor.h"
#include "tools/testing/param-names.h"

namespace {

using job::BandBuffer;
using job::BandProcessor;
using job::BandRect;
using job::JobParams;
using job::PageEndParams;
using job::PageParams;
using job::PrintJob;
using jobtest::Bytes;
using jobtest::index_of;
using jobtest::names;
using jobtest::operator+;

// Tests set these bits in dj_.job.jobFlags before the job is created. They are tests' own names
// for positions in that word, so a change of the flag layout must be made here too.
constexpr std::uint32_t kJoinedPages = 1u << 0;
constexpr std::uint32_t kColorForced = 1u << 18;

// Everything not set here is zero or null from the value initialisation, so the default page is
// unrotated and has no extra record. The version argument lets a test pass an older block, such as
// 2, or an invalid one, 0.
PageParams page_block(int version = 3) {
  PageParams p{};
  p.version = static_cast<std::uint16_t>(version);
  p.halftone = 1;
  p.renderParam1 = 180;
  return p;
}

// Holds at most one live job in job_. Changes to choice_ take effect through Rebuild, changes to
// dj_.job or target_ through the next Create, so a test makes them in that order and then drives
// pages with the helpers below.
class PrintJobTest : public testing::Test {
 protected:
  void SetUp() override { Rebuild(); }
  void TearDown() override {
    // A test may stop at a failed assertion with its job still live, so the job is ended here. A
    // test that ends or deletes the job itself must leave job_ null, or the job would be ended
    // twice.
    if (job_) job::JobEnd(job_);
    // The fault settings are not part of the fixture object and would otherwise reach the next
    // test.
    port::clear_mem_faults();
  }
  // A test that edits dj_.job directly does so after this call, because the block is built again
  // from choice_.
  void Rebuild() { ASSERT_TRUE(testjobs::BuildDriverJob(choice_, &dj_)); }

  int Create() { return job::JobCreate(&job_, &dj_.job, &target_); }
  int StartPage(const PageParams& p = page_block()) {
    // Page rows restart at 0 with each page start, also with a joined page or a start that is
    // refused.
    row_ = 0;
    return job::JobStartPage(job_, &p);
  }
  // A band of `lines` rows of `width` R,G,B pixels at the next page row.
  int Band(int lines, int width = 16) {
    // Three bytes of 0x80 a pixel give a mid grey, which leaves ink on the page. The buffer is
    // refilled for each band, so a band's pixels are valid just until the next call of this
    // helper.
    pixels_.assign(static_cast<std::size_t>(lines) * width * 3, 0x80);
    // The stride has no padding: 16 pixels make 48 bytes a row.
    BandBuffer plane{width * 3, pixels_.data()};
    const BandRect band{0, 0, width, lines};
    // Rectangles are half open. After Band(10), a call of Band(20) gives the band rectangle rows 0
    // to 20 again, but the page rectangle rows 10 to 30.
    const BandRect page{0, row_, width, row_ + lines};
    // The row moves on before the call, so a refused band still takes up its rows.
    row_ += lines;
    return job::JobBandOutput(job_, &band, &plane, nullptr, &page, nullptr);
  }
  int EndPage(int flag = 0) {
    const PageEndParams end{1, flag};
    return job::JobEndPage(job_, &end);
  }
  int End() {
    // The pointer is dropped whatever the result, since JobEnd deletes the job even when it
    // reports a failure. TearDown then finds nothing to end.
    const int rc = job::JobEnd(job_);
    job_ = nullptr;
    return rc;
  }
  // Mark and Since work as a pair: the first takes the byte count written so far, the second
  // returns what was written after it. This lets a test compare the output of one call without the
  // job start before it.
  std::size_t Mark() const { return out_.all().size(); }
  Bytes Since(std::size_t mark) const {
    const Bytes all = out_.all();
    return Bytes(all.begin() + static_cast<long>(mark), all.end());
  }
  const fakebp::Log& log() const { return fakebp::log(); }

  jobtest::Capture out_;
  // The first member is null, so a job has no name unless a test sets target_.jobName. The target
  // keeps the address of out_, which is why a test may assign a new Capture to out_ but still
  // reuse target_.
  job::OutputTarget target_{nullptr, jobtest::Capture::Write, &out_};
  testjobs::JobChoice choice_;
  testjobs::DriverJob dj_;
  PrintJob* job_ = nullptr;
  std::vector<std::uint8_t> pixels_;
  int row_ = 0;
  port::FixedClock clock_{jobtest::kFixedTime};
};

// For what only the band processor sees: the test processor stands behind
// the print job, records the parameters and calls it is handed and answers
// as a test scripts it.
class PrintJobHandOverTest : public PrintJobTest {
 protected:
  // TearDown runs before the members are destroyed, so a job left to it is ended while this object
  // still exists.
  fakebp::Installed fakes_;
};

// The bytes a job end writes, compared whole. If a page is still open, the output of its page end
// comes before them.
const Bytes kJobEnd = {0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 0x52, 0x45, 0x4D, 0x4F,
                       0x54, 0x45, 0x31, 0x49, 0x52, 0x02, 0x00, 0x00, 0x02, 0x4C, 0x44, 0x00,
                       0x00, 0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};
// What a page end writes when no raster data is waiting: a single byte.
const Bytes kFormFeed = {0x0C};

// --- start ----------------------------------------------------------------------

TEST_F(PrintJobTest, StartBuildsTheJobAndWritesItsStart) {
  ASSERT_EQ(Create(), 0);
  ASSERT_NE(job_, nullptr);
  EXPECT_TRUE(job_->jobStarted());
  EXPECT_FALSE(job_->pageOpen());
  EXPECT_FALSE(job_->joinedPages());
  EXPECT_EQ(job_->code(), 0);
  ASSERT_NE(job_->geometry(), nullptr);
  EXPECT_EQ(job_->geometry()->planes(), 4);
  // The geometry keeps its width unsigned and the job block does not, hence the cast.
  EXPECT_EQ(job_->geometry()->width(), static_cast<std::uint32_t>(dj_.job.areaWidth));
  const auto n = names(out_.all());
  EXPECT_TRUE(jobtest::decodes_cleanly(out_.all()));
  ASSERT_FALSE(n.empty());
  // The order matters to the printer, so both the first and the last command of the start are
  // pinned, not just their presence.
  EXPECT_EQ(n.front(), "D4Off");
  EXPECT_EQ(n.back(), "SelectMonoMode");
}

TEST_F(PrintJobTest, SecondStartIsOutOfOrderAndChangesNothing) {
  ASSERT_EQ(Create(), 0);
  // The settings pointer is kept for comparison: the same address afterwards shows that the
  // refused start did not rebuild them.
  const job::JobSettings* settings = job_->settings();
  const std::size_t mark = Mark();
  // Start is called on the object itself, because JobCreate would make a second job instead of
  // starting this one again.
  EXPECT_EQ(job_->Start(dj_.job, target_), job::kErrOrder);
  EXPECT_EQ(Mark(), mark);
  EXPECT_TRUE(job_->jobStarted());
  EXPECT_EQ(job_->settings(), settings);
}

// One way to make a start fail: change edits a job block and target that would otherwise be
// accepted, and code is the result JobCreate must give.
struct StartCase {
  const char* name;
  std::function<void(JobParams&, job::OutputTarget&)> change;
  int code;
  int fail_write = 0;  // the output refuses from this callback on
};

class StartFailure : public PrintJobTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartFailure, CreatesNoJob) {
  const StartCase& c = GetParam();
  c.change(dj_.job, target_);
  // Callbacks are counted from 1, so 0 refuses none and 1 refuses the very first write of the
  // start.
  out_.fail_at = c.fail_write;
  // The pointer starts out non-null but is never followed. With null here, a JobCreate that left
  // the place untouched on failure would pass the check below.
  PrintJob* place = reinterpret_cast<PrintJob*>(&dj_);  // overwritten on failure
  EXPECT_EQ(job::JobCreate(&place, &dj_.job, &target_), c.code);
  EXPECT_EQ(place, nullptr);
}

// The blocks the cases point to live at namespace scope, because the cases run long after the
// expressions that build them. The value initialisation leaves the version at 0, which is refused.
const job::ExtendedParams kVersion0Ext{};
// The first byte is the acceptable 1, so that the version alone can be what gets this table
// refused.
const job::RasterTableRef kTableV2{2, reinterpret_cast<const std::uint8_t*>("\1")};
const job::RasterTableRef kTableNoBytes{1, nullptr};
// A version 1 table may begin with 0 or 1, as RasterTableOfVersion1IsAccepted shows, so 2 is the
// first value past the accepted ones.
const job::RasterTableRef kTableByte2{1, reinterpret_cast<const std::uint8_t*>("\2")};
const job::JobNameRecord kNoName{nullptr};
// One character more than the 260 that the case name gives as the limit.
const std::string kLongName(261, 'n');
const job::JobNameRecord kLongNameRecord{kLongName.c_str()};

// Each case changes one thing, so the code points to the step that refused it: the block check,
// the building of the settings, the raster table, the job name or the first write. RefusedWrite
// leaves the block alone and relies on fail_write, its last member.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    testing::Values(
        StartCase{"BlockVersion0", [](JobParams& j, auto&) { j.version = 0; }, job::kErrBlock},
        StartCase{"ExtendedParamsVersion0",
                  [](JobParams& j, auto&) { j.extParams = &kVersion0Ext; }, job::kErrBlock},
        StartCase{"ColorCode5", [](JobParams& j, auto&) { j.colorCode = 5; }, job::kErrBuild},
        StartCase{"PaperSourceNotGiven", [](JobParams& j, auto&) { j.jobFlags &= ~0x80000000u; },
                  job::kErrBuild},
        StartCase{"AbsentPrintTable", [](JobParams& j, auto&) { j.weaveFlags |= 0x80; },
                  job::kErrBuild},
        StartCase{"NegativeLeftOffset", [](JobParams& j, auto&) { j.leftOffset = -1; },
                  job::kErrBuild},
        StartCase{"RasterTableVersion2", [](JobParams& j, auto&) { j.rasterTable = &kTableV2; },
                  job::kErrRasterTable},
        StartCase{"RasterTableWithoutBytes",
                  [](JobParams& j, auto&) { j.rasterTable = &kTableNoBytes; },
                  job::kErrRasterTable},
        StartCase{"RasterTableFirstByte2",
                  [](JobParams& j, auto&) { j.rasterTable = &kTableByte2; }, job::kErrRasterTable},
        StartCase{"JobNameWithoutText", [](auto&, job::OutputTarget& t) { t.jobName = &kNoName; },
                  job::kErrNameMeasure},
        StartCase{"JobNameOver260",
                  [](auto&, job::OutputTarget& t) { t.jobName = &kLongNameRecord; },
                  job::kErrNameMeasure},
        StartCase{"RefusedWrite", [](auto&, auto&) {}, job::kErrSequence, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintJobTest, EveryAllocationFailureOfTheStartIsReported) {
  bool memory = false;
  int n = 1;
  // Round n makes the nth calloc of the start fail. The first round whose start succeeds made
  // fewer than n such calls, so every one of them has been failed once by then and the loop can
  // stop.
  for (;; ++n) {
    ASSERT_LT(n, 500) << "the start never succeeded";
    port::MemFaults f;
    f.calloc = n;
    port::set_mem_faults(f);
    // A failing start may already have written something. The assignment keeps the address of
    // out_, so target_ stays valid.
    out_ = jobtest::Capture{};
    const int rc = Create();
    // The faults are cleared before the checks, so that allocations outside the start are not hit.
    port::clear_mem_faults();
    if (rc == 0) break;
    EXPECT_EQ(job_, nullptr);
    // The raster pipeline reports its own allocations as a failed open.
    EXPECT_TRUE(rc == job::kErrNoMemory || rc == job::kErrRasterOpen) << "call " << n << ": " << rc;
    // Both codes are accepted in each round, so this records that the out-of-memory code was
    // really seen. Without it the test would pass if every failure came out as a failed raster
    // open.
    memory = memory || rc == job::kErrNoMemory;
  }
  EXPECT_TRUE(memory);
  // Guards against a sweep that proves nothing: more than 3 means that at least calls 1, 2 and 3
  // were failed and reported.
  EXPECT_GT(n, 3);
}

TEST_F(PrintJobTest, RasterTableOfVersion1IsAccepted) {
  // A first byte of 0 says that no table follows, so the start succeeds and the adapter's table
  // stays null.
  const job::RasterTableRef none{1, reinterpret_cast<const std::uint8_t*>("\0")};
  // A first byte of 1 says that a table follows. The adapter gets the address of the byte after
  // it, here table + 1 with the values 9 and 9, and that address lies in the caller's array: the
  // bytes are not copied.
  const std::uint8_t table[] = {1, 9, 9};
  const job::RasterTableRef given{1, table};
  dj_.job.rasterTable = &none;
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(job_->rasterOutput()->adapter()->paper().byte_table, nullptr);
  EXPECT_EQ(End(), 0);
  dj_.job.rasterTable = &given;
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(job_->rasterOutput()->adapter()->paper().byte_table, table + 1);
  EXPECT_EQ(job_->rasterOutput()->adapter()->paper_info().version, 1);
}

TEST_F(PrintJobHandOverTest, JobNameIsCopied) {
  std::string name = "holiday.png";
  const job::JobNameRecord record{name.c_str()};
  target_.jobName = &record;
  ASSERT_EQ(Create(), 0);
  // The new text has the same 11 characters as the old one, so it lands in the same buffer. A job
  // that had kept the caller's pointer would now read the x's.
  name.assign("xxxxxxxxxxx");
  ASSERT_NE(job_->jobName(), nullptr);
  EXPECT_STREQ(job_->jobName(), "holiday.png");
  ASSERT_EQ(StartPage(), 0);
  // The record for the band processor must carry the job's copy as well, not the caller's pointer.
  EXPECT_STREQ(log().built.at(0).jobName, "holiday.png");
}

// --- upgrades and kept blocks -----------------------------------------------------

TEST_F(PrintJobTest, Version1BlockGetsTheDefaultsOfLaterVersions) {
  JobParams j = dj_.job;
  // The fields set below carry values that a version 1 block cannot have. The job must replace
  // them with defaults and not take them over, then mark its own copy as version 9.
  j.version = 1;
  j.inkSet = 77;
  j.ruleAttribute = 5;
  j.rasterExtra = 9;
  j.outputTray = 2;
  j.traySize = &dj_.tray;
  ASSERT_EQ(job::JobCreate(&job_, &j, &target_), 0);
  const JobParams& kept = job_->job();
  EXPECT_EQ(kept.version, 9);
  EXPECT_EQ(kept.inkSet, 1);  // the colour code
  EXPECT_EQ(kept.extraRemote, nullptr);
  EXPECT_EQ(kept.cutOptions, nullptr);
  EXPECT_EQ(kept.ruleAttribute, 0);
  EXPECT_EQ(kept.rasterExtra, 0);
  EXPECT_EQ(kept.traySize, nullptr);
  EXPECT_EQ(kept.outputTray, 0);
  EXPECT_EQ(kept.rasterTable, nullptr);
}

TEST_F(PrintJobTest, Version12BlockCountsAsVersion9) {
  JobParams j = dj_.job;
  // A version above 9 is treated as 9 and not refused, and the later fields keep the caller's
  // values: tray 2 and ink set 3 come through, unlike in the version 1 case.
  j.version = 12;
  j.outputTray = 2;
  j.inkSet = 3;
  ASSERT_EQ(job::JobCreate(&job_, &j, &target_), 0);
  EXPECT_EQ(job_->job().version, 9);
  EXPECT_EQ(job_->job().outputTray, 2);
  EXPECT_EQ(job_->job().inkSet, 3);
}

TEST_F(PrintJobHandOverTest, SubBlocksAndTextsAreKeptByTheJob) {
  // This paper source and size together make the built job carry a tray block, which the default
  // choice does not ask for. The assertion after Rebuild stops the test if they no longer do.
  choice_.paperSource = testjobs::kSourceT4Auto;
  choice_.paperSize = 281;  // L
  choice_.inputRes = 360;
  choice_.quality = 1;
  Rebuild();
  ASSERT_NE(dj_.job.traySize, nullptr);
  std::uint8_t remote[] = {'Z', 'Z', 0x01, 0x00, 0x00, 0x07};
  job::RawCommandBlock raw{remote, sizeof remote};
  job::CutOptions cut{1, 2, 100, 200};
  // The texts are handed over as a pointer and a length, without relying on a terminator, so the
  // checks further down read exactly 4 bytes of each.
  std::string user = "user", jobName = "name";
  std::uint8_t rules[] = {1, 2, 3};
  job::JobIdentity identity{};
  identity.version = 2;
  identity.ruleBytes = rules;
  identity.ruleByteCount = 3;
  identity.userName = reinterpret_cast<const std::uint8_t*>(user.data());
  identity.userNameLength = 4;
  identity.jobName = reinterpret_cast<const std::uint8_t*>(jobName.data());
  identity.jobNameLength = 4;
  // Marks the host name as not given. The job must then keep a null pointer for it and not an
  // empty text.
  identity.hostNameLength = job::JobIdentity::kTextAbsent;
  dj_.job.extraRemote = &raw;
  dj_.job.cutOptions = &cut;
  dj_.job.jobIdentity = &identity;
  ASSERT_EQ(Create(), 0);
  // The expected values are saved before the caller's tray block is cleared, for comparison with
  // the job's copy.
  const job::TraySizeBlock tray = dj_.tray;

  // The caller's blocks change or go away once the start has returned.
  dj_.tray = job::TraySizeBlock{};
  std::memset(remote, 0, sizeof remote);
  cut = job::CutOptions{};
  // Same length as before, so the characters are overwritten in place and a kept pointer would
  // show question marks.
  user.assign("????");
  jobName.assign("????");
  std::memset(rules, 0, sizeof rules);
  identity = job::JobIdentity{};

  const JobParams& kept = job_->job();
  ASSERT_NE(kept.traySize, nullptr);
  // Equal contents are not enough: the address must differ too, or the job would still be reading
  // the caller's block.
  EXPECT_NE(kept.traySize, &dj_.tray);
  // Field by field: the block's padding holds nothing to keep.
  const auto fields = [](const job::TraySizeBlock& t) {
    return std::make_tuple(t.version, t.printableWidth, t.printableLength, t.marginPrintableWidth,
                           t.marginPrintableLength, t.trayParamA, t.trayParamB);
  };
  EXPECT_EQ(fields(*kept.traySize), fields(tray));
  EXPECT_EQ(job_->trayParamB(), 23);
  ASSERT_NE(kept.extraRemote, nullptr);
  EXPECT_EQ(Bytes(kept.extraRemote->data, kept.extraRemote->data + kept.extraRemote->length),
            Bytes({'Z', 'Z', 0x01, 0x00, 0x00, 0x07}));
  ASSERT_NE(kept.cutOptions, nullptr);
  EXPECT_EQ(kept.cutOptions->cutMode, 2);
  EXPECT_EQ(kept.cutOptions->secondCut, 200);
  ASSERT_NE(kept.jobIdentity, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.jobIdentity->userName), 4), "user");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.jobIdentity->jobName), 4), "name");
  EXPECT_EQ(Bytes(kept.jobIdentity->ruleBytes, kept.jobIdentity->ruleBytes + 3), Bytes({1, 2, 3}));
  EXPECT_EQ(kept.jobIdentity->hostName, nullptr);

  // The tray block is read again for each page.
  ASSERT_EQ(StartPage(), 0);
  // The 23 comes from trayParamB of the job's copy, since the caller's block has been zero since
  // before this page start.
  EXPECT_EQ(log().built.at(0).topRows, 23);
  EXPECT_EQ(log().built.at(0).trayParamA, 0);
}

TEST_F(PrintJobHandOverTest, Version2PageBlockGetsNoLaterFields) {
  ASSERT_EQ(Create(), 0);
  // The last element would turn blank mode on if the record were used. Blank mode 0 at the end
  // therefore shows that the whole record was dropped.
  const std::int32_t extra[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  PageParams p = page_block(2);
  p.renderParam5 = 55;
  p.renderParam6 = 66;
  p.renderParam7 = 77;
  p.pageExtra = extra;
  ASSERT_EQ(StartPage(p), 0);
  const PageParams* seen = log().built.at(0).page;
  // The job's copy is raised to version 3. Version 2 already has renderParam5, so 55 passes, while
  // renderParam6, renderParam7 and pageExtra are reset whatever the caller left in them.
  EXPECT_EQ(seen->version, 3);
  EXPECT_EQ(seen->renderParam5, 55);
  EXPECT_EQ(seen->renderParam6, 0);
  EXPECT_EQ(seen->renderParam7, 0);
  EXPECT_EQ(seen->pageExtra, nullptr);
  EXPECT_EQ(job_->blankMode(), 0);
}

// --- pages and bands --------------------------------------------------------------

TEST_F(PrintJobHandOverTest, PageStartsOnceUnlessPagesAreJoined) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  EXPECT_EQ(StartPage(), job::kErrOrder);
  EXPECT_TRUE(job_->pageOpen());
  // The refused start is counted and its code stored until a page end.
  EXPECT_EQ(job_->pageCount(), 2);
  EXPECT_EQ(job_->code(), job::kErrOrder);
  // The page is open, yet the band returns the stored code. A result here can belong to an earlier
  // call, so code() and pageOpen() have to be read together with it.
  EXPECT_EQ(Band(4), job::kErrOrder);
  // The page end returns its own result, clears the stored code and keeps the end block with flag
  // 1.
  EXPECT_EQ(EndPage(1), 0);
  EXPECT_EQ(job_->code(), 0);
  // With no page open the call is refused and must not replace the kept end block, which is why
  // the flag below is still 1 and not 0.
  EXPECT_EQ(EndPage(0), job::kErrOrder);
  EXPECT_EQ(job_->pageEnd().endFlag, 1);
  EXPECT_EQ(End(), 0);

  dj_.job.jobFlags |= kJoinedPages;
  ASSERT_EQ(Create(), 0);
  EXPECT_TRUE(job_->joinedPages());
  // The log runs on across both jobs, so the count before the joined pages is the base for the
  // comparison.
  const std::size_t built = log().built.size();
  ASSERT_EQ(StartPage(), 0);
  // With joined pages the second start is accepted and counted, but it goes on with the open page:
  // one processor is built for the two starts.
  EXPECT_EQ(StartPage(), 0);
  EXPECT_EQ(job_->pageCount(), 2);
  EXPECT_EQ(log().built.size(), built + 1);
}

TEST_F(PrintJobHandOverTest, BandWithoutAnOpenPageIsOutOfOrder) {
  ASSERT_EQ(Create(), 0);
  // Unlike a refused page start, a refused band does not store its code: the page start that
  // follows returns 0.
  EXPECT_EQ(Band(4), job::kErrOrder);
  ASSERT_EQ(StartPage(), 0);
  EXPECT_EQ(EndPage(), 0);
  EXPECT_EQ(Band(4), job::kErrOrder);
  EXPECT_TRUE(log().find("ProcessBand").empty());
}

TEST_F(PrintJobHandOverTest, EmptyBandsAreIgnored) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  // The plane has no pixel data, so a band wrongly taken as filled would have nothing to read. The
  // three rectangles are empty in width at column 0, empty in width at column 7, and empty both
  // ways; each counts as a success.
  BandBuffer plane{48, nullptr};
  for (const BandRect band : {BandRect{0, 0, 0, 10}, BandRect{7, 0, 7, 3}, BandRect{0, 0, 0, 0}})
    EXPECT_EQ(job::JobBandOutput(job_, &band, &plane, nullptr, &band, nullptr), 0);
  EXPECT_TRUE(log().find("ProcessBand").empty());
}

TEST_F(PrintJobHandOverTest, BandsReachTheProcessorWithTheirRectangles) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  ASSERT_EQ(Band(10), 0);
  ASSERT_EQ(Band(20), 0);
  const auto bands = log().find("ProcessBand");
  ASSERT_EQ(bands.size(), 2u);
  // The band rectangle is relative to the band's own pixels and starts at 0 again, while the page
  // rectangle carries on from the 10 rows of the first band.
  EXPECT_EQ(bands[1]->band.y1, 20);
  EXPECT_EQ(bands[1]->page.y0, 10);
  EXPECT_EQ(bands[1]->page.y1, 30);
}

TEST_F(PrintJobHandOverTest, WithoutABandProcessorBandsAreRefused) {
  fakebp::script().none = true;
  ASSERT_EQ(Create(), 0);
  // Having no processor is not a failure of the page start. The page opens, and the code appears
  // with the first band.
  ASSERT_EQ(StartPage(), 0);
  EXPECT_EQ(job_->bandProcessor(), nullptr);
  EXPECT_EQ(Band(8), job::kErrNoBandProcessor);
  const std::size_t mark = Mark();
  // The page can still be ended. That writes the usual page end and clears the code the band
  // stored.
  EXPECT_EQ(EndPage(), 0);
  EXPECT_EQ(job_->code(), 0);
  EXPECT_EQ(Since(mark), kFormFeed);
}

TEST_F(PrintJobHandOverTest, FailureIsStoredUntilAPageEndSucceeds) {
  // Fails the first band alone. The second one reaches the processor and works, but the caller
  // still gets -3002 until the page end clears it.
  fakebp::script().failBand = 1;
  fakebp::script().processBand = -3002;
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  EXPECT_EQ(Band(4), -3002);
  EXPECT_EQ(Band(4), -3002);  // processed, but the failure stands
  EXPECT_EQ(job_->code(), -3002);
  EXPECT_EQ(EndPage(), 0);
  EXPECT_EQ(job_->code(), 0);
  ASSERT_EQ(StartPage(), 0);
  EXPECT_EQ(Band(4), 0);
}

TEST_F(PrintJobHandOverTest, ProcessorIsKeptOnlyWhenItTakesTheNextPage) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  ASSERT_EQ(EndPage(), 0);
  ASSERT_EQ(StartPage(), 0);  // the first one refuses
  ASSERT_EQ(EndPage(), 0);
  // Before this line the fake refuses to be reconfigured, so the job deletes processor 1 and
  // builds processor 2. From here on it accepts, and the job keeps processor 2 even though the new
  // page is rotated.
  fakebp::script().reconfigure = 1;
  PageParams rotated = page_block();
  rotated.rotate = 1;
  ASSERT_EQ(StartPage(rotated), 0);  // the second one takes it
  ASSERT_EQ(EndPage(), 0);
  EXPECT_EQ(log().built.size(), 2u);
  ASSERT_EQ(log().kinds.size(), 2u);
  EXPECT_EQ(log().kinds[0], BandProcessor::kStraight);
  // The digit is the processor's number. Each page after the first begins with Reconfigure: a
  // refusal is followed by Delete and a StartPage on the next number, an acceptance by StartPage
  // on the same one. The job is still live here, so processor 2 has no Delete yet.
  const std::vector<std::string> expected = {"1:StartPage",   "1:EndPage",   "1:Reconfigure",
                                             "1:Delete",      "2:StartPage", "2:EndPage",
                                             "2:Reconfigure", "2:StartPage", "2:EndPage"};
  EXPECT_EQ(log().ops(), expected);
}

TEST_F(PrintJobHandOverTest, RotatedPageGetsTheRotatingProcessor) {
  ASSERT_EQ(Create(), 0);
  PageParams rotated = page_block();
  rotated.rotate = 1;
  ASSERT_EQ(StartPage(rotated), 0);
  ASSERT_EQ(log().kinds.size(), 1u);
  EXPECT_EQ(log().kinds[0], BandProcessor::kRotating);
}

// Scripts one way for the fake processor to fail during a page start, with the code that must come
// out of it.
struct WallCase {
  const char* name;
  std::function<void(fakebp::Script&)> set;
  int code;
};

class ExceptionWall : public PrintJobHandOverTest, public testing::WithParamInterface<WallCase> {};

TEST_P(ExceptionWall, TurnsWhatTheProcessorThrowsIntoCodes) {
  ASSERT_EQ(Create(), 0);
  // Set after the job exists, so that the page start is the first call to meet it.
  GetParam().set(fakebp::script());
  EXPECT_EQ(StartPage(), GetParam().code);
  EXPECT_FALSE(job_->pageOpen());
  EXPECT_EQ(job_->code(), GetParam().code);
}

// A thrown number passes through unchanged, a known message text is mapped to a job code, and
// std::bad_alloc becomes the out-of-memory code. The last case returns its code instead of
// throwing, to show that both ways end alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionWall,
    testing::Values(WallCase{"NumericCode", [](auto& s) { s.throwCode = -205; }, -205},
                    WallCase{"MemoryMessage", [](auto& s) { s.throwText = job::kMemoryAllocation; },
                             job::kErrNoMemory},
                    WallCase{"ParameterMessage",
                             [](auto& s) { s.throwText = job::kIllegalParameter; }, job::kErrBuild},
                    WallCase{"ResourceMessage", [](auto& s) { s.throwText = job::kLoadResource; },
                             job::kErrBuild},
                    WallCase{"OutOfMemory", [](auto& s) { s.throwBadAlloc = true; },
                             job::kErrNoMemory},
                    WallCase{"StartPageCode", [](auto& s) { s.startPage = -3001; }, -3001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintJobTest, ForcedColourRefusesImageModes10And11) {
  dj_.job.jobFlags |= kColorForced;
  // Mode 5 is the control: it must open a page with the same flag set, so the refusal depends on
  // the mode and not on the flag alone.
  for (int mode : {10, 11, 5}) {
    ASSERT_EQ(Create(), 0);
    PageParams p = page_block();
    p.imageMode = mode;
    EXPECT_EQ(StartPage(p), mode == 5 ? 0 : job::kErrBlock) << mode;
    EXPECT_EQ(job_->pageOpen(), mode == 5) << mode;
    // Each round needs a job without a stored failure, and Create would overwrite the pointer to a
    // live one.
    End();
  }
}

// The codes the real band processors throw while they are built, and the
// engine's failures, come out of the page start as the job's codes.
TEST_F(PrintJobTest, PageThatCannotBeRenderedFailsItsStart) {
  ASSERT_EQ(Create(), 0);
  PageParams p = page_block();
  p.renderParam2 = 1;
  // The processor is dropped together with the failed page, so the next page start has to build a
  // new one.
  EXPECT_EQ(StartPage(p), -204);
  EXPECT_FALSE(job_->pageOpen());
  EXPECT_EQ(job_->bandProcessor(), nullptr);
  // The next page prints; the failure stays stored until its page end.
  EXPECT_EQ(StartPage(), -204);
  EXPECT_TRUE(job_->pageOpen());
  EXPECT_EQ(Band(4), -204);
  EXPECT_EQ(EndPage(), 0);
}

TEST_F(PrintJobTest, EngineThatDoesNotOpenFailsThePageStart) {
  // Static, because the lambda below must become a plain function pointer and so cannot capture.
  // The assignment after it resets the count when the test is repeated in one process.
  static int opens = 0;
  opens = 0;
  // Replaces the open call alone and keeps the real functions for the rest. It returns a non-zero
  // result and a null handle, so the job has nothing to close.
  static const job::EngineCalls refusing = {[](KorvCommonHandle** out, int, const KorvOpenParams*) {
                                              *out = nullptr;
                                              ++opens;
                                              return 512;
                                            },
                                            KorvClose, KorvStartPage, KorvHalftoneBand,
                                            KorvGetInkList};
  ASSERT_EQ(Create(), 0);
  band::set_engine(&refusing);
  const int rc = StartPage();
  // The replacement is taken out before the checks, so that a failing one cannot leave it in place
  // for later tests.
  band::set_engine(nullptr);
  EXPECT_EQ(rc, -3002);
  EXPECT_EQ(opens, 6);  // the mode asked for, then the five of the retry
  EXPECT_FALSE(job_->pageOpen());
  EXPECT_EQ(StartPage(), -3002);
  // A page end without an open page would return the order error. The 0 therefore shows that the
  // second start did open a page with the real engine, even though it returned the stored code.
  EXPECT_EQ(EndPage(), 0);
}

// A page whose extra record asks for blank mode gets its rows below the
// last band halftoned from white at the page end, and no ink from them.
TEST_F(PrintJobTest, BlankModePageHalftonesTheRestOfThePageWhite) {
  ASSERT_EQ(Create(), 0);
  std::int32_t extra[10] = {};
  // The last of the ten elements switches blank mode on; the others stay zero.
  extra[9] = 1;
  PageParams p = page_block();
  p.pageExtra = extra;
  ASSERT_EQ(StartPage(p), 0);
  ASSERT_EQ(job_->bandParams().blankMode, 1);
  const std::size_t mark = Mark();
  ASSERT_EQ(Band(6), 0);
  ASSERT_EQ(EndPage(), 0);
  // Every row of the page went to the raster output as a written row.
  EXPECT_EQ(job_->rasterOutput()->adapter()->next_row(),
            static_cast<std::uint32_t>(dj_.job.areaLength));
  const Bytes page = Since(mark);
  EXPECT_TRUE(jobtest::decodes_cleanly(page));
  // The job is ended first, so that the printer gets a complete stream.
  EXPECT_EQ(End(), 0);
  dtvm2::VirtualPrinter printer;
  printer.Print(out_.all());
  printer.Finish();
  ASSERT_EQ(printer.pages().size(), 1u);
  // The value -1 stands for no ink seen yet. Planes without dots are skipped below, as they have
  // no rows to contribute.
  long lowest = -1, highest = -1;
  for (const auto& [colour, plane] : printer.pages()[0].planes) {
    if (plane.dots() == 0) continue;
    lowest = lowest < 0 ? plane.min_row() : std::min(lowest, plane.min_row());
    highest = std::max(highest, plane.max_row());
  }
  // Only the six grey rows carry ink.
  ASSERT_GE(lowest, 0);
  // The band covered page rows 0 to 5, so ink in the white rows below would stretch the span past
  // 6. The check on lowest before it is needed: with no ink at all the span would be -1 + 1 + 1 =
  // 1 and would pass.
  EXPECT_LE(highest - lowest + 1, 6);
}

TEST_F(PrintJobTest, RotatedPagePrintsItsColumnsAsRows) {
  ASSERT_EQ(Create(), 0);
  PageParams p = page_block();
  p.rotate = 1;
  ASSERT_EQ(StartPage(p), 0);
  // Eight rows of 16 pixels go in, and 16 rows of 8 pixels come out on paper.
  ASSERT_EQ(Band(8, 16), 0);
  // The whole rotated page comes as one band.
  EXPECT_EQ(Band(8, 16), -203);
  EXPECT_EQ(EndPage(), 0);
  EXPECT_EQ(End(), 0);
  dtvm2::VirtualPrinter printer;
  printer.Print(out_.all());
  printer.Finish();
  ASSERT_EQ(printer.pages().size(), 1u);
  long dots = 0, rows = 0, columns = 0;
  for (const auto& [colour, plane] : printer.pages()[0].planes) {
    dots += plane.dots();
    if (!plane.dots()) continue;
    // The planes may be inked over different extents, so the widest and the tallest are compared.
    rows = std::max(rows, plane.max_row() - plane.min_row() + 1);
    columns = std::max(columns, plane.max_column() - plane.min_column() + 1);
  }
  // Sixteen columns became sixteen rows of eight pixels (three dots each).
  EXPECT_GT(dots, 0);
  EXPECT_EQ(rows, 16);
  // 8 pixels times 3 dots each.
  EXPECT_EQ(columns, 24);
}

TEST_F(PrintJobTest, JoinedPagesPrintOnOneOpenPage) {
  dj_.job.jobFlags |= kJoinedPages;
  ASSERT_EQ(Create(), 0);
  for (int page = 0; page < 2; ++page) {
    ASSERT_EQ(StartPage(), 0);
    ASSERT_EQ(Band(3), 0);
    ASSERT_EQ(EndPage(), 0);
  }
  // The page ends above returned 0 but left the page open. The job end has to close it, and the
  // whole stream must still decode.
  EXPECT_TRUE(job_->pageOpen());
  EXPECT_EQ(End(), 0);
  EXPECT_TRUE(jobtest::decodes_cleanly(out_.all()));
}

// --- the band processor's record ------------------------------------------------------

TEST_F(PrintJobHandOverTest, BandProcessorRecordOfABuiltInJob) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  const job::BandProcessorParams& p = log().built.at(0);
  // The expected values are read from the job's own derived settings, so this test checks that
  // they are passed on, not how they are worked out.
  const job::DerivedSettings& d = job_->settings()->derived();
  EXPECT_EQ(p.pixelFormat, 1);
  EXPECT_EQ(p.colorJob, 1);
  EXPECT_EQ(p.printableWidth, dj_.job.areaWidth);
  EXPECT_EQ(p.pageRows, dj_.job.areaLength);
  EXPECT_EQ(p.media, d.mediaClass);
  EXPECT_EQ(p.selector, d.selector);
  EXPECT_EQ(p.dotMode, d.dotMode);
  EXPECT_EQ(p.colorMode, d.colorMode);
  EXPECT_EQ(p.engineLayout, static_cast<std::uint16_t>(d.engineLayout));
  EXPECT_EQ(p.geometry, job_->geometry());
  EXPECT_EQ(p.sink, job_->rasterOutput());
  ASSERT_NE(p.page, nullptr);
  EXPECT_EQ(p.page->renderParam1, 180);
  EXPECT_EQ(p.skinMode, 0);
  EXPECT_EQ(p.greyToColor, 0);
  EXPECT_EQ(p.keyOneWord2, 0);
  EXPECT_EQ(p.overrideValue, 1);
  EXPECT_EQ(p.attributeMode, 0);
  EXPECT_EQ(p.blankMode, 0);
  EXPECT_EQ(p.jobName, nullptr);
  // Without a tray block there are no rows to add at the top; compare the 23 in
  // SubBlocksAndTextsAreKeptByTheJob.
  EXPECT_EQ(p.topRows, 0);
  // The built-in rule tables give no region.
  EXPECT_EQ(p.regionLeft, -1);
  // In the region fields -1 stands for a side that is not set, since 0 would be a usable position.
  EXPECT_EQ(p.regionTop, -1);
  EXPECT_EQ(p.regionRight, -1);
  EXPECT_EQ(p.regionBottom, -1);
  EXPECT_EQ(p.regionShape, 0);
}

TEST_F(PrintJobHandOverTest, BottomMarginPagesUseTheMarginArea) {
  choice_.bottomMargin = true;
  Rebuild();
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  EXPECT_EQ(log().built.at(0).pageRows, dj_.job.marginAreaLength);
  // Makes sure the check above can tell the two lengths apart. If they were equal, it would pass
  // with the wrong area.
  EXPECT_NE(dj_.job.marginAreaLength, dj_.job.areaLength);
}

// One setting of jobFlags with the four words the band processor's record must then hold.
struct FlagCase {
  std::uint32_t jobFlags;
  int skinMode, greyToColor, mirror, bottomUp;
};
// GoogleTest finds this function by argument type and uses it to show the parameter as hexadecimal
// flags.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "flags " << std::hex << c.jobFlags;
}

class RecordFromFlags : public PrintJobHandOverTest,
                        public testing::WithParamInterface<FlagCase> {};

TEST_P(RecordFromFlags, FillsTheSwitchWords) {
  // The bits are added to those the built job already has, so each case shows the effect of its
  // own bits on a normal job.
  const FlagCase& c = GetParam();
  dj_.job.jobFlags |= c.jobFlags;
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  const job::BandProcessorParams& p = log().built.at(0);
  EXPECT_EQ(p.skinMode, c.skinMode);
  EXPECT_EQ(p.greyToColor, c.greyToColor);
  EXPECT_EQ(p.mirror, c.mirror);
  EXPECT_EQ(p.bottomUp, c.bottomUp);
}

// Bits 17 and 20 share one word: alone they give skinMode 1 and 2, together they cancel out to 0.
// Bits 18, 7 and 8 each set a word of their own and leave the others at 0.
INSTANTIATE_TEST_SUITE_P(Bits, RecordFromFlags,
                         testing::Values(FlagCase{0, 0, 0, 0, 0}, FlagCase{1u << 17, 1, 0, 0, 0},
                                         FlagCase{(1u << 17) | (1u << 20), 0, 0, 0, 0},
                                         FlagCase{1u << 20, 2, 0, 0, 0},
                                         FlagCase{1u << 18, 0, 1, 0, 0},
                                         FlagCase{1u << 7, 0, 0, 1, 0},
                                         FlagCase{1u << 8, 0, 0, 0, 1}),
                         vrk_testing::PrintedName());

// Chain 21030 extended with a region of 100 x 50 pixels at (20, 10), at
// 360 dpi input.
const char kRegionRules[] = R"(
chain 21030 param 12100 = 0 next 21031
chain 21031 param 12004 = 10 next 21032
chain 21032 param 12005 = 60 next 21033
chain 21033 param 12006 = 20 next 21034
chain 21034 param 12007 = 120 next 21100
)";

TEST_F(PrintJobHandOverTest, PageRegionOfAnAutomaticTray) {
  // The extended tables must be in place before the job is created and stay for the whole test.
  // The added rules give top 10, bottom 60, left 20 and right 120, which is the 100 x 50 region.
  testtables::RuleTableSet tables(testtables::RuleTableSet::kBuiltin);
  tables.AddSource(kRegionRules);
  choice_.paperSource = testjobs::kSourceT4Auto;
  choice_.inputRes = 360;
  choice_.quality = 1;
  choice_.paperSize = 281;  // L, which the tray knows
  Rebuild();
  ASSERT_NE(dj_.job.traySize, nullptr);
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  const job::BandProcessorParams& p = log().built.at(0);
  const JobParams& j = dj_.job;
  const int m = 42;  // 3 mm at 360 dpi; the 360 x 360 mode has ratios 1
  // The paper lies centred in the wider margin area, so half of the difference is added to both
  // the left and the right side.
  const int offset = (j.marginAreaWidth - j.paperWidth) / 2;
  // All four sides are set. The next test gets 3 for left and right alone, so top and bottom
  // account for the other 12.
  EXPECT_EQ(p.regionShape, 15);
  // The region's top moves down by the 3 mm margin: 10 + 42 = 52.
  EXPECT_EQ(p.regionTop, 10 + m);
  // The tray's printable length with bottom margin stands for the margin
  // area's length.
  EXPECT_EQ(p.regionBottom, dj_.tray.marginPrintableLength - (m + j.paperLength) + 60);
  EXPECT_EQ(p.regionLeft, offset + 20);
  EXPECT_EQ(p.regionRight, offset + 120);
}

TEST_F(PrintJobHandOverTest, PageRegionWithoutTrayBitIsLeftAndRightOnly) {
  testtables::RuleTableSet tables(testtables::RuleTableSet::kBuiltin);
  tables.AddSource(kRegionRules);
  choice_.inputRes = 360;
  choice_.quality = 1;
  Rebuild();
  // The paper source stays at the default here and this flag is set instead. The same rules then
  // yield the horizontal sides alone.
  dj_.job.jobFlags |= 1u << 10;
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  const job::BandProcessorParams& p = log().built.at(0);
  const int offset = (dj_.job.marginAreaWidth - dj_.job.paperWidth) / 2;
  EXPECT_EQ(p.regionShape, 3);
  // The rules do give 10 and 60 for top and bottom, but the job must leave both sides unset.
  EXPECT_EQ(p.regionTop, -1);
  EXPECT_EQ(p.regionBottom, -1);
  EXPECT_EQ(p.regionLeft, offset + 20);
  EXPECT_EQ(p.regionRight, offset + 120);
}

TEST_F(PrintJobTest, RasterOutputRecordOfABuiltInJob) {
  ASSERT_EQ(Create(), 0);
  const job::RasterPipelineAdapter* a = job_->rasterOutput()->adapter();
  EXPECT_NE(a->pipeline(), nullptr);
  EXPECT_EQ(a->page_rows(), dj_.job.areaLength);  // 120 dpi rows are printer rows
  EXPECT_EQ(a->paper().selector, -1);
  // Without a raster table the version stays 0; a job that is given one, even with a first byte of
  // 0, does not belong to this case.
  EXPECT_EQ(a->paper_info().version, 0);
  // 360 x 120 dpi, high speed, no weave: no head mode, two bits a dot.
  EXPECT_EQ(a->raster_flags(), 0x40u | 0x80u);
  EXPECT_EQ(a->plane_code(), 1);
}

// --- blank mode and joined pages --------------------------------------------------------

const std::int32_t kBlankPage[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(PrintJobHandOverTest, BlankPageEndFillsAndFlushesBeforeThePageEnd) {
  ASSERT_EQ(Create(), 0);
  PageParams p = page_block();
  p.pageExtra = kBlankPage;
  ASSERT_EQ(StartPage(p), 0);
  EXPECT_EQ(job_->blankMode(), 1);
  ASSERT_EQ(Band(4), 0);
  ASSERT_EQ(EndPage(), 0);
  // The order is the point of this test: the missing rows are finished and flushed while the
  // processor's page is still open, and its EndPage comes last.
  const std::vector<std::string> expected = {"1:StartPage", "1:ProcessBand", "1:FinishPage(0)",
                                             "1:FlushBlankRows(0)", "1:EndPage"};
  EXPECT_EQ(log().ops(), expected);

  // With the end flag the rows are left as they are.
  ASSERT_EQ(StartPage(p), 0);
  // The log still holds the FinishPage of the first page, so a count of 1 shows that this page end
  // added none.
  ASSERT_EQ(EndPage(1), 0);
  EXPECT_TRUE(log().find("FinishPage").size() == 1);
}

// The stage record a framed stream carries for stage n.
Bytes stage(std::uint8_t n) {
  return {0, 0, n, 0};
}

TEST_F(PrintJobHandOverTest, JoinedPagesStayOpenUntilTheJobEnds) {
  dj_.job.jobFlags |= kJoinedPages | 2;  // framed, so that the stages show
  ASSERT_EQ(Create(), 0);
  PageParams p = page_block();
  p.pageExtra = kBlankPage;
  ASSERT_EQ(StartPage(p), 0);
  ASSERT_EQ(Band(4), 0);
  // The number of output callbacks so far. Everything the job writes from here on is judged
  // against it.
  const std::size_t calls = out_.calls.size();
  // The processor is told that more may follow: the log shows FinishPage(1), where a page that
  // really ends has FinishPage(0). Nothing is written and the page stays open.
  EXPECT_EQ(EndPage(0), 0);  // the processor finishes the page's rows
  EXPECT_EQ(EndPage(1), 0);  // nothing to do
  EXPECT_TRUE(job_->pageOpen());
  EXPECT_EQ(out_.calls.size(), calls);
  EXPECT_EQ(StartPage(p), 0);
  EXPECT_EQ(Band(4), 0);
  // StartPage appears once for the two pages. Each page start in this mode adds a FlushBlankRows
  // instead, and the page end with flag 1 leaves no entry.
  const std::vector<std::string> expected = {"1:StartPage",         "1:FlushBlankRows(0)",
                                             "1:ProcessBand",       "1:FinishPage(1)",
                                             "1:FlushBlankRows(0)", "1:ProcessBand"};
  EXPECT_EQ(log().ops(), expected);

  // The job end ends the page, with its page end, before the job end.
  EXPECT_EQ(End(), 0);
  const std::vector<Bytes> tail(out_.calls.begin() + static_cast<long>(calls), out_.calls.end());
  // Guards the indexing below.
  ASSERT_GE(tail.size(), 4u);
  // As the very first callback after the mark, this also shows that neither the page ends nor the
  // second page wrote anything before the job end.
  EXPECT_EQ(tail[0], stage(3));
  EXPECT_EQ(tail[1], stage(4));
  EXPECT_EQ(tail[2], stage(1));
  EXPECT_EQ(tail.back(), stage(2));
}

TEST_F(PrintJobHandOverTest, JobEndEndsAPageLeftOpen) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  ASSERT_EQ(Band(4), 0);
  const std::size_t mark = Mark();
  EXPECT_EQ(End(), 0);
  // The page end comes before the job end, and nothing may stand between them.
  EXPECT_EQ(Since(mark), kFormFeed + kJobEnd);
  const std::vector<std::string> expected = {"1:StartPage", "1:ProcessBand", "1:EndPage",
                                             "1:Delete"};
  EXPECT_EQ(log().ops(), expected);
  // The job owns its band processor, so ending the job must leave none alive.
  EXPECT_EQ(log().alive, 0);
}

// --- ends that cannot be written ------------------------------------------------------

TEST_F(PrintJobTest, PageEndThatCannotBeWrittenFailsAndClosesThePage) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  // Callbacks are counted from 1, so the number made so far plus 1 is the next one: after 12
  // writes, the 13th is refused.
  out_.fail_at = static_cast<int>(out_.calls.size()) + 1;
  EXPECT_EQ(EndPage(), job::kErrSequence);
  // The page closes although its end was not written, so the caller cannot retry the page end.
  EXPECT_FALSE(job_->pageOpen());
  EXPECT_EQ(StartPage(), job::kErrSequence);  // the failure stands
}

TEST_F(PrintJobHandOverTest, JobEndThatCannotBeWrittenStillDeletesTheJob) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  ASSERT_EQ(EndPage(), 0);
  // The second page is left open on purpose: the job end must first end the page, and that is
  // where the refused write hits it.
  ASSERT_EQ(StartPage(), 0);
  out_.fail_at = static_cast<int>(out_.calls.size()) + 1;
  EXPECT_EQ(End(), job::kErrSequence);
  // Shows that the failure came from a refused write and not from another cause.
  EXPECT_GT(out_.refused, 0);
  EXPECT_EQ(log().alive, 0);
}

TEST_F(PrintJobTest, FailedFinalFlushIsReported) {
  ASSERT_EQ(Create(), 0);
  // No page was ever started, so the refused write belongs to the job end itself.
  out_.fail_at = static_cast<int>(out_.calls.size()) + 1;
  EXPECT_EQ(End(), job::kErrSequence);
}

// A job deleted in the middle of a page releases its parts one after the
// other: the band processor, then the raster output, whose open pipeline
// still writes the page's passes through the spooler, which goes after it.
TEST_F(PrintJobTest, DeletingAJobMidPageWritesItsPassesThroughTheLiveSpooler) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  ASSERT_EQ(Band(6), 0);
  const std::size_t mark = Mark();
  // Bypasses JobEnd, so no page end or job end is asked for and what is written comes from the
  // destructors alone.
  delete job_;
  // Keeps TearDown from ending a job that is already gone.
  job_ = nullptr;
  const Bytes passes = Since(mark);
  const std::vector<std::string> listed = names(passes);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "PrintRasterI"), listed.end());
  EXPECT_TRUE(jobtest::decodes_cleanly(passes));
}

// --- the job interface ----------------------------------------------------------------------

TEST_F(PrintJobTest, RestartEndsTheJobAndStartsItAgain) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  ASSERT_EQ(EndPage(), 0);
  const std::size_t mark = Mark();
  // Takes the address of the pointer, as JobCreate does, so job_ must be read again afterwards and
  // no older copy of it used.
  EXPECT_EQ(job::JobRestart(&job_, &dj_.job, &target_), 0);
  const Bytes tail = Since(mark);
  // Makes sure there are bytes after the job end before they are split off and decoded.
  ASSERT_GT(tail.size(), kJobEnd.size());
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + kJobEnd.size()), kJobEnd);
  EXPECT_EQ(names(Bytes(tail.begin() + kJobEnd.size(), tail.end())).front(), "D4Off");
  EXPECT_TRUE(job_->jobStarted());
  // The count begins again with the restarted job, although a page was printed before.
  EXPECT_EQ(job_->pageCount(), 0);
  EXPECT_EQ(StartPage(), 0);
}

TEST_F(PrintJobTest, FinishPageEndsThePageWithTheStoredEnd) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(StartPage(), 0);
  const std::size_t mark = Mark();
  // No page end has been given yet, so the stored end block is the one the job started with, and
  // it ends the page like a normal page end.
  EXPECT_EQ(job::JobFinishPage(job_), 0);
  EXPECT_EQ(Since(mark), kFormFeed);
  // The first call closed the page, so the stored end cannot be used a second time.
  EXPECT_EQ(job::JobFinishPage(job_), job::kErrOrder);
}

TEST(JobInterface, NullJobsAndInvalidBlocks) {
  const PageParams page = page_block();
  const PageParams page0 = page_block(0);
  const PageEndParams end{1, 0};
  // One pixel in size, so that it cannot be taken for an empty band, which would be ignored with
  // success.
  const BandRect band{0, 0, 1, 1};
  PrintJob* none = nullptr;
  testjobs::DriverJob dj;
  ASSERT_TRUE(testjobs::BuildDriverJob(testjobs::JobChoice{}, &dj));
  jobtest::Capture out;
  const job::OutputTarget target{nullptr, jobtest::Capture::Write, &out};
  EXPECT_EQ(job::JobStartPage(nullptr, &page), job::kErrNoJob);
  // Both the job and the block are bad here. The block error wins, which fixes the order of the
  // two checks.
  EXPECT_EQ(job::JobStartPage(nullptr, &page0), job::kErrBlock);
  EXPECT_EQ(job::JobBandOutput(nullptr, &band, nullptr, nullptr, &band, nullptr), job::kErrNoJob);
  EXPECT_EQ(job::JobEndPage(nullptr, &end), job::kErrNoJob);
  EXPECT_EQ(job::JobFinishPage(nullptr), job::kErrNoJob);
  EXPECT_EQ(job::JobEnd(nullptr), job::kErrNoJob);
  // The place exists but holds no job, which is a missing job. A null place, as in the next line,
  // is a bad argument and gives the block error.
  EXPECT_EQ(job::JobRestart(&none, &dj.job, &target), job::kErrNoJob);
  EXPECT_EQ(job::JobCreate(nullptr, &dj.job, &target), job::kErrBlock);
  EXPECT_EQ(job::JobCreate(&none, nullptr, &target), job::kErrBlock);
  // None of these calls may reach the output, not even those that were given a good target.
  EXPECT_TRUE(out.calls.empty());
}

TEST(JobInterface, CreationFailureOfTheJobObjectIsOutOfMemory) {
  testjobs::DriverJob dj;
  ASSERT_TRUE(testjobs::BuildDriverJob(testjobs::JobChoice{}, &dj));
  jobtest::Capture out;
  const job::OutputTarget target{nullptr, jobtest::Capture::Write, &out};
  port::MemFaults f;
  f.calloc = 1;  // the job object is the first allocation
  // There is no fixture here to clear the faults, so nothing may leave the test between this line
  // and the clearing below.
  port::set_mem_faults(f);
  PrintJob* place = nullptr;
  EXPECT_EQ(job::JobCreate(&place, &dj.job, &target), job::kErrNoMemory);
  port::clear_mem_faults();
  EXPECT_EQ(place, nullptr);
  // The job object could not be made, so the start never began and nothing was written.
  EXPECT_TRUE(out.calls.empty());
}

}  // namespace
