// The spoolers of a spooler scene: see the header.
#include "tools/hosts/spooler-road/spoolers.h"

#include <cups/cups.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/spooler-road/machine.h"

namespace spooler_road {
namespace {

// Drives cupsd and lpd the way a user would, by running their own programs and judging them by
// exit status and output; only the CUPS job list is asked for directly, over IPP. For cupsd,
// configuring, serving and adding the queue are separate steps, so that a restart can repeat the
// serving alone and expected streams can be made with no server running. A wrapper around the
// print filter shares its state with the scene through numbered entries in two folders under /tmp.
// Setup steps return an empty string on success, else a message that carries the program's output
// or the system's error.
constexpr char kCupsDir[] = "/tmp/cupsd";
constexpr char kCupsSocket[] = "/tmp/cupsd/cups.sock";
constexpr char kRuns[] = "/tmp/print-filter-runs";
constexpr char kLate[] = "/tmp/print-filter-late";
constexpr char kSpool[] = "/var/spool/lpd/vrk5120";

// Reads errno, so it has to be called before anything else can change it.
std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Anyone may do anything: the scene's cupsd serves the scene alone.
std::string CupsdConf() {
  return std::string("LogLevel debug\nListen ") + kCupsSocket +
         "\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
         "</Policy>\n";
}

// Runs a spooler's program with its output in one file; its exit status.
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* out) {
  // Gives each call files of its own, so that one program's output is never read as another's.
  static int count = 0;
  const std::string file = "/tmp/spooler-client-" + std::to_string(++count);
  cups_road::Program p;
  p.argv = argv;
  p.env = env;
  p.out = file;
  p.err = file + ".err";
  const int status = cups_road::ExitOf(cups_road::Run(p));
  // Errors follow the normal output in the same string, so a caller's message shows both. This has
  // to come before the files are removed.
  if (out != nullptr) *out = private_root::ReadFile(p.out) + private_root::ReadFile(p.err);
  unlink(p.out.c_str());
  unlink(p.err.c_str());
  return status;
}

}  // namespace

bool JobState::has(const std::string& reason) const {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

std::string StateName(int state) {
  // A job whose state was never filled in has 0, outside the IPP range, and reads "job-state 0"; 5
  // reads "processing-stopped".
  return state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_COMPLETED
             ? ippEnumString("job-state", state)
             : "job-state " + std::to_string(state);
}

std::string Told(const std::map<int, JobState>& jobs) {
  std::string out;
  for (const auto& [id, job] : jobs) {
    out += "job " + std::to_string(id) + ": " + StateName(job.state);
    for (const std::string& reason : job.reasons)
      out += " " + reason;
    out += " \"" + job.message + "\"\n";
  }
  return out;
}

Cups::~Cups() {
  // The guard matters: kill() with -1 would signal every process it may, and with 0 the whole
  // process group. Stop() sets -1, so a server already stopped is not signalled again.
  if (cupsd_ <= 0) return;
  kill(cupsd_, SIGTERM);
  cups_road::Wait(cupsd_);
}

std::string Cups::Configure(const std::string& rastertovexa, const std::string& ppd) {
  // Kept for Expected(), which has to filter with the same PPD as the queue.
  ppd_ = ppd;
  const std::string dir = kCupsDir;
  std::string why = cups_road::MakeServerBin(dir + "/bin", rastertovexa);
  if (!why.empty()) return why;
  if (!private_root::WriteFile(dir + "/cups-files.conf",
                               cups_road::CupsFilesConf(dir, dir + "/bin")) ||
      !private_root::WriteFile(dir + "/cupsd.conf", CupsdConf()))
    return Failed("cupsd's configuration");
  return "";
}

std::string Cups::Serve() {
  const std::string dir = kCupsDir;
  // A socket of the run before would be taken for a server listening.
  unlink(kCupsSocket);
  cups_road::Program server;
  // "-f" keeps cupsd in the foreground, so the process started here is the server itself and can
  // later be signalled and waited for.
  server.argv = {"/usr/sbin/cupsd",   "-f", "-c",
                 dir + "/cupsd.conf", "-s", dir + "/cups-files.conf"};
  server.err = dir + "/cupsd.err";
  cupsd_ = cups_road::Start(server);
  if (cupsd_ <= 0) return "cupsd did not start";
  // The socket's appearance stands for readiness, which is why the old one had to go first.
  if (!Eventually([] { return access(kCupsSocket, F_OK) == 0; }, 30000))
    return "cupsd does not listen:\n" + Log();
  return "";
}

std::string Cups::Start(const std::string& rastertovexa, const std::string& ppd) {
  std::string why = Configure(rastertovexa, ppd);
  if (why.empty()) why = Serve();
  if (!why.empty()) return why;
  std::string out;
  // "-E" after "-p" enables the queue and lets it accept jobs; placed before "-p" it would ask for
  // encryption instead.
  if (Client({"/usr/sbin/lpadmin", "-p", kQueue, "-E", "-v", std::string("file://") + kFifo, "-P",
              ppd},
             &out) != 0)
    return "lpadmin: " + out + Log();
  return "";
}

void Cups::Stop() {
  if (cupsd_ <= 0) return;
  kill(cupsd_, SIGTERM);
  // Waits for the old server to end before a restart removes the socket and starts the next one.
  cups_road::Wait(cupsd_);
  cupsd_ = -1;
}

std::string Cups::Restart() {
  Stop();
  // Does not run lpadmin again: the queue is among what cupsd kept.
  return Serve();
}

int Cups::Client(const std::vector<std::string>& argv, std::string* out) {
  // Points the client at the private socket rather than the system's default server.
  return Run(argv, {std::string("CUPS_SERVER=") + kCupsSocket}, out);
}

int Cups::Lp(const std::string& file) {
  std::string out;
  if (Client({"/usr/bin/lp", "-d", kQueue, file}, &out) != 0) return -1;
  // lp answers with a line such as "request id is vrk5120-12 (1 file(s))"; the number is read from
  // just after the dash, and atoi stops at the blank, giving 12.
  const std::string id = std::string("request id is ") + kQueue + "-";
  const std::size_t at = out.find(id);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + id.size());
}

