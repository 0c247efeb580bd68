// The test side of zutd-harness.
#include "tools/hosts/zutd-harness/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "vexa/daemon_packet.h"

namespace zutd_harness {

namespace {

// Reads the steady clock, so a change of the system time cannot stretch or cut short a deadline
// built from it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads exactly `count` bytes before the deadline.
bool read_exact(int fd, std::uint8_t* out, std::size_t count, std::int64_t deadline) {
  std::size_t have = 0;
  while (have < count) {
    std::int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted goes round again, and the check of the time left
    // above decides when to give up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, out + have, count - have, 0);
    // A peer that closes before `count` bytes have come is a failure, though `out` may already
    // hold the first part.
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

// The signals that end the daemon at once, as a mask of /proc's form.
constexpr std::uint64_t kEndSignals =
    1u << (SIGHUP - 1) | 1u << (SIGINT - 1) | 1u << (SIGQUIT - 1) | 1u << (SIGTERM - 1);

}  // namespace

// Gives the content of a regular file, and an empty string for one that cannot be opened or is of
// another kind. The non-blocking open keeps a FIFO at the path from holding the caller up.
std::string read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    // Reads until the end rather than for st_size bytes, since files under /proc, which
    // daemon_pid() and caught_signals() read, report a size of 0.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// True only when every byte was written and the close succeeded too. A symbolic link as the last
// part of the path is refused.
bool write_file(const std::string& path, const std::string& text) {
  // A FIFO without a reader refuses a non-blocking open for writing.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  // The old content is cut only after the descriptor has proved to be a regular file, so nothing
  // else is touched.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0;
  std::size_t off = 0;
  while (ok && off < text.size()) {
    const ssize_t n = write(fd, text.data() + off, text.size() - off);
    ok = n > 0;
    if (ok) off += static_cast<std::size_t>(n);
  }
  // The close comes first in the expression so that the descriptor is released after a failed
  // write as well.
  return close(fd) == 0 && ok;
}

sim1284::Config printer_config() {
  sim1284::Config c;
  c.replies.push_back({sim1284::status_command(), sim1284::default_status()});
  // The printer acknowledges the clock and the reset, as the daemon
  // expects a reply to every command it sends.
  c.replies.push_back({{'t', 'i'}, bytes("ti:OK;")});
  c.replies.push_back({{'r', 's'}, bytes("rs:OK;")});
  return c;
}

// An empty argument leaves its element out altogether. launch() searches the finished text for the
// dummypath element to learn where the FIFO will be.
std::string zutdrc(const std::string& alias, const std::string& device, const std::string& fifo,
                   const std::string& port) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<zutdrc>\n  <defaultprinter>vrk5120</defaultprinter>\n"
      "  <printer name=\"vrk5120\">\n";
  if (!alias.empty()) text += "    <aliasname>" + alias + "</aliasname>\n";
  if (!device.empty()) text += "    <devicepath>" + device + "</devicepath>\n";
  if (!fifo.empty()) text += "    <dummypath>" + fifo + "</dummypath>\n";
  if (!port.empty()) text += "    <serverport>" + port + "</serverport>\n";
  return text + "  </printer>\n</zutdrc>\n";
}

Bytes frame(const Bytes& payload) {
  std::uint8_t header[kDaemonPacketHeaderSize];
  daemon_packet_header(header, static_cast<unsigned>(payload.size()));
  Bytes out(header, header + sizeof header);
  for (std::uint8_t b : payload)
    out.push_back(b);
  return out;
}

Bytes bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes status_request() {
  return sim1284::status_command();
}

const Bytes& job_end() {
  static const Bytes end = {0x1B, '@', 0x1B, '(', 'R', 8, 0,    0, 'R', 'E', 'M', 'O',
                            'T',  'E', '1',  'I', 'R', 2, 0,    0, 2,   'L', 'D', 0,
                            0,    'J', 'E',  1,   0,   0, 0x1B, 0, 0,   0};
  return end;
}

// Overwrites the tail and keeps the size: a job of 100 bytes keeps its first 66 and ends in the 34
// bytes of job_end(). A job shorter than those 34 bytes comes back unchanged.
Bytes ending_whole(Bytes job) {
  const Bytes& end = job_end();
  if (job.size() >= end.size()) std::copy(end.begin(), end.end(), job.end() - end.size());
  return job;
}

// The client owns its descriptor and closes it here.
Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

bool Client::send(const Bytes& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

bool Client::request(const Bytes& payload) {
  return send(frame(payload));
}

// Header and payload share one deadline. `length` is set as soon as the header is understood,
// while `ok` needs the whole payload, so a reply cut short can have a length without being ok.
Reply Client::reply(int timeout_ms) {
  Reply r;
  std::int64_t deadline = now_ms() + timeout_ms;
  std::uint8_t header[kDaemonPacketHeaderSize];
  if (!read_exact(fd_, header, sizeof header, deadline)) return r;
  unsigned length = 0;
  if (daemon_packet_length(header, &length) != 0) return r;
  r.length = static_cast<int>(length);
  // A length of 0 still has one byte read after the header, so the payload then holds one byte and
  // `ok` depends on its arrival.
  r.payload.resize(length == 0 ? 1 : length);
  r.ok = read_exact(fd_, r.payload.data(), r.payload.size(), deadline);
  return r;
}

Reply Client::ask(const Bytes& payload, int timeout_ms) {
  if (!request(payload)) return Reply{};
  return reply(timeout_ms);
}

// Only an orderly close counts, which recv reports as 0. Waiting data gives false and loses one
// byte of it, and so do a timeout and a connection error.
bool Client::closed_by_peer(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  std::uint8_t b;
  return recv(fd_, &b, 1, MSG_DONTWAIT) == 0;
}

Harness::Harness(Options options) : options_(std::move(options)) {}

// The harness process ends before the printer's pseudo-terminal goes, and the scratch directory,
// which holds the logs, goes last. The error code keeps a failed removal from throwing out of the
// destructor.
Harness::~Harness() {
  stop();
  pty_.off();
  if (!scratch_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
}

// The order matters: the waits for launchers need the reader thread still running, and the reader
// ends only when the harness's output pipe does. Each step clears what it released, so a second
// call finds nothing to do.
void Harness::stop() {
  // The namespace's end kills what is still in it. A launcher that returned
  // from main may still be in its exit (a sanitizer build checks for leaks
  // there, stopping its threads to read their registers), and killing it
  // midway would leave a broken report: it is let finish first.
  for (pid_t launcher : launchers_)
    wait_reaped(launcher, 10000);
  launchers_.clear();
  if (to_harness_ >= 0) {
    (void)!write(to_harness_, "quit\n", 5);
    close(to_harness_);
    to_harness_ = -1;
  }
  if (harness_ > 0) {
    int status;
    // The harness gets five seconds to leave after "quit" and is then killed. It is reaped in both
    // cases, so no zombie stays behind.
    std::int64_t deadline = now_ms() + 5000;
    while (waitpid(harness_, &status, WNOHANG) == 0) {
      if (now_ms() > deadline) {
        kill(harness_, SIGKILL);
        waitpid(harness_, &status, 0);
        break;
      }
      usleep(2000);
    }
    harness_ = -1;
  }
  // The thread is joined before its descriptor is closed, or it could read from a number that has
  // since been given to another file.
  if (reader_.joinable()) reader_.join();
  if (from_harness_ >= 0) close(from_harness_);
  from_harness_ = -1;
}

bool Harness::make_printer(const sim1284::Config& config) {
  return pty_.on(device_link(), config);
}

void Harness::kill_printer() {
  pty_.off();
}

void Harness::restart_printer(const sim1284::Config& config) {
  kill_printer();
  make_printer(config);
}

// On failure `why` holds the reason, and whatever was already set up stays in the members for
// stop() and the destructor to release.
bool Harness::launch(std::string* why) {
  // This holds for the whole process. A write to a harness or a FIFO whose reader has gone then
  // returns EPIPE instead of ending the test program.
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/zutd-test.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    *why = "no scratch directory";
    return false;
  }
  scratch_ = dir;
  if (options_.printer && !make_printer(options_.config)) {
    *why = "no pseudo-terminal for the printer";
    return false;
  }
  if (options_.with_zutdrc) {
    std::string text = options_.zutdrc.empty()
                           ? zutdrc("lp1", device_link(), "/var/zutd/zutlp0", "35586")
                           : options_.zutdrc;
    std::ofstream(scratch_ + "/zutdrc") << text;
    // The tag is 11 characters long, so "<dummypath>/var/zutd/zutlp0</dummypath>" gives
    // "/var/zutd/zutlp0". A text without the element leaves fifo_ as it was.
    std::size_t at = text.find("<dummypath>");
    std::size_t end = text.find('<', at + 11);
    if (at != std::string::npos && end != std::string::npos) {
      fifo_ = text.substr(at + 11, end - at - 11);
    }
  }

  int in[2], out[2];
  // Every end closes on exec, and the dup2 actions give the child just its standard input and
  // output. A child that inherited the write end of its own input would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *why = "no pipes";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {ZUTD_HARNESS_PROGRAM, scratch_, options_.zutd};
  if (options_.uid >= 0) {
    args.push_back("--uid");
    args.push_back(std::to_string(options_.uid));
  }
  if (!options_.fifo_dir) args.push_back("--no-fifo-dir");
  if (options_.dev_usb) args.push_back("--dev-usb");
  // The pointers lead into the strings of `args`, which must not change from here until the spawn
  // is done.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int r = posix_spawn(&harness_, ZUTD_HARNESS_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed on this side, since an open write end here would keep the reader
  // thread from ever seeing the end of the output.
  close(in[0]);
  close(out[1]);
  to_harness_ = in[1];
  from_harness_ = out[0];
  if (r != 0) {
    harness_ = -1;
    *why = "cannot run zutd-harness";
    return false;
  }
  reader_ = std::thread([this] { reader(); });
  std::string line;
  // This also returns early when the harness ends without getting ready. A "skip: " line it
  // printed then gives the reason, the last one if there are several.
  if (!wait_line("ready", &line, 10000)) {
    std::lock_guard<std::mutex> lock(mutex_);
    *why = "namespaces unavailable";
    for (const std::string& l : lines_) {
      if (l.rfind("skip: ", 0) == 0) *why = l.substr(6);
    }
    return false;
  }
  // The "inner" line has to come before "ready", as the lines are searched for it just this once.
  // daemon_pid() later looks for children of this process.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& l : lines_) {
    if (l.rfind("inner ", 0) == 0) inner_ = std::atoi(l.c_str() + 6);
  }
  return true;
}

// Runs on its own thread and turns the harness's output into lines_. A read may end inside a line:
// "started 7\nex" stores "started 7" and keeps "ex" for the next read to complete.
void Harness::reader() {
  std::string input;
  char buffer[512];
  for (;;) {
    ssize_t n = read(from_harness_, buffer, sizeof buffer);
    if (n <= 0) break;
    input.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // The lock is taken after the blocking read, so the waiting methods can look at lines_ while
    // the harness is silent.
    std::lock_guard<std::mutex> lock(mutex_);
    while ((end = input.find('\n')) != std::string::npos) {
      lines_.push_back(input.substr(0, end));
      input.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Wakes the waiting methods at once when no more lines can come, instead of leaving them to sit
  // out their timeouts.
  ended_ = true;
  changed_.notify_all();
}

// Gives the first line with the prefix and leaves it in lines_, so a line that came before the
// call satisfies it too. Callers that need a new line must remove the old ones first, as start()
// does.
bool Harness::wait_line(const std::string& prefix, std::string* line, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = [&] {
    for (const std::string& l : lines_) {
      if (l.rfind(prefix, 0) == 0) {
        *line = l;
        return true;
      }
    }
    return false;
  };
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return found() || ended_; });
  // The search is repeated because the wait also ends on a timeout or on the end of the output.
  return found();
}

// Waits for a line such as "exit 57 0" or "killed 57 9" with this pid; either way of ending will
// do.
bool Harness::wait_reaped(pid_t pid, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = [&] {
    for (const std::string& l : lines_) {
      int reaped = 0, value = 0;
      char kind[16];
      if (std::sscanf(l.c_str(), "%15s %d %d", kind, &reaped, &value) == 3 && reaped == pid &&
          (std::strcmp(kind, "exit") == 0 || std::strcmp(kind, "killed") == 0)) {
        return true;
      }
    }
    return false;
  };
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return found() || ended_; });
  return found();
}

