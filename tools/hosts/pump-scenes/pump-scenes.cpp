// pump-scenes: holds zutd's print pump to what its users are told, scene
// after scene, each drawn from a seed.
//
//   pump-scenes --seed N                 one scene, its events and findings
//   pump-scenes --seeds A:B [--shard K/N] the scenes of seeds A to B-1 (every
//                                        Nth, from the Kth)
//   pump-scenes --replay FILE            the scenes a file keeps (regressions)
//   options: --jobs J (scenes at once), --repeat R (each scene R times),
//            --slowness S (every bound S times longer), --found FILE (the
//            failing scenes are added to FILE), --verbose (every scene)
//
// Each scene runs in a process of its own, in a mount namespace of its own
// ("/var/zutd", the marker file, lpc and lprm are the scene's), with the
// daemon's device loop, server and pump in that process on short timings,
// the simulated printer on a pseudo-terminal, a thread for each writer and
// a client for each cancel. The run depends only on what the daemon shows
// outside (the FIFO, the socket requests, the printer link, the queue
// commands), but for the last check, which reads the flag word.
//
// A scene: 1 to 10 jobs of 35 B to 5 MB (most of them small), each a whole
// print job's stream that ends with the driver's job end, written by a
// writer that may open early and write late, pause, die midway, open at
// the same moment as another, or be a CUPS filter, which sends a "cancel"
// of its own a moment after a write of it failed; 0 to 3 cancels ("cancel"
// and "cancel_nd4") at any moment; 0 to 2 printer faults (off and on, a
// dropped link, silent for a while, slow status replies, a printer that
// reports itself busy); a quarter of the scenes with the marker file, where
// the jobs come through an lpd queue. And the spooler's own cuts: a job
// cancelled through CUPS, whose filter ends the writer wherever it is and
// sends its "cancel" up to a second after (as CUPS filters did) or before
// (as they do now), at times with the printer off around it; a writer of
// two processes, the spooler's and its print filter, whose print filter
// writes on after the spooler's is gone; a user's lprm of the job lpd is
// sending, which no cancel follows. The events are drawn from the seed
// alone, so a seed is the same scene on every machine; how the threads
// meet in time is not, so a failing seed may need a few runs.
//
// What users are told, checked after every scene against the bytes the
// printer took:
//
// 1. A job whose writer was told success (every write took its bytes)
//    prints whole, once, in order, unless a cancel came while the printer
//    printed it, or the link was lost while it took the job's bytes: a
//    writer may be done, its last bytes in the pipe, before the daemon can
//    tell that the link has gone, and a job cut short cannot go on in
//    another session. Either way its writer must not have written more
//    than its FIFO holds beyond what reached the printer: then it could
//    have been told. And a job whose writer closed before another's opened
//    prints before it. A writer that dies midway, or that its spooler
//    ends, was told nothing: the bytes it wrote must print whole, once, in
//    order, unless a cancel came while they were carried.
// 2. A job cut by a cancel or a drop: its writer is told (a failed write),
//    nothing of it is sent again, and nothing more of it reaches the
//    printer once its writer was told (its broken pipe, or its removal by
//    the daemon's lprm): what the daemon still held of it is dropped. With
//    the marker file an lpd queue sends a job again from its first byte
//    when its writer got a broken pipe, unless lprm removed the job while
//    its writer still held the FIFO; so a cut job whose writer is told
//    before lprm runs prints twice. The other way round, a writer told of a failure, or a job lprm
//    removed, must have been cut by a cancel or a drop: a cancel costs only
//    the job it stops.
// 3. A writer's open finds a reader within 1 s (times --slowness) whenever
//    the daemon runs.
// 4. No job's bytes land inside another's. Each job's first byte names it
//    and the rest is drawn from the seed, the job and the offset, so the
//    printer's stream cuts back into jobs. Writers of the same FIFO (they
//    opened it at the same moment, or one opened it before the other's
//    first bytes came) are one stream to the daemon, by the kernel's rules,
//    as long as its reader sees no end of file between them, which it may
//    not even when one opened it just after the other closed; they are held
//    apart only where another FIFO's bytes reached the printer in between,
//    or where the printer had all of the first's bytes and the first had
//    closed 30 ms (times --slowness) before the second opened. Their bytes
//    may interleave, but only between writes, as each write of at most
//    4096 bytes enters the pipe whole. So what 4 can demand of such a group
//    is that each write lands whole and each writer's bytes in their
//    order, and that no other job's bytes land inside the group's.
// 5. At the end the daemon is idle again: no flag but link up, client,
//    device cycle, quit and a printer command under way left set (printing,
//    job end, cancel and any bit the pump adds for them cleared within the
//    cancel window's limit and four status polls more), no writer still
//    waiting, the lpd queue started again, and a next job prints whole.
// 6. The printer is never left inside a job cut short: after a stream
//    that stops anywhere but at the driver's job end (cut by a cancel, a
//    drop, or the spooler), the printer's reset ('r' 's' 01 00 01 on the
//    control channel) or a new link comes before the next job's first
//    byte, and after either the printer's next byte begins a job. Writers
//    sharing a FIFO are one stream here too, which may split a job end so
//    that no more of it than "JE" 01 00 00 and the block's close stands
//    together at the end: such a stream asks for a reset no more than a
//    whole one does. A stream that ends whole is followed by no reset but
//    one a "cancel" owes (each owes one, which may come once the printer
//    can take it or on the next link); a reset there could end a cleaning
//    under way. A cancel_nd4 leaves the printer to end the job it cut.
//
// When a cancel came while the printer printed a job: a cancel counts from
// when its request was sent to when the daemon answered it. A job is being
// carried from the first write that put bytes into its FIFO (by its writer
// or one sharing the FIFO; the daemon cannot have taken a byte before, so a
// writer none of whose FIFO's bytes were taken was not being carried) to
// when its writer was told of the cut, or, for a writer that was told
// success, to when the next job's bytes, of another FIFO, reached the
// printer (one job at a time), or the end. A cancel covers the job when the
// two spans meet. A drop is the end of a session the printer saw that
// ended under one of the scene's own printer faults (not a busy printer,
// which keeps its link): lost while the fault lasted (no Exit: its end is
// the next entry), or closed with an Exit within the fault or the time the
// daemon takes to find it (its time-outs and polls); an Exit of the
// daemon's own choosing cuts no job. It spans from the last bytes of
// another job the session carried (or its entry) to its end; it covers a
// job whose writer was told of the cut within that span, and one whose
// writer was told success only when the session ended without an Exit
// after it had taken some of that job's bytes. A cancel stops one job and
// a session's end cuts only the job being sent, so each covers the cuts of
// one group at most (one cut reaches every writer sharing the FIFO): each
// cancel and drop is given to one group, so as to explain as many cuts as
// can be, and a cut left without one is a finding. A writer told success
// for a job a cancel or a drop cut must not have written more than its
// FIFO and 64 KiB beyond what reached the printer: it should have been
// told. These spans are as wide as the outside can bound them: a job
// whose writer was done may have been carried later than its first write,
// so some cuts a sound pump would not make pass unseen; none that a sound
// pump may make is called a fault.
//
// Late bytes of a cut job: once its writer is told, the run lets the
// printer take everything the daemon had written to it by then; what of
// the job comes after that, the daemon sent after its writer was told.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hosts/pump-scenes/checks.h"
#include "tools/hosts/pump-scenes/scene-run.h"
#include "tools/hosts/pump-scenes/scene.h"

