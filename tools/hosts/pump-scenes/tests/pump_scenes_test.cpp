// The scene runner's own parts: scenes and their text form, the cut of the
// printer's stream into jobs, and the checks on hand-made observations of
// what a sound pump may do and what a faulty one does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tools/hosts/pump-scenes/checks.h"
#include "tools/hosts/pump-scenes/job-bytes.h"
#include "tools/hosts/pump-scenes/scene.h"

namespace pump_scenes {
namespace {

TEST(Scenes, TheTextFormReadsBackAsTheSameScene) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scene s = make_scene(seed);
    Scene back;
    std::string why;
    ASSERT_TRUE(parse_scene(scene_text(s), &back, &why)) << why << "\n" << scene_text(s);
    EXPECT_EQ(scene_text(back), scene_text(s));
  }
}

TEST(Scenes, ASeedIsAlwaysTheSameSceneAndScenesDiffer) {
  EXPECT_EQ(scene_text(make_scene(77)), scene_text(make_scene(77)));
  // Written down once: the draw must not depend on the machine's library.
  EXPECT_EQ(scene_text(make_scene(5)),
            "scene seed=5 marker=no\n"
            "at=410   slow polls=4 for=184\n"
            "at=545   cancel\n"
            "at=669   job=1 size=111896 chunk=4096 late=1042 filter=117\n");
  std::set<std::string> texts;
  for (std::uint64_t seed = 0; seed < 100; ++seed)
    texts.insert(scene_text(make_scene(seed)));
  EXPECT_EQ(texts.size(), 100u);
}

// The spooler's own cuts are drawn beside the rest, every job is a whole
// print job's stream, and a CUPS cancel with the printer off has the
// printer off when the filter ends the writer.
TEST(Scenes, TheSpoolersOwnCutsAreDrawn) {
  int then = 0, first = 0, off_around = 0, orphans = 0, lprms = 0;
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    const Scene s = make_scene(seed);
    for (const JobSpec& j : s.jobs) {
      EXPECT_GT(j.size, static_cast<long>(job_end().size())) << scene_text(s);
      EXPECT_FALSE(s.marker && (j.stop_ms >= 0 || j.orphan_at >= 0)) << scene_text(s);
      if (j.orphan_at >= 0) {
        EXPECT_LT(j.orphan_at, j.size);
        ++orphans;
      }
      if (j.stop_ms < 0) continue;
      EXPECT_NE(j.stop_then_ms >= 0, j.stop_first_ms >= 0) << scene_text(s);
      (j.stop_then_ms >= 0 ? then : first)++;
      const int stop = j.at_ms + j.stop_ms;
      off_around += std::any_of(s.events.begin(), s.events.end(), [&](const EventSpec& e) {
        return e.kind == EventSpec::kOff && e.at_ms <= stop && stop < e.at_ms + e.for_ms;
      });
    }
    for (const EventSpec& e : s.events) {
      if (e.kind != EventSpec::kLprm) continue;
      EXPECT_TRUE(s.marker) << scene_text(s);
      ++lprms;
    }
  }
  EXPECT_GT(then, 50);
  EXPECT_GT(first, 30);
  EXPECT_GT(off_around, 20);
  EXPECT_GT(orphans, 30);
  EXPECT_GT(lprms, 30);
}

TEST(Scenes, ARegressionFileSplitsIntoItsScenesWithTheirComments) {
  const std::string file =
      "# seed 4: rule 2\nscene seed=4 marker=no\nat=0 job=1 size=10 chunk=5\n\n"
      "# seed 9\nscene seed=9 marker=yes\nat=5 cancel\nat=7 job=1 size=1 chunk=1 late=30\n";
  const std::vector<std::string> scenes = split_scenes(file);
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[0].rfind("# seed 4", 0), 0u);
  Scene s;
  std::string why;
  ASSERT_TRUE(parse_scene(scenes[1], &s, &why)) << why;
  EXPECT_TRUE(s.marker);
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0].late_ms, 30);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].kind, EventSpec::kCancel);
  EXPECT_FALSE(parse_scene("scene seed=1 marker=no\nat=0 job=2 size=1 chunk=1\n", &s, &why));
  EXPECT_FALSE(parse_scene("scene seed=1 marker=no\nat=0 jam\n", &s, &why));
  EXPECT_FALSE(parse_scene("scene seed=1 marker=no\nat=0 job=1 size=9 chunk=9 then=5\n", &s, &why));
  EXPECT_FALSE(parse_scene(
      "scene seed=1 marker=no\nat=0 job=1 size=9 chunk=9 stop=1 then=5 first=5\n", &s, &why));
  ASSERT_TRUE(parse_scene(
      "scene seed=1 marker=yes\nat=0 job=1 size=9 chunk=9 stop=1 first=5 orphan=4\nat=3 lprm\n", &s,
      &why))
      << why;
  EXPECT_EQ(s.jobs[0].stop_first_ms, 5);
  EXPECT_EQ(s.jobs[0].orphan_at, 4);
  EXPECT_EQ(s.events[0].kind, EventSpec::kLprm);
}

