// Scenes drawn from a seed, and their text form.
#include "tools/hosts/pump-scenes/scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/hosts/pump-scenes/job-bytes.h"

namespace pump_scenes {

namespace {

// splitmix64: the same numbers from a seed on every machine and library,
// which the standard distributions do not promise.
class Draw {
 public:
  // Scenes are reproduced from their seeds alone, so changing this constant, or any step in
  // next(), gives every old seed another scene.
  explicit Draw(std::uint64_t seed) : state_(seed ^ 0x5cefa6b3d1e5a9c7ull) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // lo to hi, both included.
  long range(long lo, long hi) {
    // Needs hi >= lo: with hi one below lo the divisor would be 0. When lo equals hi the answer is
    // fixed, yet one number is still used up, so the draws after it keep their place.
    return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // lo to hi (lo at least 1), spread evenly over the powers of two between:
  // small values as likely as large ones. Integers only, so that no maths
  // library can round a value differently.
  long spread(long lo, long hi) {
    // The two loops find the highest power of two not above lo and hi. For spread(4097, 65536)
    // that gives 12 and 16, so one of five bands is picked evenly. Band 12 is clipped to
    // 4097..8191, and band 16 holds only 65536, which therefore comes up about one time in five.
    int low_bits = 0, high_bits = 0;
    while ((1L << (low_bits + 1)) <= lo)
      ++low_bits;
    while ((1L << (high_bits + 1)) <= hi)
      ++high_bits;
    const long bits = range(low_bits, high_bits);
    const long from = std::max(lo, 1L << bits);
    const long to = std::min(hi, (1L << (bits + 1)) - 1);
    return range(from, to);
  }
  // Uses one number whatever the percentage: 0 is never true, 100 always is.
  bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }

