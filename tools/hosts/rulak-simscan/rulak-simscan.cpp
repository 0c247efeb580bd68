// rulak-simscan: scans from the simulated scanner through the built
// librulak2W.so.2, loaded as a scanner front-end loads it (dlopen by its
// soname, the exports resolved by name), and compares each image with the
// simulator's page.
//
// Usage: rulak-simscan [--library PATH] [--out DIR] [SCENARIO...]
//   colour300  colour at 300 dpi, the whole flatbed
//   grey       grey made from colour
//   lineart    line art from grey
//   cancel3    a colour scan cancelled after its third block
//   fsg        the same page through FS G
//   resize     300 x 1200 dpi, reduced from the 600-dpi device lines
//   page       figures: an A4 colour page at 600 dpi, and at 300 x 1200 dpi
// Without scenarios all but "page" run. With --out each image is written
// there as PNM. Prints "N passed, N failed" and exits 1 on any failure.
//
// The library keeps its own clock, so its pauses (one second after every
// release of the unit) are real; CPU figures leave out the time the
// simulator spends making its image.

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "scanner/interp/rulak2w.h"
#include "tools/hosts/esc-host/esc-host.h"
#include "tools/hosts/esc-host/scan-reference.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

using eschost::ACK;
using eschost::Bytes;
using eschost::CAN;
using eschost::ESC;
using eschost::EscHost;
using eschost::Transfer;
using scanref::Kind;

// Counts the CPU time of all threads of the process. The simulator and the checks run in the same
// process, so PageFigures has to subtract their shares to get the library's.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The heap in use, sampled at every command the library sends.
std::size_t g_heap_peak = 0;
// Large blocks that malloc maps on their own are missing from uordblks and appear only in hblkhd,
// so the sum needs both. It covers the whole process: the simulator and the host count too.
std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
// Scanner hands this to the library as its write callback. The peak is a sampled one: memory taken
// and given back between two commands is not seen. The value only grows here; PageFigures sets it
// back before it measures.
int CountingWrite(void* buf, unsigned len) {
  g_heap_peak = std::max(g_heap_peak, HeapInUse());
  return scansim::SimScanner::WriteCallback(buf, len);
}

// A library name without a slash goes through the loader's search path, one with a slash is opened
// as it stands. An empty out means that no image is written.
struct Options {
  std::string library = "librulak2W.so.2";
  std::string out;
};

// Each scenario builds its own, so none inherits the simulator state of another. The simulator is
// declared before the host and is therefore destroyed after it.
struct Scanner {
  explicit Scanner(const eschost::Api& api) : host(api) {
    sim.SetLogData(false);
    host.Init(0, nullptr, CountingWrite);
  }
  scansim::SimScanner sim;
  EscHost host;
};

// Sizes are in pixels at the chosen resolution: 2544 at 300 dpi is 8.48 inches, 3510 is 11.7. The
// default width is a multiple of 8, so a line art row fills exactly 318 bytes without padding
// bits. With block_lines at 0, PlainScan passes false as the second argument of Scan.
struct ScanSetup {
  std::uint8_t colour_mode = 0x13, bit_depth = 8, param_g = 0, block_lines = 0;
  std::uint16_t main = 300, sub = 300, width = 2544, height = 3510;
};

bool Configure(EscHost& host, const ScanSetup& s, std::string& why) {
  struct Step {
    const char* what;
    std::uint8_t answer;
  };
  // The commands are sent while this array is built, in the order written, which braces guarantee.
  // All seven have gone out before the first answer is looked at, so a refusal does not hold back
  // the later ones; why names the first refused.
  const Step steps[] = {
      {"ESC @", host.Command(ESC, '@')},          {"ESC C", host.Param1('C', s.colour_mode)},
      {"ESC D", host.Param1('D', s.bit_depth)},   {"ESC g", host.Param1('g', s.param_g)},
      {"ESC R", host.Resolution(s.main, s.sub)},  {"ESC A", host.Area(0, 0, s.width, s.height)},
      {"ESC d", host.Param1('d', s.block_lines)},
  };
  for (const Step& step : steps)
    if (step.answer != ACK) {
      why = std::string(step.what) + " was refused";
      return false;
    }
  return true;
}

