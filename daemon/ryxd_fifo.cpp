// The print FIFO and its door.
#include "daemon/ryxd_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/fatal.h"
#include "daemon/ryxd_datatrans-testing.h"
#include "daemon/winfunc.h"

namespace {

// The door looks at quit this often even when nothing wakes it.
constexpr int kDoorPollMs = 1000;

std::atomic<void (*)(const char*)> g_fifo_made_hook{nullptr};

// The folder of `path`, opened, and the FIFO's name in it; -1 when the
// folder cannot be opened or anyone but the daemon's user may write to it
// (that user could swap what the daemon makes there).
int open_fifo_folder(const char* path, std::string* name) {
  const char* slash = std::strrchr(path, '/');
  const std::string folder = slash == nullptr ? "."
                             : slash == path  ? "/"
                                              : std::string(path, slash);
  *name = slash == nullptr ? path : slash + 1;
  if (name->empty()) {
    errno = EISDIR;
    return -1;
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st;
  const bool others_write = fstat(dir, &st) != 0 || st.st_uid != geteuid() ||
                            (st.st_mode & S_IWOTH) != 0 ||
                            ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (others_write) {
    close(dir);
    errno = EPERM;
    return -1;
  }
  return dir;
}

bool is_own_fifo(const struct stat& st) {
  return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == kFifoMode;
}

// The read end (non-blocking) of a FIFO of the daemon's user at `path`
// that `wanted` accepts; -1 otherwise. Never through a link.
template <typename Wanted>
int open_fifo_if(const char* path, Wanted wanted) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) return -1;
  struct stat st;
  int fd = -1;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && wanted(st)) {
    fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } else {
    errno = ENOENT;
  }
  if (fd >= 0 && (fstat(fd, &st) != 0 || !wanted(st))) {
    close(fd);
    fd = -1;
    errno = ENOENT;
  }
  const int saved = errno;
  close(dir);
  errno = saved;
  return fd;
}

// A FIFO that an older install left at the path, with a mode of its own:
// writers may wait in their open on it.
int open_older_fifo(const char* path) {
  return open_fifo_if(path, [](const struct stat& st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && !is_own_fifo(st);
  });
}

void report_fifo(const char* what, const char* path) {
  std::fprintf(stderr, "zutd: cannot %s the print FIFO %s: %s\n", what, path, std::strerror(errno));
}

// True when every writer of a FIFO has gone and nothing waits in it.
bool hung_up_empty(short revents) {
  return (revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

void set_fifo_made_hook(void (*hook)(const char*)) {
  g_fifo_made_hook.store(hook);
}

int make_print_fifo(const char* path) {
  return make_print_fifo(path, nullptr);
}

int make_print_fifo(const char* path, int* reader) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) return 1;
  // The new FIFO gets its mode under a name of its own, which no writer
  // knows, and then takes the path's place in one step.
  const std::string temp = name + ".new";
  int fd = -1;
  bool made = false;
  struct stat st;
  // NOLINTNEXTLINE(bugprone-branch-clone): the path, then the name beside it
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISFIFO(st.st_mode)) {
    errno = EEXIST;
  } else if (fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISFIFO(st.st_mode)) {
    errno = EEXIST;
  } else {
    unlinkat(dir, temp.c_str(), 0);
    made = mkfifoat(dir, temp.c_str(), 0600) == 0;
  }
  if (made) {
    if (void (*hook)(const char*) = g_fifo_made_hook.load()) {
      hook(std::string(path, path + (std::strlen(path) - name.size())).append(temp).c_str());
    }
    // Never through a link, and only the FIFO just made.
    fd = openat(dir, temp.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid() &&
            fchmod(fd, kFifoMode) == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
  const int saved = errno;
  if (ok && reader != nullptr) {
    *reader = fd;
  } else if (fd >= 0) {
    close(fd);
  }
  if (made && !ok) unlinkat(dir, temp.c_str(), 0);
  close(dir);
  errno = saved;
  return ok ? 0 : 1;
}

int check_fifo_path(const char* path, std::string* reason) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) {
    *reason = errno == EPERM ? "others may write to its folder" : std::strerror(errno);
    return 1;
  }
  struct stat st;
  int refused = 0;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISFIFO(st.st_mode)) {
    *reason = S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a FIFO";
    refused = 1;
  }
  close(dir);
  return refused;
}