// Hand-made observations of one scene: jobs of known bytes, their writers,
// what reached the printer, cancels and the link's sessions.
class Seen {
 public:
  explicit Seen(std::vector<long> sizes) : jobs_(kMaxJobs + 1) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      jobs_[static_cast<std::size_t>(id)] = job_bytes(kSeed, id, sizes[i]);
      JobSpec j;
      j.id = id;
      j.size = sizes[i];
      j.chunk = kMaxWrite;
      scene_.jobs.push_back(j);
    }
    scene_.seed = kSeed;
    seen_.idle = true;
    // A session that is up the whole scene unless a case ends it.
    link(0, LinkRecord::kEntry);
  }

  // A writer of `job` opening at `open` ms on FIFO `inode`, writing
  // `writes` bytes each `step` ms apart, told `told` (at the last write).
  WriterRecord& writer(int job, int open, std::vector<int> writes, Told told, int step = 1,
                       unsigned long inode = 1) {
    WriterRecord w;
    w.job = job;
    w.open_start = w.open_end = us(open);
    w.inode = inode;
    long off = 0;
    Micros t = us(open);
    for (int n : writes) {
      WriteRecord r;
      r.start = t;
      r.end = t;
      r.offset = off;
      r.size = n;
      off += n;
      t += us(step);
      w.writes.push_back(r);
    }
    w.written = off;
    w.told = told;
    w.told_at = t;
    if (told == Told::kFailed) {
      w.writes.back().error = 32;
      w.written -= writes.back();
      w.error = 32;
    }
    seen_.writers.push_back(w);
    return seen_.writers.back();
  }
  // Bytes [from, to) of `job` reach the printer at `at` ms.
  void arrive(int at, int job, long from, long to) {
    const Bytes& d = jobs_[static_cast<std::size_t>(job)];
    Arrival a;
    a.at = us(at);
    a.payload.assign(d.begin() + from, d.begin() + to);
    seen_.arrivals.push_back(a);
    link(at, LinkRecord::kData);
  }
  void cancel(int sent, int answered, bool nd4 = false) {
    CancelRecord c;
    c.nd4 = nd4;
    c.sent = us(sent);
    c.answered = us(answered);
    c.result = 0;
    seen_.cancels.push_back(c);
  }
  // A printer fault of the scene's own, from `from` to `to` ms.
  void fault(int from, int to, EventSpec::Kind kind = EventSpec::kDrop) {
    seen_.faults.push_back({kind, us(from), us(to)});
  }
  void link(int at, LinkRecord::Kind kind) {
    LinkRecord r;
    r.at = us(at);
    r.kind = kind;
    seen_.link.push_back(r);
    std::stable_sort(seen_.link.begin(), seen_.link.end(),
                     [](const LinkRecord& a, const LinkRecord& b) { return a.at < b.at; });
  }
  Observations& seen() { return seen_; }

  std::set<int> rules() const {
    std::set<int> out;
    for (const Finding& f : check_scene(scene_, seen_, jobs_))
      out.insert(f.rule);
    return out;
  }
  std::string said() const {
    std::string out;
    for (const Finding& f : check_scene(scene_, seen_, jobs_))
      out += "rule " + std::to_string(f.rule) + ": " + f.what + "\n";
    return out;
  }

  static Micros us(int ms) { return static_cast<Micros>(ms) * 1000; }

 private:
  static constexpr std::uint64_t kSeed = 99;
  Scene scene_;
  Observations seen_;
  std::vector<Bytes> jobs_;
};

struct Case {
  const char* name;
  std::function<void(Seen*)> make;
  std::set<int> rules;  // broken
};