std::string Cups::Expected(const std::string& pdf, std::string* why) {
  const std::string dir = kCupsDir;
  const std::string out = dir + "/expected.prn", err = dir + "/cupsfilter.err";
  const int status = cups_road::CupsFilter(dir + "/cups-files.conf", ppd_, pdf, {}, out, err);
  std::string stream = private_root::ReadFile(out);
  // `why` is written only on failure, so the caller passes it in empty. An empty stream counts as
  // a failure even with status 0.
  if (status != 0 || stream.empty())
    *why = "cupsfilter gave " + std::to_string(status) + ": " + private_root::ReadFile(err);
  return stream;
}

std::map<int, JobState> Cups::Jobs() {
  std::map<int, JobState> jobs;
  http_t* http =
      httpConnect2(kCupsSocket, 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  // No connection gives an empty map, the same as no jobs; a caller that polls for a job's end
  // simply looks again.
  if (http == nullptr) return jobs;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  const std::string uri = std::string("ipp://localhost/printers/") + kQueue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  // Without "all" the server lists only unfinished jobs, and a job would vanish from the map just
  // as it ended.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  static const char* const kWanted[] = {"job-id", "job-state", "job-state-reasons",
                                        "job-printer-state-message"};
  // By default Get-Jobs returns little more than each job's id and URI, so the state and its
  // reasons have to be asked for.
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                sizeof kWanted / sizeof kWanted[0], nullptr, kWanted);
  // cupsDoRequest frees the request, which leaves only the response and the connection to release.
  ipp_t* response = cupsDoRequest(http, request, "/");
  // Each job is a group of its own; a nameless attribute parts them.
  int id = 0;
  JobState job;
  // An id of 0 means that no job has been read since the last separator. The response's leading
  // operation attributes therefore store nothing, and a second call in a row is harmless.
  const auto keep = [&] {
    if (id > 0) jobs[id] = job;
    id = 0;
    job = JobState();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (name == nullptr) {
      keep();
    } else if (std::strcmp(name, "job-id") == 0) {
      id = ippGetInteger(a, 0);
    } else if (std::strcmp(name, "job-state") == 0) {
      job.state = ippGetInteger(a, 0);
    } else if (std::strcmp(name, "job-state-reasons") == 0) {
      for (int i = 0; i < ippGetCount(a); ++i)
        job.reasons.emplace_back(ippGetString(a, i, nullptr));
    } else if (std::strcmp(name, "job-printer-state-message") == 0) {
      job.message = ippGetString(a, 0, nullptr);
    }
  }
  // The last job may have no separator after it, so it is stored here.
  keep();
  ippDelete(response);
  httpClose(http);
  return jobs;
}

std::string Cups::Log() const {
  const std::string dir = kCupsDir;
  return private_root::ReadFile(dir + "/cupsd.err") +
         private_root::ReadFile(dir + "/log/error_log");
}

