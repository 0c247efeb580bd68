// zutd-harness: runs zutd with its fixed paths and port isolated in private
// mount, network and PID namespaces, so that tests need neither a printer
// nor a spare machine.
//
//   zutd-harness SCRATCH ZUTD [--uid N] [--no-fifo-dir] [--dev-usb]
//
// Inside the namespaces /proc is the PID namespace's own, and /etc, /var,
// /usr/bin and /usr/sbin are overlays whose changes land under
// SCRATCH/overlay; "/etc/zutdrc" is SCRATCH/zutdrc when that file exists
// (else there is none), "/var/zutd" is an empty tmpfs of its own, or missing
// with --no-fifo-dir (the machine's "/var/zutd", with whatever a daemon left
// there, is never in view), "/dev/usb/lp0" leads to SCRATCH/lp0 with
// --dev-usb (/dev is an overlay then), and /usr/sbin/lpc and /usr/bin/lprm
// are stand-ins that append their arguments to SCRATCH/spooler.log. The
// loopback interface is up. The harness then reads commands on standard
// input:
//
//   start [ARG...]  runs ZUTD with the arguments given (as user N with
//                --uid); its standard error goes to SCRATCH/zutd.stderr
//   signal N     sends signal N to every process in the namespace but itself
//   quit         ends everything (so does the end of input)
//
// and reports on standard output: "ready", "inner PID" (its host process
// id), "started PID", "exit PID STATUS" and "killed PID SIGNAL" for every
// process that ends in the namespace. Exit status 77 means the namespaces
// or mounts could not be had (the caller skips), 2 a bad command line.
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hosts/private-root/way-for-others.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// The leak check stops a process's threads from a helper it clones, which
// must see its parent. After unshare(CLONE_NEWPID) every clone of this
// process lands in the new namespace, where the parent has no process id,
// and once the namespace's init has ended no clone can be made at all: the
// check can only fail here. The daemon it runs is checked as usual.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}
#endif

namespace {

constexpr int kSkip = 77;

std::string g_scratch;

void say(const std::string& line) {
  std::string out = line + "\n";
  (void)!write(1, out.data(), out.size());
}

[[noreturn]] void skip(const std::string& why) {
  say("skip: " + why + ": " + std::strerror(errno));
  _exit(kSkip);
}

bool write_file(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

bool read_file(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  text->clear();
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text->append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

// An overlay on `dir`; its entry `hidden`, when given, is left out of it
// (a whiteout in the upper layer), whatever the machine has there.
void overlay(const char* dir, const std::string& name, const char* hidden = nullptr) {
  std::string base = g_scratch + "/overlay/" + name;
  mkdir((g_scratch + "/overlay").c_str(), 0755);
  mkdir(base.c_str(), 0755);
  std::string upper = base + "/upper";
  std::string work = base + "/work";
  mkdir(upper.c_str(), 0755);
  mkdir(work.c_str(), 0755);
  if (hidden != nullptr && mknod((upper + "/" + hidden).c_str(), S_IFCHR, makedev(0, 0)) != 0) {
    skip(std::string("whiteout of ") + dir + "/" + hidden);
  }
  std::string options = "lowerdir=" + std::string(dir) + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", dir, "overlay", 0, options.c_str()) != 0)
    skip(std::string("overlay on ") + dir);
}

void loopback_up() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) skip("loopback flags");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) skip("loopback up");
  close(s);
}

std::string stub(const std::string& log, const std::string& inherited) {
  return "#!/bin/sh\n"
         "ls -l /proc/self/fd >> " +
         inherited +
         "\n"
         "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } "
         ">> " +
         log + "\n";
}

void start_daemon(const char* zutd, long uid, const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child < 0) {
    say("error: fork");
    return;
  }
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int err = open((g_scratch + "/zutd.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(in, 1);
    dup2(err, 2);
    close(in);
    close(err);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (uid >= 0) {
      auto id = static_cast<uid_t>(uid);
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
        _exit(126);
      }
    }
    std::vector<char*> argv = {const_cast<char*>("zutd")};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A sanitizer build reports into files, as the daemon's standard error
    // is the null device.
    static std::string env[4];
    const char* const kSanitizers[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
    for (int i = 0; i < 3; ++i) {
      const char* old = getenv(kSanitizers[i]);
      env[i] = std::string(kSanitizers[i]) + "=" + (old ? std::string(old) + ":" : "") +
               "log_path=" + g_scratch + "/sanitizer";
    }
    env[3] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* const envp[] = {env[0].data(), env[1].data(), env[2].data(), env[3].data(), nullptr};
    execve(zutd, argv.data(), envp);
    _exit(127);
  }
  say("started " + std::to_string(child));
}