namespace {

using pump_scenes::Finding;
using pump_scenes::Observations;
using pump_scenes::Scene;

struct Options {
  std::vector<Scene> scenes;
  int jobs = 0;
  int repeat = 1;
  int slowness = 1;
  std::string found;
  bool verbose = false;
  bool one = false;  // --seed: say everything of the one scene
};

// What a scene's process reports.
struct Report {
  bool ran = false;
  std::vector<Finding> findings;
  std::vector<std::string> notes;
  std::vector<std::string> trace;
  long events = 0;
  long writers = 0;
  long cancels = 0;
  long longest_open_us = 0;
  std::string failure;  // the process itself failed
};

int usage() {
  std::fputs(
      "usage: pump-scenes (--seed N | --seeds A:B [--shard K/N] | --replay FILE) [--jobs J]\n"
      "                   [--repeat R] [--slowness S] [--found FILE] [--verbose]\n",
      stderr);
  return 2;
}

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// The scene's process: runs it, checks it, writes the report to `out`.
[[noreturn]] void run_child(const Scene& scene, const pump_scenes::RunOptions& run, int out) {
  std::string text;
  const std::string why = pump_scenes::enter_private_view(run);
  if (!why.empty()) {
    text = "failure " + one_line(why) + "\n";
  } else {
    const Observations seen = pump_scenes::run_scene(scene, run);
    const std::vector<pump_scenes::Bytes> jobs =
        pump_scenes::scene_job_bytes(scene, seen.closing_job, pump_scenes::kClosingJobSize);
    std::ostringstream o;
    o << "events " << scene.jobs.size() + scene.events.size() << "\n";
    o << "writers " << seen.writers.size() << "\n";
    o << "cancels " << seen.cancels.size() << "\n";
    o << "open " << pump_scenes::longest_open_us(seen) << "\n";
    for (const std::string& n : seen.notes)
      o << "note " << one_line(n) << "\n";
    for (const std::string& n : seen.notes) {
      if (n.rfind("the scene could not run", 0) == 0) o << "failure " << one_line(n) << "\n";
    }
    for (const pump_scenes::SpoolerRecord& r : seen.spooler)
      o << "note at " << r.at / 1000 << " ms the daemon ran " << one_line(r.command) << "\n";
    const std::vector<Finding> findings = pump_scenes::check_scene(scene, seen, jobs);
    for (const Finding& f : findings)
      o << "finding " << f.rule << " " << one_line(f.what) << "\n";
    if (!findings.empty() || run.trace) {
      for (const std::string& line : pump_scenes::describe_run(seen, jobs))
        o << "trace " << one_line(line) << "\n";
    }
    text = o.str();
  }
  text += "end\n";
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = write(out, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  _exit(0);
}

Report parse_report(const std::string& text) {
  Report r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "events") r.events = std::atol(rest.c_str());
    if (key == "writers") r.writers = std::atol(rest.c_str());
    if (key == "cancels") r.cancels = std::atol(rest.c_str());
    if (key == "open") r.longest_open_us = std::atol(rest.c_str());
    if (key == "note") r.notes.push_back(rest);
    if (key == "trace") r.trace.push_back(rest);
    if (key == "failure") r.failure = rest;
    if (key == "finding") {
      Finding f;
      f.rule = std::atoi(rest.c_str());
      f.what = rest.substr(rest.find(' ') + 1);
      r.findings.push_back(f);
    }
    if (key == "end") r.ran = true;
  }
  if (!r.ran && r.failure.empty()) r.failure = "the scene's process ended without its report";
  return r;
}