std::string CountPrintFilterRuns(const std::string& fixed_time) {
  // The chmod is needed because the umask cuts mkdir's mode, and the filter may run as another
  // user who must create entries here. Folders left by an earlier call are accepted.
  for (const char* dir : {kRuns, kLate})
    if ((mkdir(dir, 0755) != 0 && errno != EEXIST) || chmod(dir, 0777) != 0) return Failed(dir);
  const std::string runs = kRuns, late = kLate;
  // mkdir either creates a folder or fails, so two runs at once cannot take the same number: with
  // 1 and 2 present, the next run creates 3, then sleeps if the late folder has a file 3. The
  // limit of 1000 ends the loop where mkdir keeps failing. With exec the real filter keeps the
  // shell's process id, so signals and the exit status pass straight through.
  const std::string wrapper =
      "#!/bin/sh\n"
      "n=1\n"
      "while ! mkdir " +
      runs + "/$n 2>/dev/null && [ $n -lt 1000 ]; do n=$((n + 1)); done\n" + "if [ -f " + late +
      "/$n ]; then sleep \"$(cat " + late + "/$n)\"; fi\n" + "VRK_PRINT_TIME=" + fixed_time +
      " exec /usr/lib/vexa-filter/vexa-filter \"$@\"\n";
  if (!private_root::WriteFile("/usr/bin/vexa-filter", wrapper, 0755))
    return Failed("/usr/bin/vexa-filter");
  return "";
}

bool Late(int run, int seconds) {
  // Run 2 late by 8 seconds is a file "2" holding "8". It must be there before that run looks, and
  // it stays when the runs are forgotten, so it applies to the new run 2 as well.
  return private_root::WriteFile(std::string(kLate) + "/" + std::to_string(run),
                                 std::to_string(seconds));
}

bool PrintFilterStarted(int run) {
  // The folder is made before the delay, so this already holds while a late run is still sleeping.
  return access((std::string(kRuns) + "/" + std::to_string(run)).c_str(), F_OK) == 0;
}

void ForgetPrintFilterRuns() {
  // Runs take the lowest free number, so the folders have no gaps and the first missing one ends
  // the loop. Call it after any filtering done in preparation, or those runs would shift the
  // numbers given to Late().
  for (int n = 1; rmdir((std::string(kRuns) + "/" + std::to_string(n)).c_str()) == 0; ++n) {
  }
}

std::string Lpd::Start() {
  // The README's entry: no banner page, no form feed.
  const std::string entry = std::string(kQueue) + "|" + kQueue +
                            " through zutd:\\\n\t:lp=" + kFifo + ":\\\n\t:sd=" + kSpool +
                            ":\\\n\t:mx#0:\\\n\t:sh:\\\n\t:sf:\n";
  // Adds to the printcap's present text, so other queues keep their entries. In the entry, "mx#0"
  // lifts the limit on a job's size.
  if (!private_root::WriteFile("/etc/printcap", private_root::ReadFile("/etc/printcap") + entry))
    return Failed("/etc/printcap");
  const passwd* lp = getpwnam("lp");
  if (lp == nullptr) return "no user lp";
  // The folder goes to the user lp, and its set-group-id bit makes new files take the folder's
  // group. The mode is set again because the umask may have cut it, or the folder may have been
  // there already.
  if ((mkdir(kSpool, 02775) != 0 && errno != EEXIST) ||
      chown(kSpool, lp->pw_uid, lp->pw_gid) != 0 || chmod(kSpool, 02775) != 0)
    return Failed(kSpool);
  std::string out;
  if (Run({"/usr/sbin/lpd"}, {}, &out) != 0) return "lpd: " + out;
  // lpd puts itself in the background, so its exit status does not show that it is ready; an lpq
  // that succeeds does.
  if (!Eventually([&] { return Run({"/usr/bin/lpq", "-P", kQueue}, {}, nullptr) == 0; }, 30000))
    return "lpd does not answer lpq: " + Lpq();
  return "";
}

int Lpd::Lpr(const std::string& file) {
  return Run({"/usr/bin/lpr", "-P", kQueue, file}, {}, nullptr);
}

int Lpd::Lprm(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"/usr/bin/lprm", std::string("-P") + kQueue};
  // With "-" in `args` the command becomes "lprm -Pvrk5120 -".
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, {}, out);
}

std::string Lpd::Lpq() {
  std::string out;
  // The exit status is ignored, so the text may be an error message, which still serves in a
  // failure report.
  Run({"/usr/bin/lpq", "-P", kQueue}, {}, &out);
  return out;
}

bool Lpd::Empty() {
  // An lpq that fails does not print these words, so it reads as not empty and a waiting caller
  // goes on waiting.
  return Lpq().find("no entries") != std::string::npos;
}

std::string Lpd::Status() {
  std::string out;
  Run({"/usr/sbin/lpc", "status", kQueue}, {}, &out);
  return out;
}

}  // namespace spooler_road