namespace {

// The signals that process `pid` has handlers for.
std::uint64_t caught_signals(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nSigCgt:");
  // Skips the 8 characters of "\nSigCgt:" and reads the mask as hexadecimal, where signal n is bit
  // n - 1; SIGTERM, 15, is 0x4000. A process that has gone gives 0, as if it caught nothing.
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

}  // namespace

bool Harness::start(bool wait_for_fifo, const std::vector<std::string>& args) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines of an earlier start are dropped, or wait_line() below would return the old launcher's
    // pid at once.
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [](const std::string& l) { return l.rfind("started ", 0) == 0; }),
                 lines_.end());
  }
  std::string command = "start";
  for (const std::string& a : args)
    command += " " + a;
  command += "\n";
  if (write(to_harness_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
    return false;
  }
  std::string line;
  if (!wait_line("started ", &line, 5000)) return false;
  // This is the launcher's pid, not the daemon's. wait_started_exit() waits for it, and
  // wait_daemon_exit() passes over it.
  started_ = std::atoi(line.c_str() + 8);
  launchers_.push_back(started_);
  // The daemon has started once its launcher has returned; a launcher still
  // in its exit (a sanitizer build checks for leaks there) would be hit by
  // the signals and the ends the tests bring.
  if (!wait_reaped(started_, 10000)) return false;
  if (!wait_for_fifo) return true;
  // A thread of the daemon makes the FIFO, maybe before the daemon has its
  // signal handlers: a signal in between would end it by the default action.
  const auto handled = [&] {
    const pid_t pid = daemon_pid();
    // All four signals must be caught, which makes the mask 0x4007; one handler still to come
    // keeps the wait going.
    return pid != 0 && (caught_signals(pid) & kEndSignals) == kEndSignals;
  };
  return wait_fifo(0, 10000) && eventually(handled, 10000);
}

