// The whole road with a print server: a private cupsd (its own
// configuration and spool) with a queue made by lpadmin from the built PPD,
// whose device is the FIFO of the built zutd, which runs in its namespaces
// against the simulated printer. cupsd runs in the daemon's network
// namespace, so that the CUPS filter's cancel reaches the daemon. lp prints
// a PDF, and the printer receives byte for byte the stream that cupsfilter
// gives for the same file with the options the job comes to.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/zutd-harness/harness.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/simulators/dtvm2/printer.h"

namespace {

using Names = std::vector<std::string>;

constexpr char kDir[] = "/tmp/cupsd";
constexpr char kSocket[] = "/tmp/cupsd/cups.sock";
// One job time for both roads, so that their streams can be compared whole.
constexpr char kJobTime[] = "1766059200";

std::string CupsdConf() {
  return std::string("LogLevel debug\nListen ") + kSocket +
         "\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
         "</Policy>\n";
}

// A printer that takes one packet at a time, slowly: a job is still
// printing when something happens to it.
sim1284::Config SlowPrinter() {
  sim1284::Config slow = zutd_harness::printer_config();
  slow.credit_grant = 1;
  slow.reply_delay_ms = 10;
  return slow;
}

int Client(const std::vector<std::string>& argv, const std::string& err) {
  cups_road::Program p;
  p.argv = argv;
  p.env = {std::string("CUPS_SERVER=") + kSocket};
  p.err = err;
  p.out = err + ".out";
  return cups_road::ExitOf(cups_road::Run(p));
}

// The printer commands that came on the control channel and begin so.
std::vector<zutd_harness::Bytes> Commands(const sim1284::Printer& printer,
                                          const std::string& prefix) {
  std::vector<zutd_harness::Bytes> out;
  for (const sim1284::DataRecord& r : printer.data_packets(2))
    if (r.payload.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), r.payload.begin()))
      out.push_back(r.payload);
  return out;
}

// The tray a printer stream feeds from, as its trim command selects it.
std::string TrayOf(const zutd_harness::Bytes& stream) {
  for (const dtvm2::Command& c : dtvm2::Decode(stream).commands) {
    if (c.name != "SetTrimBanner") continue;
    if (c.param("high") == 176 && c.param("low") == 255) return "photo tray";
    if (c.param("high") == 0 && c.param("low") == 0) return "sheet feeder";
    return "trim " + std::to_string(c.param("high")) + "/" + std::to_string(c.param("low"));
  }
  return "no tray";
}