int open_own_fifo(const char* path) {
  return open_fifo_if(path, is_own_fifo);
}

FifoDoor::~FifoDoor() {
  stop();
  for (int fd : watched_)
    close(fd);
  for (int fd : handed_)
    close(fd);
  if (door_ >= 0) close(door_);
  if (wake_ >= 0) close(wake_);
}

bool FifoDoor::open() {
  const char* path = p_info_->dummypath;
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ZUTD_CHECK(wake_ >= 0);
  door_ = open_own_fifo(path);
  if (door_ >= 0) return true;
  if (errno != EPERM) {
    // Its read end first: once the path has a new FIFO, nobody could let
    // the writers waiting on the old one in.
    const int older = open_older_fifo(path);
    if (make_print_fifo(path, &door_) == 0) {
      if (older >= 0) watched_.push_back(older);
      return true;
    }
    const int saved = errno;
    if (older >= 0) close(older);
    errno = saved;
  }
  door_ = -1;
  report_fifo("make", path);
  return false;
}

void FifoDoor::start() {
  thread_ = init_thread(&FifoDoor::main, this);
  ZUTD_CHECK(thread_ != nullptr);
}

void FifoDoor::stop() {
  if (thread_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  join_thread(thread_);
  thread_ = nullptr;
}

std::vector<int> FifoDoor::take() {
  // Cleared before the FIFOs are taken: one handed over meanwhile sets it
  // again.
  if (is_sysflags(p_info_, kSysFifoJob)) reset_sysflags(p_info_, kSysFifoJob);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> out(handed_.begin(), handed_.end());
  handed_.clear();
  return out;
}

bool FifoDoor::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void* FifoDoor::main(void* self) {
  static_cast<FifoDoor*>(self)->run();
  return nullptr;
}

void FifoDoor::hand_over(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handed_.push_back(fd);
  }
  set_sysflags(p_info_, kSysFifoJob);
}

bool FifoDoor::reopen() {
  int again = open_own_fifo(p_info_->dummypath);
  if (again < 0 && make_print_fifo(p_info_->dummypath, &again) != 0) return false;
  close(door_);
  door_ = again;
  return true;
}

void FifoDoor::run() {
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    if (is_sysflags(p_info_, kSysQuit)) return;
    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    // The older FIFOs first: their writers have waited longer.
    for (int fd : watched_)
      fds.push_back({fd, POLLIN, 0});
    fds.push_back({door_, POLLIN, 0});
    const int r = poll(fds.data(), fds.size(), kDoorPollMs);
    if (r < 0) {
      if (errno != EINTR) DelayMs(10);
      continue;
    }
    if (r == 0 || fds[0].revents != 0) continue;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      const short revents = fds[i + 1].revents;
      if ((revents & POLLIN) != 0) {
        hand_over(watched_[i]);
      } else if (hung_up_empty(revents)) {
        close(watched_[i]);  // its writers went without a byte
      } else {
        watched_[kept++] = watched_[i];
      }
    }
    watched_.resize(kept);
    const short revents = fds.back().revents;
    bool ok = true;
    if ((revents & POLLIN) != 0) {
      int fresh = -1;
      ok = make_print_fifo(p_info_->dummypath, &fresh) == 0;
      if (ok) {
        hand_over(door_);
        door_ = fresh;
      }
    } else if (hung_up_empty(revents)) {
      ok = reopen();
    }
    if (!ok) {
      report_fifo("make", p_info_->dummypath);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
      }
      set_sysflags(p_info_, kSysFifoJob);
      return;
    }
  }
}
