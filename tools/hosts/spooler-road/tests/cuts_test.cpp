// Jobs that the spooler cuts, or calls done, on its own, as users meet
// them: a cancel while the printer is off, lprm of the job lpd is
// printing, cupsd restarted mid-job, a small job waiting in the FIFO while
// the daemon is restarted. Real cupsd or BSD lpd with the README's queue,
// the built zutd, the package's CUPS filter and the print filter stand-in,
// the simulated printer at /dev/usb/lp0, on a machine of the scene's own
// (tools/hosts/spooler-road/machine.h).
//
// The printer's record is read back job by job with its resets and new
// links (streams.h). The rule for all: after a job cut short the printer is
// reset, or its link begins anew, before the next job's first byte; a job
// that came whole is not followed by a reset.

#include <cups/ipp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/spooler-road/machine.h"
#include "tools/hosts/spooler-road/spoolers.h"
#include "tools/hosts/spooler-road/streams.h"
#include "tools/hosts/zutd-harness/harness.h"
#include "tools/simulators/dtvm2/dtvm2.h"

namespace {

using spooler_road::Bytes;
using spooler_road::JobState;

// One job time for the jobs and cupsfilter, so that their streams compare.
constexpr char kJobTime[] = "1766059200";

// Pages drawn in PostScript, "showpage" between them: a colour page of
// megabytes of stream, a small one (about 195 kB), a mark (11.7 kB, which
// the FIFO's pipe holds whole), and four pages of 1.5 MB and more each.
constexpr char kFull[] =
    "0.3 setgray 0 0 595 842 rectfill 1 0 0 setrgbcolor 50 50 495 742 rectfill";
constexpr char kSmall[] =
    "0 0 1 setrgbcolor 110 520 200 60 rectfill 0 setgray 520 110 60 120 rectfill";
constexpr char kMark[] = "0 0 1 setrgbcolor 110 610 40 20 rectfill";
constexpr char kFourPages[] =
    "1 0 0 setrgbcolor 50 500 495 250 rectfill showpage "
    "0 1 0 setrgbcolor 50 450 495 250 rectfill showpage "
    "0 0 1 setrgbcolor 50 400 495 250 rectfill showpage "
    "0.5 setgray 50 350 495 250 rectfill";

const std::vector<std::string> kCupsPrograms = {"/usr/sbin/cupsd",   "/usr/sbin/cupsfilter",
                                                "/usr/sbin/lpadmin", "/usr/bin/lp",
                                                "/usr/bin/cancel",   "/usr/bin/gs"};

// A PDF of the drawing and the stream cupsfilter gives for it.
void Job(spooler_road::Cups& cups, const std::string& name, const char* drawing,
         std::vector<std::string>* files, std::vector<Bytes>* streams) {
  const std::string pdf = "/tmp/" + name + ".pdf";
  ASSERT_EQ(cups_road::MakePdf(pdf, 595, 842, drawing), "");
  std::string why;
  const std::string stream = cups.Expected(pdf, &why);
  ASSERT_EQ(why, "");
  files->push_back(pdf);
  streams->emplace_back(stream.begin(), stream.end());
}

// The printer's record read back against the jobs, and what it said.
struct Readback {
  spooler_road::Account account;
  std::string said;
};

// Reads the record until its jobs' pieces are `pieces` (a job that CUPS is
// done with may still wait in the FIFO a while) and the daemon has let go
// of the printer, so that what it sends after the last job is in the
// record too; or until the time is up.
Readback ReadBack(spooler_road::Machine& machine, const std::vector<Bytes>& jobs,
                  const std::string& pieces) {
  Readback r;
  spooler_road::Eventually(
      [&] {
        const bool idle = machine.LinkEnded();
        r.account = spooler_road::AccountFor(machine.Recorded(), jobs);
        return idle && r.account.pieces == pieces;
      },
      120000, 250);
  r.said = "the printer's record: " + r.account.marked + "\n  " + r.account.detail + "\n";
  return r;
}

// The end state of a job once it has one, as CUPS tells it.
JobState Over(spooler_road::Cups& cups, int id, std::map<int, JobState>* jobs) {
  spooler_road::Eventually(
      [&] {
        *jobs = cups.Jobs();
        return (*jobs)[id].over();
      },
      240000, 250);
  return (*jobs)[id];
}

std::string StateOf(const JobState& job) {
  return spooler_road::StateName(job.state);
}

// The machine with the daemon and cupsd, the print filter stand-in counted.
void StartCups(spooler_road::Machine& machine, spooler_road::Cups& cups,
               const sim1284::Config& printer) {
  ASSERT_EQ(cups_road::InstallBuiltPrintFilter(kJobTime), "");
  ASSERT_EQ(spooler_road::CountPrintFilterRuns(kJobTime), "");
  ASSERT_EQ(machine.Prepare(printer, false), "");
  ASSERT_EQ(machine.StartDaemon(ZUTD_PROGRAM), "");
  ASSERT_EQ(cups.Start(RASTERTOVEXA, VEXA_PPD), "");
}

// 1. A job cancelled through CUPS while the printer is off: none of its
// bytes reach the printer once it is on, and the next job, sent while it
// is still off or once it is on, prints whole.
struct OffCancel {
  const char* name;
  bool next_while_off;
};

void PrintTo(const OffCancel& scene, std::ostream* os) {
  *os << scene.name;
}

class CupsdCutOff : public ::testing::TestWithParam<OffCancel> {};

TEST_P(CupsdCutOff, ACancelWhileThePrinterIsOffSendsNoneOfTheJobAndTheNextPrintsWhole) {
  const OffCancel scene = GetParam();
  spooler_road::RunScene(
      [&] {
        spooler_road::Machine machine;
        spooler_road::Cups cups;
        ASSERT_NO_FATAL_FAILURE(StartCups(machine, cups, zutd_harness::printer_config()));
        std::vector<std::string> pdfs;
        std::vector<Bytes> streams;
        ASSERT_NO_FATAL_FAILURE(Job(cups, "colour", kFull, &pdfs, &streams));
        ASSERT_NO_FATAL_FAILURE(Job(cups, "next", kSmall, &pdfs, &streams));
        spooler_road::ForgetPrintFilterRuns();

        machine.PrinterOff();
        const int first = cups.Lp(pdfs[0]);
        ASSERT_GT(first, 0) << cups.Log();
        // Ten seconds after its print filter started, as a user who sees
        // nothing come.
        ASSERT_TRUE(
            spooler_road::Eventually([] { return spooler_road::PrintFilterStarted(1); }, 120000))
            << spooler_road::Told(cups.Jobs());
        spooler_road::Pause(10000);
        std::string out;
        EXPECT_EQ(
            cups.Client({"/usr/bin/cancel", spooler_road::kQueue + ("-" + std::to_string(first))},
                        &out),
            0)
            << out;
        int next = 0;
        if (scene.next_while_off) next = cups.Lp(pdfs[1]);
        std::map<int, JobState> jobs;
        EXPECT_EQ(StateOf(Over(cups, first, &jobs)), "canceled") << spooler_road::Told(jobs);
        ASSERT_TRUE(machine.PrinterOn());
        if (!scene.next_while_off) next = cups.Lp(pdfs[1]);
        ASSERT_GT(next, 0) << cups.Log();
        EXPECT_EQ(StateOf(Over(cups, next, &jobs)), "completed") << spooler_road::Told(jobs);

        const Readback back = ReadBack(machine, streams, "2 whole");
        EXPECT_EQ(back.account.pieces, "2 whole") << "the cancelled job is job 1\n"
                                                  << back.said << spooler_road::Told(jobs);
        EXPECT_EQ(spooler_road::CutsKept(back.account), "") << back.said;
      },
      540, kCupsPrograms);
}

const OffCancel kOffCancels[] = {
    {"TheNextSentWhileOff", true},
    {"TheNextSentOnceOn", false},
};

INSTANTIATE_TEST_SUITE_P(CupsdCuts, CupsdCutOff, ::testing::ValuesIn(kOffCancels),
                         [](const ::testing::TestParamInfo<OffCancel>& info) {
                           return std::string(info.param.name);
                         });

// The offsets of the stream's page ends (its form feeds).
std::vector<std::size_t> PageEnds(const Bytes& stream) {
  std::vector<std::size_t> ends;
  for (const dtvm2::Command& c : dtvm2::Decode(stream).commands)
    if (c.name == "FormFeed") ends.push_back(c.offset);
  return ends;
}

// 2. `lprm -Pvrk5120 -` of the job lpd is printing, in the middle of page 2
// of four, with the marker file: lpd ends its writer mid-job and sends no
// cancel. The cut piece, then a reset or a new link, then the next job
// whole.
TEST(LpdCuts, LprmOfTheJobLpdIsPrintingLeavesThePrinterReadyForTheNext) {
  spooler_road::RunScene(
      [] {
        spooler_road::Machine machine;
        ASSERT_EQ(cups_road::InstallBuiltPrintFilter(kJobTime), "");
        ASSERT_EQ(machine.Prepare(spooler_road::SlowPrinter(), true), "");
        ASSERT_EQ(machine.StartDaemon(ZUTD_PROGRAM), "");
        // The streams as the README makes them for lpd: cupsfilter, no cupsd.
        spooler_road::Cups cups;
        ASSERT_EQ(cups.Configure(RASTERTOVEXA, VEXA_PPD), "");
        std::vector<std::string> pdfs;
        std::vector<Bytes> streams;
        ASSERT_NO_FATAL_FAILURE(Job(cups, "four-pages", kFourPages, &pdfs, &streams));
        ASSERT_NO_FATAL_FAILURE(Job(cups, "next", kSmall, &pdfs, &streams));
        const std::vector<std::size_t> ends = PageEnds(streams[0]);
        ASSERT_EQ(ends.size(), 4u);
        std::vector<std::string> files;
        for (std::size_t i = 0; i < streams.size(); ++i) {
          files.push_back("/tmp/job-" + std::to_string(i + 1) + ".prn");
          ASSERT_TRUE(private_root::WriteFile(files.back(),
                                              std::string(streams[i].begin(), streams[i].end())));
        }
        spooler_road::Lpd lpd;
        ASSERT_EQ(lpd.Start(), "");

        ASSERT_EQ(lpd.Lpr(files[0]), 0);
        sim1284::Printer& printer = machine.printer();
        const long middle = static_cast<long>((ends[0] + ends[1]) / 2);
        ASSERT_TRUE(
            printer.wait_until([&] { return printer.bytes_received(0x40) >= middle; }, 120000))
            << printer.bytes_received(0x40) << " bytes came\n"
            << lpd.Lpq();
        std::string out;
        EXPECT_EQ(lpd.Lprm({"-"}, &out), 0) << out;
        ASSERT_LT(printer.bytes_received(0x40), static_cast<long>(ends[1]))
            << "page 2 had gone out before lprm was done: the scene is not what it says";
        ASSERT_EQ(lpd.Lpr(files[1]), 0);
        EXPECT_TRUE(spooler_road::Eventually([&] { return lpd.Empty(); }, 180000)) << lpd.Lpq();

        const Readback back = ReadBack(machine, streams, "1 part, 2 whole");
        EXPECT_EQ(back.account.pieces, "1 part, 2 whole") << back.said << lpd.Lpq();
        EXPECT_EQ(spooler_road::CutsKept(back.account), "") << back.said;
        EXPECT_NE(lpd.Status().find("printing is enabled"), std::string::npos) << lpd.Status();
      },
      540,
      {"/usr/sbin/lpd", "/usr/sbin/lpc", "/usr/bin/lpr", "/usr/bin/lprm", "/usr/bin/lpq",
       "/usr/sbin/cupsfilter", "/usr/bin/gs"});
}

// What the pipe of the FIFO on the process's standard output holds at
// most; 0 when it has no FIFO there.
long PipeOnStandardOutput(pid_t pid) {
  const std::string fd = "/proc/" + std::to_string(pid) + "/fd/1";
  struct stat st {};
  if (stat(fd.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  // A writer of our own for the moment of the question: the FIFO has its
  // reader, and the job's writer keeps it open.
  const int pipe = open(fd.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (pipe < 0) return 0;
  const long size = fcntl(pipe, F_GETPIPE_SZ);
  close(pipe);
  return size > 0 ? size : 0;
}

// 3. cupsd restarted while a job prints (`kill $(pidof cupsd)` at about
// 20 kB, then started again): once the CUPS filter is gone, no byte of its
// print filter reaches the printer but what was in the FIFO's pipe then;
// the cut piece, a reset or a new link, then CUPS's new run of the job
// whole, then the next job whole.
TEST(CupsdCuts, ACupsdRestartedWhileAJobPrintsCutsItAndPrintsItAgainWhole) {
  spooler_road::RunScene(
      [] {
        spooler_road::Machine machine;
        spooler_road::Cups cups;
        ASSERT_NO_FATAL_FAILURE(StartCups(machine, cups, spooler_road::SlowPrinter()));
        std::vector<std::string> pdfs;
        std::vector<Bytes> streams;
        ASSERT_NO_FATAL_FAILURE(Job(cups, "colour", kFull, &pdfs, &streams));
        ASSERT_NO_FATAL_FAILURE(Job(cups, "next", kSmall, &pdfs, &streams));
        spooler_road::ForgetPrintFilterRuns();

        const int first = cups.Lp(pdfs[0]);
        const int next = cups.Lp(pdfs[1]);
        ASSERT_GT(first, 0) << cups.Log();
        ASSERT_GT(next, 0) << cups.Log();
        sim1284::Printer& printer = machine.printer();
        ASSERT_TRUE(
            printer.wait_until([&] { return printer.bytes_received(0x40) >= 20000; }, 120000))
            << spooler_road::Told(cups.Jobs());
        long pipe = 0;
        for (pid_t filter : spooler_road::Processes("rastertovexa"))
          pipe = std::max(pipe, PipeOnStandardOutput(filter));
        ASSERT_GT(pipe, 0) << "the CUPS filter writes into no FIFO";
        cups.Stop();
        ASSERT_TRUE(spooler_road::Eventually(
            [] { return spooler_road::Processes("rastertovexa").empty(); }, 60000))
            << "the CUPS filter outlived cupsd";
        const std::size_t gone_at = machine.Recorded().stream.size();
        ASSERT_EQ(cups.Restart(), "");

        std::map<int, JobState> jobs;
        EXPECT_EQ(StateOf(Over(cups, first, &jobs)), "completed") << spooler_road::Told(jobs);
        EXPECT_EQ(StateOf(Over(cups, next, &jobs)), "completed") << spooler_road::Told(jobs);
        const Readback back = ReadBack(machine, streams, "1 part, 1 whole, 2 whole");
        EXPECT_EQ(back.account.pieces, "1 part, 1 whole, 2 whole")
            << back.said << spooler_road::Told(jobs);
        EXPECT_EQ(spooler_road::CutsKept(back.account), "") << back.said;
        // What the daemon had read and not sent yet, a block, and a packet
        // on its way to the printer, beside the pipe.
        constexpr std::size_t kInHand = 2 * 4096 + 6;
        const std::vector<spooler_road::Entry>& e = back.account.entries;
        const auto cut = std::find_if(e.begin(), e.end(), [](const spooler_road::Entry& x) {
          return x.kind == spooler_road::Entry::kPart;
        });
        if (cut != e.end()) {
          EXPECT_LE(cut->offset + cut->bytes, gone_at + static_cast<std::size_t>(pipe) + kInHand)
              << "the old run's print filter wrote on after the CUPS filter was gone, at byte "
              << gone_at << " (its FIFO's pipe holds " << pipe << ")\n"
              << back.said;
        }
      },
      540, kCupsPrograms);
}

// 4. A small job sent while the printer is off: CUPS does not call it
// completed while its bytes wait in the FIFO. The daemon stopped (SIGTERM)
// and started again, the printer on: the job is stopped, not completed and
// gone, and restarted it prints whole; then the next job prints whole.
TEST(CupsdCuts, ASmallJobWaitingInTheFifoIsNotCompletedAndSurvivesTheDaemonsRestart) {
  spooler_road::RunScene(
      [] {
        spooler_road::Machine machine;
        spooler_road::Cups cups;
        ASSERT_NO_FATAL_FAILURE(StartCups(machine, cups, zutd_harness::printer_config()));
        std::vector<std::string> pdfs;
        std::vector<Bytes> streams;
        ASSERT_NO_FATAL_FAILURE(Job(cups, "mark", kMark, &pdfs, &streams));
        ASSERT_NO_FATAL_FAILURE(Job(cups, "next", kSmall, &pdfs, &streams));
        ASSERT_LT(streams[0].size(), 65536u) << "the small job does not fit the FIFO's pipe";
        spooler_road::ForgetPrintFilterRuns();

        machine.PrinterOff();
        const int first = cups.Lp(pdfs[0]);
        ASSERT_GT(first, 0) << cups.Log();
        // Its print filter has run and ended: the job's bytes are out of
        // CUPS's filters, in the FIFO.
        ASSERT_TRUE(spooler_road::Eventually(
            [] {
              return spooler_road::PrintFilterStarted(1) &&
                     spooler_road::Processes("vexa-filter").empty() &&
                     spooler_road::Processes("vexatoprinter").empty();
            },
            120000))
            << spooler_road::Told(cups.Jobs());
        spooler_road::Pause(5000);
        std::map<int, JobState> jobs = cups.Jobs();
        EXPECT_EQ(StateOf(jobs[first]), "processing")
            << "CUPS tells this while the job waits in the FIFO\n"
            << spooler_road::Told(jobs);

        ASSERT_EQ(machine.StopDaemon(), "");
        EXPECT_EQ(StateOf(Over(cups, first, &jobs)), "processing-stopped")
            << "the daemon that held the job's bytes is gone\n"
            << spooler_road::Told(jobs);
        ASSERT_EQ(machine.StartDaemon(ZUTD_PROGRAM), "");
        ASSERT_TRUE(machine.PrinterOn());
        std::string out;
        EXPECT_EQ(cups.Client({"/usr/bin/lp", "-i", std::to_string(first), "-H", "restart"}, &out),
                  0)
            << out;
        spooler_road::Eventually([&] { return cups.Jobs()[first].state == IPP_JSTATE_COMPLETED; },
                                 240000, 250);
        const int next = cups.Lp(pdfs[1]);
        ASSERT_GT(next, 0) << cups.Log();
        EXPECT_EQ(StateOf(Over(cups, next, &jobs)), "completed") << spooler_road::Told(jobs);
        EXPECT_EQ(StateOf(jobs[first]), "completed") << "the job restarted\n"
                                                     << spooler_road::Told(jobs);

        const Readback back = ReadBack(machine, streams, "1 whole, 2 whole");
        EXPECT_EQ(back.account.pieces, "1 whole, 2 whole") << back.said << spooler_road::Told(jobs);
        EXPECT_EQ(spooler_road::CutsKept(back.account), "") << back.said;
      },
      540, kCupsPrograms);
}

}  // namespace
