// The real CUPS print road: see the header.

#include "tools/hosts/cups-road/cups-road.h"

#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Prepares directories and files for a CUPS filter chain and runs the programs that use them. A
// child process is described by a Program, started by Start and collected by Wait; Run joins the
// two, and ExitOf turns the raw wait status into a shell-style number. Ghostscript and CupsFilter
// are built on that path. The setup functions write to fixed system paths, so a caller enters its
// private view first, then installs the pieces, makes the ServerBin and configuration, and only
// then prints. GetJob stands apart and asks a running server over IPP.
extern char** environ;

namespace cups_road {
namespace {

// Makes each parent in turn: for "/tmp/cups" the prefixes are "/tmp" and then "/tmp/cups".
// Starting at 1 skips the root's own slash, and a directory that already exists counts as success.
bool MakeDirectories(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Runs in the child between fork and execve, so it leaves with _exit, which neither flushes stdio
// buffers inherited from the parent nor runs its exit handlers. The descriptor from dup2 does not
// inherit O_CLOEXEC and so survives execve.
void Redirect(const std::string& path, int fd, int flags) {
  const int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
  if (opened < 0) _exit(126);
  dup2(opened, fd);
  close(opened);
}

// Reads errno, so it has to be called before another library call can change it.
std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

// The argument and environment arrays hold pointers into the strings of `p` and of the caller's
// environment, not copies. They are built before the fork, which leaves the child little to do
// before execve.
pid_t Start(const Program& p) {
  if (p.argv.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : p.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  // Replaces only what the program sees as its argv[0]; execve below still takes the path from
  // p.argv[0].
  if (!p.name.empty()) argv[0] = const_cast<char*>(p.name.c_str());
  argv.push_back(nullptr);
  std::vector<char*> env;
  if (!p.clean_env)
    for (char** e = environ; *e != nullptr; ++e)
      env.push_back(*e);
  for (const std::string& e : p.env)
    env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  const pid_t pid = fork();
  // Covers both the parent, which gets the child's id, and a failed fork, which gives -1.
  if (pid != 0) return pid;
  Redirect(p.in, STDIN_FILENO, O_RDONLY);
  Redirect(p.out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
  Redirect(p.err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
  // A blocked-signal mask passes through fork and execve, so without this the program would start
  // with the caller's signals blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(p.argv[0].c_str(), argv.data(), env.data());
  // Reached only when execve fails; 127 is the shell's number for a command that was not found.
  _exit(127);
}

int Wait(pid_t pid) {
  // waitpid would take -1 as "any child" and 0 as "any in this process group", so a failed Start
  // must not get that far.
  if (pid <= 0) return -1;
  int status = -1;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int Run(const Program& program) {
  return Wait(Start(program));
}

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 137. A negative status is Wait's
// failure and is passed on as -1.
int ExitOf(int status) {
  if (status < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  const std::size_t slash = to.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(to.substr(0, slash)))
    return false;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = out >= 0;
  char buffer[1 << 16];
  ssize_t n;
  while (ok && (n = read(in, buffer, sizeof buffer)) > 0)
    ok = write(out, buffer, static_cast<std::size_t>(n)) == n;
  close(in);
  // The result of close counts too, since some file systems report a failed write only there.
  if (out >= 0) ok = close(out) == 0 && ok;
  // The mode given to open is cut by the umask and ignored for a file that already exists, so it
  // is set again here.
  return ok && chmod(to.c_str(), mode) == 0;
}

JobState GetJob(const std::string& server, int id) {
  JobState job;
  // A leading slash marks a local socket's path, which has no port. The connection attempt is
  // given up after 30000 milliseconds.
  http_t* http = httpConnect2(server.c_str(), server[0] == '/' ? 0 : ippPort(), nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  if (http == nullptr) return job;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  static const char* const kWanted[] = {"job-state", "job-impressions-completed",
                                        "job-printer-state-message", "job-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                sizeof kWanted / sizeof kWanted[0], nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  // Takes the successful IPP statuses only; otherwise `job` keeps its defaults. cupsDoRequest has
  // already freed the request, so only the response is deleted below.
  if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
    ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    if (a != nullptr) job.state = ippGetInteger(a, 0);
    a = ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER);
    if (a != nullptr) job.impressions = ippGetInteger(a, 0);
    a = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT);
    if (a != nullptr && ippGetString(a, 0, nullptr) != nullptr)
      job.message = ippGetString(a, 0, nullptr);
    a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; a != nullptr && i < ippGetCount(a); ++i)
      job.reasons += (i > 0 ? "," : "") + std::string(ippGetString(a, i, nullptr));
  }
  ippDelete(response);
  httpClose(http);
  return job;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final line feed adds no further
// line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string InstallPrintFilter(const Built& b, const std::string& fixed_time) {
  struct Piece {
    std::string from, to;
    mode_t mode;
  };
  // With a fixed time the real program moves aside, and a shell script takes its usual place, sets
  // VRK_PRINT_TIME and hands over all arguments through exec.
  const std::string program =
      fixed_time.empty() ? "/usr/bin/vexa-filter" : "/usr/lib/vexa-filter/vexa-filter";
  if (!fixed_time.empty()) {
    const std::string wrapper =
        "#!/bin/sh\nVRK_PRINT_TIME=" + fixed_time + " exec " + program + " \"$@\"\n";
    const int fd = open("/usr/bin/vexa-filter", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    const bool written = fd >= 0 && write(fd, wrapper.data(), wrapper.size()) ==
                                        static_cast<ssize_t>(wrapper.size());
    if (fd >= 0) close(fd);
    if (!written || chmod("/usr/bin/vexa-filter", 0755) != 0) return Failed("/usr/bin/vexa-filter");
  }
  for (const Piece& p :
       {Piece{b.vexa_filter, program, 0755}, Piece{b.driver, "/usr/lib/libvrk5120.so", 0644},
        Piece{b.capfile_dir + "/vrk5120.xml", "/usr/local/Tarvo/printer/vrk5120/vrk5120.xml", 0644},
        Piece{b.capfile_dir + "/norda-common.xml", "/usr/local/Tarvo/core/norda-common.xml",
              0644}}) {
    if (!CopyFile(p.from, p.to, p.mode)) return Failed(p.from + " to " + p.to);
  }
  return "";
}

std::string MakeServerBin(const std::string& dir, const std::string& rastertovexa) {
  const std::string system = "/usr/lib/cups";
  if (!MakeDirectories(dir + "/filter")) return Failed(dir);
  DIR* top = opendir(system.c_str());
  if (top == nullptr) return Failed(system);
  std::string why;
  for (dirent* e; why.empty() && (e = readdir(top)) != nullptr;) {
    const std::string name = e->d_name;
    // "filter" is not linked but made as a real directory, because rastertovexa is to be added to
    // it and a link would lead into the system's own.
    if (name == "." || name == ".." || name == "filter") continue;
    if (symlink((system + "/" + name).c_str(), (dir + "/" + name).c_str()) != 0 && errno != EEXIST)
      why = Failed(dir + "/" + name);
  }
  closedir(top);
  if (!why.empty()) return why;
  DIR* filters = opendir((system + "/filter").c_str());
  if (filters == nullptr) return Failed(system + "/filter");
  for (dirent* e; why.empty() && (e = readdir(filters)) != nullptr;) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string to = dir + "/filter/" + name;
    if (symlink((system + "/filter/" + name).c_str(), to.c_str()) != 0 && errno != EEXIST)
      why = Failed(to);
  }
  closedir(filters);
  if (!why.empty()) return why;
  // CUPS runs only filters that root owns and nobody else may change.
  if (!CopyFile(rastertovexa, dir + "/filter/rastertovexa", 0755))
    return Failed(dir + "/filter/rastertovexa");
  return "";
}

// Besides returning the text, which the caller must write to a file, it creates the directories
// the text names.
std::string CupsFilesConf(const std::string& dir, const std::string& server_bin) {
  for (const char* sub : {"/etc", "/spool/tmp", "/cache", "/log", "/state"})
    MakeDirectories(dir + sub);
  return "ServerBin " + server_bin + "\n" + "ServerRoot " + dir + "/etc\n" + "RequestRoot " + dir +
         "/spool\n" + "TempDir " + dir + "/spool/tmp\n" + "CacheDir " + dir + "/cache\n" +
         "StateDir " + dir + "/state\n" + "AccessLog " + dir + "/log/access_log\n" + "ErrorLog " +
         dir + "/log/error_log\n" + "PageLog " + dir + "/log/page_log\n" +
         "DataDir /usr/share/cups\n" + "FileDevice Yes\n";
}

std::string Ghostscript(const std::vector<std::string>& args) {
  Program gs;
  gs.argv = {"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER"};
  gs.argv.insert(gs.argv.end(), args.begin(), args.end());
  char name[] = "/tmp/gs-err-XXXXXX";
  const int fd = mkstemp(name);
  // Only the unique name is needed, as Start opens the file again by name for the child.
  if (fd >= 0) close(fd);
  gs.err = name;
  const int status = ExitOf(Run(gs));
  const std::string err = ReadFile(name);
  unlink(name);
  return status == 0 ? "" : "gs gave " + std::to_string(status) + ": " + err;
}

// The drawing goes after -c as the last argument, so the page size and output file are already set
// when it runs; showpage then emits the page.
std::string MakePdf(const std::string& path, int width, int height, const std::string& drawing) {
  return Ghostscript({"-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=" + std::to_string(width),
                      "-dDEVICEHEIGHTPOINTS=" + std::to_string(height), "-dFIXEDMEDIA",
                      "-sOutputFile=" + path, "-c", drawing + " showpage"});
}

// Each option becomes its own pair, such as "-o" and "Ink=MONO". `out` may be a /dev/fd path of
// the caller's, even one marked close-on-exec, because the child opens it before execve closes the
// original.
int CupsFilter(const std::string& conf, const std::string& ppd, const std::string& pdf,
               const std::vector<std::string>& options, const std::string& out,
               const std::string& err, const std::vector<std::string>& env) {
  Program p;
  p.argv = {"/usr/sbin/cupsfilter", "-c", conf, "-p", ppd, "-m", "printer/vrk5120", "-e"};
  for (const std::string& o : options)
    p.argv.insert(p.argv.end(), {"-o", o});
  p.argv.push_back(pdf);
  p.env = env;
  p.out = out;
  p.err = err;
  return ExitOf(Run(p));
}

}  // namespace cups_road
