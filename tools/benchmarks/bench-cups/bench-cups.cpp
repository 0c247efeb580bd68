// bench-cups: seconds and peak memory of an A4 page on the real CUPS road,
// split into the CUPS stages (cupsfilter: PDF to raster) and ours
// (rastertovexa, the print-filter stand-in and the driver), beside the
// driver's own time and memory for the same page with the options the
// filter gives the print filter: at the PPD's default quality, at 1440 x
// 720, at the best quality, and for twice the lines, as two pages and as one
// page twice as long. Ours and the driver alone run in turns, a few times
// each; the best, the median and the worst run are shown. It runs in a
// private view of the fixed paths (tools/hosts/private-root). On a shared machine,
// pin it to two cores (taskset -c 2,3 bench-cups): the filter, the print
// filter and vexatoprinter work side by side.
//
//   bench-cups [--smoke]
//
// --smoke prints one run of the default quality alone, for the test that
// keeps the benchmark working.

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/print-road/print-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/testing/skips.h"

namespace {

constexpr char kConf[] = "/tmp/bench/cups-files.conf";
constexpr int kRuns = 5;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double MiB(long kib) {
  return kib / 1024.0;
}

// VmHWM of a process in KiB, or -1.
long HighWater(pid_t pid) {
  const std::string status = cups_road::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

pid_t ParentOf(pid_t pid) {
  const std::string stat = cups_road::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state;
  int parent = -1;
  if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) != 2) return -1;
  return parent;
}

std::string NameOf(pid_t pid) {
  std::string name = cups_road::ReadFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n')
    name.pop_back();
  return name;
}

struct Tree {
  std::map<pid_t, long> high;  // VmHWM by process, last seen
  std::map<pid_t, std::string> names;
  long total() const {
    long sum = 0;
    for (const auto& [pid, kib] : high)
      sum += kib;
    return sum;
  }
  long of(const std::string& name) const {
    long sum = 0;
    for (const auto& [pid, kib] : high)
      if (names.at(pid) == name) sum += kib;
    return sum;
  }
};

// Samples the high-water marks of `root` and its descendants until it ends;
// returns its wait status.
int Watch(pid_t root, Tree* tree) {
  int status = -1;
  for (;;) {
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    for (dirent* e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid > 0) parents[pid] = ParentOf(pid);
    }
    if (proc != nullptr) closedir(proc);
    for (const auto& [pid, parent] : parents) {
      pid_t p = pid;
      while (p > 1 && p != root && parents.count(p) != 0)
        p = parents[p];
      if (p != root) continue;
      const long kib = HighWater(pid);
      if (kib <= 0) continue;
      tree->high[pid] = std::max(tree->high[pid], kib);
      if (tree->names.count(pid) == 0 || tree->names[pid] != "vexatoprinter")
        tree->names[pid] = NameOf(pid);
    }
    if (waitpid(root, &status, WNOHANG) == root) return status;
    usleep(5000);
  }
}

struct Raster {
  std::vector<cups_page_header2_t> headers;
  std::vector<std::vector<std::uint8_t>> pages;
};

Raster ReadRaster(const std::string& path) {
  Raster r;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  cups_raster_t* ras = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
  cups_page_header2_t h;
  while (ras != nullptr && cupsRasterReadHeader2(ras, &h)) {
    std::vector<std::uint8_t> lines(static_cast<std::size_t>(h.cupsBytesPerLine) * h.cupsHeight);
    cupsRasterReadPixels(ras, lines.data(), static_cast<unsigned>(lines.size()));
    r.headers.push_back(h);
    r.pages.push_back(std::move(lines));
  }
  if (ras != nullptr) cupsRasterClose(ras);
  if (fd >= 0) close(fd);
  return r;
}

// The pages in memory, row by row, as the driver takes them.
class MemoryPages : public printroad::PageSource {
 public:
  MemoryPages(const Raster& r, const printroad::PageFormat& f) : raster_(r), format_(f) {}
  bool NextPage() override { return ++page_ < static_cast<int>(raster_.pages.size()); }
  bool Rows(int y, int lines, std::uint8_t* rows) override {
    const std::size_t bpl = raster_.headers[page_].cupsBytesPerLine;
    const std::size_t row = static_cast<std::size_t>(format_.width) * format_.channels;
    for (int r = 0; r < lines; ++r) {
      const std::size_t line = static_cast<std::size_t>(y) + static_cast<std::size_t>(r);
      if (line >= raster_.headers[page_].cupsHeight) break;
      std::memcpy(rows + r * row, raster_.pages[page_].data() + line * bpl, std::min(row, bpl));
    }
    return true;
  }

