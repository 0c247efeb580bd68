// The page demo: prints the built-in test chart through vrk-print and the
// shared driver library (A4, 720 dpi input, SFINE720 on BASIC, 720 x 720
// dpi), lays the stream onto dot planes in the virtual printer and writes
// a preview of the dots and a soft proof, both scaled down, with a short
// summary: pages, passes, bytes, dots per ink by size, the preview and proof
// colours of the chart's flat patches (with the proof's L*a*b*, its grain
// and the dot positions each ink takes, per 100), the proof and grain of the
// grey ramp's steps and the time taken.
//
// Usage: page-demo VRK-PRINT LIBRARY OUTDIR
// Writes OUTDIR/page.prn, OUTDIR/page-preview.png and OUTDIR/page-proof.png.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/hosts/quality/lab.h"
#include "tools/hosts/vrk-print/chart.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/dtvm2/softproof.h"

extern char** environ;

namespace {

constexpr int kDpi = 720;   // input and print resolution, both ways
constexpr int kShrink = 4;  // dot cells (and input pixels) to a side of a picture pixel

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs the program; its exit status, -1 when it could not run. `cpu` gets
// the child's user and system time.
int run(std::vector<std::string> args, double* cpu, long* peak_kb) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
  *peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s VRK-PRINT LIBRARY OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string outdir = argv[3];
  const std::string stream = outdir + "/page.prn";

