// Times libtovan's kelpa filters and exposure functions on a PNM image the
// way a scanner front-end drives them: the filter built for the image, then
// block by block get_line_quote and exec, the input blocks taken from the
// image in memory and the output blocks written into the output image.
// Only the library calls are timed (steady clock, best and median of the
// repetitions); loading and saving are not. Peak heap is what the library
// holds beyond the caller's blocks.
//
//   tovan-bench --op focus|smooth|moire|scale|expose|lut [--method N]
//               [--radius N] [--band LINES] [--reps N] [--dpi IN] [--out-dpi OUT]
//               [--image-kind N] [--film-kind N] in.pnm [out.pnm]
//
// focus is the default sharpening (unsharp mask on luminance, 200/8/3);
// smooth the Gaussian smoothing of --radius; moire descreens from --dpi to
// --out-dpi with the alternative table; scale resizes by the same ratio
// with --method (default 4, bicubic); expose is auto_expose over the whole
// image (a reflective original unless --image-kind 8 and --film-kind say
// film; 8 and 1 is a negative), lut a build_LUT from its result.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/imaging/kelpa.h"
#include "tools/benchmarks/bench-tovan/heap-meter.h"
#include "tools/benchmarks/bench-tovan/pnm.h"

namespace {

struct Options {
  std::string op, in, out;
  int method = 4, radius = 12, band = 64, reps = 5, dpi = 600, outDpi = 300;
  int imageKind = 2, filmKind = 0;
};

struct Run {
  double seconds = 0;
  std::size_t peakHeap = 0;
};

using Clock = std::chrono::steady_clock;

// Feeds the whole image through a filter block by block into `out`.
double Stream(kelpa::filter& f, pnm::Image& in, pnm::Image& out, int band,
              std::vector<unsigned char>& tail) {
  const std::size_t inRow = in.RowBytes(), outRow = out.RowBytes();
  int fed = 0, delivered = 0;
  double seconds = 0;
  while (delivered < out.height) {
    const int want = band;
    const int lines = std::min(want, out.height - delivered);
    // The last block may ask for more lines than are left; its surplus goes
    // to a scratch block, as a front-end's fixed-size buffer would take it.
    unsigned char* dst = lines == want ? out.Row(delivered) : tail.data();
    const auto t0 = Clock::now();
    const unsigned q = f.get_line_quote(static_cast<unsigned>(want));
    if (fed + static_cast<long>(q) > in.height) throw std::runtime_error("quote past the image");
    f.exec(q ? in.Row(fed) : nullptr, std::size_t(q) * inRow, dst, std::size_t(want) * outRow);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (lines != want) std::memcpy(out.Row(delivered), tail.data(), std::size_t(lines) * outRow);
    fed += static_cast<int>(q), delivered += lines;
  }
  return seconds;
}

template <class Info>
Info Geometry(const pnm::Image& in, const pnm::Image& out) {
  Info info{};
  info.In_Width = in.width, info.In_Height = in.height, info.In_RowBytes = in.RowBytes();
  info.Out_Width = out.width, info.Out_Height = out.height, info.Out_RowBytes = out.RowBytes();
  info.BitsPerPixel = in.Bits();
  return info;
}

pnm::Image Like(const pnm::Image& in, int width, int height) {
  pnm::Image out = in;
  out.width = width, out.height = height;
  out.Allocate();
  return out;
}

// One repetition of the operation; the result image (for the filters) in
// `out`.
Run Once(const Options& o, pnm::Image& in, pnm::Image& out) {
  Run r;
  // The caller's blocks first: they are not the library's memory.
  const double ratio = o.op == "moire" || o.op == "scale" ? double(o.outDpi) / o.dpi : 1;
  out = Like(in, static_cast<int>(std::lround(in.width * ratio)),
             static_cast<int>(std::lround(in.height * ratio)));
  std::vector<unsigned char> tail(std::size_t(o.band) * out.RowBytes());
  const HeapMeter heap;
  if (o.op == "focus" || o.op == "smooth") {
    std::unique_ptr<kelpa::filter> f;
    if (o.op == "focus") {
      const kelpa::dorn_image_info image{in.data.data(), in.width, in.height, in.RowBytes(),
                                         in.Bits()};
      f = std::make_unique<kelpa::focus>(image);
    } else {
      auto info = Geometry<kelpa::sharp_img_info>(in, out);
      info.filter = {0, static_cast<std::uint32_t>(o.radius), 0};
      info.filter_type = 2;
      f = std::make_unique<kelpa::focus>(info);
    }
    r.seconds = Stream(*f, in, out, o.band, tail);
  } else if (o.op == "moire" || o.op == "scale") {
    std::unique_ptr<kelpa::filter> f;
    if (o.op == "moire") {
      auto info = Geometry<kelpa::moire_img_info>(in, out);
      info.resolution = o.outDpi;
      f = std::make_unique<kelpa::moire>(info, true);
    } else {
      auto info = Geometry<kelpa::resize_img_info>(in, out);
      info.method = static_cast<std::uint8_t>(o.method);
      f = std::make_unique<kelpa::scale>(info);
    }
    r.seconds = Stream(*f, in, out, o.band, tail);
  } else if (o.op == "expose" || o.op == "lut") {
    const kelpa::dorn_image_info image{in.data.data(), in.width, in.height, in.RowBytes(),
                                       in.Bits()};
    const kelpa::_rect<long> area{{0, in.height, in.width, 0}};
    kelpa::marquee m{};
    kelpa::settings s{};
    s.image_kind = static_cast<std::uint8_t>(o.imageKind);
    s.film_kind = static_cast<std::uint8_t>(o.filmKind);
    s.tone_source = 1;
    const auto t0 = Clock::now();
    kelpa::auto_expose(static_cast<char>(o.imageKind), static_cast<char>(o.filmKind), &image, &area,
                       &m, true, false);
    const auto t1 = Clock::now();
    if (o.op == "lut") kelpa::build_LUT(&s, &m, false);
    const auto t2 = Clock::now();
    r.seconds = std::chrono::duration<double>(o.op == "lut" ? t2 - t1 : t1 - t0).count();
    out = pnm::Image();
  } else {
    throw std::invalid_argument("unknown operation " + o.op);
  }
  r.peakHeap = heap.Peak();
  return r;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tovan-bench --op focus|smooth|moire|scale|expose|lut [--method N] "
               "[--radius N] [--band LINES] [--reps N] [--dpi IN] [--out-dpi OUT] "
               "[--image-kind N] [--film-kind N] in.pnm [out.pnm]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    auto number = [&](int* field) {
      *field = std::atoi(argv[++i]);
      return true;
    };
    if (a == "--op" && value)
      o.op = argv[++i];
    else if (a == "--method" && value)
      number(&o.method);
    else if (a == "--radius" && value)
      number(&o.radius);
    else if (a == "--band" && value)
      number(&o.band);
    else if (a == "--reps" && value)
      number(&o.reps);
    else if (a == "--dpi" && value)
      number(&o.dpi);
    else if (a == "--out-dpi" && value)
      number(&o.outDpi);
    else if (a == "--image-kind" && value)
      number(&o.imageKind);
    else if (a == "--film-kind" && value)
      number(&o.filmKind);
    else if (a[0] != '-' && o.in.empty())
      o.in = a;
    else if (a[0] != '-' && o.out.empty())
      o.out = a;
    else
      return Usage();
  }
  if (o.op.empty() || o.in.empty() || o.band < 1 || o.reps < 1 || o.dpi < 1 || o.outDpi < 1)
    return Usage();

  pnm::Image in, out;
  std::string error;
  if (!pnm::Read(o.in, &in, &error)) {
    std::fprintf(stderr, "tovan-bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<Run> runs;
  try {
    for (int i = 0; i < o.reps; ++i)
      runs.push_back(Once(o, in, out));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovan-bench: %s: %s\n", o.op.c_str(), e.what());
    return 1;
  }
  std::vector<double> seconds;
  std::size_t peak = 0;
  for (const Run& r : runs)
    seconds.push_back(r.seconds), peak = std::max(peak, r.peakHeap);
  std::sort(seconds.begin(), seconds.end());
  const double best = seconds.front(), median = seconds[seconds.size() / 2];
  const double mpx = double(in.width) * in.height / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-7s %dx%d %d-bit  best %.3f ms  median %.3f ms  %.1f Mpx/s", o.op.c_str(), in.width,
              in.height, in.Bits(), best * 1e3, median * 1e3, mpx / best);
  if (HeapMeter::kCounting) std::printf("  peak heap %.2f MiB", peak / 1048576.0);
  std::printf("  max RSS %.1f MiB\n", usage.ru_maxrss / 1024.0);

  if (!o.out.empty() && !out.data.empty() && !pnm::Write(o.out, out, &error)) {
    std::fprintf(stderr, "tovan-bench: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
