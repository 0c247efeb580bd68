// A scene of the print pump: the jobs that writers send into the daemon's
// FIFO and the events around them (cancels, the spooler's own cuts, the
// printer going off, dropping the link, falling silent, answering its
// status slowly or reporting itself busy), all drawn from one seed, and
// their text form, one event a line, which a failing scene prints and a
// regression file keeps.
#ifndef VRK_TOOLS_HOSTS_PUMP_SCENES_SCENE_H
#define VRK_TOOLS_HOSTS_PUMP_SCENES_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

namespace pump_scenes {

// At most this many jobs in a scene, the closing job included: each job's
// first byte names it (job-bytes.h).
constexpr int kMaxJobs = 31;
// Writes are never longer than the kernel writes into a pipe in one piece,
// so that writers sharing a FIFO interleave only between writes.
constexpr int kMaxWrite = 4096;

struct JobSpec {
  int id = 0;          // 1 to kMaxJobs
  int at_ms = 0;       // its writer starts (with the marker file: the job is spooled)
  long size = 0;       // bytes
  int chunk = 0;       // bytes a write, 1 to kMaxWrite
  int late_ms = 0;     // between the open and the first write
  long pause_at = -1;  // a pause after this many bytes, -1 none
  int pause_ms = 0;
  long die_at = -1;  // the writer dies (closes) after this many bytes, -1 never
  // A CUPS filter: when a write fails it sends a "cancel" of its own this
  // long after, as the package's filter does; -1 not a filter.
  int filter_cancel_ms = -1;
  int with = 0;  // opens at the same moment as this job's writer, 0 none
  // CUPS cancels the job: this long after its writer started, the CUPS
  // filter ends the writer wherever it is, -1 never. The filter's "cancel"
  // follows `stop_then_ms` later, or (`stop_first_ms`) goes first and the
  // writer ends that long after it; -1 for neither.
  int stop_ms = -1;
  int stop_then_ms = -1;
  int stop_first_ms = -1;
  // The job's writer is two processes holding its FIFO, the spooler's and
  // the print filter it started; after this many bytes the spooler's is
  // gone, and the print filter writes on. -1: one process.
  long orphan_at = -1;
};

struct EventSpec {
  enum Kind {
    kCancel,     // "cancel"
    kCancelNd4,  // "cancel_nd4"
    kOff,        // the printer is switched off for `for_ms`
    kDrop,       // the link drops; the printer is back at once
    kSilent,     // the printer answers nothing for `for_ms`
    kSlow,       // the next `polls` status replies come `for_ms` late
    kBusy,       // the printer reports itself printing for `for_ms`
    kLprm,       // a user's lprm of the job lpd is sending (marker file only)
  };
  int at_ms = 0;
  Kind kind = kCancel;
  int for_ms = 0;
  int polls = 0;
};

struct Scene {
  std::uint64_t seed = 0;
  // "/var/zutd/lpr_lock" exists: the jobs come through an lpd queue that the
  // daemon stops, clears and starts.
  bool marker = false;
  std::vector<JobSpec> jobs;
  std::vector<EventSpec> events;
};

// The scene of a seed. The same seed gives the same scene on every machine.
Scene make_scene(std::uint64_t seed);

// The text form: a header line, then one line an event in time order.
std::string scene_text(const Scene& scene);
// Reads one scene of the text form; false with the reason when the text is
// not one. Lines starting with '#' and blank lines are skipped.
bool parse_scene(const std::string& text, Scene* scene, std::string* why);
// Splits a file of scenes (each starting with its "scene" line) into their
// texts, the comment lines before each kept with it.
std::vector<std::string> split_scenes(const std::string& text);

const char* event_name(EventSpec::Kind kind);

// Whether an event is a fault of the printer's (kOff to kBusy).
bool is_printer_fault(EventSpec::Kind kind);

// The end of the scene's own events: the last start or end of anything it
// lists, in ms.
int timeline_end_ms(const Scene& scene);

}  // namespace pump_scenes

#endif  // VRK_TOOLS_HOSTS_PUMP_SCENES_SCENE_H
