// The checks of a scene: what each writer was told against what reached the
// printer.
#include "tools/hosts/pump-scenes/checks.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

namespace pump_scenes {

namespace {

constexpr Micros kNever = std::numeric_limits<Micros>::max();
// Bytes a sound pump may hold of a job beyond what its FIFO holds: a few
// blocks read and not yet sent.
constexpr long kPumpHold = 65536;

struct Session {
  Micros start;  // its entry
  Micros end;    // its Exit, or the next entry
  bool exit;
};

bool overlaps(Micros a0, Micros a1, Micros b0, Micros b1) {
  return a0 <= b1 && b0 <= a1;
}

std::string ms(Micros us) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
  return text;
}

const char* told_name(Told t) {
  switch (t) {
    case Told::kNothing:
      return "nothing yet";
    case Told::kSuccess:
      return "success";
    case Told::kFailed:
      return "a failed write";
    case Told::kDied:
      return "nothing (it died)";
    case Told::kRemoved:
      return "removed by lprm";
    case Told::kOpenFailed:
      return "no reader";
    case Told::kStopped:
      return "nothing (its spooler ended it)";
  }
  return "?";
}

// A job's pieces in stream order, with the arrival time of each piece's
// first and last byte.
struct Sent {
  Piece piece;
  Micros first = 0;
  Micros last = 0;
};

// What reached the printer of one job.
struct Delivery {
  std::vector<Sent> sent;
  long prefix = 0;       // bytes from offset 0 on that came, without a hole
  bool again = false;    // some bytes came twice
  long again_from = -1;  // the first offset that came again
  bool hole = false;     // bytes came after a hole
  long hole_at = -1;     // where the hole begins
};

Delivery delivery_of(const std::vector<Sent>& sent) {
  Delivery d;
  d.sent = sent;
  std::vector<std::pair<long, long>> seen;  // ranges already in
  for (const Sent& s : sent) {
    const Piece& p = s.piece;
    for (const auto& r : seen) {
      if (p.from < r.second && r.first < p.to && !d.again) {
        d.again = true;
        d.again_from = std::max(p.from, r.first);
      }
    }
    if (p.from > d.prefix && !d.hole) {
      d.hole = true;
      d.hole_at = d.prefix;
    }
    if (p.from <= d.prefix) d.prefix = std::max(d.prefix, p.to);
    seen.push_back({p.from, p.to});
  }
  return d;
}

// The printer's stream as it came, cut into the jobs' pieces, with the
// arrival time of every position.
struct StreamCut {
  StreamCut(const Observations& seen, const std::vector<Bytes>& jobs) : arrivals(seen.arrivals) {
    for (const Arrival& a : seen.arrivals) {
      starts.push_back(stream.size());
      stream.insert(stream.end(), a.payload.begin(), a.payload.end());
    }
    std::vector<JobShape> shapes(jobs.size());
    std::vector<std::set<long>> writes(jobs.size());
    std::vector<long> written(jobs.size(), 0);
    for (const WriterRecord& w : seen.writers) {
      if (w.job <= 0 || w.job >= static_cast<int>(jobs.size())) continue;
      const std::size_t j = static_cast<std::size_t>(w.job);
      for (const WriteRecord& r : w.writes) {
        writes[j].insert(r.offset);
        if (r.error == 0) written[j] = std::max(written[j], r.offset + r.size);
      }
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      if (jobs[j].empty()) continue;
      shapes[j].bytes = &jobs[j];
      writes[j].insert(0);
      shapes[j].write_starts.assign(writes[j].begin(), writes[j].end());
      shapes[j].written = written[j];
    }
    cut = attribute(stream, shapes);
  }
  Micros time_at(std::size_t pos) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), pos);
    return arrivals[static_cast<std::size_t>(it - starts.begin()) - 1].at;
  }
  Micros first_at(const Piece& p) const { return time_at(p.at); }
  Micros last_at(const Piece& p) const {
    return time_at(p.at + static_cast<std::size_t>(p.to - p.from) - 1);
  }

  const std::vector<Arrival>& arrivals;
  Bytes stream;
  std::vector<std::size_t> starts;  // stream position of each arrival
  Attribution cut;
};

// The sessions of the link: each ended with an Exit, or without one (a
// printer gone, a link given up) at the next entry; `up` tells whether the
// last is still up.
std::vector<Session> sessions_of(const Observations& seen, Session* up) {
  std::vector<Session> out;
  bool open = false;
  Session cur{0, 0, false};
  for (const LinkRecord& r : seen.link) {
    if (r.kind == LinkRecord::kEntry) {
      if (open) {
        cur.end = r.at;
        out.push_back(cur);
      }
      open = true;
      cur = Session{r.at, 0, false};
    } else if (r.kind == LinkRecord::kExit && open) {
      cur.end = r.at;
      cur.exit = true;
      out.push_back(cur);
      open = false;
    }
  }
  if (up != nullptr) *up = open ? cur : Session{-1, 0, false};
  return out;
}