// Names a path as the harness process sees it, through its root in /proc, so it works only while
// that process exists.
std::string Harness::inside(const std::string& path) const {
  return "/proc/" + std::to_string(harness_) + "/root" + path;
}

// setns moves only the calling thread, so a short-lived one joins the namespace and the test's own
// thread stays where it was. The join at the end lets `body` use the caller's locals by reference.
bool Harness::in_network_namespace(const std::function<void()>& body) {
  bool joined = false;
  std::thread t([&] {
    std::string ns = "/proc/" + std::to_string(harness_) + "/ns/net";
    int nsfd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) return;
    joined = setns(nsfd, CLONE_NEWNET) == 0;
    close(nsfd);
    if (joined) body();
  });
  t.join();
  return joined;
}

// A socket stays in the network namespace it was made in, so the caller can connect it from an
// ordinary thread afterwards.
int Harness::socket_in_namespace() {
  int fd = -1;
  in_network_namespace([&] { fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  return fd;
}

std::unique_ptr<Client> Harness::connect(int port, int wait_ms) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::int64_t deadline = now_ms() + wait_ms;
  for (;;) {
    // Each attempt takes a new socket. Only a refused connection is tried again, as the daemon may
    // not be listening yet; another error ends the wait at once.
    const int fd = socket_in_namespace();
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      return std::make_unique<Client>(fd);
    }
    // Saved before close(), which may change errno.
    const int error = errno;
    close(fd);
    if (error != ECONNREFUSED || now_ms() >= deadline) return nullptr;
    usleep(10 * 1000);
  }
}