// The state letter of a process ("Z" once it ended and waits to be
// reaped), or "" when it is gone.
std::string StateOf(pid_t pid) {
  const std::string stat = private_root::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

// A child of `parent` that runs `name`, or 0.
pid_t ChildOf(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  for (dirent* e; found == 0 && proc != nullptr && (e = readdir(proc)) != nullptr;) {
    const std::string stat = private_root::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
      continue;
    if (stat.substr(open + 1, close - open - 1) == name &&
        std::atoi(stat.c_str() + close + 4) == parent)
      found = static_cast<pid_t>(std::atoi(e->d_name));
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

class Cupsd : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cups_road::InstallBuiltPrintFilter(kJobTime), "");
    const std::string dir = kDir;
    ASSERT_EQ(cups_road::MakeServerBin(dir + "/bin", RASTERTOVEXA), "");
    ASSERT_TRUE(private_root::WriteFile(dir + "/cups-files.conf",
                                        cups_road::CupsFilesConf(dir, dir + "/bin")));
    ASSERT_TRUE(private_root::WriteFile(dir + "/cupsd.conf", CupsdConf()));
    ASSERT_EQ(cups_road::MakePdf("/tmp/job.pdf", 595, 842,
                                 "0 0 1 setrgbcolor 100 500 200 100 rectfill 0 setgray 300 100 "
                                 "100 200 rectfill"),
              "");
  }
  void TearDown() override {
    if (cupsd_ > 0) {
      kill(cupsd_, SIGCONT);
      kill(cupsd_, SIGTERM);
      cups_road::Wait(cupsd_);
    }
    if (daemon_ != nullptr) daemon_->stop();
  }

  // The daemon with the printer of `config`, and cupsd in its network
  // namespace with the queue "vrk5120" on its FIFO.
  void Start(const sim1284::Config& config = zutd_harness::printer_config()) {
    zutd_harness::Options o;
    o.zutd = ZUTD_PROGRAM;
    o.config = config;
    daemon_ = std::make_unique<zutd_harness::Harness>(o);
    std::string why;
    if (!daemon_->launch(&why)) GTEST_SKIP() << "no namespaces: " << why;
    ASSERT_TRUE(daemon_->start());
    const std::string dir = kDir;
    cups_road::Program server;
    server.argv = {"/usr/sbin/cupsd",   "-f", "-c",
                   dir + "/cupsd.conf", "-s", dir + "/cups-files.conf"};
    server.err = dir + "/cupsd.err";
    ASSERT_TRUE(daemon_->in_network_namespace([&] { cupsd_ = cups_road::Start(server); }));
    ASSERT_GT(cupsd_, 0);
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
      listening = access(kSocket, F_OK) == 0;
      if (!listening) usleep(50 * 1000);
    }
    ASSERT_TRUE(listening) << Log();
    // The daemon's FIFO, as the print server reaches it from outside the
    // daemon's file system view.
    const std::string device = "file://" + daemon_->inside(daemon_->fifo_path());
    ASSERT_EQ(Client({"/usr/sbin/lpadmin", "-p", "vrk5120", "-E", "-v", device, "-P", VEXA_PPD},
                     "/tmp/lpadmin.err"),
              0)
        << private_root::ReadFile("/tmp/lpadmin.err") << Log();
  }

  std::string Log() const {
    return private_root::ReadFile(std::string(kDir) + "/cupsd.err") +
           private_root::ReadFile(std::string(kDir) + "/log/error_log");
  }

  // What cupsfilter gives for the file with these options.
  std::string Expected(const Names& options) {
    const int status =
        cups_road::CupsFilter(std::string(kDir) + "/cups-files.conf", VEXA_PPD, "/tmp/job.pdf",
                              options, "/tmp/expected.prn", "/tmp/cupsfilter.err");
    EXPECT_EQ(status, 0) << private_root::ReadFile("/tmp/cupsfilter.err");
    return private_root::ReadFile("/tmp/expected.prn");
  }

  // The job's id, from what lp says ("request id is vrk5120-N ..."); 0
  // when it took none.
  int Lp(const Names& options) {
    Names argv = {"/usr/bin/lp", "-d", "vrk5120"};
    for (const std::string& o : options)
      argv.insert(argv.end(), {"-o", o});
    argv.push_back("/tmp/job.pdf");
    EXPECT_EQ(Client(argv, "/tmp/lp.err"), 0) << private_root::ReadFile("/tmp/lp.err") << Log();
    const std::string said = private_root::ReadFile("/tmp/lp.err.out");
    const std::size_t at = said.find("vrk5120-");
    return at == std::string::npos ? 0 : std::atoi(said.c_str() + at + 8);
  }

  // Waits until the job has ended (or stopped, or is held); its state.
  static cups_road::JobState Ended(int id) {
    cups_road::JobState job;
    zutd_harness::Harness::eventually(
        [&] {
          job = cups_road::GetJob(kSocket, id);
          return job.state >= cups_road::kJobHeld && job.state != cups_road::kJobProcessing;
        },
        120000);
    return job;
  }

  // Waits until the printer has `count` bytes of print data; they are the
  // bytes from `from` on.
  zutd_harness::Bytes Received(std::size_t from, std::size_t count) {
    sim1284::Printer& printer = daemon_->printer();
    const bool whole = printer.wait_until(
        [&] { return printer.bytes_received(0x40) >= static_cast<long>(from + count); }, 120000);
    const zutd_harness::Bytes received = printer.received(0x40);
    EXPECT_TRUE(whole) << received.size() - from << " of " << count << " bytes\n" << Log();
    if (received.size() < from) return {};
    return zutd_harness::Bytes(received.begin() + static_cast<long>(from), received.end());
  }

  // The print data from byte `from` on, once a job has come and the daemon
  // has closed the data channel after it (its writer is gone).
  zutd_harness::Bytes Delivered(std::size_t from) {
    sim1284::Printer& printer = daemon_->printer();
    const bool ended = printer.wait_until(
        [&] {
          return printer.bytes_received(0x40) > static_cast<long>(from) &&
                 !printer.channel_open(0x40);
        },
        120000);
    EXPECT_TRUE(ended) << "the job's data did not end\n" << Log();
    const zutd_harness::Bytes received = printer.received(0x40);
    if (received.size() < from) return {};
    return zutd_harness::Bytes(received.begin() + static_cast<long>(from), received.end());
  }

  std::unique_ptr<zutd_harness::Harness> daemon_;
  pid_t cupsd_ = -1;
};