  const auto start = std::chrono::steady_clock::now();
  double cpu = 0;
  long peak_kb = 0;
  const int status =
      run({argv[1],     "--library",    argv[2],   "--paper", "A4",      "--resolution", "720",
           "--quality", "SFINE720",     "--media", "BASIC",   "--weave", "ON",           "--ink",
           "COLOR",     "--color-mode", "PHOTO",   "--chart", "-o",      stream},
          &cpu, &peak_kb);
  const double print_seconds = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "page-demo: vrk-print failed (%d)\n", status);
    return 1;
  }

  std::ifstream in(stream, std::ios::binary);
  const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  const auto read_start = std::chrono::steady_clock::now();
  dtvm2::PrinterOptions options;
  options.x_dpi = options.y_dpi = kDpi;
  dtvm2::VirtualPrinter printer(options);
  printer.Print(bytes);
  printer.Finish();
  for (const auto& p : printer.problems())
    std::fprintf(stderr, "page-demo: %s offset %zu: %s\n", stream.c_str(), p.offset,
                 p.message.c_str());
  if (printer.pages().empty()) {
    std::fprintf(stderr, "page-demo: the stream holds no page\n");
    return 1;
  }

  const dtvm2::Page& page = printer.pages().front();
  const dtvm2::Bounds b = dtvm2::ink_bounds(page);
  const long width = b.col1 - b.col0, height = b.row1 - b.row0;
  const std::string preview = outdir + "/page-preview.png", proofPath = outdir + "/page-proof.png";
  if (!dtvm2::write_scaled_preview_png(page, b.row0, b.col0, width, height, kShrink, preview)) {
    std::fprintf(stderr, "page-demo: cannot write %s\n", preview.c_str());
    return 1;
  }
  dtvm2::ProofGrid grid;
  grid.dot_x_dpi = grid.dot_y_dpi = grid.in_x_dpi = grid.in_y_dpi = kDpi;
  grid.origin_row = b.row0;
  grid.origin_col = b.col0;
  grid.width = width;
  grid.height = height;
  const dtvm2::SoftProof proof(page, grid, dtvm2::ink_model_for(kDpi, kDpi));
  if (!proof.WritePng(proofPath, kShrink)) {
    std::fprintf(stderr, "page-demo: cannot write %s\n", proofPath.c_str());
    return 1;
  }
  const double read_seconds = seconds_since(read_start);

  long passes = 0;
  for (const dtvm2::Page& p : printer.pages())
    passes += p.stats.passes;
  std::printf("demo: the built-in chart, A4 at 720 dpi input, SFINE720 on BASIC (720 x 720 dpi)\n");
  std::printf("  pages %zu, passes %ld, stream %zu bytes (%s)\n", printer.pages().size(), passes,
              bytes.size(), stream.c_str());
  std::printf("  printed image %ld x %ld dots, %ld dots laid twice\n", width, height,
              page.stats.dots_twice);
  std::printf("  %-14s %12s %12s %12s %12s\n", "ink", "small", "medium", "large", "all");
  for (const auto& [colour, plane] : page.planes) {
    long sizes[4] = {0, 0, 0, 0};
    for (long r = plane.min_row(); r <= plane.max_row(); ++r)
      if (const dtvm2::Plane::Row* row = plane.row(r))
        for (std::uint8_t code : row->codes)
          ++sizes[code & 3];
    if (plane.bits == 1) {
      std::printf("  %-14s %12s %12s %12s %12ld\n", dtvm2::colour_name(colour), "-", "-", "-",
                  plane.dots());
    } else {
      std::printf("  %-14s %12ld %12ld %12ld %12ld\n", dtvm2::colour_name(colour), sizes[1],
                  sizes[2], sizes[3], plane.dots());
    }
  }
  // The chart's flat patches, darkest first: what the dots look like (the
  // preview) beside what their inks give (the proof), mean R, G, B.
  const chart::Chart chart(static_cast<int>(width), static_cast<int>(height));
  std::vector<chart::Patch> patches = chart.patches();
  std::sort(patches.begin(), patches.end(), [](const chart::Patch& a, const chart::Patch& c) {
    return chart::grey(a.colour) < chart::grey(c.colour);
  });
  // Dot positions per 100 that an ink takes over the dot cells of a
  // rectangle of the image.
  const auto dotted = [&](int colour, long x0, long y0, long x1, long y1) {
    const auto it = page.planes.find(colour);
    if (it == page.planes.end() || x1 <= x0 || y1 <= y0) return 0.0;
    long dots = 0;
    for (long r = b.row0 + y0; r < b.row0 + y1; ++r)
      for (long c = b.col0 + x0; c < b.col0 + x1; ++c)
        dots += it->second.at(r, c) != 0;
    return 100.0 * dots / ((x1 - x0) * (y1 - y0));
  };
  std::printf("  %-14s %-13s %-13s %-20s %-6s %s\n", "patch", "preview RGB", "proof RGB",
              "proof L*, a*, b*", "grain", "dots per 100 positions: C M Y K, all");
  for (const chart::Patch& p : patches) {
    const int mx = (p.x1 - p.x0) / 6, my = (p.y1 - p.y0) / 6;
    const long x0 = p.x0 + mx, x1 = p.x1 - mx, y0 = p.y0 + my, y1 = p.y1 - my;
    const dtvm2::Rgb dots =
        dtvm2::mean_preview_colour(page, b.row0 + y0, b.col0 + x0, b.row0 + y1, b.col0 + x1);
    const dtvm2::Rgb inks = proof.mean_colour(x0, y0, x1, y1);
    const quality::Lab lab = quality::lab_of(inks.r, inks.g, inks.b);
    double share[4], all = 0;
    const int kInks[4] = {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack};
    for (int k = 0; k < 4; ++k)
      all += share[k] = dotted(kInks[k], x0, y0, x1, y1);
    std::printf(
        "  %-14s %3d,%3d,%3d   %3d,%3d,%3d   %5.1f %5.1f %5.1f    %5.1f  %3.0f %3.0f %3.0f "
        "%3.0f, %3.0f\n",
        p.name, dots.r, dots.g, dots.b, inks.r, inks.g, inks.b, lab.L, lab.a, lab.b,
        dtvm2::proof_grain(proof, x0, y0, x1, y1), share[0], share[1], share[2], share[3], all);
  }
  // The stepped half of the grey ramp: eleven steps from white to black.
  std::printf("  grey ramp steps, proof L*, a*, b*, grain:\n");
  const int rampW = std::max(1, static_cast<int>(width) - 2 * chart.frame() - 1);
  for (int k = 0; k < 11; ++k) {
    const long x0 = chart.frame() + rampW * k / 11 + rampW / 44;
    const long x1 = chart.frame() + rampW * (k + 1) / 11 - rampW / 44;
    const long y0 = chart.ramp_mid() + 2, y1 = chart.ramp_y1() - 2;
    const dtvm2::Rgb c = proof.mean_colour(x0, y0, x1, y1);
    const quality::Lab lab = quality::lab_of(c.r, c.g, c.b);
    std::printf("    step %2d (grey %3d)  %5.1f %5.1f %5.1f  %5.1f\n", k, 255 - 255 * k / 10, lab.L,
                lab.a, lab.b, dtvm2::proof_grain(proof, x0, y0, x1, y1));
  }
  std::printf("  printing %.2f s (%.2f s CPU, peak %ld MB, chart drawing included)\n",
              print_seconds, cpu, peak_kb / 1024);
  std::printf("  virtual printer, preview and proof %.2f s\n", read_seconds);
  std::printf(
      "  preview %s (where each ink's dots fall, each ink in a pure colour), proof %s (the "
      "colours as printed) (%d dots to a side a pixel)\n",
      preview.c_str(), proofPath.c_str(), kShrink);
  return printer.problems().empty() && page.stats.dots_twice == 0 ? 0 : 1;
}