// Being connected is not enough: the status request is repeated until a reply with a length above
// 0 shows that status data is coming through.
std::unique_ptr<Client> Harness::linked_client(int wait_ms) {
  auto client = connect();
  if (client == nullptr ||
      !eventually([&] { return client->ask(status_request()).length > 0; }, wait_ms)) {
    return nullptr;
  }
  return client;
}

// 0 stands for no FIFO at the path. lstat looks at the path itself, so a symbolic link to a FIFO
// does not count.
ino_t Harness::fifo_inode() const {
  struct stat st;
  if (lstat(inside(fifo_).c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  return st.st_ino;
}

// With an inode of 0 any FIFO will do; with the inode of an earlier one, the wait lasts until
// another has taken its place.
bool Harness::wait_fifo(ino_t inode, int timeout_ms) {
  return eventually(
      [&] {
        ino_t now = fifo_inode();
        return now != 0 && now != inode;
      },
      timeout_ms);
}

// Returns the number of bytes written or a negative errno value; after a failed write the count of
// bytes already sent is not told. `chunk` must be above 0, or the loop gets no further.
long Harness::write_job(const Bytes& job, int chunk) {
  if (!wait_fifo(0, 10000)) return -ENOENT;
  int fd = -1;
  std::int64_t deadline = now_ms() + 20000;
  while (fd < 0 && now_ms() < deadline) {
    // A non-blocking open for writing fails until the FIFO has a reader, so it is tried again
    // until the daemon opens its end or the deadline passes.
    fd = open(inside(fifo_).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) usleep(5000);
  }
  if (fd < 0) return -ENXIO;
  // Back to blocking writes, so that a full FIFO makes the writer wait for the daemon instead of
  // failing with EAGAIN.
  fcntl(fd, F_SETFL, 0);
  std::size_t off = 0;
  long result = 0;
  while (off < job.size()) {
    // The last piece may be shorter: 10 bytes in chunks of 4 go out as 4, 4 and 2.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(chunk), job.size() - off);
    ssize_t w = write(fd, job.data() + off, n);
    if (w < 0) {
      result = -errno;
      break;
    }
    off += static_cast<std::size_t>(w);
  }
  close(fd);
  return result < 0 ? result : static_cast<long>(off);
}

std::vector<std::string> Harness::spooler_log() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(scratch_ + "/spooler.log"));
  std::string line;
  while (std::getline(in, line))
    out.push_back(line);
  return out;
}

