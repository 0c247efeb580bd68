// vrk-bench: seconds per page and peak memory of whole pages through the
// driver's job functions, with the share of time in each stage.
//
// Each run prints one photo-like A4 page (or one twice as long) at 720 dpi
// input in one of the colour modes, from StartJob to EndJob, into a sink
// that only counts the bytes. Image rows are made band by band as the page
// goes, so no buffer of the bench grows with the page and the peak memory
// is the driver's own. Every run is a child process of its own, so each
// peak (RSS high-water from getrusage) belongs to that run alone.
//
// Stage shares come from a second run of each page under a sampling
// profiler, so the library needs no timers in its hot paths: SIGPROF fires
// every millisecond of CPU time and the handler records the call stack.
// The driver's objects are linked into this program itself, with a linker
// map; each stack frame is looked up in the map to find the object file it
// lies in, and the innermost frame inside the driver decides the stage by
// the object's source directory and name: pixel conversion (the band
// processors' pixel converters), colour (engine/colour), halftoning
// (engine/halftone), raster output (core/raster, the spooler and the
// stream writer); the rest of the driver (job set-up, band renderer and
// processors, engine glue, resources) counts as "other". Samples with no
// driver frame (drawing the rows) are left out of the shares; their time
// is also taken out of the seconds per page. The engine matches colours
// pixel by pixel inside the halftone line kernels, which read the colour
// LUT as they diffuse, so that work counts as halftoning; the colour stage
// holds what engine/colour does itself (building the LUT at page start).
//
// Each page is printed again with the halftone kernels' plain form
// (VRK_HALFTONE_ISA=plain), which must give the same stream; its time is shown
// beside, as a ratio.
//
// Usage: vrk-bench [--quick] [--no-plain] [--modes SFINE720,PHOTO1440,SPHOTO5760] [--ranges]
//   --quick     only the page of normal length
//   --no-plain  not the pages with the plain kernels
//   --ranges    how much driver code the map gives each stage, and nothing else

#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "tools/hosts/vrk-print/option-list.h"
#include "vexa/context_node.h"

namespace {

// --- the page ---------------------------------------------------------------------

struct ModeRun {
  const char* quality;
  const char* media;
  const char* label;
};

const ModeRun kModes[] = {
    {"SFINE720", "BASIC", "SFINE720 on BASIC, 720 x 720 dpi"},
    {"PHOTO1440", "QVLUXE", "PHOTO1440 on QVLUXE, 1440 x 720 dpi"},
    {"SPHOTO5760", "QVLUXE", "SPHOTO5760 on QVLUXE, 2880 x 1440 dpi"},
};

constexpr int kDpi = 720;
constexpr int kBandRows = 64;

// A4 at 720 dpi with the host's 3 mm border on every side.
constexpr int kPaperWidth = 5953, kPaperLength = 8419, kBorder = 84;

// A photo-like image made row by row: smooth gradients across and down,
// a soft round highlight and fine texture, so that colours change at every
// pixel as they do in a photograph.
class PhotoRows {
 public:
  PhotoRows(int width, int height) : width_(width), height_(height) {
    texture_.resize(4096);
    unsigned s = 12345;
    for (auto& t : texture_) {
      s = s * 1103515245u + 12345u;
      t = static_cast<int>((s >> 16) % 25) - 12;
    }
    across_.resize(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      across_[3 * x] = static_cast<int>(128 + 100 * std::sin(2 * M_PI * u));
      across_[3 * x + 1] = static_cast<int>(128 + 100 * std::sin(2 * M_PI * u + 2.1));
      across_[3 * x + 2] = static_cast<int>(128 + 100 * std::sin(2 * M_PI * u + 4.2));
    }
  }