bool WritePnm(const std::string& path, Kind kind, std::uint32_t width, std::uint32_t height,
              const Bytes& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const char* magic = kind == Kind::kColour ? "P6" : kind == Kind::kLineArt ? "P4" : "P5";
  std::fprintf(f, "%s\n%u %u\n", magic, width, height);
  // A PBM header ends after the size; a maximum value there would be read as pixels.
  if (kind != Kind::kLineArt) std::fprintf(f, "255\n");
  Bytes out = image;
  // In PBM a set bit is black; the scanner's set bit is a bright sample.
  if (kind == Kind::kLineArt)
    for (std::uint8_t& b : out)
      b = static_cast<std::uint8_t>(~b);
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose stands first so that the file is closed after a short write too. Its own result counts
  // because buffered bytes may fail to reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

struct Outcome {
  bool ok = false;
  std::string detail;
};

// The image is written before it is judged, so a failing one can be looked at afterwards.
Outcome Compare(const Options& o, const char* name, Kind kind, std::uint32_t width,
                std::uint32_t height, const Bytes& image, const Bytes& expected) {
  Outcome r;
  if (!o.out.empty() && !WritePnm(o.out + "/" + name + ".pnm", kind, width, height, image))
    return {false, "cannot write " + o.out + "/" + name + ".pnm"};
  // The sizes must agree before std::mismatch runs: it walks to the end of the image and would
  // read past a shorter expected page.
  if (image.size() != expected.size())
    return {false,
            std::to_string(image.size()) + " bytes, expected " + std::to_string(expected.size())};
  const auto diff = std::mismatch(image.begin(), image.end(), expected.begin());
  if (diff.first != image.end())
    return {false, "differs from the page at byte " + std::to_string(diff.first - image.begin())};
  return {true, std::to_string(width) + " x " + std::to_string(height) + " px equal the page"};
}

// Goes from set-up through transfer to comparison and stops at the first fault. Breaches of the
// simulator's rules are reported before the image is compared, so a scan with the right pixels
// still fails if the library broke one on the way.
Outcome PlainScan(const eschost::Api& api, const Options& o, const char* name, Kind kind,
                  const ScanSetup& s, bool extended) {
  Scanner sc(api);
  std::string why;
  if (!Configure(sc.host, s, why)) return {false, why};
  const Transfer t = extended ? sc.host.ScanExt() : sc.host.Scan('G', s.block_lines != 0);
  if (!t.complete) return {false, "the transfer did not complete"};
  if (!sc.sim.violations().empty()) return {false, sc.sim.violations().front()};
  Outcome r = Compare(o, name, kind, s.width, s.height, t.image,
                      scanref::PageImage(sc.sim, kind, s.width, s.height));
  r.detail += ", " + std::to_string(t.count - (extended ? 1 : 0)) + " blocks";
  return r;
}

Outcome Cancel(const eschost::Api& api, const Options&) {
  Scanner sc(api);
  std::string why;
  ScanSetup s;
  if (!Configure(sc.host, s, why)) return {false, why};
  // The block index counts from 0, so the CAN at k == 2 answers the third block. The check for
  // three stored blocks then shows that nothing was delivered after it.
  const Transfer t = sc.host.Scan('G', false, [](std::size_t k) { return k == 2 ? CAN : ACK; });
  if (!t.cancelled || t.blocks.size() != 3) return {false, "the scan was not cancelled at block 3"};
  if (t.after_cancel != ACK) return {false, "the cancel was not acknowledged"};
  // Both halves are needed: the count shows that a RELEASE (SCSI 0x17) was sent at all, the flag
  // that no reservation is held now.
  if (sc.sim.Count(0x17) == 0 || sc.sim.reserved()) return {false, "the unit was not released"};
  if (sc.host.Query(ESC, 'F').header != eschost::Hex("02 02 00 00"))
    return {false, "the next command did not answer"};
  // A short second scan on the same host shows that nothing of the cancelled one is left over.
  // Leftover data would shift the image against the top 40 lines of the page.
  s.height = 40;
  if (!Configure(sc.host, s, why)) return {false, why};
  const Transfer again = sc.host.Scan('G', false);
  if (!again.complete || again.image != scanref::PageImage(sc.sim, Kind::kColour, s.width, 40))
    return {false, "the next scan did not start afresh"};
  return {true, "released after block 3, the next scan whole"};
}

// Values stay between 38 and 218, so they fit 8 bits without clipping. Each colour has its own
// frequency across the line, which makes swapped channels show. The steepest one changes by at
// most about 1.1 per step of x (90 * 0.012), so the reduction meets no hard edges.
std::uint16_t SmoothPage(std::uint32_t x, std::uint32_t y, int c) {
  return static_cast<std::uint16_t>(128 + 90 * std::sin(x * 0.004 * (c + 1) + y * 0.002));
}

// Only the width is reduced: output line y is checked against device line y, while 600 dpi across
// becomes 300. The reference is computed in double precision, line by line, from the simulator's
// own device rows.
Outcome Resize(const eschost::Api& api, const Options& o) {
  Scanner sc(api);
  sc.sim.SetPage(SmoothPage);
  ScanSetup s;
  s.sub = 1200;
  s.height = 1200;
  s.block_lines = 8;
  std::string why;
  if (!Configure(sc.host, s, why)) return {false, why};
  const Transfer t = sc.host.Scan('G', true);
  if (!t.complete) return {false, "the transfer did not complete"};
  // Must come before the loop below, which indexes the image by line and sample without further
  // checks. Here 3 * 2544 * 1200 makes 9158400 bytes.
  if (t.image.size() != 3u * s.width * s.height) return {false, "the image has the wrong size"};
  if (!o.out.empty()) WritePnm(o.out + "/resize.pnm", Kind::kColour, s.width, s.height, t.image);
  const std::uint32_t pixels = sc.sim.geometry().pixels;
  int worst = 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    std::vector<int> row = scanref::DeviceRow(sc.sim, y, pixels, 3);
    scanref::InsertSensorGaps(row, pixels, 3);
    // Two device pixels go into each output pixel, 5088 into 2544. The gaps are filled in first,
    // so the inserted samples take part in the reduction.
    const std::vector<double> ref = scanref::ReduceRow(row, 2u * s.width, s.width, 3);
    for (std::size_t i = 0; i < ref.size(); ++i)
      worst = std::max(worst, std::abs(t.image[std::size_t{y} * 3 * s.width + i] -
                                       static_cast<int>(std::lround(ref[i]))));
  }
  // The reference is rounded to the nearest integer, and the library may round differently: a
  // difference of 1 passes, 2 fails.
  if (worst > 1) return {false, "differs from the reference by " + std::to_string(worst)};
  return {true, std::to_string(s.width) + " x " + std::to_string(s.height) +
                    " px within 1 of the double-precision reduction"};
}