class Checker {
 public:
  Checker(const Scene& scene, const Observations& seen, const std::vector<Bytes>& jobs)
      : scene_(scene), seen_(seen), jobs_(jobs), stream_(seen, jobs), cut_(stream_.cut) {}

  std::vector<Finding> run() {
    cut_stream();
    group_writers();
    find_sessions();
    for (int job = 1; job < static_cast<int>(jobs_.size()); ++job) {
      if (!jobs_[static_cast<std::size_t>(job)].empty()) check_job(job);
    }
    match_excuses();
    check_opens();
    check_interleaving();
    check_order();
    check_resets();
    check_end();
    return findings_;
  }

 private:
  // A writer whose job was cut, which a cancel (or, for a writer told of
  // the cut, a drop) must explain.
  struct Need {
    int job = 0;
    int attempt = 1;
    // Its writer was told success: a cancel explains it, or the loss of a
    // session that was carrying it (the rest was in the pipe already).
    bool told_success = false;
    Micros from = 0;  // the span its job was carried
    Micros to = 0;
    int rule = 0;
    long beyond = 0;  // bytes its writer wrote beyond what its FIFO and the pump hold
    std::string what;
    std::string none;  // the finding's end when nothing came
    std::vector<int> events;
    int group = 0;
  };

  void add(int rule, const std::string& what) { findings_.push_back({rule, what}); }

  std::string job_name(int job) const {
    return job == seen_.closing_job ? "the job after the scene (" + std::to_string(job) + ")"
                                    : "job " + std::to_string(job);
  }

  std::vector<const WriterRecord*> writers_of(int job) const {
    std::vector<const WriterRecord*> out;
    for (const WriterRecord& w : seen_.writers) {
      if (w.job == job) out.push_back(&w);
    }
    std::sort(out.begin(), out.end(),
              [](const WriterRecord* a, const WriterRecord* b) { return a->attempt < b->attempt; });
    return out;
  }

  Micros time_at(std::size_t pos) const { return stream_.time_at(pos); }

  void cut_stream() {
    sent_.resize(jobs_.size());
    for (const Piece& p : cut_.pieces) {
      Sent s;
      s.piece = p;
      s.first = stream_.first_at(p);
      s.last = stream_.last_at(p);
      sent_[static_cast<std::size_t>(p.job)].push_back(s);
    }
  }

  // Writers of one FIFO are one stream to the daemon, their jobs a group,
  // as long as its reader sees no end of file between them: when they had
  // it open at once, and also when one opened it after the other closed,
  // for the other's bytes may still have been in it. They were apart only
  // when another FIFO's bytes reached the printer after all of the first's
  // and before the second opened (one job at a time: the daemon had moved
  // on).
  void group_writers() {
    group_.resize(jobs_.size());
    std::iota(group_.begin(), group_.end(), 0);
    const auto end_of = [](const WriterRecord& w) { return w.told_at < 0 ? kNever : w.told_at; };
    for (const WriterRecord& a : seen_.writers) {
      for (const WriterRecord& b : seen_.writers) {
        if (a.job == b.job || a.inode == 0 || a.inode != b.inode || a.open_end < 0 ||
            b.open_end < 0 || a.open_end > b.open_end) {
          continue;
        }
        if (overlaps(a.open_end, end_of(a), b.open_end, end_of(b)) || !moved_on(a, b)) {
          unite(a.job, b.job);
        }
      }
    }
  }

  // Whether the daemon moved on from `first`'s FIFO before `second` opened
  // it: bytes of a job that never used that FIFO reached the printer after
  // `first` had closed and after `first`'s job's last bytes.
  bool moved_on(const WriterRecord& first, const WriterRecord& second) const {
    Micros after = first.told_at;
    for (const Sent& s : sent_[static_cast<std::size_t>(first.job)])
      after = std::max(after, s.last);
    // Or the reader had taken all of the first's bytes, which reached the
    // printer, and found it closed, a while before the second came: its
    // next read saw the end. (A pump that gives each job a FIFO of its own
    // as its first bytes come never lets the second in there then.)
    if (delivery_of(sent_[static_cast<std::size_t>(first.job)]).prefix >= first.written &&
        after + seen_.settle_us <= second.open_start) {
      return true;
    }
    for (const Piece& p : cut_.pieces) {
      const Micros t = stream_.first_at(p);
      if (t <= after || t >= second.open_start) continue;
      bool other_fifo = true;
      for (const WriterRecord& w : seen_.writers) {
        if (w.job == p.job && w.inode == first.inode) other_fifo = false;
      }
      if (other_fifo) return true;
    }
    return false;
  }