struct Slot {
  pid_t pid = 0;
  int from = -1;
  std::string text;
  std::size_t scene = 0;
  std::chrono::steady_clock::time_point started;
  std::string scratch;
};

class Pool {
 public:
  explicit Pool(const Options& o) : o_(o) {}

  int run() {
    const int jobs = std::max(1, o_.jobs);
    slots_.resize(static_cast<std::size_t>(jobs));
    for (Slot& s : slots_) {
      char dir[] = "/tmp/pump-scenes.XXXXXX";
      if (mkdtemp(dir) == nullptr) {
        std::perror("pump-scenes: mkdtemp");
        return 2;
      }
      s.scratch = dir;
    }
    std::vector<std::size_t> order;
    for (int r = 0; r < o_.repeat; ++r) {
      for (std::size_t i = 0; i < o_.scenes.size(); ++i)
        order.push_back(i);
    }
    std::size_t next = 0;
    std::size_t running = 0;
    while (next < order.size() || running > 0) {
      for (Slot& s : slots_) {
        if (s.pid == 0 && next < order.size()) {
          start(&s, order[next++]);
          ++running;
        }
      }
      std::vector<pollfd> fds;
      for (const Slot& s : slots_) {
        if (s.pid != 0) fds.push_back({s.from, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 200);
      for (Slot& s : slots_) {
        if (s.pid == 0) continue;
        if (read_some(&s) || overdue(s)) {
          finish(&s);
          --running;
        }
      }
    }
    for (const Slot& s : slots_)
      rmdir(s.scratch.c_str());
    return summary();
  }

 private:
  void start(Slot* s, std::size_t scene) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
      std::perror("pump-scenes: pipe");
      std::exit(2);
    }
    pump_scenes::RunOptions run;
    run.scratch = s->scratch;
    run.self = self();
    run.slowness = o_.slowness;
    run.trace = o_.one || o_.verbose;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("pump-scenes: fork");
      std::exit(2);
    }
    if (pid == 0) {
      close(pipefd[0]);
      run_child(o_.scenes[scene], run, pipefd[1]);
    }
    close(pipefd[1]);
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    s->pid = pid;
    s->from = pipefd[0];
    s->text.clear();
    s->scene = scene;
    s->started = std::chrono::steady_clock::now();
  }

  static std::string self() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
  }

  // True when the report is whole or the process has gone.
  static bool read_some(Slot* s) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(s->from, buffer, sizeof buffer);
      if (n > 0) {
        s->text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      return true;  // end of the pipe: the process has ended
    }
  }

  bool overdue(const Slot& s) const {
    return std::chrono::steady_clock::now() - s.started > std::chrono::seconds(120L * o_.slowness);
  }

  void finish(Slot* s) {
    const bool hung = overdue(*s) && s->text.find("end\n") == std::string::npos;
    if (hung) kill(s->pid, SIGKILL);
    int status = 0;
    while (waitpid(s->pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(s->from);
    Report r = parse_report(s->text);
    if (hung) r.failure = "the scene did not end within 120 s";
    if (!r.failure.empty() && r.ran) r.ran = false;
    if (WIFSIGNALED(status) && r.failure.empty() && !r.ran) {
      r.failure = "the scene's process died of signal " + std::to_string(WTERMSIG(status));
    }
    record(o_.scenes[s->scene], r);
    s->pid = 0;
  }

  void record(const Scene& scene, const Report& r) {
    ++scenes_;
    events_ += r.events;
    writers_ += r.writers;
    cancels_ += r.cancels;
    longest_open_us_ = std::max(longest_open_us_, r.longest_open_us);
    const bool failed = !r.failure.empty() || !r.findings.empty();
    if (!r.failure.empty()) ++broken_;
    std::map<int, bool> rules;
    for (const Finding& f : r.findings)
      rules[f.rule] = true;
    for (const auto& k : rules)
      ++by_rule_[k.first];
    if (failed) ++failed_;
    if (!failed && !o_.verbose && !o_.one) return;
    std::string text = pump_scenes::scene_text(scene);
    std::string out;
    out += failed ? "FAIL " : "pass ";
    out += "seed " + std::to_string(scene.seed) + "\n" + text;
    if (!r.failure.empty()) out += "  could not run: " + r.failure + "\n";
    for (const Finding& f : r.findings)
      out += "  rule " + std::to_string(f.rule) + ": " + f.what + "\n";
    if (failed || o_.one || o_.verbose) {
      for (const std::string& n : r.notes)
        out += "  note: " + n + "\n";
      for (const std::string& n : r.trace)
        out += "    " + n + "\n";
    }
    std::fputs((out + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (failed && !o_.found.empty()) {
      std::ofstream f(o_.found, std::ios::app);
      f << "# seed " << scene.seed << ":";
      for (const auto& k : rules)
        f << " rule " << k.first;
      f << "\n";
      for (const Finding& x : r.findings)
        f << "#   " << x.what << "\n";
      f << text << "\n";
    }
  }

  int summary() const {
    std::printf("scenes %ld, events %ld (writers %ld, cancels sent %ld); failing %ld", scenes_,
                events_, writers_, cancels_, failed_);
    if (broken_ > 0) std::printf(", of them %ld that could not run", broken_);
    std::printf("\n");
    for (const auto& k : by_rule_)
      std::printf("  rule %d broken in %ld scenes\n", k.first, k.second);
    std::printf("longest open wait %.1f ms\n", static_cast<double>(longest_open_us_) / 1000.0);
    return failed_ == 0 ? 0 : 1;
  }

  const Options& o_;
  std::vector<Slot> slots_;
  long scenes_ = 0, events_ = 0, writers_ = 0, cancels_ = 0, failed_ = 0, broken_ = 0;
  long longest_open_us_ = 0;
  std::map<int, long> by_rule_;
};

bool parse_args(int argc, char** argv, Options* o) {
  long from = -1, to = -1, shard = 0, shards = 1;
  std::string replay;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--seed" && more) {
      from = std::atol(argv[++i]);
      to = from + 1;
      o->one = true;
    } else if (a == "--seeds" && more) {
      if (std::sscanf(argv[++i], "%ld:%ld", &from, &to) != 2 || from < 0 || to <= from) {
        return false;
      }
    } else if (a == "--shard" && more) {
      if (std::sscanf(argv[++i], "%ld/%ld", &shard, &shards) != 2 || shards < 1 || shard < 0 ||
          shard >= shards) {
        return false;
      }
    } else if (a == "--replay" && more) {
      replay = argv[++i];
    } else if (a == "--jobs" && more) {
      o->jobs = std::atoi(argv[++i]);
    } else if (a == "--repeat" && more) {
      o->repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--slowness" && more) {
      o->slowness = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--found" && more) {
      o->found = argv[++i];
    } else if (a == "--verbose") {
      o->verbose = true;
    } else {
      return false;
    }
  }
  if (!replay.empty()) {
    std::ifstream in(replay);
    if (!in) {
      std::fprintf(stderr, "pump-scenes: cannot read %s\n", replay.c_str());
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& t : pump_scenes::split_scenes(text.str())) {
      Scene s;
      std::string why;
      if (!pump_scenes::parse_scene(t, &s, &why)) {
        std::fprintf(stderr, "pump-scenes: %s: %s\n", replay.c_str(), why.c_str());
        return false;
      }
      o->scenes.push_back(s);
    }
  }
  for (long seed = from; from >= 0 && seed < to; ++seed) {
    if ((seed - from) % shards == shard)
      o->scenes.push_back(pump_scenes::make_scene(static_cast<std::uint64_t>(seed)));
  }
  if (o->jobs <= 0) o->jobs = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return !o->scenes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
  if (std::strcmp(name, "lpc") == 0 || std::strcmp(name, "lprm") == 0) {
    return pump_scenes::spooler_stand_in(argc, argv);
  }
  signal(SIGPIPE, SIG_IGN);
  Options o;
  if (!parse_args(argc, argv, &o)) return usage();
  return Pool(o).run();
}