TEST_F(Cupsd, LpPrintsThroughTheDaemonWhatCupsfilterGives) {
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  const std::string expected = Expected({});
  ASSERT_GT(expected.size(), 1000u);
  Lp({});
  EXPECT_TRUE(Received(0, expected.size()) == zutd_harness::Bytes(expected.begin(), expected.end()))
      << "the printer received another stream";
}

// CUPS counts a job's pages as the CUPS filter says them (the PDF filter
// leaves the count to the last filter), and logs the job's total.
TEST_F(Cupsd, CupsCountsThePagesThatWentToThePrinter) {
  ASSERT_EQ(cups_road::MakePdf("/tmp/job.pdf", 595, 842,
                               "0 setgray 100 500 200 100 rectfill showpage 0 0 1 setrgbcolor 300 "
                               "100 100 200 rectfill showpage 0 setgray 100 100 50 50 rectfill"),
            "");
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  const std::string expected = Expected({});
  const int id = Lp({});
  EXPECT_TRUE(Received(0, expected.size()) == zutd_harness::Bytes(expected.begin(), expected.end()))
      << "the printer received another stream";
  const cups_road::JobState job = Ended(id);
  EXPECT_EQ(job.state, cups_road::kJobCompleted) << job.message << Log();
  EXPECT_EQ(job.impressions, 3) << Log();
  const std::string page_log = private_root::ReadFile(std::string(kDir) + "/log/page_log");
  EXPECT_NE(page_log.find("vrk5120 root " + std::to_string(id) + " ["), std::string::npos)
      << page_log;
  EXPECT_NE(page_log.find("] total 3 "), std::string::npos) << page_log;
}

// A job that cannot print stops with its reason as its state message: the
// options that the PPD forbids together, found before any print filter
// starts, and the print filter's own words where it refuses the job. The
// queue goes on with the next job.
TEST_F(Cupsd, ARefusedJobsStateMessageIsItsReason) {
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  cups_road::JobState job = Ended(Lp({"Ink=MONO", "Quality=QVSHINE_PHOTO1440"}));
  EXPECT_EQ(job.state, cups_road::kJobStopped) << job.reasons;
  EXPECT_EQ(job.message,
            "The Ink Black (MONO) and the Print Quality Glossy Photo Paper, Photo "
            "(QVSHINE_PHOTO1440) cannot be used together.");

  const std::string expected = Expected({});
  EXPECT_EQ(Ended(Lp({})).state, cups_road::kJobCompleted) << Log();
  EXPECT_TRUE(Received(0, expected.size()) == zutd_harness::Bytes(expected.begin(), expected.end()))
      << "the printer received another stream";

  ASSERT_TRUE(private_root::WriteFile(
      "/usr/bin/vexa-filter",
      "#!/bin/sh\necho 'vexa-filter: the options are refused' >&2\nexit 1\n", 0755));
  job = Ended(Lp({}));
  EXPECT_EQ(job.state, cups_road::kJobStopped) << job.reasons;
  EXPECT_EQ(job.message, "vexa-filter: the options are refused");
}

// The printer switched off while a job prints: the job is broken off and
// stops; once the printer is on again, restarting the job prints it whole.
TEST_F(Cupsd, AJobBrokenOffByThePrintersLossPrintsWholeWhenRestarted) {
  ASSERT_NO_FATAL_FAILURE(Start(SlowPrinter()));
  if (IsSkipped()) return;
  const std::string expected = Expected({});
  const int id = Lp({});
  sim1284::Printer& before = daemon_->printer();
  ASSERT_TRUE(before.wait_until([&] { return before.bytes_received(0x40) > 20000; }, 60000))
      << Log();
  daemon_->kill_printer();
  const cups_road::JobState stopped = Ended(id);
  EXPECT_EQ(stopped.state, cups_road::kJobStopped) << Log();
  EXPECT_EQ(stopped.message, "vexa-filter: the printer stream did not go out whole") << Log();

  daemon_->restart_printer();
  EXPECT_EQ(Client({"/usr/bin/lp", "-i", std::to_string(id), "-H", "restart"}, "/tmp/restart.err"),
            0)
      << private_root::ReadFile("/tmp/restart.err");
  EXPECT_TRUE(Received(0, expected.size()) == zutd_harness::Bytes(expected.begin(), expected.end()))
      << "the printer received another stream\n"
      << Log();
  EXPECT_EQ(Ended(id).state, cups_road::kJobCompleted) << Log();
}

