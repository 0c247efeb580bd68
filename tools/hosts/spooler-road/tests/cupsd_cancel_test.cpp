// Cancels and late writers as CUPS users meet them: a private cupsd with
// the README's queue on the daemon's FIFO, the package's CUPS filter and the
// print filter stand-in, the built zutd with its real timings and the
// simulated printer, on a machine of the scene's own
// (tools/hosts/spooler-road/machine.h). Every job that is not cancelled
// reaches the printer as cupsfilter gives it for the same file, in the
// order the jobs were sent and none twice, and CUPS tells what became of
// each.

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/spooler-road/machine.h"
#include "tools/hosts/spooler-road/spoolers.h"
#include "tools/hosts/spooler-road/streams.h"
#include "tools/hosts/zutd-harness/harness.h"

namespace {

using spooler_road::Bytes;
using spooler_road::JobState;

// One job time for the jobs and cupsfilter, so that their streams compare.
constexpr char kJobTime[] = "1766059200";

enum class Cancel {
  kNone,
  kByCups,    // `cancel` of the first job: CUPS stops its filters
  kByDaemon,  // "cancel" to the daemon, as the package's programs send it
};

// When the jobs after the first are sent.
enum class Rest {
  kWithTheFirst,
  kASecondAfterTheCancel,
  kOnceTheFirstCompleted,  // the printer has all of it and CUPS is done with it
};

enum class When {
  kNever,
  kInTheFirstJob,     // once the printer has the first job's first bytes
  kAfterTheFirstJob,  // once CUPS runs the second, the first printed whole
};

struct Scene {
  const char* name;
  // One letter a job, sent in this order: F a full page of colour
  // (megabytes of stream), S two small rectangles, T a small mark (a
  // stream the FIFO holds whole).
  const char* pages;
  bool slow;   // the printer takes seconds for a page, else it takes all at once
  int late;    // the job (from 1) whose print filter starts late, 0 none
  int late_s;  // by so many seconds: its first byte comes that late
  Cancel cancel;
  When when;
  Rest rest;
  const char* stream;        // what the printer's stream reads as (streams.h)
  const char* ends;          // the jobs' end states in CUPS, in order
  const char* first_reason;  // a reason CUPS gives for the first job, or ""
};

void PrintTo(const Scene& scene, std::ostream* os) {
  *os << scene.name;
}

constexpr char kFirstCutThenFour[] = "1 part, 2 whole, 3 whole, 4 whole, 5 whole";
constexpr char kBothWhole[] = "1 whole, 2 whole";
constexpr char kBothComplete[] = "completed, completed";

const Scene kScenes[] = {
    // A cancel costs only the job it stops: the four queued behind it
    // print whole.
    {"CupsCancelsTheFirstOfFiveJobs", "FSSSS", true, 0, 0, Cancel::kByCups, When::kInTheFirstJob,
     Rest::kWithTheFirst, kFirstCutThenFour, "canceled, completed, completed, completed, completed",
     ""},
    // Cut by the daemon, the job's print filter fails: CUPS stops the job
    // and goes on with the queue. The filter's own cancel of its failed
    // write follows the first.
    {"TheDaemonCancelsTheFirstOfFiveJobs", "FSSSS", true, 0, 0, Cancel::kByDaemon,
     When::kInTheFirstJob, Rest::kWithTheFirst, kFirstCutThenFour,
     "processing-stopped, completed, completed, completed, completed", "job-completed-with-errors"},
    // A job sent in the cancel's window, whose writer is done before the
    // window ends: it is told success, and prints.
    {"AJobSentASecondAfterACancelPrints", "FT", true, 0, 0, Cancel::kByCups, When::kInTheFirstJob,
     Rest::kASecondAfterTheCancel, "1 part, 2 whole", "canceled, completed", ""},
    // cupsd opens the FIFO as it starts a job, before the job's filters
    // give their first byte: here right after the job before has ended.
    {"AJobWhoseFirstByteComes8sLatePrints", "TS", false, 2, 8, Cancel::kNone, When::kNever,
     Rest::kOnceTheFirstCompleted, kBothWhole, kBothComplete, ""},
    {"AJobWhoseFirstByteComes20sLatePrints", "TS", false, 2, 20, Cancel::kNone, When::kNever,
     Rest::kOnceTheFirstCompleted, kBothWhole, kBothComplete, ""},
    // A cancel too late for the job it was meant for, while the next job's
    // writer holds the FIFO and has written nothing yet.
    {"ACancelAfterAJobsLastByteSparesTheNext", "TS", false, 2, 8, Cancel::kByDaemon,
     When::kAfterTheFirstJob, Rest::kOnceTheFirstCompleted, kBothWhole, kBothComplete, ""},
};

// The page of job `n` by its letter (see Scene), each small one in a
// place of the job's own.
std::string Drawing(int n, char page) {
  const std::string x = std::to_string(40 + 70 * n), y = std::to_string(700 - 90 * n);
  if (page == 'F')
    return "0.3 setgray 0 0 595 842 rectfill 1 0 0 setrgbcolor 50 50 495 742 rectfill";
  if (page == 'T') return "0 0 1 setrgbcolor " + x + " " + y + " 40 20 rectfill";
  return "0 0 1 setrgbcolor " + x + " " + y + " 200 60 rectfill 0 setgray " + y + " " + x +
         " 60 120 rectfill";
}

// The end states of the jobs, in the order sent.
std::string Ends(const std::map<int, JobState>& jobs, const std::vector<int>& ids) {
  std::string out;
  for (int id : ids) {
    const auto job = jobs.find(id);
    out +=
        (out.empty() ? "" : ", ") +
        (job == jobs.end() ? std::string("unknown") : spooler_road::StateName(job->second.state));
  }
  return out;
}

void Play(const Scene& scene) {
  ASSERT_EQ(cups_road::InstallBuiltPrintFilter(kJobTime), "");
  ASSERT_EQ(spooler_road::CountPrintFilterRuns(kJobTime), "");
  spooler_road::Machine machine;
  ASSERT_EQ(machine.Prepare(
                scene.slow ? spooler_road::SlowPrinter() : zutd_harness::printer_config(), false),
            "");
  ASSERT_EQ(machine.StartDaemon(ZUTD_PROGRAM), "");
  spooler_road::Cups cups;
  ASSERT_EQ(cups.Start(RASTERTOVEXA, VEXA_PPD), "");
  std::vector<std::string> pdfs;
  std::vector<Bytes> streams;
  for (int n = 1; scene.pages[n - 1] != '\0'; ++n) {
    pdfs.push_back("/tmp/job-" + std::to_string(n) + ".pdf");
    ASSERT_EQ(cups_road::MakePdf(pdfs.back(), 595, 842, Drawing(n, scene.pages[n - 1])), "");
    std::string why;
    const std::string stream = cups.Expected(pdfs.back(), &why);
    ASSERT_EQ(why, "");
    streams.emplace_back(stream.begin(), stream.end());
  }
  spooler_road::ForgetPrintFilterRuns();
  if (scene.late > 0) {
    ASSERT_TRUE(spooler_road::Late(scene.late, scene.late_s));
  }
  sim1284::Printer& printer = machine.printer();

  std::vector<int> ids;
  const auto send = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      ids.push_back(cups.Lp(pdfs[i]));
      ASSERT_GT(ids.back(), 0) << cups.Log();
    }
  };
  ASSERT_NO_FATAL_FAILURE(send(0, scene.rest == Rest::kWithTheFirst ? pdfs.size() : 1));
  if (scene.rest == Rest::kOnceTheFirstCompleted) {
    ASSERT_TRUE(spooler_road::Eventually(
        [&] {
          return printer.bytes_received(0x40) >= static_cast<long>(streams[0].size()) &&
                 cups.Jobs()[ids[0]].over();
        },
        120000))
        << printer.bytes_received(0x40) << " bytes\n"
        << spooler_road::Told(cups.Jobs());
    ASSERT_NO_FATAL_FAILURE(send(1, pdfs.size()));
  }
  if (scene.when == When::kInTheFirstJob) {
    ASSERT_TRUE(printer.wait_until([&] { return printer.bytes_received(0x40) >= 20000; }, 120000))
        << spooler_road::Told(cups.Jobs());
    ASSERT_LT(printer.bytes_received(0x40), static_cast<long>(streams[0].size()))
        << "the first job had printed before the cancel";
  } else if (scene.when == When::kAfterTheFirstJob) {
    ASSERT_TRUE(spooler_road::Eventually(
        [&] { return cups.Jobs()[ids[1]].state == IPP_JSTATE_PROCESSING; }, 120000))
        << spooler_road::Told(cups.Jobs());
  }
  std::string out;
  if (scene.cancel == Cancel::kByCups) {
    const std::string first = spooler_road::kQueue + ("-" + std::to_string(ids[0]));
    EXPECT_EQ(cups.Client({"/usr/bin/cancel", first}, &out), 0) << out;
  } else if (scene.cancel == Cancel::kByDaemon) {
    EXPECT_EQ(machine.Ask("cancel"), 0);
  }
  if (scene.rest == Rest::kASecondAfterTheCancel) {
    spooler_road::Pause(1000);
    ASSERT_NO_FATAL_FAILURE(send(1, pdfs.size()));
  }

  std::map<int, JobState> jobs;
  EXPECT_TRUE(spooler_road::Eventually(
      [&] {
        jobs = cups.Jobs();
        for (int id : ids)
          if (!jobs[id].over()) return false;
        return true;
      },
      240000, 250))
      << spooler_road::Told(jobs);
  EXPECT_EQ(Ends(jobs, ids), scene.ends) << spooler_road::Told(jobs);
  if (scene.first_reason[0] != '\0') {
    EXPECT_TRUE(jobs[ids[0]].has(scene.first_reason)) << spooler_road::Told(jobs);
  }

  // A job CUPS is done with may still wait in the FIFO a while.
  spooler_road::Account account;
  spooler_road::Eventually(
      [&] {
        account = spooler_road::AccountFor(machine.Received(), streams);
        return account.pieces == scene.stream;
      },
      120000, 250);
  EXPECT_EQ(account.pieces, scene.stream) << account.detail << "\n" << spooler_road::Told(jobs);
}

class CupsdScene : public ::testing::TestWithParam<Scene> {};

TEST_P(CupsdScene, EveryJobButTheCancelledPrintsWholeOnceInOrder) {
  const Scene scene = GetParam();
  spooler_road::RunScene([&] { Play(scene); }, 540,
                         {"/usr/sbin/cupsd", "/usr/sbin/cupsfilter", "/usr/sbin/lpadmin",
                          "/usr/bin/lp", "/usr/bin/cancel", "/usr/bin/gs"});
}

INSTANTIATE_TEST_SUITE_P(Cupsd, CupsdScene, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