  void Row(int y, std::uint8_t* out) const {
    // The page repeats every A4 length, so a longer page stays a photo.
    const double v = static_cast<double>(y % kPaperLength) / kPaperLength;
    const int shade = static_cast<int>(200 * v) - 100;
    const double cy = v - 0.45;
    for (int x = 0; x < width_; ++x) {
      const double cx = static_cast<double>(x) / width_ - 0.6;
      const double d2 = cx * cx + cy * cy;
      const int glow = d2 < 0.04 ? static_cast<int>(120 * (1 - d2 / 0.04)) : 0;
      const int t = texture_[static_cast<std::size_t>((x * 7 + y * 13) & 4095)];
      for (int c = 0; c < 3; ++c) {
        const int value = across_[3 * x + c] - shade / (c + 1) + glow + t;
        out[3 * x + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
    }
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  std::vector<int> texture_, across_;
};

using Options = vrkprint::OptionList;

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
double wall() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// What the sink was given: its length and a hash of its bytes, taken eight
// at a time so that it costs the page little. Two runs that write the same
// stream hand the sink the same pieces.
struct Stream {
  long long bytes = 0;
  std::uint64_t hash = 14695981039346656037u;
};

ssize_t count_bytes(void* cookie, const char* data, size_t size) {
  Stream* s = static_cast<Stream*>(cookie);
  s->bytes += static_cast<long long>(size);
  std::uint64_t h = s->hash;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  for (; i < size; ++i)
    h = (h ^ static_cast<std::uint8_t>(data[i])) * 1099511628211u;
  s->hash = h;
  return static_cast<ssize_t>(size);
}

struct PageResult {
  int status = -1;                     // first failing call's result, 0 when all succeeded
  double wall = 0, cpu = 0, rows = 0;  // seconds: whole job, its CPU, drawing rows
  Stream stream;
  long peak_kb = 0, base_kb = 0;
};

long high_water_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

PageResult print_page(const ModeRun& mode, int lengthFactor) {
  PageResult r;
  r.base_kb = high_water_kb();
  const int length = kPaperLength * lengthFactor;
  const PhotoRows photo(kPaperWidth - 2 * kBorder, length - 2 * kBorder);
  Options o = vrkprint::HostDefaults();
  o.Set(kCapMediaType, mode.media);
  o.Set(kCapInputResolution, std::to_string(kDpi));
  o.Set(kCapQuality, mode.quality);
  o.Set(kCapMicroWeave, "ON");
  o.Set(kCapPaperWidth, std::to_string(kPaperWidth));
  o.Set(kCapPaperLength, std::to_string(length));
  o.Set(kCapPrintableWidth, std::to_string(photo.width()));
  o.Set(kCapPrintableLength, std::to_string(photo.height()));

  cookie_io_functions_t io{};
  io.write = count_bytes;
  std::FILE* out = fopencookie(&r.stream, "w", io);
  if (!out) return r;
  std::vector<std::uint8_t> band(static_cast<std::size_t>(photo.width()) * 3 * kBandRows);

  // A fixed clock, so that every run writes the same stream.
  const port::FixedClock clock(1172984767);
  const double w0 = wall(), c0 = thread_cpu();
  void* handle = nullptr;
  int status = OpenDriver(&handle);
  if (status == kDriverOk) {
    status = StartJob(handle, o.head(), out);
    if (status == kDriverOk) status = StartPage(handle, o.head());
    for (int y = 0; status == kDriverOk && y < photo.height(); y += kBandRows) {
      const int lines = std::min(kBandRows, photo.height() - y);
      const double g0 = thread_cpu();
      for (int i = 0; i < lines; ++i)
        photo.Row(y + i, &band[static_cast<std::size_t>(i) * photo.width() * 3]);
      r.rows += thread_cpu() - g0;
      BandBuffer plane{photo.width() * 3, band.data()};
      status = BandOutput(handle, photo.width(), lines, &plane, nullptr);
    }
    if (status == kDriverOk) status = EndPage(handle, 0);
    const int ended = EndJob(handle);
    if (status == kDriverOk) status = ended;
    CloseDriver(handle);
  }
  // The close hands the stream's last bytes to the count.
  if (std::fclose(out) != 0 && status == kDriverOk) status = -1;
  r.wall = wall() - w0;
  r.cpu = thread_cpu() - c0;
  r.status = status;
  r.peak_kb = high_water_kb();
  return r;
}

// --- the profiler --------------------------------------------------------------------

constexpr int kDepth = 24;
constexpr std::size_t kMaxSamples = 200000;
void** g_stacks = nullptr;
int* g_depths = nullptr;
volatile std::size_t g_samples = 0;

void on_prof(int) {
  const std::size_t i = g_samples;
  if (i >= kMaxSamples) return;
  g_depths[i] = backtrace(&g_stacks[i * kDepth], kDepth);
  g_samples = i + 1;
}

enum Stage { kConversion, kColour, kHalftone, kRaster, kOther, kNone, kStageCount };
const char* const kStageNames[] = {"conversion",    "colour",       "halftoning",
                                   "raster output", "other driver", "outside"};

// The object files of the driver by text address, from the linker map.
struct Range {
  std::uintptr_t start, end;
  Stage stage;
};

// The driver's objects lie in <folder>/CMakeFiles/<package>.dir/, one
// object library per package, each named vrk_<package>.
Stage stage_of_object(const std::string& path) {
  const auto has = [&](const char* s) { return path.find(s) != std::string::npos; };
  if (!has("CMakeFiles/vrk_")) return kNone;
  if (has("convert")) return kConversion;
  if (has("/vrk_engine_colour.dir/")) return kColour;
  if (has("/vrk_engine_halftone.dir/")) return kHalftone;
  if (has("/vrk_raster.dir/") || has("/vrk_port.dir/spooler") || has("/vrk_port.dir/port"))
    return kRaster;
  return kOther;
}

std::uintptr_t load_base() {
  std::uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the first object is the program itself
      },
      &base);
  return base;
}

std::vector<Range> read_map(const std::string& path) {
  std::vector<Range> ranges;
  std::ifstream in(path);
  std::string line;
  bool text = false;  // the section named on the line before is code
  const std::uintptr_t base = load_base();
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (line.size() > 1 && line[0] == ' ' && line[1] == '.') {
      text = first.rfind(".text", 0) == 0;
      std::string rest;
      std::getline(words, rest);
      if (rest.find_first_not_of(' ') == std::string::npos) continue;  // address on the next line
      words.clear();
      words.str(rest);
      words >> first;
    } else if (line.size() > 1 && line[0] != ' ') {
      text = false;
      continue;
    }
    if (!text || first.rfind("0x", 0) != 0) continue;
    std::string size, object;
    if (!(words >> size >> object) || size.rfind("0x", 0) != 0) continue;
    const std::uintptr_t start = std::strtoull(first.c_str(), nullptr, 16);
    const std::uintptr_t length = std::strtoull(size.c_str(), nullptr, 16);
    const Stage stage = stage_of_object(object);
    // Sections the link discarded are listed at address 0.
    if (start && length && stage != kNone)
      ranges.push_back({base + start, base + start + length, stage});
    text = false;
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  return ranges;
}

Stage stage_at(const std::vector<Range>& ranges, const void* pc) {
  const auto a = reinterpret_cast<std::uintptr_t>(pc);
  auto it = std::upper_bound(ranges.begin(), ranges.end(), a,
                             [](std::uintptr_t v, const Range& r) { return v < r.start; });
  if (it == ranges.begin()) return kNone;
  --it;
  return a < it->end ? it->stage : kNone;
}

struct Shares {
  long samples[kStageCount] = {};
};

Shares profile_page(const ModeRun& mode, int lengthFactor, const std::vector<Range>& ranges) {
  g_stacks = static_cast<void**>(std::calloc(kMaxSamples * kDepth, sizeof(void*)));
  g_depths = static_cast<int*>(std::calloc(kMaxSamples, sizeof(int)));
  Shares s;
  if (!g_stacks || !g_depths) return s;
  void* warm[4];
  backtrace(warm, 4);  // loads the unwinder before the first signal
  struct sigaction sa {};
  sa.sa_handler = on_prof;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPROF, &sa, nullptr);
  itimerval timer{};
  timer.it_interval.tv_usec = timer.it_value.tv_usec = 1000;
  setitimer(ITIMER_PROF, &timer, nullptr);
  print_page(mode, lengthFactor);
  timer = itimerval{};
  setitimer(ITIMER_PROF, &timer, nullptr);
  for (std::size_t i = 0; i < g_samples; ++i) {
    Stage stage = kNone;
    // The innermost driver frame; the first two are the handler's own.
    for (int f = 2; f < g_depths[i] && stage == kNone; ++f)
      stage = stage_at(ranges, g_stacks[i * kDepth + f]);
    ++s.samples[stage];
  }
  return s;
}

// --- runs in child processes -------------------------------------------------------

template <class T, class Fn>
bool in_child(Fn fn, T* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    const T value = fn();
    const ssize_t n = write(fds[1], &value, sizeof value);
    _exit(n == static_cast<ssize_t>(sizeof value) ? 0 : 1);
  }
  close(fds[1]);
  const ssize_t n = read(fds[0], out, sizeof *out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n == static_cast<ssize_t>(sizeof *out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, plain = true;
  std::vector<const ModeRun*> modes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--no-plain") {
      plain = false;
    } else if (a == "--ranges") {
      long bytes[kStageCount] = {};
      for (const Range& r : read_map(VRK_BENCH_MAP))
        bytes[r.stage] += static_cast<long>(r.end - r.start);
      for (int k = 0; k < kNone; ++k)
        std::printf("%-14s %8ld bytes of code\n", kStageNames[k], bytes[k]);
      return 0;
    } else if (a == "--modes" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      std::string q;
      while (std::getline(list, q, ','))
        for (const ModeRun& m : kModes)
          if (q == m.quality) modes.push_back(&m);
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--no-plain] [--modes Q1,Q2...] [--ranges]\n",
                   argv[0]);
      return 2;
    }
  }
  if (modes.empty())
    for (const ModeRun& m : kModes)
      modes.push_back(&m);

  const std::vector<Range> ranges = read_map(VRK_BENCH_MAP);
  if (ranges.empty()) std::fprintf(stderr, "vrk-bench: no driver code in %s\n", VRK_BENCH_MAP);

  std::printf("vrk-bench: a photo-like page at 720 dpi input, A4 (%d x %d pixels printable)\n",
              kPaperWidth - 2 * kBorder, kPaperLength - 2 * kBorder);
  std::printf("%-40s %6s %9s %9s %9s %8s %12s  %s\n", "mode", "length", "s/page", "CPU s", "rows s",
              "peak MB", "bytes", "shares: conv / colour / halftone / raster / other");
  bool failed = false;
  for (const ModeRun* mode : modes) {
    for (int factor = 1; factor <= (quick ? 1 : 2); ++factor) {
      PageResult r;
      if (!in_child([&] { return print_page(*mode, factor); }, &r)) r.status = -1;
      Shares s;
      if (!ranges.empty()) in_child([&] { return profile_page(*mode, factor, ranges); }, &s);
      long inside = 0;
      for (int k = 0; k < kNone; ++k)
        inside += s.samples[k];
      std::string shares;
      for (int k = 0; k < kNone; ++k) {
        char part[32];
        (void)std::snprintf(part, sizeof part, "%s%4.1f%%", k ? " / " : "",
                            inside ? 100.0 * s.samples[k] / inside : 0.0);
        shares += part;
      }
      std::printf("%-40s %5dx %9.2f %9.2f %9.2f %8.1f %12lld  %s\n", mode->label, factor,
                  r.wall - r.rows, r.cpu - r.rows, r.rows, r.peak_kb / 1024.0, r.stream.bytes,
                  shares.c_str());
      if (r.status != 0) {
        std::printf("  failed: result %d\n", r.status);
        failed = true;
      }
      if (!plain) continue;
      // The same page with the halftone kernels' plain form.
      PageResult p;
      if (!in_child(
              [&] {
                setenv("VRK_HALFTONE_ISA", "plain", 1);
                return print_page(*mode, factor);
              },
              &p))
        p.status = -1;
      const bool same = p.stream.bytes == r.stream.bytes && p.stream.hash == r.stream.hash;
      std::printf("%-40s %5dx %9.2f %9.2f %9.2f %8.1f %12lld  %.2fx the time; %s\n",
                  "  the same, plain halftone kernels", factor, p.wall - p.rows, p.cpu - p.rows,
                  p.rows, p.peak_kb / 1024.0, p.stream.bytes, (p.wall - p.rows) / (r.wall - r.rows),
                  same ? "the same stream" : "ANOTHER STREAM");
      if (p.status != 0 || !same) failed = true;
    }
  }
  std::printf(
      "s/page and CPU s leave out the time spent drawing the rows (rows s); the bench\n"
      "alone peaks at %.1f MB.\n",
      high_water_kb() / 1024.0);
  std::printf("Targets: 1440 x 720 page <= 4 s on one core; peak <= 64 MB, the same for 2x.\n");
  return failed ? 1 : 0;
}
