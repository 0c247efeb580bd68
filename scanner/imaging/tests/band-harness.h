// A stand-in for the scanner front-end: images in the engines' layouts,
// band plans, and a driver that feeds an engine band by band through the
// band protocol (quote, Exec, the empty band that drains) and reassembles
// its output.
//
// RunBands works with anything that offers
//   long GetLineQuote(long out_lines);
//   <integer> Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
// FilterEngine and ZoomEngine do; a filter with another interface needs a
// small adaptor with these two members. Every band is copied into a buffer
// of exactly its size, so a read before or after the band shows under
// AddressSanitizer.
#ifndef VRK_SCANNER_IMAGING_TESTS_BAND_HARNESS_H
#define VRK_SCANNER_IMAGING_TESTS_BAND_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/imaging/tovan-records.h"

namespace tovantest {

// --- images --------------------------------------------------------------------

struct Image {
  int width = 0, height = 0, rowBytes = 0;
  short bits = 0;
  std::vector<unsigned char> data;

  unsigned char* Row(int y) { return data.data() + std::size_t(y) * rowBytes; }
  const unsigned char* Row(int y) const { return data.data() + std::size_t(y) * rowBytes; }
};

int Channels(short bits);            // 3 for RGB, else 1
int SampleBytes(short bits);         // 2 for samples wider than 8 bits, else 1
std::uint32_t MaxLevel(short bits);  // 255, 4095, 16383, 65535 (1 for line art)
int PixelRowBytes(short bits, int width);

// A zeroed image; rows padded by `pad` bytes past their pixels.
Image MakeImage(int width, int height, short bits, int pad = 0);
// Every sample uniform in 0 .. MaxLevel(bits), from a seeded generator.
void FillRandom(Image& img, std::uint32_t seed);
void Fill(Image& img, std::uint32_t level);

std::uint32_t Sample(const Image& img, int x, int y, int ch = 0);
void SetSample(Image& img, int x, int y, int ch, std::uint32_t v);

// Whether two images have the same size and the same pixel bytes (the
// bytes after a row's pixels are not compared); `where` names the first
// difference.
bool SamePixels(const Image& a, const Image& b, std::string* where = nullptr);

// --- band plans ----------------------------------------------------------------

// How many output lines a front-end asks for per band: the whole image at
// once, a fixed number, a cycle of numbers, or a seeded random number in
// 1 .. lines.
struct BandPlan {
  enum class Kind { kOneBlock, kFixed, kCycle, kRandom };
  Kind kind = Kind::kOneBlock;
  int lines = 0;
  std::uint32_t seed = 0;
  std::vector<int> cycle;

  static BandPlan OneBlock() { return {}; }
  static BandPlan Fixed(int n) { return {Kind::kFixed, n, 0, {}}; }
  static BandPlan Cycle(std::vector<int> ns) { return {Kind::kCycle, 0, 0, std::move(ns)}; }
  static BandPlan Random(std::uint32_t seed, int maxLines) {
    return {Kind::kRandom, maxLines, seed, {}};
  }
  std::string Name() const;
};

// The standard plans the property tests run: one block, blocks of 1, 7
// and 16 lines, a rising and falling cycle, and two random plans. Each call must deliver what was
// asked for (or all that is left), so a short delivery or a stall ends the run.
std::vector<BandPlan> StandardPlans();

// --- the driver ----------------------------------------------------------------

struct RunResult {
  int code = 0;         // the first non-zero Exec result
  std::string failure;  // a breach of the protocol: bad quote, short delivery, stall
  Image out;
  int calls = 0;
  std::vector<long> quotes;

  bool ok() const { return code == 0 && failure.empty(); }
  std::string Describe() const;
};

// What the driver needs to know of the engine's output side.
struct OutputShape {
  int width, height;
  int rowBytes;        // stride of the caller's output buffer
  int recordRowBytes;  // RowBytes put into the output record (0: the input's)
};

class BandDriver {
 public:
  BandDriver(const Image& in, OutputShape shape, const BandPlan& plan, bool trailingEmpty);

  // One step: how many lines to ask for next, 0 once all are delivered.
  int NextRequest();
  // Checks the engine's quote and builds the two records for the band.
  bool Prepare(long quote, int request, tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  // Takes the delivered lines; false ends the run.
  bool Take(int code, const tagIMAGE_INFO& out, int request, long quote);
  bool WantsTrailingBand() const { return trailing_; }
  void TrailingBand(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  void TakeTrailing(int code, const tagIMAGE_INFO& out);
  RunResult Finish();

 private:
  const Image& in_;
  OutputShape shape_;
  BandPlan plan_;
  bool trailing_;
  std::uint32_t rng_;
  std::size_t cycleAt_ = 0;
  int fed_ = 0, delivered_ = 0;
  std::vector<unsigned char> band_, outBuf_;
  RunResult result_;
};

template <class Engine>
RunResult RunBands(Engine& engine, const Image& in, OutputShape shape, const BandPlan& plan,
                   bool trailingEmpty = true) {
  BandDriver d(in, shape, plan, trailingEmpty);
  for (int request; (request = d.NextRequest()) > 0;) {
    const long quote = engine.GetLineQuote(request);
    tagIMAGE_INFO bi, bo;
    if (!d.Prepare(quote, request, &bi, &bo)) break;
    const int code = engine.Exec(&bi, &bo);
    if (!d.Take(code, bo, request, quote)) break;
  }
  if (d.WantsTrailingBand()) {
    tagIMAGE_INFO bi, bo;
    d.TrailingBand(&bi, &bo);
    d.TakeTrailing(engine.Exec(&bi, &bo), bo);
  }
  return d.Finish();
}

// One Exec with the whole image and no quote, as a front-end that never
// bands does it.
template <class Engine>
RunResult RunWhole(Engine& engine, const Image& in, OutputShape shape) {
  RunResult r;
  r.out = MakeImage(shape.width, shape.height, in.bits,
                    shape.rowBytes - PixelRowBytes(in.bits, shape.width));
  std::vector<unsigned char> band(in.data);
  tagIMAGE_INFO bi{band.data(), in.width, in.height, in.rowBytes, in.bits};
  tagIMAGE_INFO bo{r.out.data.data(), shape.width, shape.height, shape.recordRowBytes, in.bits};
  r.code = engine.Exec(&bi, &bo);
  r.calls = 1;
  if (r.code == 0 && bo.Height != shape.height)
    r.failure = "whole image delivered " + std::to_string(bo.Height) + " lines";
  return r;
}

}  // namespace tovantest

#endif  // VRK_SCANNER_IMAGING_TESTS_BAND_HARNESS_H