std::string Harness::inherited_log() const {
  return read_file(scratch_ + "/inherited.log");
}

bool Harness::wait_started_exit(int* status, int timeout_ms) {
  std::string line;
  // The space after the pid keeps 12 from matching 123. A launcher killed by a signal has no
  // "exit" line, so the result is then false.
  if (!wait_line("exit " + std::to_string(started_) + " ", &line, timeout_ms)) return false;
  *status = std::atoi(line.c_str() + line.rfind(' ') + 1);
  return true;
}

std::string Harness::sanitizer_reports() const {
  std::string out;
  std::error_code ec;
  // With the error code, a directory that cannot be read gives an empty range instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(scratch_, ec)) {
    if (e.path().filename().string().rfind("sanitizer", 0) == 0) out += read_file(e.path());
  }
  return out;
}

std::string Harness::daemon_stderr() const {
  return read_file(scratch_ + "/zutd.stderr");
}

void Harness::signal_all(int sig) {
  std::string command = "signal " + std::to_string(sig) + "\n";
  (void)!write(to_harness_, command.data(), command.size());
}

// Takes the first end reported for a process other than the latest launcher. "killed 57 9" sets
// the status to 9, the signal, and `signalled` to true; for "exit" the status is the exit value.
bool Harness::wait_daemon_exit(int* status, bool* signalled, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = [&] {
    for (const std::string& l : lines_) {
      int pid = 0, value = 0;
      char kind[16];
      if (std::sscanf(l.c_str(), "%15s %d %d", kind, &pid, &value) != 3) continue;
      if (pid == started_) continue;
      if (std::strcmp(kind, "exit") == 0 || std::strcmp(kind, "killed") == 0) {
        *status = value;
        *signalled = std::strcmp(kind, "killed") == 0;
        return true;
      }
    }
    return false;
  };
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return found() || ended_; });
  return found();
}

pid_t Harness::daemon_pid() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(dir)) {
    // Names in /proc that are not numbers become 0 here and are skipped.
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // fields are read after the last one. "57 (zutd) S 41" gives state S and parent 41.
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || stat.find("(zutd") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    // A zombie has ended and only waits to be reaped, so it does not count as running.
    if (ppid == inner_ && state != 'Z') found = pid;
  }
  closedir(dir);
  return found;
}

bool Harness::daemon_running() {
  return daemon_pid() != 0;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. It
// is called again every 2 ms or so and must bear being repeated.
bool Harness::eventually(const std::function<bool()>& ready, int timeout_ms) {
  std::int64_t deadline = now_ms() + timeout_ms;
  while (!ready()) {
    if (now_ms() >= deadline) return false;
    usleep(2000);
  }
  return true;
}

}  // namespace zutd_harness