 private:
  const Raster& raster_;
  printroad::PageFormat format_;
  int page_ = -1;
};

double CpuSeconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct DriverFigures {
  double seconds = 0;
  double cpu = 0;
  long kib = 0;  // the driver's own high-water growth
  bool ok = false;
};

// The driver alone on the page, in a child process of its own: the lines
// are in memory before the clock starts.
DriverFigures DriverAlone(const std::string& raster_path, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    DriverFigures f;
    const Raster raster = ReadRaster(raster_path);
    printroad::Settings settings;
    printroad::DriverLibrary driver;
    std::string why;
    std::vector<std::string> a = args;
    long w, h;
    if (!raster.pages.empty() && printroad::TakePageSize(&a, &w, &h) &&
        settings.Settle("vrk5120", a) == 0 && driver.Load("/usr/lib/libvrk5120.so", &why)) {
      std::FILE* out = std::fopen("/dev/null", "w");
      MemoryPages pages(raster, printroad::PageOf(settings.options()));
      const long before = HighWater(getpid());
      rusage used{};
      getrusage(RUSAGE_SELF, &used);
      const double cpu = CpuSeconds(used);
      const double start = Now();
      const printroad::JobResult job =
          printroad::PrintJob(driver, settings.options(), out, &pages, 0, 64);
      std::fflush(out);
      f.seconds = Now() - start;
      getrusage(RUSAGE_SELF, &used);
      f.cpu = CpuSeconds(used) - cpu;
      f.kib = HighWater(getpid()) - before;
      const bool closed = std::fclose(out) == 0;
      f.ok = job.result == 0 && closed;
    }
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  DriverFigures f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f = {};
  close(fds[0]);
  cups_road::Wait(child);
  return f;
}