  int root(int job) {
    while (group_[static_cast<std::size_t>(job)] != job)
      job = group_[static_cast<std::size_t>(job)] =
          group_[static_cast<std::size_t>(group_[static_cast<std::size_t>(job)])];
    return job;
  }
  void unite(int a, int b) { group_[static_cast<std::size_t>(root(a))] = root(b); }

  void find_sessions() { sessions_ = sessions_of(seen_, nullptr); }

  // Whether session `s`'s end may have cut `job`, whose stream began at
  // `from` and whose writer was told at `to`: the session ended after the
  // stream began, and no other job's bytes came in it after `to` (one job
  // at a time: once another's bytes go, this one is no longer sent). The
  // job's own last bytes may be taken by the printer after its writer was
  // told: they do not count.
  bool cut_by(const Session& s, int job, Micros from, Micros to) {
    if (s.end < from || s.start > to) return false;
    Micros others = s.start;
    for (const Piece& p : cut_.pieces) {
      if (root(p.job) == root(job)) continue;
      const Micros first = stream_.first_at(p);
      if (first >= s.start && first <= s.end) others = std::max(others, stream_.last_at(p));
    }
    return others <= to;
  }

  // Whether bytes of `job`'s group reached the printer in session `s`.
  bool carried_in(const Session& s, int job) {
    return std::any_of(cut_.pieces.begin(), cut_.pieces.end(), [&](const Piece& p) {
      return root(p.job) == root(job) &&
             overlaps(stream_.first_at(p), stream_.last_at(p), s.start, s.end);
    });
  }

  // Whether session `s` ended under one of the scene's printer faults: a
  // fault that keeps the link (a busy printer) does not count. A lost
  // session (no Exit: its end is the next entry) had the fault while it was
  // up; one closed with an Exit closed within the fault or the time the
  // daemon takes to find it (its time-outs). Any other end was the
  // daemon's own choice, and cuts no job.
  bool under_fault(const Session& s) const {
    return std::any_of(seen_.faults.begin(), seen_.faults.end(), [&](const FaultRecord& f) {
      if (f.kind == EventSpec::kBusy) return false;
      const Micros until = f.to + seen_.fault_slack_us;
      return overlaps(f.from, until, s.start, s.end) && (!s.exit || s.end <= until);
    });
  }

  // When the daemon may have carried the job from: its first write.
  static Micros first_write(const WriterRecord& w) {
    return w.writes.empty() ? w.open_end : w.writes.front().start;
  }

  // The latest the daemon may have carried `job`: until another group's
  // bytes reached the printer after the job's last ones (one job at a time),
  // or, for a job none of whose bytes came, until the bytes of a group whose
  // stream began after this one's did (jobs go in the order their first
  // bytes came: one that began before may print while this one waits), or
  // the end.
  Micros carried_until(int job, Micros from) {
    const std::vector<Sent>& mine = sent_[static_cast<std::size_t>(job)];
    std::size_t after = 0;
    bool have = false;
    if (!mine.empty()) {
      after = mine.back().piece.at;
      have = true;
    }
    const Micros began = std::min(from, stream_began(job, kNever));
    for (const Piece& p : cut_.pieces) {
      if (root(p.job) == root(job)) continue;
      if (have) {
        if (p.at > after) return time_at(p.at);
      } else if (time_at(p.at) >= from && stream_began(p.job, kNever) > began) {
        return time_at(p.at);
      }
    }
    return kNever;
  }

  void check_job(int job) {
    const std::vector<const WriterRecord*> writers = writers_of(job);
    if (writers.empty()) return;
    const Delivery d = delivery_of(sent_[static_cast<std::size_t>(job)]);
    const WriterRecord& last = *writers.back();
    bool cut = false;
    for (const WriterRecord* w : writers) {
      if (w->told == Told::kFailed || w->told == Told::kRemoved) {
        cut = true;
        need_cut_excused(job, *w);
        check_late_bytes(job, *w, writers);
      }
    }
    if (d.again) {
      add(cut ? 2 : 1, job_name(job) + ": bytes from offset " + std::to_string(d.again_from) +
                           " reached the printer twice" + (cut ? " (it had been cut)" : ""));
    }
    const bool told_success =
        last.told == Told::kSuccess || last.told == Told::kDied || last.told == Told::kStopped;
    if (told_success) {
      need_cancel_if_short(job, last, d);
    } else if (d.hole) {
      add(2, job_name(job) + ": cut, and bytes after a hole at offset " +
                 std::to_string(d.hole_at) + " reached the printer");
    }
    if (last.told == Told::kNothing) {
      add(5, job_name(job) + ": its writer still waits (after " + std::to_string(last.written) +
                 " B) at the end");
    }
    if (last.told == Told::kOpenFailed) {
      add(3, job_name(job) + ": its open found no reader in " + ms(last.told_at - last.open_start));
    }
  }

