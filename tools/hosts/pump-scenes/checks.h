// What a scene's run saw from the outside, and the checks of what users are
// told against what the printer got. The rules are written out in
// pump-scenes.cpp's header; each finding names the rule it breaks.
#ifndef VRK_TOOLS_HOSTS_PUMP_SCENES_CHECKS_H
#define VRK_TOOLS_HOSTS_PUMP_SCENES_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hosts/pump-scenes/job-bytes.h"
#include "tools/hosts/pump-scenes/scene.h"

namespace pump_scenes {

// Microseconds of the steady clock since the scene began.
using Micros = std::int64_t;

struct WriteRecord {
  Micros start = 0;
  Micros end = 0;
  long offset = 0;
  int size = 0;
  int error = 0;  // errno of a failed write, 0 when it took its bytes
};

// What a writer was told in the end.
enum class Told {
  kNothing,     // still waiting when the scene ended
  kSuccess,     // every write took its bytes
  kFailed,      // a write failed (a broken pipe)
  kDied,        // the writer died midway, as the scene asked: nobody was told
  kRemoved,     // the daemon's lprm removed the job and ended its writer
  kOpenFailed,  // its open found no reader, however long it waited
  kStopped,     // its spooler ended it midway (a CUPS cancel, a user's lprm): nobody was told
};

struct WriterRecord {
  int job = 0;
  int attempt = 1;  // an lpd queue sends a job again after a broken pipe
  Micros open_start = -1;
  Micros open_end = -1;
  unsigned long inode = 0;  // of the FIFO it opened
  long pipe_size = 65536;
  std::vector<WriteRecord> writes;
  long written = 0;  // bytes its writes took
  Told told = Told::kNothing;
  Micros told_at = -1;  // also when it closed the FIFO
  int error = 0;
  // Told of a cut (kFailed, kRemoved): the printer's stream position that
  // everything the daemon wrote before the writer was told had reached;
  // -1 unknown (then arrival times tell).
  long told_stream = -1;
  Micros spooler_gone_at = -1;  // two processes: when the first closed its descriptor
};

struct CancelRecord {
  bool nd4 = false;
  int from_filter = 0;  // the job whose filter sent it, 0 for the scene's own
  Micros sent = 0;
  Micros answered = 0;  // or when the client gave up waiting
  int result = -1;
};

// A packet the host sent to a printer, as far as the checks need it.
struct LinkRecord {
  // kData: on the data channel; kReset: the printer reset ('r' 's' 01 00
  // 01) on the control channel.
  enum Kind { kEntry, kExit, kClose, kData, kReset, kOther };
  Micros at = 0;
  Kind kind = kOther;
  // Bytes of the data channel the printer had taken before it; -1 unknown
  // (then arrival times tell).
  long data_before = -1;
};

// A printer fault the scene made, from its start to its end.
struct FaultRecord {
  EventSpec::Kind kind = EventSpec::kOff;
  Micros from = 0;
  Micros to = 0;
};

// Bytes the printer took on the data channel.
struct Arrival {
  Micros at = 0;
  Bytes payload;
};

struct SpoolerRecord {
  Micros at = 0;
  std::string command;  // "lpc stop", "lprm", "lpc start" and what it did
};

struct Observations {
  std::vector<WriterRecord> writers;
  std::vector<CancelRecord> cancels;
  std::vector<LinkRecord> link;
  std::vector<Arrival> arrivals;
  std::vector<SpoolerRecord> spooler;
  std::vector<FaultRecord> faults;
  std::vector<std::string> notes;  // what the run itself reports (printer faults done, ...)
  Micros scene_end = 0;            // every writer done, before the closing job
  bool idle = false;               // the daemon's job flags cleared in time
  std::uint32_t flags_left = 0;    // the flags at the end when not
  int closing_job = 0;             // the job sent after the scene, 0 when none was
  std::vector<int> never_sent;     // jobs of an lpd queue that never got a writer
  bool queue_left_stopped = false;
  long open_bound_us = 1000000;  // an open must find a reader within this
  // Time enough for the pump to take what stands in a FIFO once the printer
  // has its bytes: after it, a writer that closed has been seen to close.
  long settle_us = 30000;
  // How long after a printer fault's end the daemon may find its link
  // lost: the transactions' time-out and the polls.
  long fault_slack_us = 4000000;
};

struct Finding {
  int rule = 0;  // 1 to 6
  std::string what;
};

// The jobs' bytes, indexed by id (empty for none), for the checks.
std::vector<Bytes> scene_job_bytes(const Scene& scene, int closing_job, long closing_size);

std::vector<Finding> check_scene(const Scene& scene, const Observations& seen,
                                 const std::vector<Bytes>& jobs);

// What the run saw, one thing a line, for a failing scene's report: the
// writers, the cancels, the sessions of the link and the stream cut into
// jobs.
std::vector<std::string> describe_run(const Observations& seen, const std::vector<Bytes>& jobs);

// The largest open wait, in µs, and the events the scene ran (writers,
// cancels, printer faults), for the figures.
long longest_open_us(const Observations& seen);

}  // namespace pump_scenes

#endif  // VRK_TOOLS_HOSTS_PUMP_SCENES_CHECKS_H
