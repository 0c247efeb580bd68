// Seeds of the streaming filters: byte 0 picks the filter (mod 4: focus,
// focus of a dorn record, descreen, scale; bit 2 the descreen's variant),
// byte 1 the bits per pixel by index, then its geometry (widths mod 70,
// heights mod 90, a padding byte) and settings; then a step of 4 bytes per
// call (operation, lines, and the sizes a dishonest call passes). An
// operation with a bit of 0x70 passes the sizes it was told; bits 1-2 pick
// exec, putblock, getblock or both, bit 3 asks for the lines, not the quote.

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

enum Kind : std::uint8_t { kFocus, kDorn, kDescreen, kScale };
// Indices of the target's bits per pixel.
enum Bits : std::uint8_t { k8, k12, k16, k24, k36, k48 };
enum Call : std::uint8_t { kExec = 0x10, kPut = 0x12, kGet = 0x14, kPutGet = 0x16 };

void Geometry(Bytes& b, int inW, int inH, int outW, int outH, std::uint8_t pad = 0) {
  b.insert(b.end(), {static_cast<std::uint8_t>(inW), static_cast<std::uint8_t>(inH),
                     static_cast<std::uint8_t>(outW), static_cast<std::uint8_t>(outH), pad});
}

void Calls(Bytes& b, Call call, std::uint8_t lines, int count) {
  for (int i = 0; i < count; ++i)
    b.insert(b.end(), {call, lines, 0, 0});
}

void Filters(fuzzseeds::Maker& m) {
  Bytes focus = {kFocus, k8, 0x40};  // the output stride is the input's
  Geometry(focus, 32, 24, 0, 0);
  focus.insert(focus.end(), {40, 3, 4, 1});  // strength / 3, radius, threshold, type
  Calls(focus, kPutGet, 8, 4);
  m.Corpus("focus-sharpen", focus);

  Bytes dorn = {kDorn, k24, 20, 16, 2};  // width, height, padding
  Calls(dorn, kExec, 16, 2);
  m.Corpus("focus-dorn", dorn);

  Bytes descreen = {kDescreen, k8};
  Geometry(descreen, 40, 30, 20, 15);
  fuzzseeds::Put16le(descreen, 300);  // dpi
  Calls(descreen, kPutGet, 10, 4);
  m.Corpus("descreen-reduced", descreen);

  Bytes kept = {kDescreen | 4, k24};
  Geometry(kept, 24, 20, 24, 20, 0x08);  // a byte of padding per output row
  fuzzseeds::Put16le(kept, 600);
  Calls(kept, kExec, 20, 1);
  m.Corpus("descreen-kept-size", kept);

  Bytes scale = {kScale, k16};
  Geometry(scale, 20, 10, 35, 17);
  scale.push_back(3);  // bicubic
  Calls(scale, kPut, 5, 2);
  Calls(scale, kGet, 17, 1);
  m.Corpus("scale-bicubic-up", scale);

  // A sharpening filter told an output stride of 0 took it as the input's,
  // which the block sized by a stride of 0 does not hold: it wrote past it.
  // (Made when the fault below was mended, once the target could give the
  // sharpening filter its own output stride.)
  Bytes zero = {kFocus, k8, 0x00};  // the output stride: 0 % 16
  Geometry(zero, 20, 16, 0, 0);
  zero.insert(zero.end(), {40, 3, 4, 1});
  Calls(zero, kPutGet, 8, 1);
  m.Regression("output-stride-of-0", zero);

  // Descreening without a change of size, told an output stride of 0,
  // handed its lines on at the input's stride, past the block sized by 0.
  // (Lines of 0 pixels in 1 byte; a resolution of -1: neither smoothing
  // nor sharpening; 15 lines.) The fuzzer found it in this form.
  Bytes unscaled = {kDescreen, k8};
  Geometry(unscaled, 0, 0, 0, 0, 0x01);
  fuzzseeds::Put16le(unscaled, 0xFFFF);
  Calls(unscaled, kPutGet, 15, 1);
  m.Regression("descreen-output-stride-of-0", unscaled);
}

const fuzzseeds::Target kFilters("tovan-filters/fuzz_tovan_filters", Filters);

}  // namespace
