// The real CUPS print road for tests, the benchmark and the demonstration:
// the package's pieces put where they are looked for in a private view of
// the fixed paths (tools/hosts/private-root), a private ServerBin that holds the
// CUPS filter beside the system's filters, cupsfilter and Ghostscript runs,
// and programs started with their standard streams on files.
#ifndef VRK_TOOLS_HOSTS_CUPS_ROAD_CUPS_ROAD_H
#define VRK_TOOLS_HOSTS_CUPS_ROAD_CUPS_ROAD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace cups_road {

// Where the built pieces are.
struct Built {
  std::string rastertovexa;  // the CUPS filter
  std::string vexa_filter;   // the print-filter stand-in
  std::string ppd;           // the queue's PPD
  std::string driver;        // libvrk5120
  std::string capfile_dir;   // the model's and the common capability file
};

// A program run: its argument vector (the first is the program's path, or
// with `name` set the path and `name` its argv[0]), environment entries
// added to (or, with `clean_env`, replacing) the caller's, and files for
// its standard streams ("" is /dev/null).
struct Program {
  std::vector<std::string> argv;
  std::string name;
  std::vector<std::string> env;
  bool clean_env = false;
  std::string in, out, err;
};

// Starts the program; its process id, or -1.
pid_t Start(const Program& program);
// Waits for it: the wait status, or -1.
int Wait(pid_t pid);
// Runs it to its end: the wait status, or -1.
int Run(const Program& program);
// The exit status of a wait status, or 128 + the signal, or -1.
int ExitOf(int wait_status);

// Copies a file; false when it cannot be read or written.
bool CopyFile(const std::string& from, const std::string& to, mode_t mode);

// In the private view: the stand-in as "/usr/bin/vexa-filter", the
// capability files under "/usr/local/Tarvo", the driver as
// "/usr/lib/libvrk5120.so". With `fixed_time` (seconds since the epoch) the
// stand-in is started with VRK_PRINT_TIME set to it, whoever starts it, so
// that one job gives the same stream on every road. "" on success, else
// what failed.
std::string InstallPrintFilter(const Built& built, const std::string& fixed_time = "");

// A ServerBin directory for cupsfilter and cupsd: the system's (links to
// /usr/lib/cups/*), with the CUPS filter copied into its filter/. "" or
// what failed.
std::string MakeServerBin(const std::string& dir, const std::string& rastertovexa);

// A cups-files.conf for a private CUPS under `dir` (server root, spool,
// cache, logs, state) with the ServerBin `server_bin`.
std::string CupsFilesConf(const std::string& dir, const std::string& server_bin);

// Runs Ghostscript quietly in batch mode with `args`; "" or its message.
std::string Ghostscript(const std::vector<std::string>& args);
// A PDF of one page of the given size in points, drawn by PostScript code.
std::string MakePdf(const std::string& path, int width, int height, const std::string& drawing);

// cupsfilter from `pdf` to the printer's stream (the PPD's filters, ours
// last) into `out`, with the job's options ("name=value"); `conf` is the
// cups-files.conf. Its exit status, or -1; its standard error in `err`.
int CupsFilter(const std::string& conf, const std::string& ppd, const std::string& pdf,
               const std::vector<std::string>& options, const std::string& out,
               const std::string& err, const std::vector<std::string>& env = {});

// A job as a print server keeps it: its state (IPP's job-state, 0 when the
// server did not answer), the pages it counted (job-impressions-completed),
// its state message and reasons.
struct JobState {
  int state = 0;
  int impressions = -1;
  std::string message;
  std::string reasons;  // job-state-reasons, parted by ","
};
// The job `id` of the server at `server` (a local socket's path, or a host).
JobState GetJob(const std::string& server, int id);
// IPP's job states.
constexpr int kJobPending = 3, kJobHeld = 4, kJobProcessing = 5, kJobStopped = 6, kJobCanceled = 7,
              kJobAborted = 8, kJobCompleted = 9;

// The file's content, or "".
std::string ReadFile(const std::string& path);

// The lines of a text, without their line feeds.
std::vector<std::string> LinesOf(const std::string& text);

}  // namespace cups_road

#endif  // VRK_TOOLS_HOSTS_CUPS_ROAD_CUPS_ROAD_H