// PID 1 of the namespace: starts the daemon, reaps every process, obeys
// commands.
[[noreturn]] void run_init(const char* zutd, long uid) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGCHLD);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
  std::string input;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      (void)!read(sfd, &info, sizeof info);
      int status = 0;
      pid_t pid;
      while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (WIFEXITED(status)) {
          say("exit " + std::to_string(pid) + " " + std::to_string(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
          say("killed " + std::to_string(pid) + " " + std::to_string(WTERMSIG(status)));
        }
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) _exit(0);
      input.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = input.find('\n')) != std::string::npos) {
        std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (line == "start" || line.rfind("start ", 0) == 0) {
          std::vector<std::string> args;
          std::size_t at = 5;
          while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            const std::size_t end = std::min(line.find(' ', at), line.size());
            args.push_back(line.substr(at, end - at));
            at = end;
          }
          start_daemon(zutd, uid, args);
        } else if (line.rfind("signal ", 0) == 0) {
          kill(-1, std::atoi(line.c_str() + 7));
          say("signalled");
        } else if (line == "quit") {
          _exit(0);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: zutd-harness SCRATCH ZUTD [--uid N] [--no-fifo-dir] [--dev-usb]\n");
    return 2;
  }
  g_scratch = argv[1];
  const char* zutd = argv[2];
  long uid = -1;
  bool fifo_dir = true;
  bool dev_usb = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uid") == 0 && i + 1 < argc) {
      uid = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-fifo-dir") == 0) {
      fifo_dir = false;
    } else if (std::strcmp(argv[i], "--dev-usb") == 0) {
      dev_usb = true;
    } else {
      std::fprintf(stderr, "zutd-harness: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) skip("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("private mounts");
  // The daemon run as another user reaches its binary wherever the tree lies.
  if (uid >= 0 && !private_root::OpenWayForOthers({zutd}).empty()) skip("the way to the daemon");
  overlay("/etc", "etc");
  overlay("/var", "var", "zutd");
  overlay("/usr/bin", "usr-bin");
  overlay("/usr/sbin", "usr-sbin");
  if (dev_usb) {
    // /dev as an overlay hides the terminals' file system; it is put back
    // on top, and the default device path leads to the printer's link.
    int pts = open("/dev/pts", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pts < 0) skip("/dev/pts");
    overlay("/dev", "dev");
    std::string from = "/proc/self/fd/" + std::to_string(pts);
    if (mount(from.c_str(), "/dev/pts", nullptr, MS_BIND, nullptr) != 0) skip("/dev/pts again");
    close(pts);
    mkdir("/dev/usb", 0755);
    unlink("/dev/usb/lp0");
    if (symlink((g_scratch + "/lp0").c_str(), "/dev/usb/lp0") != 0) skip("/dev/usb/lp0");
  }

  std::string zutdrc;
  if (read_file(g_scratch + "/zutdrc", &zutdrc)) {
    if (!write_file("/etc/zutdrc", zutdrc, 0644)) skip("/etc/zutdrc");
  } else {
    unlink("/etc/zutdrc");
  }
  if (fifo_dir &&
      (mkdir("/var/zutd", 0755) != 0 ||
       mount("tmpfs", "/var/zutd", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)) {
    skip("/var/zutd");
  }
  std::string log = g_scratch + "/spooler.log";
  std::string inherited = g_scratch + "/inherited.log";
  if (!write_file("/usr/sbin/lpc", stub(log, inherited), 0755) ||
      !write_file("/usr/bin/lprm", stub(log, inherited), 0755)) {
    skip("spooler stand-ins");
  }
  loopback_up();

  pid_t inner = fork();
  if (inner < 0) skip("fork");
  if (inner == 0) {
    // The namespace's own /proc: a process that looks itself up there (a
    // sanitizer build's leak check reads its threads) must not find the
    // host's process of the same number. Without it, the host's stays.
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    run_init(zutd, uid);
  }
  say("inner " + std::to_string(inner));
  say("ready");
  // Standard input belongs to the namespace's init from here on.
  int status = 0;
  while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
