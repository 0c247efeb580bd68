// The two spoolers of a spooler scene, each with the queue the README
// gives it on the daemon's FIFO: a private cupsd (its own configuration,
// spool and logs, its socket under /tmp) and BSD lpd with its printcap entry.
#ifndef VRK_TOOLS_HOSTS_SPOOLER_ROAD_SPOOLERS_H
#define VRK_TOOLS_HOSTS_SPOOLER_ROAD_SPOOLERS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace spooler_road {

// A job as CUPS tells it: its IPP job-state (3 pending to 9 completed),
// its job-state-reasons and its printer state message.
struct JobState {
  int state = 0;
  std::vector<std::string> reasons;
  std::string message;
  bool has(const std::string& reason) const;
  // A state the job leaves only by a user's hand: stopped, cancelled,
  // aborted or completed.
  bool over() const { return state >= 6; }
};
// "completed", "processing-stopped", ...: the state's IPP name.
std::string StateName(int state);
// What CUPS tells of each job, a line each, for a message.
std::string Told(const std::map<int, JobState>& jobs);

class Cups {
 public:
  Cups() = default;
  ~Cups();
  Cups(const Cups&) = delete;
  Cups& operator=(const Cups&) = delete;

  // Starts cupsd with the CUPS filter `rastertovexa` in its ServerBin and
  // adds the queue from `ppd`. "" or what failed.
  std::string Start(const std::string& rastertovexa, const std::string& ppd);
  // Only the server's configuration and ServerBin, which Expected() needs:
  // for streams of a road without cupsd.
  std::string Configure(const std::string& rastertovexa, const std::string& ppd);
  // Stops cupsd as `kill $(pidof cupsd)` does, and waits until it is gone;
  // its queue and jobs stay in its spool.
  void Stop();
  // Starts it again on what it kept. "" or what failed.
  std::string Restart();
  // Runs a client program (lp, cancel) against the server: its exit
  // status; its output in `out`.
  int Client(const std::vector<std::string>& argv, std::string* out);
  // Sends `file` to the queue with lp: the job's id, or -1.
  int Lp(const std::string& file);
  // The printer stream that cupsfilter gives for `pdf` with the queue's
  // PPD and filters: the stream the printer is to get for it.
  std::string Expected(const std::string& pdf, std::string* why);
  // Every job the server knows, by id.
  std::map<int, JobState> Jobs();
  std::string Log() const;

 private:
  // Starts cupsd on the configuration and waits until it listens.
  std::string Serve();

  pid_t cupsd_ = -1;
  std::string ppd_;
};

// The print filter of the CUPS jobs, counted: each run takes the next
// number from 1 on, and the run that Late() names waits the seconds it
// gives before it starts, so that its job's first byte comes late. It
// stands in front of the print filter that cups_road::InstallPrintFilter
// installed with the fixed time `fixed_time`. "" or what failed.
std::string CountPrintFilterRuns(const std::string& fixed_time);
bool Late(int run, int seconds);
// True once the run (from 1) has started.
bool PrintFilterStarted(int run);
// Counts from 1 again.
void ForgetPrintFilterRuns();

class Lpd {
 public:
  // The printcap entry and the spool folder of the queue, and lpd.
  std::string Start();
  // lpr of `file` into the queue: its exit status.
  int Lpr(const std::string& file);
  // lprm of the queue with `args` after "-P" and the queue: its exit
  // status, what it said in `out`.
  int Lprm(const std::vector<std::string>& args, std::string* out);
  // What lpq says of the queue.
  std::string Lpq();
  // lpq finds no job in the queue.
  bool Empty();
  // What lpc says of the queue's state.
  std::string Status();
};

}  // namespace spooler_road

#endif  // VRK_TOOLS_HOSTS_SPOOLER_ROAD_SPOOLERS_H