// Job 1 is 10000 bytes written in three writes; job 2 is 3000 bytes.
const Case kCases[] = {
    {"AWholeJobPrintedOnce",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 10000);
     },
     {}},
    {"ToldSuccessAndTheTailLostWithoutACancel",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 8192);
     },
     {1}},
    {"ToldSuccessAndCutByACancelWhileItWasCarried",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 8192);
       s->cancel(12, 60);
     },
     {}},
    // Job 2's writer shares job 1's FIFO and writes just after a cancel
    // cut that FIFO's job: its bytes are the cancelled job's.
    {"AWriterThatAddsToAFifoWhoseJobACancelCutIsExcused",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 8192);
       s->cancel(12, 14);
       s->writer(2, 15, {3000}, Told::kSuccess);
     },
     {}},
    {"ACancelAnsweredBeforeTheJobsFirstWriteCoversNothing",
     [](Seen* s) {
       s->cancel(0, 40);
       s->writer(1, 50, {4096, 4096, 1808}, Told::kSuccess);
     },
     {1}},
    {"ACancelAfterTheNextJobCameCoversNothing",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 5, {3000}, Told::kSuccess, 1, 2);
       s->arrive(10, 1, 0, 8192);
       s->link(15, LinkRecord::kReset);
       s->arrive(20, 2, 0, 3000);
       s->cancel(30, 60);
     },
     {1}},
    // Its writer was done, its last bytes in the pipe, before the daemon
    // could see that the link had gone.
    {"ALostSessionThatTookSomeOfAJobExcusesItsCutThoughItsWriterWasToldSuccess",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 4096);
       s->fault(20, 20);
       s->link(30, LinkRecord::kEntry);  // the session was lost
     },
     {}},
    {"ASessionLostWithoutAFaultOfThePrintersExcusesNothing",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 4096);
       s->link(30, LinkRecord::kEntry);
     },
     {1}},
    {"ASessionThatEndedWithAnExitExcusesNoWriterToldSuccess",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 4096);
       s->link(30, LinkRecord::kExit);
     },
     {1}},
    {"ALostSessionExcusesNoWriterToldSuccessThatWroteFarBeyondThePipe",
     [](Seen* s) {
       s->writer(1, 0, std::vector<int>(40, 4096), Told::kSuccess);
       s->arrive(10, 1, 0, 4096);
       s->fault(20, 20);
       s->link(30, LinkRecord::kEntry);
     },
     {2}},
    {"ToldOfAFailureWithNoCancelAndNoDrop",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed);
       s->arrive(10, 1, 0, 4096);
     },
     {2}},
    {"ToldOfAFailureAsTheSessionWasLost",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->fault(30, 38, EventSpec::kOff);
       s->link(40, LinkRecord::kEntry);
     },
     {}},
    {"ToldOfAFailureAfterTheSessionsExit",
     [](Seen* s) {
       s->arrive(5, 2, 0, 3000);
       s->writer(2, 0, {3000}, Told::kSuccess, 1, 2);
       s->link(20, LinkRecord::kExit);
       s->writer(1, 50, {4096}, Told::kFailed);
     },
     {2}},
    {"ToldOfAFailureBetweenTheSessionsLastDataAndItsExit",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->fault(8, 25, EventSpec::kSilent);
       s->link(10, LinkRecord::kOther);  // a poll after the decision
       s->link(30, LinkRecord::kExit);
     },
     {}},
    // The daemon closed the link of its own, and the job with it.
    {"ToldOfAFailureAtAnExitThatNoFaultOfThePrintersAskedFor",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->link(30, LinkRecord::kExit);
     },
     {2}},
    {"ToldOfAFailureAtAnExitLongAfterTheFault",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->fault(1, 2, EventSpec::kSilent);
       s->link(6000, LinkRecord::kExit);
     },
     {2}},
    {"ToldOfAFailureAtAnExitWhileThePrinterWasBusy",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->fault(10, 10, EventSpec::kBusy);
       s->link(30, LinkRecord::kExit);
     },
     {2}},
    // What the daemon held of a cut job is dropped once its writer is told.
    {"ACutJobsBlockReachesThePrinterAfterItsWriterWasTold",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);  // told at 40
       s->arrive(45, 1, 0, 4096);
       s->fault(30, 30, EventSpec::kOff);
       s->link(50, LinkRecord::kEntry);
     },
     {2}},
    {"ABlockWrittenBeforeTheWriterWasToldReachesThePrinterAfter",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20).told_stream = 4096;
       s->arrive(45, 1, 0, 4096);
       s->fault(30, 30, EventSpec::kOff);
       s->link(50, LinkRecord::kEntry);
     },
     {}},
    {"ASessionThatWentOnWithAnotherJobDidNotCutThisOne",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->writer(2, 50, {3000}, Told::kSuccess, 1, 2);
       s->link(55, LinkRecord::kReset);
       s->arrive(60, 2, 0, 3000);
       s->link(70, LinkRecord::kExit);
     },
     {2}},
    {"ASilentWriterCutWhileACancelCameWasNotBeingCarried",
     [](Seen* s) {
       s->cancel(10, 60);
       s->writer(1, 0, {4096}, Told::kFailed, 30);  // its one write, at 0, fails
     },
     {2}},
    {"AWriterSharingTheFifoOfAJobCutByACancel",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 0, {1000}, Told::kFailed, 1);
       s->seen().writers.back().writes[0].start = s->us(30);
       s->seen().writers.back().told_at = s->us(30);
       s->arrive(10, 1, 0, 4096);
       s->cancel(12, 40);
     },
     {}},
    {"OneCancelStopsOneJobNotTwo",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 5, {1000, 2000}, Told::kFailed, 30, 2);
       s->arrive(10, 1, 0, 4096);
       s->cancel(12, 60);
     },
     {2}},  // the cancel goes to job 1, the first that needs one
    {"TwoCancelsStopTwoJobs",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 5, {1000, 2000}, Told::kFailed, 30, 2);
       s->arrive(10, 1, 0, 4096);
       s->cancel(12, 60);
       s->cancel(20, 40);
     },
     {}},
    {"ALostSessionThatCutAFifosWritersExcusesEachOneItCarried",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 0, {1000, 2000}, Told::kFailed, 40);
       s->arrive(10, 1, 0, 4096);
       s->fault(20, 20);
       s->link(30, LinkRecord::kEntry);  // the session was lost
     },
     {}},
    {"AJobToldSuccessAndLostLeavesTheDropToTheJobItCut",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);  // lost, whatever came
       s->writer(2, 5, {1000, 2000}, Told::kFailed, 20, 2);
       s->fault(20, 20);
       s->link(30, LinkRecord::kEntry);  // the session was lost
     },
     {1}},
    {"AWriterThatOpenedAsTheFirstClosedSharesItsStream",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);  // closes at 3
       s->writer(2, 4, {3000}, Told::kFailed, 1);            // the FIFO still holds job 1
       s->seen().writers.back().writes[0].start = s->us(50);
       s->seen().writers.back().told_at = s->us(50);
       s->arrive(10, 1, 0, 4096);
       s->cancel(12, 30);
     },
     {}},
    // Jobs go in the order their first bytes came: job 2, whose stream
    // began first, prints while job 1 waits, and the cancel that cut job 1
    // came once job 1 was in front.
    {"AJobWaitingBehindAStreamThatBeganBeforeIsCarriedAfterIt",
     [](Seen* s) {
       s->writer(2, 0, {3000}, Told::kSuccess, 1, 2);
       s->writer(1, 10, {4096}, Told::kSuccess, 1, 3);
       s->arrive(30, 2, 0, 3000);
       s->cancel(40, 50);
     },
     {}},
    {"AJobWaitingBehindAStreamThatBeganBeforeIsStillOwedACancel",
     [](Seen* s) {
       s->writer(2, 0, {3000}, Told::kSuccess, 1, 2);
       s->writer(1, 10, {4096}, Told::kSuccess, 1, 3);
       s->arrive(30, 2, 0, 3000);
     },
     {1}},
    {"AFifoOpenedAfterTheDaemonMovedOnIsANewStream",
     [](Seen* s) {
       s->writer(2, 0, {3000}, Told::kSuccess, 1, 2);
       s->arrive(5, 2, 0, 3000);
       s->writer(1, 20, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(25, 1, 0, 10000);
       s->writer(3, 40, {1000}, Told::kFailed, 1, 2);  // job 2's FIFO, long after
       s->cancel(10, 60);
     },
     {2}},
    {"AWriterThatOpenedLongAfterTheFirstsBytesAllCameIsOnItsOwn",
     [](Seen* s) {
       s->writer(2, 0, {3000}, Told::kSuccess);
       s->arrive(5, 2, 0, 3000);
       s->cancel(6, 20);
       s->writer(1, 200, {4096}, Told::kFailed);  // the same FIFO, its first write
     },
     {2}},
    {"OneFifosStreamsOneAfterAnotherEachCutByACancel",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->cancel(10, 15);
       s->writer(2, 60, {1000, 2000}, Told::kFailed, 20);
       s->arrive(65, 2, 0, 1000);
       s->cancel(70, 75);
     },
     {}},
    {"ACutJobSentAgain",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->cancel(10, 30);
       s->arrive(5, 1, 0, 4096);
       s->link(20, LinkRecord::kReset);
       WriterRecord& again = s->writer(1, 100, {4096, 4096, 1808}, Told::kSuccess);
       again.attempt = 2;
       s->arrive(110, 1, 0, 10000);
     },
     {2}},
    {"AJobPrintedTwice",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 8192);
       s->arrive(12, 1, 4096, 10000);
     },
     {1}},
    // And the printer, inside job 1, takes job 2 for part of it.
    {"AnotherJobsBytesInsideAJob",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 0, {3000}, Told::kSuccess, 1, 2);
       s->arrive(10, 1, 0, 4096);
       s->arrive(11, 2, 0, 3000);
       s->arrive(12, 1, 4096, 10000);
     },
     {4, 6}},
    {"WritersSharingAFifoInterleaveBetweenWrites",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 0, {1000, 2000}, Told::kSuccess);
       s->arrive(10, 1, 0, 4096);
       s->arrive(11, 2, 0, 1000);
       s->arrive(12, 1, 4096, 8192);
       s->arrive(13, 2, 1000, 3000);
       s->arrive(14, 1, 8192, 10000);
     },
     {}},
    {"WritersSharingAFifoSplitWithinAWrite",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 0, {3000}, Told::kSuccess);
       s->arrive(10, 1, 0, 2000);
       s->arrive(11, 2, 0, 3000);
       s->arrive(12, 1, 2000, 10000);
     },
     {4}},
    {"BytesNoWriterWrote",
     [](Seen* s) {
       s->writer(2, 0, {3000}, Told::kSuccess);
       s->arrive(10, 2, 0, 3000);
       s->seen().arrivals.back().payload.insert(s->seen().arrivals.back().payload.begin() + 1500,
                                                200, 0x11);
     },
     {4}},
    {"AJobOvertakingOneThatClosedBeforeItsWriterOpened",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->writer(2, 10, {3000}, Told::kSuccess, 1, 2);
       s->arrive(20, 2, 0, 3000);
       s->arrive(30, 1, 0, 10000);
     },
     {1}},
    {"AnOpenThatWaitedForAReader",
     [](Seen* s) {
       WriterRecord& w = s->writer(2, 1500, {3000}, Told::kSuccess);
       w.open_start = 0;
       s->arrive(1600, 2, 0, 3000);
     },
     {3}},
    {"AWriterLetWriteOnAfterItsJobWasCut",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->seen().writers.back().written = 400000;  // far beyond its FIFO
       s->arrive(10, 1, 0, 4096);
       s->cancel(12, 60);
     },
     {2}},
    // A job cut short leaves the printer inside it.
    {"TheNextJobRightAfterAStreamCutShort",
     [](Seen* s) {
       s->writer(1, 0, {4096, 904}, Told::kDied);
       s->arrive(10, 1, 0, 5000);
       s->writer(2, 20, {3000}, Told::kSuccess, 1, 2);
       s->arrive(30, 2, 0, 3000);
     },
     {6}},
    {"TheNextJobAfterAStreamCutShortAndTheReset",
     [](Seen* s) {
       s->writer(1, 0, {4096, 904}, Told::kDied);
       s->arrive(10, 1, 0, 5000);
       s->link(15, LinkRecord::kReset);
       s->writer(2, 20, {3000}, Told::kSuccess, 1, 2);
       s->arrive(30, 2, 0, 3000);
     },
     {}},
    {"TheNextJobAfterAStreamCutShortOnANewLink",
     [](Seen* s) {
       s->writer(1, 0, {4096, 904}, Told::kDied);
       s->arrive(10, 1, 0, 5000);
       s->link(15, LinkRecord::kExit);
       s->link(18, LinkRecord::kEntry);
       s->writer(2, 20, {3000}, Told::kSuccess, 1, 2);
       s->arrive(30, 2, 0, 3000);
     },
     {}},
    // Writers sharing a FIFO: job 2's bytes stand inside job 1's job end,
    // of which only "JE" 01 00 00 and the close stand together at the end.
    {"ASharedStreamThatEndsWithTheJobEndCommandAlone",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1799, 9}, Told::kSuccess);
       s->writer(2, 0, {3000}, Told::kSuccess);
       s->arrive(10, 1, 0, 9991);
       s->arrive(11, 2, 0, 3000);
       s->arrive(12, 1, 9991, 10000);
       s->writer(3, 20, {1000}, Told::kSuccess, 1, 2);
       s->arrive(30, 3, 0, 1000);
     },
     {}},
    {"ASharedStreamThatEndsWithTheBlocksCloseAlone",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1804, 4}, Told::kSuccess);
       s->writer(2, 0, {3000}, Told::kSuccess);
       s->arrive(10, 1, 0, 9996);
       s->arrive(11, 2, 0, 3000);
       s->arrive(12, 1, 9996, 10000);
       s->writer(3, 20, {1000}, Told::kSuccess, 1, 2);
       s->arrive(30, 3, 0, 1000);
     },
     {6}},
    // The cut job's bytes that come after the reset put the printer back
    // inside it.
    {"TheCutJobsRestAfterTheReset",
     [](Seen* s) {
       s->writer(1, 0, {4096, 904}, Told::kDied);
       s->arrive(10, 1, 0, 4096);
       s->link(12, LinkRecord::kReset);
       s->arrive(14, 1, 4096, 5000);
       s->writer(2, 20, {3000}, Told::kSuccess, 1, 2);
       s->arrive(30, 2, 0, 3000);
     },
     {6}},
    {"AJobThatGoesOnInANewSession",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 4096);
       s->fault(11, 11, EventSpec::kDrop);
       s->link(12, LinkRecord::kEntry);
       s->arrive(14, 1, 4096, 10000);
     },
     {6}},
    {"AResetAfterAWholeJobThatNoCancelAskedFor",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 10000);
       s->link(15, LinkRecord::kReset);
     },
     {6}},
    {"AResetAfterAWholeJobForACancel",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 10000);
       s->cancel(12, 40);
       s->link(15, LinkRecord::kReset);
     },
     {}},
    // The printer could not take the reset yet when the cancel was answered.
    {"ACancelsResetThatCameAfterItsAnswer",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 10000);
       s->cancel(12, 40);
       s->link(200, LinkRecord::kReset);
     },
     {}},
    {"TwoResetsForOneCancel",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 10000);
       s->cancel(12, 40);
       s->link(20, LinkRecord::kReset);
       s->writer(2, 50, {3000}, Told::kSuccess, 1, 2);
       s->arrive(60, 2, 0, 3000);
       s->link(70, LinkRecord::kReset);
     },
     {6}},
    // The daemon's own reset of a cut stream leaves the cancel's owed.
    {"ACancelsResetAfterTheResetOfACutStream",
     [](Seen* s) {
       s->writer(1, 0, {4096, 904}, Told::kDied);
       s->arrive(10, 1, 0, 4096);
       s->cancel(5, 8);
       s->link(20, LinkRecord::kReset);
       s->writer(2, 50, {3000}, Told::kSuccess, 1, 2);
       s->arrive(60, 2, 0, 3000);
       s->link(70, LinkRecord::kReset);
     },
     {}},
    {"AResetOnANewLinkBeforeAnyData",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
       s->arrive(10, 1, 0, 10000);
       s->link(20, LinkRecord::kExit);
       s->link(30, LinkRecord::kEntry);
       s->link(31, LinkRecord::kReset);
     },
     {}},
    // A cancel_nd4 leaves the printer to end the job it cut.
    {"AJobCutByACancelNd4",
     [](Seen* s) {
       s->writer(1, 0, {4096, 4096}, Told::kFailed, 20);
       s->arrive(5, 1, 0, 4096);
       s->cancel(10, 11, true);
       s->writer(2, 50, {3000}, Told::kSuccess, 1, 2);
       s->arrive(60, 2, 0, 3000);
     },
     {}},
    // Its spooler ended the writer: what it wrote prints, then the reset.
    {"AWriterItsSpoolerEnded",
     [](Seen* s) {
       s->writer(1, 0, {4096, 904}, Told::kStopped);
       s->arrive(10, 1, 0, 4096);
       s->link(15, LinkRecord::kReset);
     },
     {1}},
    {"TheDaemonLeftBusyAndAWriterWaiting",
     [](Seen* s) {
       s->writer(2, 0, {3000}, Told::kNothing);
       s->arrive(10, 2, 0, 3000);
       s->seen().idle = false;
       s->seen().flags_left = 0x120;
     },
     {5}},
};

