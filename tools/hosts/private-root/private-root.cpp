// The private view of the fixed paths for test processes.

#include "tools/hosts/private-root/private-root.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/hosts/private-root/way-for-others.h"

namespace private_root {
namespace {

// "/sbin" and "/bin" count only where they are directories of their own
// rather than links into /usr.
constexpr const char* kOverlaid[] = {"/etc",     "/usr/bin",   "/usr/sbin",
                                     "/usr/lib", "/usr/local", "/usr/share",
                                     "/var",     "/sbin",      "/bin"};
constexpr int kOverlaidCount = sizeof kOverlaid / sizeof kOverlaid[0];
// For a user without root, the package's fixed data folder, where a real
// install made it, is an empty one of the view's own: an overlay copies a
// folder of the machine's up only with its owner, whom the user's namespace
// does not map, so nothing could be written into it. (Root's view keeps
// the overlay: a mount below /usr/local would keep a view nested in it
// without root from laying its own overlay there.)
constexpr const char* kOwnFolders[] = {"/usr/local/Tarvo"};
constexpr char kChanges[] = "/tmp/.private-root";
constexpr int kNoNamespace = 254;

bool g_entered = false;
bool g_without_root = false;
std::string g_failure;
int g_generation = 0;
bool g_mounted[kOverlaidCount] = {};
bool g_dev_mounted = false;
bool g_dev_lower = false;

std::string failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool write_small(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool make_directories(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// What the tests still need of the real /tmp once the tmpfs covers it: the
// X display's socket directory, the source and build trees when they were
// put there (a clone in /tmp), each opened before it is covered; and the X
// authority file's text.
struct Kept {
  std::string path;
  int fd;
  mode_t mode;
};
struct FromTmp {
  std::vector<Kept> dirs;
  std::string auth_path;
  std::string auth;
};

// The folder right below /tmp that holds `path`, or "" when it is not there.
std::string folder_in_tmp(const std::string& path) {
  if (path.compare(0, 5, "/tmp/") != 0) return "";
  return path.substr(0, path.find('/', 5));
}

FromTmp keep_from_tmp() {
  FromTmp kept;
  const auto keep = [&](const std::string& path, mode_t mode) {
    if (path.empty()) return;
    for (const Kept& k : kept.dirs)
      if (k.path == path) return;
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) kept.dirs.push_back({path, fd, mode});
  };
  keep("/tmp/.X11-unix", 01777);
  keep(folder_in_tmp(PRIVATE_ROOT_SOURCE_DIR), 0755);
  keep(folder_in_tmp(PRIVATE_ROOT_BINARY_DIR), 0755);
  const char* auth = std::getenv("XAUTHORITY");
  if (auth != nullptr && std::strncmp(auth, "/tmp/", 5) == 0 && access(auth, R_OK) == 0) {
    kept.auth_path = auth;
    kept.auth = ReadFile(auth);
  }
  return kept;
}

std::string restore_from_tmp(const FromTmp& kept) {
  std::string why;
  for (const Kept& k : kept.dirs) {
    const std::string from = "/proc/self/fd/" + std::to_string(k.fd);
    const bool bound = mkdir(k.path.c_str(), k.mode) == 0 &&
                       mount(from.c_str(), k.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    if (!bound && why.empty()) why = failure(k.path);
    close(k.fd);
  }
  if (!why.empty()) return why;
  if (!kept.auth_path.empty() && !WriteFile(kept.auth_path, kept.auth, 0600))
    return failure(kept.auth_path);
  return "";
}

std::string enter() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return failure("unshare");
  } else {
    g_without_root = true;
    // Without root, a user namespace of our own gives the rights to mount.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failure("unshare");
    if (!write_small("/proc/self/setgroups", "deny") ||
        !write_small("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_small("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return failure("id maps");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failure("private mounts");
  const FromTmp kept = keep_from_tmp();
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return failure("tmpfs on /tmp");
  if (mkdir(kChanges, 0700) != 0) return failure(kChanges);
  std::string why = restore_from_tmp(kept);
  if (!why.empty() || g_without_root) return why;
  // Tests run the built programs as other users, and cupsd runs its filters
  // as lp: they reach the trees wherever the clone lies.
  return OpenWayForOthers({PRIVATE_ROOT_SOURCE_DIR, PRIVATE_ROOT_BINARY_DIR});
}

bool is_real_directory(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string overlay(int index) {
  const char* dir = kOverlaid[index];
  if (!g_mounted[index] && !is_real_directory(dir)) return "";
  if (g_mounted[index]) {
    if (umount2(dir, MNT_DETACH) != 0) return failure(std::string("unmount ") + dir);
    g_mounted[index] = false;
  }
  std::string base =
      std::string(kChanges) + "/" + std::to_string(g_generation) + "/" + std::to_string(index);
  std::string upper = base + "/upper";
  std::string work = base + "/work";
  if (!make_directories(upper) || !make_directories(work)) return failure("layer " + base);
  std::string options = "lowerdir=" + std::string(dir) + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", dir, "overlay", 0, options.c_str()) != 0)
    return failure(std::string("overlay on ") + dir);
  g_mounted[index] = true;
  return "";
}

std::string own_folder(const char* dir, int index) {
  const std::string mine =
      std::string(kChanges) + "/" + std::to_string(g_generation) + "/own/" + std::to_string(index);
  if (!is_real_directory(dir)) return "";
  if (!make_directories(mine)) return failure("layer " + mine);
  if (mount(mine.c_str(), dir, nullptr, MS_BIND, nullptr) != 0)
    return failure(std::string("own folder on ") + dir);
  return "";
}

}  // namespace

std::string Fresh() {
  if (!g_entered) {
    g_entered = true;
    g_failure = enter();
  }
  if (!g_failure.empty()) return g_failure;
  if (g_dev_mounted) {
    if (umount2("/dev", MNT_DETACH) != 0) return failure("unmount /dev");
    g_dev_mounted = false;
  }
  ++g_generation;
  for (int i = 0; i < kOverlaidCount; ++i) {
    std::string why = overlay(i);
    if (!why.empty()) return why;
  }
  // Each goes with the overlay it lies in when that is laid anew.
  int index = 0;
  for (const char* dir : kOwnFolders) {
    std::string why = g_without_root ? own_folder(dir, index++) : "";
    if (!why.empty()) return why;
  }
  return "";
}

std::string OwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  std::string why = up ? "" : std::string("loopback: ") + std::strerror(errno);
  if (s >= 0) close(s);
  return why;
}

std::string PrivateDevices() {
  if (!g_entered || !g_failure.empty()) return "no private view";
  if (g_dev_mounted) return "";
  // The device file system alone, without what is mounted below it, is the
  // lower layer.
  const std::string lower = std::string(kChanges) + "/dev-lower";
  if (!g_dev_lower) {
    if (!make_directories(lower) || mount("/dev", lower.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return failure("bind /dev");
    g_dev_lower = true;
  }
  const std::string base = std::string(kChanges) + "/" + std::to_string(g_generation) + "/dev";
  const std::string upper = base + "/upper", work = base + "/work", merged = base + "/merged";
  if (!make_directories(upper) || !make_directories(work) || !make_directories(merged))
    return failure("layer " + base);
  const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
    return failure("overlay on /dev");
  struct stat dev;
  if (stat("/dev", &dev) != 0) return failure("/dev");
  for (const char* sub : {"pts", "shm", "mqueue", "hugepages"}) {
    const std::string path = std::string("/dev/") + sub;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_dev == dev.st_dev) continue;
    if (mount(path.c_str(), (merged + "/" + sub).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return failure("bind " + path);
  }
  if (mount(merged.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) return failure("move /dev");
  g_dev_mounted = true;
  return "";
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash)))
    return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

int RunWithOwnProcesses(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(kNoNamespace);
    pid_t init = fork();
    if (init < 0) _exit(kNoNamespace);
    if (init == 0) {
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        _exit(kNoNamespace);
      _exit(body() & 0xff);
    }
    int status;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  }
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoNamespace) return -1;
  return WEXITSTATUS(status);
}

}  // namespace private_root
