// print-recorder: a stand-in for the spooler's print command ("lpr -P
// alias") in tests. Each run records its arguments and its standard input
// as one numbered job in a directory:
//
//   print-recorder DIR [ARG...]
//
// writes DIR/N.argv (every ARG followed by a zero byte), DIR/N.stdin and
// DIR/N.signals (the "SigBlk" and "SigIgn" lines of its process status,
// the signal state it was started with), N = 1, 2, ... in the order of the
// runs. Files in DIR steer it:
//   refuse   it closes its standard input at once and ends with status 3,
//            as a print command that rejects the queue;
//   exit     holds the status it ends with after reading (default 0);
//   spool    holds a path the run's job is also written to (the daemon's
//            FIFO, for instance): the content of its last argument when
//            that names a readable file, as lpr prints the files it is
//            given, else its standard input. A FIFO is written only once a
//            reader has it open (up to 20 seconds), so that a job never goes
//            into one its reader has left;
//   output   what it writes to standard output once its input has ended,
//            as a print filter writes its printer stream.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens the spool path for writing; a FIFO waits for its reader.
int open_spool(const std::string& path) {
  for (int tries = 0; tries < 4000; ++tries) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO && errno != ENOENT) return -1;
    usleep(5000);
  }
  return -1;
}

bool is_readable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: print-recorder DIR [ARG...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (exists(dir + "/refuse")) {
    close(0);
    return 3;
  }

  // The first free number is this run's.
  int fd = -1;
  std::string base;
  for (int n = 1; fd < 0 && n < 100000; ++n) {
    base = dir + "/" + std::to_string(n);
    fd = open((base + ".argv").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    std::perror(dir.c_str());
    return 2;
  }
  std::string args;
  for (int i = 2; i < argc; ++i)
    args += std::string(argv[i]) + '\0';
  write_all(fd, args);
  close(fd);
  std::ifstream status("/proc/self/status");
  std::ofstream signals(base + ".signals");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) signals << line << "\n";
  signals.close();

  std::string input;
  char buffer[4096];
  ssize_t n;
  while ((n = read(0, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) input.append(buffer, static_cast<std::size_t>(n));
  std::ofstream(base + ".stdin", std::ios::binary) << input;
  if (exists(dir + "/output") && !write_all(1, read_file(dir + "/output"))) return 2;

  if (exists(dir + "/spool")) {
    std::string path = read_file(dir + "/spool");
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
      path.pop_back();
    const bool file = argc > 2 && is_readable_file(argv[argc - 1]);
    const std::string job = file ? read_file(argv[argc - 1]) : input;
    int out = open_spool(path);
    if (out < 0 || !write_all(out, job)) {
      std::perror(path.c_str());
      return 2;
    }
    close(out);
  }
  return exists(dir + "/exit") ? std::atoi(read_file(dir + "/exit").c_str()) : 0;
}