// A filter that fails says why before it ends, and its reason is the job's
// message although cupsd, held up as on a loaded machine, comes to the
// filter's status only after the filter ended: it says "Filter failed" for
// a filter that ended before its reason was read. cupsd is stopped while
// the print filter fails at the job's end.
TEST_F(Cupsd, AFailedJobsReasonIsItsMessageThoughCupsdReadsItLate) {
  ASSERT_TRUE(private_root::WriteFile(
      "/usr/bin/vexa-filter",
      "#!/bin/sh\ncat > /dev/null\n: > /tmp/fed\n"
      "i=0\nwhile [ ! -e /tmp/fail ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
      "echo 'vexa-filter: the printer stream did not go out whole' >&2\nexit 1\n",
      0755));
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  const int id = Lp({});
  ASSERT_TRUE(
      zutd_harness::Harness::eventually([] { return access("/tmp/fed", F_OK) == 0; }, 60000))
      << Log();
  const pid_t filter = ChildOf(cupsd_, "rastertovexa");
  ASSERT_GT(filter, 0);
  ASSERT_EQ(kill(cupsd_, SIGSTOP), 0);
  ASSERT_TRUE(private_root::WriteFile("/tmp/fail", ""));
  // Until the filter has ended, or, said its reason, waits for it to be
  // read.
  zutd_harness::Harness::eventually([&] { return StateOf(filter) == "Z"; }, 2000);
  const std::string state = StateOf(filter);
  ASSERT_EQ(kill(cupsd_, SIGCONT), 0);
  const cups_road::JobState job = Ended(id);
  EXPECT_EQ(job.state, cups_road::kJobStopped) << Log();
  EXPECT_EQ(job.message, "vexa-filter: the printer stream did not go out whole")
      << "the filter's state while cupsd stood still: " << state << "\n"
      << Log();
}

// What print dialogs send: CUPS turns print-color-mode and print-quality
// into the PPD's presets and a media-source into its InputSlot; a job that
// asks for nothing prints with the queue's own defaults.
TEST_F(Cupsd, ThePrintDialogsAttributesChooseInkQualityAndPaperSource) {
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  struct Case {
    Names queue;  // lpadmin's options of the queue before the job
    Names lp;
    Names cupsfilter;
    bool black_only;
  } const cases[] = {
      {{}, {"print-color-mode=monochrome"}, {"Ink=MONO"}, true},
      {{}, {"print-quality=5"}, {"Quality=BASIC_SFINE720"}, false},
      {{}, {"print-quality=3"}, {"Quality=BASIC_DRAFT"}, false},
      {{}, {"media-source=photo", "PageSize=4X6FULL_EXAUTO"}, {"PageSize=4X6FULL_T4AUTO"}, false},
      {{"Quality=BASIC_FINE720"}, {}, {"Quality=BASIC_FINE720"}, false},
  };
  std::size_t printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lp) + " " + ::testing::PrintToString(c.queue));
    const std::string expected = Expected(c.cupsfilter);
    ASSERT_GT(expected.size(), 1000u);
    if (!c.queue.empty()) {
      Names argv = {"/usr/sbin/lpadmin", "-p", "vrk5120"};
      for (const std::string& o : c.queue)
        argv.insert(argv.end(), {"-o", o});
      ASSERT_EQ(Client(argv, "/tmp/lpadmin.err"), 0) << private_root::ReadFile("/tmp/lpadmin.err");
    }
    Lp(c.lp);
    const zutd_harness::Bytes received = Received(printed, expected.size());
    printed += expected.size();
    EXPECT_TRUE(received == zutd_harness::Bytes(expected.begin(), expected.end()))
        << "the printer received another stream (" << received.size() << " bytes)";
    dtvm2::VirtualPrinter printer;
    printer.Print(received.data(), received.size());
    printer.Finish();
    ASSERT_EQ(printer.pages().size(), 1u);
    bool colour = false;
    for (const auto& [ink, plane] : printer.pages()[0].planes)
      colour = colour || (ink != dtvm2::kBlack && plane.dots() > 0);
    EXPECT_EQ(colour, !c.black_only);
  }
}

