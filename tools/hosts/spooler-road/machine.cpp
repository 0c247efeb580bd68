// The machine of a spooler scene: see the header.
#include "tools/hosts/spooler-road/machine.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/zutd-harness/harness.h"

namespace spooler_road {
namespace {

// Exit statuses of the scene's process, read again by RunScene. They must stay apart from the 0
// and 1 that Body returns for a scene that ran to its end.
constexpr int kNoMachine = 77;
constexpr int kOverTime = 3;
// 35586 is 0x8B02; the two constants have to change together, or StartDaemon waits for a port that
// nobody opens.
constexpr int kPort = 35586;
constexpr char kPortHex[] = "8B02";  // as /proc/net/tcp writes it
constexpr char kDevice[] = "/dev/usb/lp0";

// Reads errno, so it has to be called before anything else can overwrite it.
std::string Failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Runs as a signal handler, where only async-signal-safe calls are allowed: hence write and _exit
// in place of stdio and exit.
void OnOverTime(int) {
  static const char kSaid[] = "spooler scene: it did not end within its time; it is ended\n";
  (void)!write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  _exit(kOverTime);
}

// A network with its loopback up, and the folders where the spoolers and
// the daemon keep their run-time files, all of the scene's own.
std::string OwnMachine() {
  std::string why = private_root::OwnNetwork();
  if (!why.empty()) return why;
  if (mount("run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return Failed("/run");
  // The daemon's folder only root may write to, whatever the machine has
  // there.
  if ((mkdir("/var/zutd", 0755) != 0 && errno != EEXIST) ||
      mount("zutd", "/var/zutd", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
    return Failed("/var/zutd");
  return "";
}

int Body(const std::function<void()>& scene, int limit_s) {
  // The handler goes in before the alarm, since SIGALRM would otherwise end the process without a
  // message. The limit includes the set-up of the machine.
  signal(SIGALRM, OnOverTime);
  alarm(static_cast<unsigned>(limit_s));
  // The spoolers' clients end at a closed pipe with their message.
  signal(SIGPIPE, SIG_IGN);
  const std::string why = OwnMachine();
  if (!why.empty()) {
    std::fprintf(stderr, "spooler scene: no machine of its own: %s\n", why.c_str());
    return kNoMachine;
  }
  scene();
  std::fflush(nullptr);
  // Failures are recorded in this process, where the parent's test framework cannot see them; the
  // status carries them across.
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// A steady clock, so setting the system time does not move a deadline.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Whatever the surroundings lack leads to a skip; only a scene that ran and failed, or ran over
// its time, fails the test. Entries of needs are taken as paths, without a search through PATH.
void RunScene(const std::function<void()>& scene, int limit_s,
              const std::vector<std::string>& needs) {
  if (geteuid() != 0) GTEST_SKIP() << "the spoolers and the daemon run as root: run as root";
  for (const std::string& program : needs)
    if (access(program.c_str(), X_OK) != 0)
      GTEST_SKIP() << program << " is missing (scripts/install-deps.sh installs it)";
  std::string why = private_root::Fresh();
  if (!why.empty()) GTEST_SKIP() << "no private view: " << why;
  why = private_root::PrivateDevices();
  if (!why.empty()) GTEST_SKIP() << "no private /dev: " << why;
  // The scene's process starts with nothing of this one's output pending.
  std::fflush(nullptr);
  const int result = private_root::RunWithOwnProcesses([&] { return Body(scene, limit_s); });
  if (result < 0 || result == kNoMachine) GTEST_SKIP() << "no namespaces for a machine (above)";
  if (result == kOverTime) {
    ADD_FAILURE() << "the scene did not end within " << limit_s << " s";
  } else {
    EXPECT_EQ(result, 0) << "the scene found faults (above)";
  }
}

Machine::Machine() = default;

Machine::~Machine() {
  pty_.off();
}

// To be called before StartDaemon, since the settings written here name the device, FIFO and port
// that the daemon is to use. The configuration is kept so that PrinterOn can bring back the same
// printer.
std::string Machine::Prepare(const sim1284::Config& config, bool lpr_lock) {
  config_ = config;
  if ((mkdir("/dev/usb", 0755) != 0 && errno != EEXIST) || !pty_.on(kDevice, config))
    return Failed(kDevice);
  if (!private_root::WriteFile("/etc/zutdrc",
                               zutd_harness::zutdrc(kQueue, kDevice, kFifo, std::to_string(kPort))))
    return Failed("/etc/zutdrc");
  if (lpr_lock && !private_root::WriteFile("/var/zutd/lpr_lock", "")) return Failed("lpr_lock");
  return "";
}

// The started program detaches and returns, so status 0 does not yet mean that the daemon is
// ready. The FIFO and the port are therefore polled for up to 30 s.
std::string Machine::StartDaemon(const std::string& zutd) {
  cups_road::Program daemon;
  daemon.argv = {zutd};
  const int status = cups_road::ExitOf(cups_road::Run(daemon));
  if (status != 0) return zutd + " ended with " + std::to_string(status);
  // Listening is looked up rather than tried: a client would bring the
  // printer's link up, and the scene starts with the daemon idle.
  const std::string port = ":" + std::string(kPortHex) + " 00000000:0000 0A ";
  struct stat st;
  // The text sought is the end of a local address with our port, an empty remote address and state
  // 0A, which is LISTEN. Using lstat means that a symbolic link to a FIFO does not count.
  const bool listening = Eventually(
      [&] {
        return lstat(kFifo, &st) == 0 && S_ISFIFO(st.st_mode) &&
               private_root::ReadFile("/proc/net/tcp").find(port) != std::string::npos;
      },
      30000, 20);
  return listening ? "" : "the daemon made no FIFO or does not listen";
}

// Needs exactly one running daemon. The wait has no limit of its own; the scene's alarm bounds it.
std::string Machine::StopDaemon() {
  const std::vector<pid_t> daemons = Processes("zutd");
  if (daemons.size() != 1) return std::to_string(daemons.size()) + " daemons run";
  if (kill(daemons[0], SIGTERM) != 0) return Failed("kill zutd");
  // Detached, it is this process's child now, the first of the machine.
  int status = 0;
  if (waitpid(daemons[0], &status, 0) != daemons[0]) return Failed("waitpid zutd");
  return "";
}

void Machine::PrinterOff() {
  pty_.off();
}

bool Machine::PrinterOn() {
  return pty_.on(kDevice, config_);
}

// True without a printer, as there is then no link. Otherwise the count has to catch up with the
// entries: 2 against 3 is still open.
bool Machine::LinkEnded() const {
  const sim1284::Printer* printer = pty_.printer();
  return printer == nullptr || printer->count(0, 0x08) >= printer->entries();
}

// Call it only while a printer is on, since printer() may be null.
Bytes Machine::Received() const {
  return pty_.printer()->received(0x40);
}

sim1284::Record Machine::Recorded() const {
  return pty_.record();
}

// Linux cuts the name in stat to 15 characters, so a longer one finds nothing. Zombies are left
// out: they have ended and only wait to be collected.
std::vector<pid_t> Processes(const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    // "pid (comm) state ...": the name may hold blanks and parentheses.
    const std::string stat = private_root::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // Searching for the last ")" copes with a name such as "a) b". The state letter stands two
    // characters after it.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
      continue;
    if (stat.substr(open + 1, close - open - 1) == name && stat[close + 2] != 'Z')
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Gives -1 if no connection comes about, otherwise the result of the client's exchange.
int Machine::Ask(const std::string& payload, int timeout_ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  zutd_harness::Client client(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return client.ask(zutd_harness::bytes(payload), timeout_ms).result();
}

sim1284::Config SlowPrinter() {
  sim1284::Config slow = zutd_harness::printer_config();
  slow.credit_grant = 1;
  slow.reply_delay_ms = 10;
  return slow;
}

// The condition is tried before the clock is looked at, so it is tested at least once even with a
// timeout of 0, and once more after the last pause. With 100 ms and steps of 30 the tries fall at
// about 0, 30, 60, 90 and 120.
bool Eventually(const std::function<bool()>& ready, int timeout_ms, int step_ms) {
  const std::int64_t deadline = NowMs() + timeout_ms;
  while (!ready()) {
    if (NowMs() >= deadline) return false;
    Pause(step_ms);
  }
  return true;
}

// A signal can cut usleep short, so the rest is worked out anew from the clock until nothing is
// left.
void Pause(int ms) {
  const std::int64_t until = NowMs() + ms;
  for (std::int64_t left = ms; left > 0; left = until - NowMs())
    usleep(static_cast<useconds_t>(left * 1000));
}

}  // namespace spooler_road