class Checks : public ::testing::TestWithParam<Case> {};

TEST_P(Checks, FindWhatUsersWereToldWrongly) {
  Seen s({10000, 3000, 1000});
  GetParam().make(&s);
  EXPECT_EQ(s.rules(), GetParam().rules) << s.said();
}

INSTANTIATE_TEST_SUITE_P(Cases, Checks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A job too short for the job end (regression files keep some) printed
// whole asks for no reset; cut short, it does.
TEST(Checks, AJobTooShortForTheJobEnd) {
  for (const long printed : {6L, 3L}) {
    Seen s({6, 3000});
    s.writer(1, 0, {6}, Told::kSuccess);
    s.arrive(10, 1, 0, printed);
    s.writer(2, 20, {3000}, Told::kSuccess, 1, 2);
    s.arrive(30, 2, 0, 3000);
    const std::set<int> rules = s.rules();
    EXPECT_EQ(rules.count(6), printed == 6 ? 0u : 1u) << printed << "\n" << s.said();
  }
}

// The closing job is the daemon's last chance: when it does not print, that
// is the daemon not being idle again.
TEST(Checks, TheJobAfterTheSceneMustPrint) {
  Seen s({10000, 3000});
  s.writer(1, 0, {4096, 4096, 1808}, Told::kSuccess);
  s.arrive(10, 1, 0, 10000);
  s.seen().closing_job = 2;
  s.writer(2, 100, {3000}, Told::kSuccess, 1, 2);
  EXPECT_EQ(s.rules(), std::set<int>{5}) << s.said();
  s.arrive(110, 2, 0, 3000);
  EXPECT_EQ(s.rules(), std::set<int>{}) << s.said();
}

// The pieces of a cut as "job:from-to".
std::vector<std::string> piece_names(const Attribution& cut) {
  std::vector<std::string> out;
  for (const Piece& p : cut.pieces)
    out.push_back(std::to_string(p.job) + ":" + std::to_string(p.from) + "-" +
                  std::to_string(p.to));
  return out;
}

// The stream is cut exactly where a sound pump sent it, even between a
// job's one-byte writes and a one-byte job; what came twice or from
// nowhere is found.
TEST(Cut, FindsEachJobsPiecesWhereverTheyStand) {
  const Bytes a = job_bytes(7, 1, 9000);
  const Bytes b = job_bytes(7, 2, 1);
  const Bytes c = job_bytes(7, 3, 300);
  std::vector<JobShape> shapes(4);
  shapes[1] = {&a, {0, 1, 2, 4000}};
  shapes[2] = {&b, {0}};
  shapes[3] = {&c, {0, 100}};
  Bytes stream;
  const auto put = [&](const Bytes& d, long from, long to) {
    stream.insert(stream.end(), d.begin() + from, d.begin() + to);
  };
  put(a, 0, 1);
  put(c, 0, 100);  // job 3 shares job 1's FIFO
  put(a, 1, 2);
  put(c, 100, 300);
  put(a, 2, 9000);
  put(b, 0, 1);
  put(a, 5000, 6000);  // sent again
  const std::size_t junk = stream.size();
  stream.insert(stream.end(), 50, 0x21);
  const Attribution cut = attribute(stream, shapes);
  const std::vector<std::string> pieces = piece_names(cut);
  EXPECT_EQ(pieces, (std::vector<std::string>{"1:0-1", "3:0-100", "1:1-2", "3:100-300", "1:2-9000",
                                              "2:0-1", "1:5000-6000"}));
  ASSERT_EQ(cut.unknown.size(), 1u);
  EXPECT_EQ(cut.unknown[0].first, junk);
  EXPECT_EQ(cut.unknown[0].second, junk + 50);
}

// Two writers share a FIFO; the first's last write is one byte, and that
// byte happens to be the one before the second's next write, so that from
// there on the second job's bytes would match a run of 82. The byte is
// still the first's: it stands where a write of its own was due.
TEST(Cut, AShortWriteWhereItIsDueIsNotTakenForAnotherJobsByte) {
  std::uint64_t seed = 0;
  Bytes a, b;
  for (;; ++seed) {
    a = job_bytes(seed, 1, 3001);
    b = job_bytes(seed, 2, 210);
    if (a[3000] == b[127]) break;
  }
  std::vector<JobShape> shapes(3);
  shapes[1] = {&a, {0, 1000, 2000, 3000}};
  shapes[2] = {&b, {0, 128}};
  Bytes stream;
  const auto put = [&](const Bytes& d, long from, long to) {
    stream.insert(stream.end(), d.begin() + from, d.begin() + to);
  };
  put(b, 0, 128);
  put(a, 0, 3000);
  put(a, 3000, 3001);
  put(b, 128, 210);
  const std::vector<std::string> pieces = piece_names(attribute(stream, shapes));
  EXPECT_EQ(pieces, (std::vector<std::string>{"2:0-128", "1:0-3001", "2:128-210"})) << seed;
}

// A writer that died after two of its five bytes shares a FIFO; the next
// byte in the stream, the other job's, happens to be the dead one's third.
// It is not the dead one's: that was never written.
TEST(Cut, AJobIsGivenNoByteBeyondWhatItsWritersWrote) {
  std::uint64_t seed = 0;
  Bytes a, b;
  for (;; ++seed) {
    a = job_bytes(seed, 1, 12553);
    b = job_bytes(seed, 2, 5);
    if (a[4096] == b[2]) break;
  }
  std::vector<JobShape> shapes(3);
  shapes[1] = {&a, {0, 4096, 8192, 12288}};
  shapes[2] = {&b, {0}, 2};
  Bytes stream;
  const auto put = [&](const Bytes& d, long from, long to) {
    stream.insert(stream.end(), d.begin() + from, d.begin() + to);
  };
  put(a, 0, 4096);
  put(b, 0, 2);
  put(a, 4096, 12553);
  const std::vector<std::string> pieces = piece_names(attribute(stream, shapes));
  EXPECT_EQ(pieces, (std::vector<std::string>{"1:0-4096", "2:0-2", "1:4096-12553"})) << seed;
}

// A job ends as the driver ends one; a stream stopped anywhere else, or a
// job too short to hold the job end, does not end whole.
TEST(Cut, AJobEndsWithTheDriversJobEnd) {
  const Bytes& end = job_end();
  ASSERT_EQ(end.size(), 34u);
  const Bytes d = job_bytes(3, 2, 5000);
  EXPECT_TRUE(std::equal(end.begin(), end.end(), d.end() - 34));
  EXPECT_TRUE(ends_whole(d, 0, d.size()));
  EXPECT_TRUE(ends_whole(d, 4966, d.size()));
  EXPECT_FALSE(ends_whole(d, 4967, d.size()));  // the job end begins before
  for (std::size_t stop : {d.size() - 1, d.size() - 4, d.size() - 34, std::size_t{1}})
    EXPECT_FALSE(ends_whole(d, 0, stop)) << stop;
  const Bytes tiny = job_bytes(3, 2, 34);
  EXPECT_FALSE(ends_whole(tiny, 0, tiny.size()));
  // The least of it: "JE" 01 00 00 and the block's close.
  EXPECT_TRUE(ends_like_a_job(d, 4991, d.size()));
  EXPECT_FALSE(ends_like_a_job(d, 4992, d.size()));
  EXPECT_FALSE(ends_like_a_job(d, 0, d.size() - 1));
  Bytes split(d.begin(), d.end() - 9);
  split.insert(split.end(), 300, 0x11);  // another writer's bytes inside the job end
  split.insert(split.end(), d.end() - 9, d.end());
  EXPECT_FALSE(ends_whole(split, 0, split.size()));
  EXPECT_TRUE(ends_like_a_job(split, 0, split.size()));
}

// Every job ends alike: a job's end alone, found where no job of it is
// due, is no job's bytes, not some other job's end.
TEST(Cut, AJobEndAloneNamesNoJob) {
  // 220 B: the index has a place inside the job end, at offset 193.
  const Bytes a = job_bytes(7, 1, 220);
  const Bytes b = job_bytes(7, 2, 220);
  std::vector<JobShape> shapes(3);
  shapes[1] = {&a, {0}};
  shapes[2] = {&b, {0}};
  Bytes stream(a.begin(), a.end());
  stream.insert(stream.end(), b.end() - 34, b.end());
  const Attribution cut = attribute(stream, shapes);
  EXPECT_EQ(piece_names(cut), (std::vector<std::string>{"1:0-220"}));
  ASSERT_EQ(cut.unknown.size(), 1u);
  EXPECT_EQ(cut.unknown[0].first, 220u);
}

TEST(Cut, AJobsFirstByteNamesItAndNoOtherByteLooksLikeOne) {
  for (int id = 1; id <= kMaxJobs; ++id) {
    const Bytes d = job_bytes(3, id, 5000);
    EXPECT_EQ(d[0], kFirstByteBase + id);
    EXPECT_TRUE(std::all_of(d.begin() + 1, d.end(), [](std::uint8_t x) { return x < 0xE0; }));
  }
  EXPECT_NE(job_bytes(3, 1, 100), job_bytes(4, 1, 100));
}

}  // namespace
}  // namespace pump_scenes