// The paper source a job names is the tray it prints from, whatever the
// paper: for paper up to 5x7 that no media-col gives a source for, cupsd
// hands the filter the photo tray's InputSlot beside the job's own
// media-source. The photo tray takes no A4, which comes from the sheet
// feeder.
TEST_F(Cupsd, TheMediaSourceAJobNamesIsItsTrayOnSmallAndLargePaper) {
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  struct Case {
    const char* source;
    const char* media;
    const char* tray;
  } const cases[] = {
      {"main", "4x6", "sheet feeder"},
      {"photo", "4x6", "photo tray"},
      {"main", "A4", "sheet feeder"},
      {"photo", "A4", "sheet feeder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.media);
    const Names options = {std::string("media-source=") + c.source,
                           std::string("media=") + c.media};
    const std::string expected = Expected(options);
    ASSERT_EQ(TrayOf(zutd_harness::Bytes(expected.begin(), expected.end())), c.tray);
    const std::size_t from = static_cast<std::size_t>(daemon_->printer().bytes_received(0x40));
    const int id = Lp(options);
    const cups_road::JobState job = Ended(id);
    EXPECT_EQ(job.state, cups_road::kJobCompleted) << job.message << Log();
    const zutd_harness::Bytes received = Delivered(from);
    EXPECT_EQ(TrayOf(received), c.tray);
    EXPECT_TRUE(received == zutd_harness::Bytes(expected.begin(), expected.end()))
        << "the printer received another stream (" << received.size() << " bytes, not "
        << expected.size() << ")";
  }
}

// A print filter that dies in the middle of a page: the CUPS filter asks
// the daemon to cancel, and the printer is reset; the print filter's reason
// is the job's state message in CUPS. The print filter sends the printer the first part
// of the page and, once the printer has it, ends while lines still come.
TEST_F(Cupsd, APrintFilterThatDiesMidPageCancelsThePrintersJob) {
  ASSERT_TRUE(private_root::WriteFile(
      "/usr/bin/vexa-filter",
      std::string("#!/bin/sh\nhead -c 20000000 | VRK_PRINT_TIME=") + kJobTime +
          " /usr/lib/vexa-filter/vexa-filter \"$@\" | head -c 20000\n"
          "i=0\nwhile [ ! -e /tmp/die ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
          "exit 1\n",
      0755));
  ASSERT_NO_FATAL_FAILURE(Start());
  if (IsSkipped()) return;
  const int id = Lp({});
  sim1284::Printer& printer = daemon_->printer();
  ASSERT_TRUE(printer.wait_until([&] { return printer.bytes_received(0x40) >= 20000; }, 60000))
      << printer.bytes_received(0x40) << " bytes\n"
      << Log();
  EXPECT_TRUE(Commands(printer, "rs").empty());
  ASSERT_TRUE(private_root::WriteFile("/tmp/die", ""));
  EXPECT_TRUE(printer.wait_until([&] { return !Commands(printer, "rs").empty(); }, 30000)) << Log();
  EXPECT_EQ(Commands(printer, "rs"), (std::vector<zutd_harness::Bytes>{{'r', 's', 1, 0, 1}}));
  EXPECT_EQ(printer.bytes_received(0x40), 20000);
  const cups_road::JobState job = Ended(id);
  EXPECT_EQ(job.state, cups_road::kJobStopped) << Log();
  EXPECT_EQ(job.message, "vexa-filter: the printer stream did not go out whole") << Log();
}

// A job cancelled while it prints: CUPS stops the filter, which asks the
// daemon to cancel the printer's job.
TEST_F(Cupsd, ACancelledJobCancelsThePrintersJob) {
  ASSERT_NO_FATAL_FAILURE(Start(SlowPrinter()));
  if (IsSkipped()) return;
  Lp({});
  sim1284::Printer& printer = daemon_->printer();
  ASSERT_TRUE(printer.wait_until([&] { return printer.bytes_received(0x40) > 20000; }, 60000))
      << Log();
  EXPECT_TRUE(Commands(printer, "rs").empty());
  EXPECT_EQ(Client({"/usr/bin/cancel", "vrk5120-1"}, "/tmp/cancel.err"), 0)
      << private_root::ReadFile("/tmp/cancel.err");
  EXPECT_TRUE(printer.wait_until([&] { return !Commands(printer, "rs").empty(); }, 30000)) << Log();
}

}  // namespace