// ----- figures -----

struct Figures {
  bool ok = false;
  // Sizes are in units of 1000000 bytes, library and simulator in seconds of CPU time.
  double mb = 0, device_mb = 0, library = 0, simulator = 0;
  std::uint64_t commands = 0, reads = 0;
  // Bytes above the heap in use just before the scan.
  std::size_t peak = 0;
};

Figures PageFigures(const eschost::Api& api, const ScanSetup& s) {
  Figures f;
  Scanner sc(api);
  sc.sim.MeasureGeneration(true);
  sc.sim.SetLogging(false);
  std::string why;
  if (!Configure(sc.host, s, why)) return f;
  // Read after the set-up and subtracted at the end, so the figures cover the scan alone.
  const std::uint64_t commands = sc.sim.commands();
  const int reads = sc.sim.Seen(0x28);
  // A sample of the lines is checked against the page; the check's time
  // does not count as the library's.
  double checking = 0;
  bool same = true;
  std::uint32_t line = 0;
  const std::uint32_t stride = 3u * s.width;
  // Lines finer than 600 dpi do not equal a device row, so here they are only counted; Resize
  // checks their content.
  const bool resized = s.sub > 600;
  auto sink = [&](const eschost::Block& b) {
    const double start = CpuSeconds();
    // The line number runs on from block to block. A rest shorter than a line is not counted, so a
    // block cut within a line makes the final count miss the height.
    for (std::size_t at = 0; at + stride <= b.data.size(); at += stride, ++line) {
      if (line % 97 || resized) continue;
      std::vector<int> row = scanref::DeviceRow(sc.sim, line, sc.sim.geometry().pixels, 3);
      scanref::InsertSensorGaps(row, sc.sim.geometry().pixels, 3);
      for (std::uint32_t i = 0; i < stride; ++i)
        same &= b.data[at + i] == row[i];
    }
    checking += CpuSeconds() - start;
  };
  // The peak may still hold a value from an earlier scan. Starting it at the base also keeps the
  // later subtraction from going below zero.
  const std::size_t base = HeapInUse();
  g_heap_peak = base;
  const double start = CpuSeconds();
  const Transfer t = sc.host.Scan('G', true, nullptr, sink);
  const double cpu = CpuSeconds() - start - checking;
  f.simulator = sc.sim.generation_seconds();
  // With 2.0 s in all, 0.3 s of checking and 0.9 s of simulator, 0.8 s are booked to the library.
  // The host's own small share stays in that figure.
  f.library = cpu - f.simulator;
  f.mb = static_cast<double>(stride) * line / 1e6;
  const scansim::Geometry& g = sc.sim.geometry();
  f.device_mb = static_cast<double>(g.line_bytes) * g.device_lines / 1e6;
  f.commands = sc.sim.commands() - commands;
  f.reads = static_cast<std::uint64_t>(sc.sim.Seen(0x28) - reads);
  f.peak = g_heap_peak - base;
  f.ok = t.complete && same && line == s.height && sc.sim.violations().empty();
  return f;
}