  // The printer's stream position that what reached it before `at` ends at.
  std::size_t stream_before(Micros at) const {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < seen_.arrivals.size(); ++i) {
      if (seen_.arrivals[i].at >= at) break;
      pos = stream_.starts[i] + seen_.arrivals[i].payload.size();
    }
    return pos;
  }

  // Nothing of a cut job goes after its writer was told: what the daemon
  // still held of it is dropped. The stream of a try sent again from its
  // first byte is that try's own.
  void check_late_bytes(int job, const WriterRecord& w,
                        const std::vector<const WriterRecord*>& writers) {
    const std::size_t bound =
        w.told_stream >= 0 ? static_cast<std::size_t>(w.told_stream) : stream_before(w.told_at + 1);
    const bool tried_again =
        std::any_of(writers.begin(), writers.end(),
                    [&](const WriterRecord* x) { return x->attempt > w.attempt; });
    long late = 0;
    long from = -1;
    for (const Sent& s : sent_[static_cast<std::size_t>(job)]) {
      const Piece& p = s.piece;
      const std::size_t end = p.at + static_cast<std::size_t>(p.to - p.from);
      if (end <= bound) continue;
      if (p.from == 0 && p.at >= bound && tried_again) break;
      const std::size_t begin = std::max(p.at, bound);
      if (from < 0) from = p.from + static_cast<long>(begin - p.at);
      late += static_cast<long>(end - begin);
    }
    if (late == 0) return;
    add(2, job_name(job) + ": " + std::to_string(late) + " B of it (from offset " +
               std::to_string(from) +
               ") reached the printer after its writer was told of the cut (" + told_name(w.told) +
               " at " + ms(w.told_at) + ")");
  }

  // A writer told success whose job did not print whole needs a cancel that
  // came while the job was carried: from the first byte of its FIFO's
  // stream, since a writer that shares a FIFO adds to a job that a cancel
  // may have cut already before its first write.
  void need_cancel_if_short(int job, const WriterRecord& w, const Delivery& d) {
    const long n = w.written;
    if (!d.hole && d.prefix >= n) return;
    Need need;
    need.job = job;
    need.attempt = w.attempt;
    need.told_success = true;
    need.from = std::min(first_write(w), stream_began(job, first_write(w)));
    need.to = carried_until(job, need.from);
    need.rule = job == seen_.closing_job ? 5 : 1;
    need.beyond = n - d.prefix - w.pipe_size - kPumpHold;
    need.what = job_name(job) + ": its writer was told " + told_name(w.told) + " for " +
                std::to_string(n) + " B; " +
                (d.sent.empty() ? std::string("none reached the printer")
                                : std::to_string(d.prefix) + " B reached the printer") +
                (d.hole ? ", then more after a hole at " + std::to_string(d.hole_at) : "");
    need.none = ", and no cancel or loss of its link came while it was carried (" + ms(need.from) +
                " to " + (need.to == kNever ? std::string("the end") : ms(need.to)) + ")";
    needs_.push_back(need);
  }

  // The first write that took bytes into the stream of `job`'s group
  // before `until`: the daemon cannot have carried the job before. kNever
  // when none did: a writer that never had a byte taken, alone on its FIFO,
  // was not being carried, whatever came meanwhile.
  Micros stream_began(int job, Micros until) {
    Micros first = kNever;
    for (const WriterRecord& x : seen_.writers) {
      if (root(x.job) != root(job)) continue;
      for (const WriteRecord& r : x.writes) {
        if (r.error == 0 && r.size > 0 && r.start <= until) first = std::min(first, r.start);
      }
    }
    return first;
  }

  // A writer told of a cut needs a cancel or a drop that came while its
  // job was carried.
  void need_cut_excused(int job, const WriterRecord& w) {
    Need need;
    need.job = job;
    need.attempt = w.attempt;
    need.from = stream_began(job, w.told_at);
    need.to = w.told_at;
    need.rule = 2;
    const std::string how = w.told == Told::kRemoved
                                ? "its job was removed by lprm"
                                : "its write failed (errno " + std::to_string(w.error) + ")";
    need.what =
        job_name(job) +
        (w.attempt > 1 ? " (sent again, try " + std::to_string(w.attempt) + ")" : std::string()) +
        ": " + how + " at " + ms(need.to) + " after " + std::to_string(w.written) + " B";
    need.none = need.from == kNever
                    ? ", though nothing of its FIFO's had been taken, so it was not being carried"
                    : ", though no cancel and no link loss came while it was carried (from " +
                          ms(need.from) + ")";
    needs_.push_back(need);
  }

  // The events that may have cut a need's stream, by their time: cancels,
  // then sessions' ends, which excuse no writer told success.
  std::vector<int> candidates(const Need& n) {
    std::vector<int> out;
    if (n.from == kNever) return out;
    for (std::size_t i = 0; i < seen_.cancels.size(); ++i) {
      const CancelRecord& c = seen_.cancels[i];
      if (overlaps(c.sent, c.answered, n.from, n.to)) out.push_back(static_cast<int>(i));
    }
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      const Session& s = sessions_[i];
      if (!cut_by(s, n.job, n.from, n.to) || !under_fault(s)) continue;
      // A writer told success can have been cut by a lost session only
      // while that session took its job's bytes: the writer was done
      // before the daemon could tell that the link had gone.
      if (n.told_success && (s.exit || !carried_in(s, n.job))) continue;
      out.push_back(static_cast<int>(seen_.cancels.size() + i));
    }
    return out;
  }

  bool is_cancel(int e) const { return static_cast<std::size_t>(e) < seen_.cancels.size(); }

  std::string event_name(int e) const {
    const std::size_t i = static_cast<std::size_t>(e);
    if (is_cancel(e)) {
      return std::string(seen_.cancels[i].nd4 ? "the cancel_nd4" : "the cancel") + " sent at " +
             ms(seen_.cancels[i].sent);
    }
    return "the session's end at " + ms(sessions_[i - seen_.cancels.size()].end);
  }

  // A cancel stops one job, and a session's end cuts only the job being
  // sent: each cuts the stream of one group at most (one cut reaches every
  // writer sharing the FIFO), though a group's FIFO may carry more than one
  // stream, each cut by an event of its own. So each event is given to one
  // group, so that as many cuts as can be are explained; the cuts left are
  // findings. A drop excuses a writer told success only when its session
  // was lost while carrying that writer's job.
  void match_excuses() {
    const std::size_t events = seen_.cancels.size() + sessions_.size();
    for (Need& n : needs_) {
      n.events = candidates(n);
      n.group = root(n.job);
    }
    std::vector<std::vector<int>> wanted_by(events);  // groups
    for (const Need& n : needs_) {
      for (int e : n.events) {
        std::vector<int>& g = wanted_by[static_cast<std::size_t>(e)];
        if (std::find(g.begin(), g.end(), n.group) == g.end()) g.push_back(n.group);
      }
    }
    Assignment a;
    a.owner.assign(events, -1);
    a.wanted_by = &wanted_by;
    // Events only one group wants are its own; the search is over the rest.
    for (std::size_t e = 0; e < events; ++e) {
      if (wanted_by[e].size() == 1) a.owner[e] = wanted_by[e][0];
      if (wanted_by[e].size() > 1) a.contested.push_back(static_cast<int>(e));
    }
    a.best = a.owner;
    a.best_covered = covered(a.owner);
    search(&a, 0);
    for (const Need& n : needs_) {
      if (is_covered(n, a.best)) {
        // Cut by a cancel or a drop, a writer told success must have been
        // told instead of let write on beyond what its FIFO holds.
        if (n.told_success && n.beyond > 0) {
          add(2, n.what + ": cut, yet its writer wrote " + std::to_string(n.beyond) +
                     " B more than its FIFO and the pump hold beyond what reached the printer");
        }
        continue;
      }
      // No finding that a fuller search might have spared.
      if (a.gave_up) continue;
      if (n.events.empty()) {
        add(n.rule, n.what + n.none);
      } else {
        add(n.rule, n.what + ", and each cancel or drop" + " that came while it was carried " +
                        spent_on(n, a.best) + ": one stops one job");
      }
    }
  }

  struct Assignment {
    std::vector<int> owner;  // group of each event, -1 none
    std::vector<int> contested;
    const std::vector<std::vector<int>>* wanted_by = nullptr;
    std::vector<int> best;
    int best_covered = -1;
    long nodes = 0;
    bool gave_up = false;
  };

  static bool is_covered(const Need& n, const std::vector<int>& owner) {
    return std::any_of(n.events.begin(), n.events.end(),
                       [&](int e) { return owner[static_cast<std::size_t>(e)] == n.group; });
  }
  int covered(const std::vector<int>& owner) const {
    return static_cast<int>(std::count_if(needs_.begin(), needs_.end(),
                                          [&](const Need& n) { return is_covered(n, owner); }));
  }

  void search(Assignment* a, std::size_t k) {
    if (++a->nodes > 200000) {
      a->gave_up = true;
      return;
    }
    if (k == a->contested.size()) {
      const int c = covered(a->owner);
      if (c > a->best_covered) {
        a->best_covered = c;
        a->best = a->owner;
      }
      return;
    }
    const std::size_t e = static_cast<std::size_t>(a->contested[k]);
    for (int g : (*a->wanted_by)[e]) {
      a->owner[e] = g;
      search(a, k + 1);
      if (a->best_covered == static_cast<int>(needs_.size()) || a->gave_up) break;
    }
    a->owner[e] = -1;
  }

  std::string spent_on(const Need& n, const std::vector<int>& owner) const {
    std::string out;
    for (int e : n.events) {
      const int g = owner[static_cast<std::size_t>(e)];
      out += (out.empty() ? "(" : "; ") + event_name(e) + " stopped " +
             (g < 0 ? std::string("nothing") : "the stream of " + job_name(g));
    }
    return out + ")";
  }

  void check_opens() {
    for (const WriterRecord& w : seen_.writers) {
      if (w.open_end < 0 || w.open_start < 0) continue;
      const Micros waited = w.open_end - w.open_start;
      if (waited > seen_.open_bound_us) {
        add(3, job_name(w.job) + ": its open waited " + ms(waited) + " for a reader (from " +
                   ms(w.open_start) + ")");
      }
    }
  }

  // No job's bytes inside another's: between two pieces of a job that
  // follow on, only its own group's writes may stand, and only between its
  // writes.
  void check_interleaving() {
    for (const auto& u : cut_.unknown) {
      const std::size_t n = u.second - u.first;
      std::ostringstream o;
      o << n << " B at stream position " << u.first << " (" << ms(time_at(u.first))
        << ") are no job's bytes there:";
      for (std::size_t i = u.first; i < u.first + std::min<std::size_t>(n, 8); ++i) {
        char hex[4];
        (void)std::snprintf(hex, sizeof hex, " %02X", stream_.stream[i]);
        o << hex;
      }
      add(4, o.str());
    }
    std::set<std::pair<int, int>> told;
    const std::vector<Piece>& all = cut_.pieces;
    std::map<int, std::size_t> last_piece;  // job -> index of its last piece so far
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Piece& p = all[i];
      auto it = last_piece.find(p.job);
      if (it != last_piece.end() && all[it->second].to == p.from) {
        const Piece& before = all[it->second];
        for (std::size_t k = it->second + 1; k < i; ++k) {
          const int other = all[k].job;
          const bool mate = root(other) == root(p.job);
          const bool between_writes = is_write_start(p.job, p.from);
          if (mate && between_writes) continue;
          if (!told.insert({p.job, other}).second) continue;
          add(4, "bytes of " + job_name(other) + " (offset " + std::to_string(all[k].from) +
                     ") stand inside " + job_name(p.job) + ", between its offsets " +
                     std::to_string(before.to - 1) + " and " + std::to_string(p.from) +
                     (mate ? ", inside one of its writes" : ""));
        }
      }
      last_piece[p.job] = i;
    }
  }

  bool is_write_start(int job, long offset) const {
    if (offset == 0) return true;
    for (const WriterRecord& w : seen_.writers) {
      if (w.job != job) continue;
      for (const WriteRecord& r : w.writes) {
        if (r.offset == offset) return true;
      }
    }
    return false;
  }

  // Jobs print in the order their writers sent them: a job whose writer
  // closed before another's opened prints before it.
  void check_order() {
    struct Done {
      int job;
      Micros opened;
      Micros closed;
      std::size_t first;
      std::size_t last;
    };
    std::vector<Done> done;
    for (int job = 1; job < static_cast<int>(jobs_.size()); ++job) {
      const std::vector<const WriterRecord*> w = writers_of(job);
      const std::vector<Sent>& s = sent_[static_cast<std::size_t>(job)];
      if (w.size() != 1 || w[0]->told != Told::kSuccess || s.empty()) continue;
      done.push_back({job, w[0]->open_start, w[0]->told_at, s.front().piece.at, s.back().piece.at});
    }
    for (const Done& a : done) {
      for (const Done& b : done) {
        if (root(a.job) == root(b.job) || a.closed >= b.opened) continue;
        if (b.first < a.last) {
          add(1, job_name(b.job) + " reached the printer before " + job_name(a.job) +
                     " was through, though " + job_name(a.job) + "'s writer closed (" +
                     ms(a.closed) + ") before " + job_name(b.job) + "'s opened (" + ms(b.opened) +
                     ")");
        }
      }
    }
  }

  // A mark in the printer's stream after which it starts afresh: a new link
  // or its reset.
  struct Mark {
    std::size_t pos;  // stream position: the data bytes before it
    Micros at;
    bool reset;
  };

  std::vector<Mark> marks() const {
    std::vector<Mark> out;
    for (const LinkRecord& r : seen_.link) {
      if (r.kind != LinkRecord::kEntry && r.kind != LinkRecord::kReset) continue;
      const std::size_t pos =
          r.data_before >= 0 ? static_cast<std::size_t>(r.data_before) : stream_before(r.at);
      out.push_back({std::min(pos, stream_.stream.size()), r.at, r.kind == LinkRecord::kReset});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Mark& a, const Mark& b) { return a.pos < b.pos; });
    return out;
  }

  // What stands in the stream just before `pos`: the piece that holds the
  // byte there, or null for bytes of no job.
  const Piece* piece_before(std::size_t pos) const {
    const Piece* found = nullptr;
    for (const Piece& p : cut_.pieces) {
      if (p.at >= pos) break;
      if (p.at + static_cast<std::size_t>(p.to - p.from) >= pos) found = &p;
    }
    return found;
  }

  long job_size(int job) const {
    return static_cast<long>(jobs_[static_cast<std::size_t>(job)].size());
  }

  std::string stops_at(std::size_t pos) const {
    const Piece* p = piece_before(pos);
    if (p == nullptr) return "bytes of no job";
    const long offset = p->from + static_cast<long>(pos - p->at);
    return job_name(p->job) + "'s stream, which stops at offset " + std::to_string(offset) +
           " of its " + std::to_string(jobs_[static_cast<std::size_t>(p->job)].size()) + " B";
  }

  // A job cut short leaves the printer inside it (a raster band, a
  // command): the printer's reset or a new link comes before the next
  // job's first byte, and after either the printer's next byte begins a
  // job. A stream that ends whole (the driver's job end) is not followed by
  // a reset unless a "cancel" asks for one: it could end a cleaning under
  // way. Between the two, a stream that ends with no more of the job end
  // than its command and the block's close (writers sharing a FIFO split
  // it) asks for neither. A cancel_nd4 leaves it to the printer to end the
  // job it cut.
  void check_resets() {
    const std::vector<Mark> all = marks();
    const Bytes& stream = stream_.stream;
    // The last mark at or before `pos` (its position, 0 for none).
    const auto last_mark = [&](std::size_t pos, Micros* at) {
      std::size_t from = 0;
      *at = 0;
      for (const Mark& m : all) {
        if (m.pos > pos) break;
        from = m.pos;
        *at = m.at;
      }
      return from;
    };
    const std::vector<Piece>& pieces = cut_.pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      if (p.from != 0 || p.at == 0) continue;
      // A writer sharing the FIFO: one stream to the daemon.
      if (i > 0 && pieces[i - 1].job != p.job && root(pieces[i - 1].job) == root(p.job)) continue;
      Micros mark_at = 0;
      const std::size_t from = last_mark(p.at, &mark_at);
      if (from == p.at || ends_like_a_job(stream, from, p.at)) continue;
      // A job too short for the job end, sent whole: the daemon may take
      // it for cut or not.
      const Piece* before = piece_before(p.at);
      if (before != nullptr && !has_job_end(job_size(before->job)) &&
          before->to == job_size(before->job)) {
        continue;
      }
      const Micros first = stream_.first_at(p);
      if (nd4_between(time_at(from), first)) continue;
      add(6, job_name(p.job) + "'s first byte came at " + ms(first) + " right after " +
                 stops_at(p.at) + ", with no printer reset or new link between" +
                 (from > 0 ? " (the last at " + ms(mark_at) + ")" : std::string()));
    }
    std::size_t before = 0;
    std::vector<bool> owed(seen_.cancels.size(), true);
    for (std::size_t k = 0; k < all.size(); ++k) {
      const Mark& m = all[k];
      const std::size_t from = before;
      before = m.pos;
      // Of marks that stand together (an entry and a reset), the last looks.
      const bool last_here = k + 1 == all.size() || all[k + 1].pos != m.pos;
      if (last_here && m.pos < stream.size()) {
        const Piece* next = piece_before(m.pos + 1);
        if (next != nullptr && (next->at < m.pos || next->from > 0)) {
          add(6, "after the printer's " + std::string(m.reset ? "reset" : "new link") + " at " +
                     ms(m.at) + " its next bytes were " + job_name(next->job) + "'s from offset " +
                     std::to_string(next->from + static_cast<long>(m.pos - next->at)) +
                     ", inside the job, not a job's first byte");
        }
      }
      // A reset of a stream cut short needs no cancel: it leaves those
      // owed for a later one.
      if (!m.reset || m.pos == from || !ends_whole(stream, from, m.pos)) continue;
      if (cancel_owed(m.at, &owed)) continue;
      add(6, "a printer reset at " + ms(m.at) + " followed " + stops_at(m.pos) +
                 ", whole, and no cancel asked for one");
    }
  }

  // Whether a "cancel" sent before `at` still owed its reset, which it then
  // has had: each is owed one, which may come once the printer can take it,
  // after its answer, or on the next link when the link was down.
  bool cancel_owed(Micros at, std::vector<bool>* owed) const {
    std::size_t first = seen_.cancels.size();
    for (std::size_t i = 0; i < seen_.cancels.size(); ++i) {
      const CancelRecord& c = seen_.cancels[i];
      if (c.nd4 || !(*owed)[i] || c.sent > at) continue;
      if (first == seen_.cancels.size() || c.sent < seen_.cancels[first].sent) first = i;
    }
    if (first == seen_.cancels.size()) return false;
    (*owed)[first] = false;
    return true;
  }

  bool nd4_between(Micros from, Micros to) const {
    return std::any_of(seen_.cancels.begin(), seen_.cancels.end(), [&](const CancelRecord& c) {
      return c.nd4 && c.sent <= to && c.answered >= from;
    });
  }

  void check_end() {
    if (!seen_.idle) {
      char flags[16];
      (void)std::snprintf(flags, sizeof flags, "0x%X", seen_.flags_left);
      add(5, std::string("the daemon was not idle at the end: flags ") + flags +
                 " left set (printing 0x10, job end 0x20, cancel 0x40 and others)");
    }
    for (int job : seen_.never_sent) {
      add(5, job_name(job) + " never left the lpd queue: the queue was never started again");
    }
    if (seen_.queue_left_stopped) add(5, "the lpd queue was left stopped (lpc stop, no lpc start)");
    if (seen_.closing_job > 0 && writers_of(seen_.closing_job).empty()) {
      add(5, "the job after the scene was never sent");
    }
  }

  const Scene& scene_;
  const Observations& seen_;
  const std::vector<Bytes>& jobs_;
  StreamCut stream_;
  const Attribution& cut_;
  std::vector<std::vector<Sent>> sent_;
  std::vector<int> group_;
  std::vector<Session> sessions_;
  std::vector<Need> needs_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Bytes> scene_job_bytes(const Scene& scene, int closing_job, long closing_size) {
  std::vector<Bytes> out(static_cast<std::size_t>(kMaxJobs) + 1);
  for (const JobSpec& j : scene.jobs)
    out[static_cast<std::size_t>(j.id)] = job_bytes(scene.seed, j.id, j.size);
  if (closing_job > 0) {
    out[static_cast<std::size_t>(closing_job)] = job_bytes(scene.seed, closing_job, closing_size);
  }
  return out;
}

