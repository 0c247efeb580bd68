// The test side of zutd-harness: runs the real daemon binary in its own
// namespaces against a simulated printer on a pseudo-terminal, and gives
// the test the daemon's TCP port, its FIFO, its files and the printer.
#ifndef VRK_TOOLS_HOSTS_ZUTD_HARNESS_HARNESS_H
#define VRK_TOOLS_HOSTS_ZUTD_HARNESS_HARNESS_H

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/simulators/sim1284/pty-printer.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace zutd_harness {

using sim1284::Bytes;

// A printer configuration that answers the status command with the
// default status (state 04, error 00, four cartridges) and acknowledges the
// clock ("ti") and reset ("rs") commands.
sim1284::Config printer_config();

// A registry naming the daemon's printer: the default printer "vrk5120"
// with these values; an empty value leaves its line out.
std::string zutdrc(const std::string& alias, const std::string& device, const std::string& fifo,
                   const std::string& port);

struct Options {
  std::string zutd;         // the daemon binary
  bool with_zutdrc = true;  // false: no "/etc/zutdrc"
  std::string zutdrc;       // its text; empty: a registry naming the printer's link
  bool fifo_dir = true;     // "/var/zutd" exists
  bool dev_usb = false;     // "/dev/usb/lp0" leads to the printer
  long uid = -1;            // run the daemon as this user
  bool printer = true;      // a simulated printer behind the device path
  sim1284::Config config = printer_config();
};

// One reply frame.
struct Reply {
  bool ok = false;  // a whole frame came
  int length = 0;   // payload length from the header
  Bytes payload;    // the data, or the one result byte of a result packet
  int result() const { return length == 0 && payload.size() == 1 ? payload[0] : -1; }
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

// A client connection to the daemon.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  int fd() const { return fd_; }
  bool send(const Bytes& bytes);
  // A request frame with this payload.
  bool request(const Bytes& payload);
  // Reads one reply frame within `timeout_ms`.
  Reply reply(int timeout_ms = 5000);
  Reply ask(const Bytes& payload, int timeout_ms = 5000);
  // True when the daemon closed the connection within `timeout_ms`.
  bool closed_by_peer(int timeout_ms);

 private:
  int fd_;
};

// Files of the daemon's view, which may be FIFOs: they are never opened so
// that the call could block. A regular file's text, "" for anything else;
// writes (creating or truncating) a regular file, false for anything else.
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& text);

Bytes frame(const Bytes& payload);
Bytes bytes(const std::string& text);
Bytes status_request();
// The driver's job end: a remote-mode block with "JE", closed. A job that
// ends so is one the daemon takes for whole.
const Bytes& job_end();
// `job` with its last bytes made the job end (when it is long enough to).
Bytes ending_whole(Bytes job);

class Harness {
 public:
  explicit Harness(Options options);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Makes the namespaces and the printer. False with the reason when the
  // namespaces cannot be had (the test skips).
  bool launch(std::string* why);
  // Starts the daemon (with `args`, which hold no blanks); with
  // `wait_fifo`, waits until its FIFO exists and it has its signal
  // handlers.
  bool start(bool wait_fifo = true, const std::vector<std::string>& args = {});
  // Ends the namespaces and everything in them; the scratch directory
  // stays until destruction.
  void stop();

  const std::string& scratch() const { return scratch_; }
  // The device path the registry names: a link to the printer's terminal.
  std::string device_link() const { return scratch_ + "/lp0"; }
  // A path of the daemon's file system view.
  std::string inside(const std::string& path) const;
  std::string fifo_path() const { return fifo_; }

  sim1284::Printer& printer() { return *pty_.printer(); }
  // The printer is switched off: its end of the terminal closes.
  void kill_printer();
  // A new printer on a new terminal behind the same device path.
  void restart_printer(const sim1284::Config& config = printer_config());

  // A TCP client of the daemon's port in its network namespace. The daemon
  // may make its FIFO before it listens, so a refused connection is tried
  // again for up to `wait_ms`; null when none came.
  std::unique_ptr<Client> connect(int port = 35586, int wait_ms = 10000);
  // A client of the default port once the daemon answers its status
  // request with the printer's status, which it has only over a link;
  // null when that did not come within `wait_ms`.
  std::unique_ptr<Client> linked_client(int wait_ms);
  // A TCP socket of the daemon's network namespace.
  int socket_in_namespace();
  // Runs `body` on a thread that has joined the daemon's network namespace,
  // so that the sockets it makes reach the daemon; false when the
  // namespace cannot be joined (`body` does not run).
  bool in_network_namespace(const std::function<void()>& body);

  // Writes a whole job into the FIFO (waiting for it to exist); the count
  // written, or -errno of the failed write.
  long write_job(const Bytes& job, int chunk = 65536);
  // Waits until the FIFO exists anew (its inode differs from `inode`).
  bool wait_fifo(ino_t inode = 0, int timeout_ms = 5000);
  ino_t fifo_inode() const;

  std::vector<std::string> spooler_log() const;
  // What the spooler stand-ins found open when they started.
  std::string inherited_log() const;
  std::string daemon_stderr() const;
  // What a sanitizer build of the daemon reported; empty when all is well.
  std::string sanitizer_reports() const;

  // Signals every process of the namespace.
  void signal_all(int sig);
  // The detached daemon's exit: true with its wait status.
  bool wait_daemon_exit(int* status, bool* signalled, int timeout_ms);
  // The exit of the process the harness started (before it detached).
  bool wait_started_exit(int* status, int timeout_ms);
  // True while the detached daemon runs.
  bool daemon_running();
  // Host process id of the detached daemon, 0 when none.
  pid_t daemon_pid();

  // Waits until `ready` holds, polling; false on time-out.
  static bool eventually(const std::function<bool()>& ready, int timeout_ms);

 private:
  void reader();
  bool wait_line(const std::string& prefix, std::string* line, int timeout_ms);
  bool wait_reaped(pid_t pid, int timeout_ms);
  bool make_printer(const sim1284::Config& config);

  Options options_;
  std::string scratch_;
  std::string fifo_ = "/var/zutd/zutlp0";
  sim1284::PtyPrinter pty_;
  pid_t harness_ = -1;
  pid_t inner_ = 0;
  pid_t started_ = 0;
  std::vector<pid_t> launchers_;  // every process `start` ran
  int to_harness_ = -1;
  int from_harness_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace zutd_harness

#endif  // VRK_TOOLS_HOSTS_ZUTD_HARNESS_HARNESS_H