// The first two set-ups cover the same paper and yield the same 104.4 MB, so their speeds compare
// directly. The third keeps the full width but only 600 lines: a peak heap that grows with the
// page length shows against the first.
Outcome Page(const eschost::Api& api, const Options&) {
  ScanSetup a4;
  a4.main = a4.sub = 600;
  a4.width = 4960;
  a4.height = 7014;
  a4.block_lines = 4;
  ScanSetup inch = a4;
  inch.height = 600;
  ScanSetup resized = a4;
  resized.main = 300;
  resized.sub = 1200;
  resized.width = 2480;
  resized.height = 14028;
  resized.block_lines = 8;
  bool ok = true;
  // Only the first element spells out its type; the type of the whole list is deduced from it.
  for (const auto& [name, setup] : {std::pair<const char*, ScanSetup>{"A4 600 dpi colour", a4},
                                    {"A4 300 x 1200 dpi colour, reduced from 600 dpi", resized},
                                    {"1 inch 600 dpi colour", inch}}) {
    const Figures f = PageFigures(api, setup);
    ok &= f.ok;
    // The quotient in brackets is the number of READs if each fetched 128 KiB, for comparison with
    // the real count. A library time of zero or less, possible after the subtractions, prints as 0
    // MB/s.
    std::printf(
        "  %s: %u x %u px, %.1f MB; library %.3f s CPU (simulator %.3f s besides), %.0f MB/s; "
        "%llu SCSI commands, %llu READs (device bytes / 0x20000 = %.0f); peak heap %.2f MiB%s\n",
        name, setup.width, setup.height, f.mb, f.library, f.simulator,
        f.library > 0 ? f.mb / f.library : 0.0, static_cast<unsigned long long>(f.commands),
        static_cast<unsigned long long>(f.reads), f.device_mb * 1e6 / 0x20000,
        static_cast<double>(f.peak) / (1 << 20), f.ok ? "" : "  FAILED");
  }
  return {ok, "figures above"};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that comes last without its value fails this test and ends in the usage message
    // with status 2.
    if (a == "--library" && i + 1 < argc) {
      o.library = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      o.out = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: rulak-simscan [--library PATH] [--out DIR] [SCENARIO...]\n");
      return 2;
    } else {
      names.push_back(a);
    }
  }
  if (names.empty()) names = {"colour300", "grey", "lineart", "cancel3", "fsg", "resize"};

  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a scan. RTLD_LOCAL
  // keeps the library's names out of global lookup, so they are reached through dlsym.
  void* lib = dlopen(o.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "rulak-simscan: %s\n", dlerror());
    return 1;
  }
  eschost::Api api;
  api.init = reinterpret_cast<int_init_fn>(dlsym(lib, "int_init"));
  api.write = reinterpret_cast<int_write_fn>(dlsym(lib, "int_write"));
  api.read = reinterpret_cast<int_read_fn>(dlsym(lib, "int_read"));
  api.fini = reinterpret_cast<int_fini_fn>(dlsym(lib, "int_fini"));
  // The last three exports are not called here; their presence alone is required.
  const bool complete = api.init && api.write && api.read && api.fini &&
                        dlsym(lib, "function_s_0") && dlsym(lib, "function_s_1") &&
                        dlsym(lib, "int_power_saving_mode");
  if (!complete) {
    std::fprintf(stderr, "rulak-simscan: %s lacks an export\n", o.library.c_str());
    return 1;
  }

  ScanSetup colour;
  colour.block_lines = 4;
  ScanSetup grey;
  grey.colour_mode = 0x00;
  grey.width = 1200;
  grey.height = 1500;
  ScanSetup art;
  art.bit_depth = 1;
  ScanSetup ext = colour;
  ext.block_lines = 8;
  // The lambdas hold references to the set-ups, the options and the API above, so the table must
  // not outlive them. Scenarios run in the order of the command line, and a name given twice runs
  // twice.
  const std::vector<std::pair<std::string, std::function<Outcome()>>> scenarios = {
      {"colour300", [&] { return PlainScan(api, o, "colour300", Kind::kColour, colour, false); }},
      {"grey", [&] { return PlainScan(api, o, "grey", Kind::kGreyFromColour, grey, false); }},
      {"lineart", [&] { return PlainScan(api, o, "lineart", Kind::kLineArt, art, false); }},
      {"cancel3", [&] { return Cancel(api, o); }},
      {"fsg", [&] { return PlainScan(api, o, "fsg", Kind::kColour, ext, true); }},
      {"resize", [&] { return Resize(api, o); }},
      {"page", [&] { return Page(api, o); }},
  };
  int passed = 0, failed = 0;
  for (const std::string& name : names) {
    const auto it = std::find_if(scenarios.begin(), scenarios.end(),
                                 [&](const auto& s) { return s.first == name; });
    // An unknown name counts as a failure, so a misspelt scenario cannot end in status 0, and the
    // remaining names still run.
    if (it == scenarios.end()) {
      std::printf("FAIL %s: no such scenario\n", name.c_str());
      ++failed;
      continue;
    }
    const Outcome r = it->second();
    std::printf("%s %s: %s\n", r.ok ? "PASS" : "FAIL", name.c_str(), r.detail.c_str());
    ++(r.ok ? passed : failed);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  // The library stays loaded: its one interpreter lives as long as the process.
  return failed ? 1 : 0;
}