std::vector<Finding> check_scene(const Scene& scene, const Observations& seen,
                                 const std::vector<Bytes>& jobs) {
  return Checker(scene, seen, jobs).run();
}

std::vector<std::string> describe_run(const Observations& seen, const std::vector<Bytes>& jobs) {
  std::vector<std::string> out;
  for (const WriterRecord& w : seen.writers) {
    std::ostringstream o;
    o << "writer of job " << w.job;
    if (w.attempt > 1) o << " (try " << w.attempt << ")";
    o << ": open " << ms(w.open_start) << " to " << (w.open_end < 0 ? "never" : ms(w.open_end))
      << ", FIFO " << w.inode << "; " << w.written << " B in " << w.writes.size() << " writes";
    if (!w.writes.empty()) {
      o << " from " << ms(w.writes.front().start) << " to " << ms(w.writes.back().end);
    }
    if (w.spooler_gone_at >= 0) o << "; its spooler's process gone at " << ms(w.spooler_gone_at);
    o << "; told " << told_name(w.told) << " at " << ms(w.told_at);
    if (w.error != 0) o << " (errno " << w.error << ")";
    if (w.told_stream >= 0) o << ", the printer then at " << w.told_stream << " B";
    out.push_back(o.str());
  }
  for (const CancelRecord& c : seen.cancels) {
    out.push_back(std::string(c.nd4 ? "cancel_nd4" : "cancel") +
                  (c.from_filter > 0 ? " of job " + std::to_string(c.from_filter) + "'s filter"
                                     : std::string()) +
                  ": sent " + ms(c.sent) + ", answered " + ms(c.answered) + " with " +
                  std::to_string(c.result));
  }
  Session up;
  for (const Session& r : sessions_of(seen, &up)) {
    out.push_back("session from " + ms(r.start) +
                  (r.exit ? " to " + ms(r.end) + " (Exit)" : std::string(" lost")));
  }
  if (up.start >= 0) out.push_back("session from " + ms(up.start) + " still up");
  for (const LinkRecord& r : seen.link) {
    if (r.kind == LinkRecord::kReset) {
      out.push_back("printer reset at " + ms(r.at) + ", after " + std::to_string(r.data_before) +
                    " B of data");
    }
  }
  for (const FaultRecord& f : seen.faults) {
    out.push_back(std::string("printer ") + event_name(f.kind) + " from " + ms(f.from) + " to " +
                  ms(f.to));
  }
  const StreamCut stream(seen, jobs);
  for (const Piece& p : stream.cut.pieces) {
    out.push_back("printer got job " + std::to_string(p.job) + " bytes " + std::to_string(p.from) +
                  " to " + std::to_string(p.to) + " from " + ms(stream.first_at(p)) + " to " +
                  ms(stream.last_at(p)));
  }
  return out;
}

long longest_open_us(const Observations& seen) {
  long most = 0;
  for (const WriterRecord& w : seen.writers) {
    if (w.open_end >= 0 && w.open_start >= 0) most = std::max(most, w.open_end - w.open_start);
  }
  return most;
}

}  // namespace pump_scenes