 private:
  std::uint64_t state_;
};

// At least the driver's job end and a byte before it: every drawn job is a
// whole print job's stream.
long job_size(Draw* d) {
  const long least = static_cast<long>(job_end().size()) + 1;
  // Of 100 values, 45 give a job of up to 4096 bytes, 30 up to 64 KiB, 18 up to 1 MiB and 7 up to
  // 5 MiB. Each band starts one byte past the one before, so they do not overlap.
  const long r = d->range(0, 99);
  if (r < 45) return d->spread(least, 4096);
  if (r < 75) return d->spread(4097, 65536);
  if (r < 93) return d->spread(65537, 1 << 20);
  return d->spread((1 << 20) + 1, 5 << 20);
}

// The cuts a spooler makes of its own, drawn after everything else so that
// the rest of a seed's scene stays as it was. Through CUPS: a job cancelled
// there, its writer ended, with the CUPS filter's "cancel" after it (the
// order CUPS filters used) or before it, at times with the printer off
// around it; or a writer whose spooler goes while its print filter writes
// on. Through lpd: a user's lprm of the job it is sending, with no cancel.
void draw_spooler_cuts(Draw* d, Scene* s) {
  // A marker scene gets at most one lprm and returns before the cuts below, which belong to CUPS.
  if (s->marker) {
    if (d->chance(25)) {
      EventSpec e;
      e.at_ms = static_cast<int>(d->range(0, 2500));
      e.kind = EventSpec::kLprm;
      s->events.push_back(e);
    }
    return;
  }
  for (JobSpec& j : s->jobs) {
    if (d->chance(8)) {
      j.stop_ms = static_cast<int>(d->range(0, 1500));
      // Drawn before the choice that uses it, since the off period below has to cover the same lag
      // whichever side of the stop it falls on.
      const int lag = static_cast<int>(d->range(0, 1000));
      if (d->chance(60)) {
        j.stop_then_ms = lag;
      } else {
        j.stop_first_ms = lag;
      }
      if (d->chance(40)) {
        // Works out an off period around the stop. With at_ms 500 and stop_ms 300 the stop is at
        // 800. If 400 is drawn, the printer goes off at 400. With a lag of 600 and a last draw of
        // 200, for_ms is 400 + 600 + 200 = 1200, so it is back at 1600, 200 ms after stop plus
        // lag. The max keeps an early stop from giving a negative start.
        const int stop_at = j.at_ms + j.stop_ms;
        EventSpec off;
        off.kind = EventSpec::kOff;
        off.at_ms = std::max(0, stop_at - static_cast<int>(d->range(0, 1000)));
        off.for_ms = stop_at - off.at_ms + lag + static_cast<int>(d->range(200, 1200));
        s->events.push_back(off);
      }
    } else if (d->chance(6)) {
      // The cut falls inside the job: at least one byte comes before it and at least one after.
      // The else makes orphan and stop exclude each other.
      j.orphan_at = d->range(1, j.size - 1);
    }
  }
}

bool starts_with(const std::string& s, const std::string& prefix) {
  // A string shorter than the prefix compares unequal and does not throw, because position 0 is
  // valid even in an empty string.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The value of `key=` in a line of words, or "" when it has none.
std::string value_of(const std::vector<std::string>& words, const std::string& key) {
  // The first match wins. The key must start the word, so "at" does not pick up "late=5". An empty
  // value looks the same as a missing key.
  for (const std::string& w : words) {
    if (starts_with(w, key + "=")) return w.substr(key.size() + 1);
  }
  return "";
}

// Takes the text only if it is a number to its last character, so "12x" and "" are refused. On
// refusal *out keeps its old value, so callers read it only after true.
bool number(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// scene_text writes these names and parse_scene compares words with them, so renaming one makes
// stored scene texts unreadable. A new kind needs a case here and a place in parse_scene's list.
const char* event_name(EventSpec::Kind kind) {
  switch (kind) {
    case EventSpec::kCancel:
      return "cancel";
    case EventSpec::kCancelNd4:
      return "cancel_nd4";
    case EventSpec::kOff:
      return "off";
    case EventSpec::kDrop:
      return "drop";
    case EventSpec::kSilent:
      return "silent";
    case EventSpec::kSlow:
      return "slow";
    case EventSpec::kBusy:
      return "busy";
    case EventSpec::kLprm:
      return "lprm";
  }
  return "?";
}

// Works by exclusion: a kind added later counts as a printer fault unless it is named here.
bool is_printer_fault(EventSpec::Kind kind) {
  return kind != EventSpec::kCancel && kind != EventSpec::kCancelNd4 && kind != EventSpec::kLprm;
}

// The scene depends on the number and order of draws, including those made only under a condition.
// A draw added or moved in the middle changes everything after it for the same seed.
Scene make_scene(std::uint64_t seed) {
  Draw d(seed);
  Scene s;
  s.seed = seed;
  s.marker = d.chance(25);
  const int jobs = static_cast<int>(d.chance(85) ? d.range(1, 5) : d.range(6, 10));
  for (int i = 1; i <= jobs; ++i) {
    JobSpec j;
    // Ids run from 1 in order, so job N is at index N - 1. The `with` lookup below and parse_scene
    // both rely on that.
    j.id = i;
    j.at_ms = static_cast<int>(d.range(0, 1500));
    j.size = job_size(&d);
    j.chunk = d.chance(50) ? kMaxWrite : static_cast<int>(d.spread(16, kMaxWrite));
    if (d.chance(20)) j.late_ms = static_cast<int>(d.range(100, 1500));
    if (d.chance(15) && j.size > 1) {
      j.pause_at = d.range(1, j.size - 1);
      j.pause_ms = static_cast<int>(d.range(100, 800));
    }
    // An lpd queue sends one job at a time and has no CUPS filter.
    if (!s.marker) {
      if (d.chance(8) && j.size > 1) j.die_at = d.range(0, j.size - 1);
      if (d.chance(40)) j.filter_cancel_ms = static_cast<int>(d.range(20, 150));
      // Only an earlier job can be named, so its at_ms is already final and can be copied. Chains
      // work too: if job 3 goes with 2 and 2 with 1, all three share one time. parse_scene refuses
      // a scene where the times differ.
      if (i > 1 && d.chance(12)) {
        j.with = static_cast<int>(d.range(1, i - 1));
        j.at_ms = s.jobs[static_cast<std::size_t>(j.with - 1)].at_ms;
      }
    }
    s.jobs.push_back(j);
  }
  const long cancels = d.range(0, 99);
  // No cancel in 30% of scenes, one in 35%, two in 25% and three in 10%.
  const int n_cancels = cancels < 30 ? 0 : cancels < 65 ? 1 : cancels < 90 ? 2 : 3;
  for (int i = 0; i < n_cancels; ++i) {
    EventSpec e;
    e.at_ms = static_cast<int>(d.range(0, 2000));
    e.kind = d.chance(75) ? EventSpec::kCancel : EventSpec::kCancelNd4;
    s.events.push_back(e);
  }
  const long troubles = d.range(0, 99);
  // No trouble in 40% of scenes, one in 45%, two in 15%.
  const int n_troubles = troubles < 40 ? 0 : troubles < 85 ? 1 : 2;
  for (int i = 0; i < n_troubles; ++i) {
    EventSpec e;
    e.at_ms = static_cast<int>(d.range(0, 2000));
    switch (d.range(0, 4)) {
      case 0:
        e.kind = EventSpec::kOff;
        e.for_ms = static_cast<int>(d.range(100, 1500));
        break;
      case 1:
        e.kind = EventSpec::kDrop;
        break;
      case 2:
        e.kind = EventSpec::kSilent;
        e.for_ms = static_cast<int>(d.range(200, 2500));
        break;
      case 3:
        e.kind = EventSpec::kSlow;
        // At least 1, because parse_scene refuses a slow event without polls.
        e.polls = static_cast<int>(d.range(1, 4));
        e.for_ms = static_cast<int>(d.range(100, 700));
        break;
      default:
        e.kind = EventSpec::kBusy;
        e.for_ms = static_cast<int>(d.range(200, 1200));
        break;
    }
    s.events.push_back(e);
  }
  draw_spooler_cuts(&d, &s);
  // Events were added group by group, not by time. The stable sort keeps those at the same
  // millisecond in the order drawn, and parse_scene sorts the same way, so the order survives a
  // trip through the text.
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const EventSpec& a, const EventSpec& b) { return a.at_ms < b.at_ms; });
  return s;
}

// The latest time the scene itself sets. The time taken to write the jobs' bytes is not in it, nor
// is filter_cancel_ms.
int timeline_end_ms(const Scene& scene) {
  int end = 0;
  for (const JobSpec& j : scene.jobs) {
    end = std::max(end, j.at_ms + j.late_ms + (j.pause_at >= 0 ? j.pause_ms : 0));
    if (j.stop_ms >= 0) {
      // An unset lag is negative, hence the 0 in the max. At 500 with stop 300 and first 200, the
      // end is 500 + 300 + 200 = 1000.
      end = std::max(end, j.at_ms + j.stop_ms + std::max({0, j.stop_then_ms, j.stop_first_ms}));
    }
  }
  for (const EventSpec& e : scene.events) {
    // A slow event's for_ms is not taken as a length on the timeline, so such an event counts only
    // with its start.
    end = std::max(end, e.at_ms + (e.kind == EventSpec::kSlow ? 0 : e.for_ms));
  }
  return end;
}

std::string scene_text(const Scene& scene) {
  struct Line {
    int at;
    int order;
    std::string text;
  };
  std::vector<Line> lines;
  int order = 0;
  for (const JobSpec& j : scene.jobs) {
    std::ostringstream o;
    o << "job=" << j.id << " size=" << j.size << " chunk=" << j.chunk;
    // Optional fields are written only when set, and parse_scene leaves an absent one at its
    // default. Most are tested with >= 0 because 0 is a real value there, as in die=0.
    if (j.late_ms > 0) o << " late=" << j.late_ms;
    if (j.pause_at >= 0) o << " pause=" << j.pause_at << ":" << j.pause_ms;
    if (j.die_at >= 0) o << " die=" << j.die_at;
    if (j.filter_cancel_ms >= 0) o << " filter=" << j.filter_cancel_ms;
    if (j.with > 0) o << " with=" << j.with;
    if (j.stop_ms >= 0) o << " stop=" << j.stop_ms;
    if (j.stop_then_ms >= 0) o << " then=" << j.stop_then_ms;
    if (j.stop_first_ms >= 0) o << " first=" << j.stop_first_ms;
    if (j.orphan_at >= 0) o << " orphan=" << j.orphan_at;
    lines.push_back({j.at_ms, order++, o.str()});
  }
  for (const EventSpec& e : scene.events) {
    std::ostringstream o;
    o << event_name(e.kind);
    if (e.kind == EventSpec::kSlow) o << " polls=" << e.polls;
    if (e.for_ms > 0) o << " for=" << e.for_ms;
    lines.push_back({e.at_ms, order++, o.str()});
  }
  // Jobs were added first, so at equal times they stand before events, and jobs among themselves
  // stay in their stored order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.at < b.at; });
  std::ostringstream out;
  out << "scene seed=" << scene.seed << " marker=" << (scene.marker ? "yes" : "no") << "\n";
  for (const Line& l : lines) {
    // The padding only lines up the columns: 250 becomes "at=250" and three spaces, and the parser
    // splits on any run of blanks.
    char at[32];
    (void)std::snprintf(at, sizeof at, "at=%-5d ", l.at);
    out << at << l.text << "\n";
  }
  return out.str();
}

// Reads line by line, then checks what only the whole scene can show: the numbering and the `with`
// links. *scene is cleared at the start and may be partly filled when the answer is false; *why
// then says what was wrong.
bool parse_scene(const std::string& text, Scene* scene, std::string* why) {
  *scene = Scene{};
  std::istringstream in(text);
  std::string line;
  bool header = false;
  int line_number = 0;
  // Always returns false, so a caller can set the message and leave in one statement.
  auto fail = [&](const std::string& what) {
    *why = "line " + std::to_string(line_number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++line_number;
    std::istringstream words_in(line);
    std::vector<std::string> words;
    for (std::string w; words_in >> w;)
      words.push_back(w);
    if (words.empty() || words[0][0] == '#') continue;
    long v = 0;
    if (!header) {
      // A missing seed gives "" from value_of, which number refuses, so one test covers both a
      // missing and a malformed seed.
      if (words[0] != "scene" || !number(value_of(words, "seed"), &v)) {
        return fail("a scene starts with \"scene seed=N marker=yes|no\"");
      }
      scene->seed = static_cast<std::uint64_t>(v);
      scene->marker = value_of(words, "marker") == "yes";
      header = true;
      continue;
    }
    // The second word decides between a job and an event, so it must exist before words[1] is read
    // below.
    if (!number(value_of(words, "at"), &v) || words.size() < 2) return fail("no at=MS");
    const int at = static_cast<int>(v);
    if (starts_with(words[1], "job=")) {
      JobSpec j;
      j.at_ms = at;
      long id = 0, size = 0, chunk = 0;
      if (!number(value_of(words, "job"), &id) || !number(value_of(words, "size"), &size) ||
          !number(value_of(words, "chunk"), &chunk) || id < 1 || id >= kMaxJobs || size < 1 ||
          chunk < 1 || chunk > kMaxWrite) {
        return fail("a job needs job=1..30 size=N chunk=1..4096");
      }
      j.id = static_cast<int>(id);
      j.size = size;
      j.chunk = static_cast<int>(chunk);
      if (number(value_of(words, "late"), &v)) j.late_ms = static_cast<int>(v);
      const std::string pause = value_of(words, "pause");
      if (!pause.empty()) {
        // Both halves are required: pause=100:250 sets pause_at to 100 and pause_ms to 250.
        const std::size_t colon = pause.find(':');
        long ms = 0;
        if (colon == std::string::npos || !number(pause.substr(0, colon), &v) ||
            !number(pause.substr(colon + 1), &ms)) {
          return fail("pause=BYTES:MS");
        }
        j.pause_at = v;
        j.pause_ms = static_cast<int>(ms);
      }
      if (number(value_of(words, "die"), &v)) j.die_at = v;
      if (number(value_of(words, "filter"), &v)) j.filter_cancel_ms = static_cast<int>(v);
      if (number(value_of(words, "with"), &v)) j.with = static_cast<int>(v);
      if (number(value_of(words, "stop"), &v)) j.stop_ms = static_cast<int>(v);
      if (number(value_of(words, "then"), &v)) j.stop_then_ms = static_cast<int>(v);
      if (number(value_of(words, "first"), &v)) j.stop_first_ms = static_cast<int>(v);
      if (number(value_of(words, "orphan"), &v)) j.orphan_at = v;
      if ((j.stop_then_ms >= 0 || j.stop_first_ms >= 0) &&
          (j.stop_ms < 0 || (j.stop_then_ms >= 0 && j.stop_first_ms >= 0))) {
        return fail("then=MS or first=MS goes with stop=MS, one of them");
      }
      scene->jobs.push_back(j);
      continue;
    }
    EventSpec e;
    e.at_ms = at;
    bool known = false;
    for (EventSpec::Kind k :
         {EventSpec::kCancel, EventSpec::kCancelNd4, EventSpec::kOff, EventSpec::kDrop,
          EventSpec::kSilent, EventSpec::kSlow, EventSpec::kBusy, EventSpec::kLprm}) {
      // Compares the whole word, so "cancel" does not match "cancel_nd4".
      if (words[1] == event_name(k)) {
        e.kind = k;
        known = true;
      }
    }
    if (!known) return fail("unknown event \"" + words[1] + "\"");
    if (number(value_of(words, "for"), &v)) e.for_ms = static_cast<int>(v);
    if (number(value_of(words, "polls"), &v)) e.polls = static_cast<int>(v);
    if (e.kind == EventSpec::kSlow && e.polls < 1) {
      return fail("slow polls=N for=MS");
    }
    scene->events.push_back(e);
  }
  if (!header) return fail("no scene line");
  // The text is in time order, so job 2 may come before job 1. Sorting by id puts each job where
  // the index id - 1 expects it.
  std::sort(scene->jobs.begin(), scene->jobs.end(),
            [](const JobSpec& a, const JobSpec& b) { return a.id < b.id; });
  for (std::size_t i = 0; i < scene->jobs.size(); ++i) {
    // Finds gaps and duplicates alike: with ids 1, 2, 2 the third place holds 2 where 3 is due.
    if (scene->jobs[i].id != static_cast<int>(i) + 1) {
      *why = "the jobs are not numbered 1 to " + std::to_string(scene->jobs.size());
      return false;
    }
  }
  // Has to come after the numbering check, which makes with - 1 a valid index for a smaller id. A
  // job naming itself is refused too.
  for (const JobSpec& j : scene->jobs) {
    if (j.with >= j.id ||
        (j.with > 0 && scene->jobs[static_cast<std::size_t>(j.with - 1)].at_ms != j.at_ms)) {
      *why = "job " + std::to_string(j.id) + " opens with a later job or at another time";
      return false;
    }
  }
  std::stable_sort(scene->events.begin(), scene->events.end(),
                   [](const EventSpec& a, const EventSpec& b) { return a.at_ms < b.at_ms; });
  return true;
}

// Cuts a text of several scenes into pieces for parse_scene. Lines before the first scene are
// dropped unless they are comments, which go with that scene.
std::vector<std::string> split_scenes(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, pending, current;
  bool in_scene = false;
  while (std::getline(in, line)) {
    if (starts_with(line, "scene ")) {
      if (in_scene) out.push_back(current);
      // Held comments go in front of the scene line, which parse_scene accepts because it skips
      // comments even before the header.
      current = pending + line + "\n";
      pending.clear();
      in_scene = true;
    } else if (!line.empty() && line[0] == '#') {
      // A comment after a scene's events belongs to the next scene.
      pending += line + "\n";
    } else if (in_scene) {
      current += line + "\n";
    }
  }
  // No further scene line comes to push the last scene out, so it is added here. Comments still
  // held at this point are dropped.
  if (in_scene) out.push_back(current);
  return out;
}

}  // namespace pump_scenes
