#include "tools/hosts/private-root/way-for-others.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace private_root {

namespace {

std::string failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The folders covered so far, each with a descriptor of its original: what
// lies below it is bound back through /proc/self/fd, which still leads there.
class Covers {
 public:
  ~Covers() {
    for (const auto& c : covered_)
      close(c.second);
  }

  // Makes `next`, a name right below `folder`, reachable; "" or what failed.
  std::string Step(const std::string& folder, const std::string& next, const std::string& name) {
    auto it = covered_.find(folder);
    if (it == covered_.end()) {
      struct stat st;
      if (stat(folder.c_str(), &st) != 0) return failure(folder);
      if (folder == "/" || (st.st_mode & S_IXOTH) != 0) return "";
      const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return failure(folder);
      it = covered_.emplace(folder, fd).first;
      if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return failure("tmpfs on " + folder);
    }
    struct stat st;
    if (lstat(next.c_str(), &st) == 0) return "";  // brought back for an earlier path
    const std::string original = "/proc/self/fd/" + std::to_string(it->second) + "/" + name;
    if (stat(original.c_str(), &st) != 0) return failure(next);
    if (S_ISDIR(st.st_mode)) {
      if (mkdir(next.c_str(), 0755) != 0) return failure(next);
    } else {
      const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return failure(next);
      close(fd);
    }
    if (mount(original.c_str(), next.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return failure("bind " + next);
    return "";
  }

 private:
  std::map<std::string, int> covered_;
};

}  // namespace

std::string OpenWayForOthers(const std::vector<std::string>& paths) {
  // Each path as it is before any cover hides what lies beside the way.
  std::vector<std::string> wholes;
  for (const std::string& path : paths) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) wholes.emplace_back(real);
  }
  Covers covers;
  for (const std::string& whole : wholes) {
    std::string at;  // the way so far; "" is "/"
    std::size_t from = 1;
    while (from < whole.size()) {
      std::size_t end = whole.find('/', from);
      if (end == std::string::npos) end = whole.size();
      const std::string name = whole.substr(from, end - from);
      from = end + 1;
      const std::string next = at + "/" + name;
      std::string why = covers.Step(at.empty() ? "/" : at, next, name);
      if (!why.empty()) return why;
      at = next;
    }
  }
  return "";
}

}  // namespace private_root