// Best, median and worst of a few runs.
struct Spread {
  std::vector<double> runs;
  double best() const { return *std::min_element(runs.begin(), runs.end()); }
  double worst() const { return *std::max_element(runs.begin(), runs.end()); }
  double median() const {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

struct Case {
  const char* label;
  const char* quality;
  const char* pdf;  // through cupsfilter; else the raster below, made by Ghostscript
  const char* raster_gs;
  int runs;  // of ours and of the driver alone, taken in turns
};

// The page's raster: the CUPS stages, cupsfilter from the PDF with the
// PPD, or Ghostscript's CUPS device for a page the PPD has no size for.
bool MakeRaster(const Case& c, const std::string& raster, double* seconds, long* kib) {
  cups_road::Program make;
  if (c.pdf != nullptr) {
    make.argv = {"/usr/sbin/cupsfilter",
                 "-c",
                 kConf,
                 "-p",
                 VEXA_PPD,
                 "-m",
                 "application/vnd.cups-raster",
                 "-o",
                 std::string("Quality=") + c.quality,
                 c.pdf};
    make.out = raster;
  } else {
    make.argv = {"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sOutputFile=" + raster};
    for (const std::string& a : cups_road::LinesOf(c.raster_gs))
      make.argv.push_back(a);
  }
  make.err = "/tmp/bench/raster.err";
  const double start = Now();
  const pid_t pid = cups_road::Start(make);
  int status = -1;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  *seconds = Now() - start;
  *kib = usage.ru_maxrss;
  if (cups_road::ExitOf(status) == 0) return true;
  std::fprintf(stderr, "%s: %s failed:\n%s", c.label, make.argv[0].c_str(),
               cups_road::ReadFile(make.err).c_str());
  return false;
}

bool RunCase(const Case& c, int runs) {
  const std::string raster = "/tmp/bench/page.ras";
  double cups_seconds = 0;
  long cups_kib = 0;
  if (!MakeRaster(c, raster, &cups_seconds, &cups_kib)) return false;
  // Only the headers stay: every run of ours starts from a fork of this
  // process, which should not have the pages to copy.
  const std::vector<cups_page_header2_t> headers = ReadRaster(raster).headers;
  if (headers.empty()) return false;
  const cups_page_header2_t& h = headers[0];

  cups_road::Program ours;
  ours.argv = {RASTERTOVEXA, "1", "bench", "page", "1", std::string("Quality=") + c.quality};
  ours.name = "vrk5120";
  ours.env = {std::string("PPD=") + VEXA_PPD};
  ours.in = raster;
  ours.out = "/dev/null";
  ours.err = "/tmp/bench/ours.err";

  // The pipe and the line copies alone: the filter into a print filter that
  // reads and drops its input, and notes the command line it was given, for
  // the driver alone to print the page with the same options.
  double lines_cpu = 1e9;
  if (!private_root::WriteFile("/usr/bin/vexa-filter",
                               "#!/bin/sh\nprintf '%s\\n' \"$@\" > /tmp/bench/args\n"
                               "exec dd bs=1M of=/dev/null status=none\n",
                               0755))
    return false;
  for (int run = 0; run < kRuns; ++run) {
    const pid_t pid = cups_road::Start(ours);
    int lines_status = -1;
    rusage used{};
    while (wait4(pid, &lines_status, 0, &used) < 0 && errno == EINTR) {
    }
    lines_cpu = std::min(lines_cpu, CpuSeconds(used));
  }
  const std::vector<std::string> args = cups_road::LinesOf(cups_road::ReadFile("/tmp/bench/args"));
  if (!private_root::WriteFile("/usr/bin/vexa-filter", cups_road::ReadFile(VEXA_FILTER), 0755))
    return false;

  // Ours (the filter, the print filter and the driver) and the driver alone,
  // in turns: the machine is shared, and its load drifts.
  Spread ours_seconds, ours_cpu, driver_seconds, driver_cpu, ratios;
  long driver_kib = 0;
  for (int run = 0; run < runs; ++run) {
    const double start = Now();
    // Its rusage holds the print filter's and vexatoprinter's, which it and
    // the print filter wait for.
    const pid_t pid = cups_road::Start(ours);
    int ours_status = -1;
    rusage used{};
    while (wait4(pid, &ours_status, 0, &used) < 0 && errno == EINTR) {
    }
    ours_seconds.runs.push_back(Now() - start);
    ours_cpu.runs.push_back(CpuSeconds(used));
    if (cups_road::ExitOf(ours_status) != 0) {
      std::fprintf(stderr, "%s: rastertovexa failed: %s\n", c.label,
                   cups_road::ReadFile(ours.err).c_str());
      return false;
    }
    const DriverFigures alone = DriverAlone(raster, args);
    if (!alone.ok) {
      std::fprintf(stderr, "%s: the driver alone failed\n", c.label);
      return false;
    }
    driver_seconds.runs.push_back(alone.seconds);
    driver_cpu.runs.push_back(alone.cpu);
    driver_kib = alone.kib;
    ratios.runs.push_back(ours_seconds.runs.back() / alone.seconds);
  }
  Tree tree;
  if (cups_road::ExitOf(Watch(cups_road::Start(ours), &tree)) != 0) return false;

  const double band_mib = 64.0 * h.cupsBytesPerLine / (1024 * 1024);
  std::printf("%s: %u dpi, %zu page(s) of %u x %u pixels, %d runs each\n", c.label,
              h.HWResolution[0], headers.size(), h.cupsWidth, h.cupsHeight, runs);
  std::printf("  CUPS stages (%s)  %7.2f s            peak %6.1f MiB\n",
              c.pdf != nullptr ? "PDF to raster, cupsfilter" : "PostScript to raster, gs",
              cups_seconds, MiB(cups_kib));
  std::printf(
      "  ours (filter, print filter)   %7.3f s (median %.3f, worst %.3f) %7.3f s cpu  peak %6.1f "
      "MiB (rastertovexa %.1f, vexa-filter %.1f, vexatoprinter %.1f)\n",
      ours_seconds.best(), ours_seconds.median(), ours_seconds.worst(), ours_cpu.best(),
      MiB(tree.total()), MiB(tree.of("rastertovexa")), MiB(tree.of("vexa-filter")),
      MiB(tree.of("vexatoprinter")));
  std::printf(
      "  driver alone, same page       %7.3f s (median %.3f, worst %.3f) %7.3f s cpu  its own "
      "%5.1f MiB, a band %.1f MiB\n",
      driver_seconds.best(), driver_seconds.median(), driver_seconds.worst(), driver_cpu.best(),
      MiB(driver_kib), band_mib);
  std::printf(
      "  the pipe and line copies              %7.3f s cpu  (rastertovexa into a reader "
      "that drops the lines)\n",
      lines_cpu);
  std::printf(
      "  ours over the driver: %+.1f %% wall best to best, %+.1f %% the median run "
      "(%+.1f %% to %+.1f %%), %+.1f %% cpu, the pipe and copies %.1f %% (limit +10 %%); peak %s "
      "64 MiB\n",
      100.0 * (ours_seconds.best() / driver_seconds.best() - 1), 100.0 * (ratios.median() - 1),
      100.0 * (ratios.best() - 1), 100.0 * (ratios.worst() - 1),
      100.0 * (ours_cpu.best() / driver_cpu.best() - 1), 100.0 * lines_cpu / driver_cpu.best(),
      tree.total() < 64 * 1024 ? "under" : "OVER");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const std::string why = private_root::Fresh();
  if (!why.empty()) {
    std::fprintf(stderr, "bench-cups: no private view of the fixed paths: %s\n", why.c_str());
    return vrk_testing::skip_status();
  }
  std::string failed = cups_road::InstallBuiltPrintFilter();
  if (failed.empty()) failed = cups_road::MakeServerBin("/tmp/bench/bin", RASTERTOVEXA);
  if (failed.empty() &&
      !private_root::WriteFile(kConf, cups_road::CupsFilesConf("/tmp/bench", "/tmp/bench/bin")))
    failed = kConf;
  // A page of colour bands and grey steps over its whole area, and the same
  // twice.
  const std::string page =
      "0 1 99 { /i exch def i 100 div 0.6 1 i 100 div sub setrgbcolor 0 i 8.42 mul 595 8.42 "
      "rectfill } for 0 1 9 { /j exch def j 10 div setgray j 59.5 mul 300 59.5 200 rectfill } "
      "for /Helvetica findfont 36 scalefont setfont 0 setgray 60 720 moveto (bench-cups) show";
  if (failed.empty()) failed = cups_road::MakePdf("/tmp/bench/a4.pdf", 595, 842, page);
  if (failed.empty())
    failed = cups_road::Ghostscript(
        {"-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=595", "-dDEVICEHEIGHTPOINTS=842", "-dFIXEDMEDIA",
         "-sOutputFile=/tmp/bench/a4x2.pdf", "-c", page + " showpage " + page + " showpage"});
  if (!failed.empty()) {
    std::fprintf(stderr, "bench-cups: %s\n", failed.c_str());
    return 1;
  }
  // The PPD and the capability files have no custom page size, so a page
  // twice A4's height cannot take the PPD's road: Ghostscript renders it
  // with the A4 page's raster header, and the print filter prints its
  // printable area of A4 (the page's top, past its top margin) and reads
  // and drops the rest.
  const std::string tall =
      "-sDEVICE=cups\n-r720\n-dcupsColorSpace=1\n-dcupsBitsPerColor=8\n-dcupsColorOrder=0\n"
      "-g5784x16500\n-c\ngsave 0 825 translate " +
      page + " grestore " + page + " showpage";
  const Case cases[] = {
      {"default (BASIC_STD360)", "BASIC_STD360", "/tmp/bench/a4.pdf", nullptr, 15},
      {"1440x720 (QVLUXE_PHOTO1440)", "QVLUXE_PHOTO1440", "/tmp/bench/a4.pdf", nullptr, 5},
      {"best (QVLUXE_SPHOTO5760)", "QVLUXE_SPHOTO5760", "/tmp/bench/a4.pdf", nullptr, 3},
      {"1440x720, two A4 pages", "QVLUXE_PHOTO1440", "/tmp/bench/a4x2.pdf", nullptr, 3},
      {"1440x720, one page twice A4's height", "QVLUXE_PHOTO1440", nullptr, tall.c_str(), 3},
  };
  std::printf("A4 through the CUPS road: seconds and peak memory (high-water marks)\n");
  for (const Case& c : cases) {
    if (!RunCase(c, smoke ? 1 : c.runs)) return 1;
    if (smoke) break;
  }
  return 0;
}
