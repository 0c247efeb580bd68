// Seeds of the scanner device classes against the simulated scanner, and
// the inputs that once read or wrote outside a buffer. The target reads its
// input as small choices: after the scanner's set-up, operations, each a
// byte picking it, the size of its buffer (a byte that is not a multiple
// of 4 then a 16-bit LE count of 16 bytes), then what it takes.

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

enum Operation : std::uint8_t {
  kOpen = 0,
  kPrepare = 2,
  kReadImage = 4,
  kEnd = 7,
  kReadLines = 12,
  kResize = 14
};

// The flatbed profile at 600 dpi as it is: no byte of it changed, no fault,
// no override, no spell of trouble.
Bytes Scanner() {
  return {0, 0, 0, 0, 0};
}

void Step(Bytes& b, Operation op, unsigned buffer16) {
  b.push_back(op);
  b.push_back(1);
  fuzzseeds::Put16le(b, buffer16);
}

struct Window {
  std::uint8_t resolution = 5;  // index of 300 dpi
  unsigned left = 0, top = 0;
  unsigned width = 300, length = 60;  // 1/600 inch
  std::uint8_t mode = 0, type = 2;    // 0 line art, 1 grey, 2 colour, 3 16-bit colour
  bool sixteen = false;               // 16-bit output
};

void Prepare(Bytes& b, const Window& w) {
  Step(b, kPrepare, 0);
  b.insert(b.end(), {w.resolution, w.resolution});
  for (unsigned v : {w.left, w.top, w.width, w.length})
    fuzzseeds::Put16le(b, v);
  b.insert(b.end(), {w.mode, w.type, 0x80, 0x01});  // threshold, flags: gamma tables
  b.push_back(1);                                   // 8 device bits
  b.push_back(w.sixteen ? 0 : 1);
  b.insert(b.end(), {1, 1, 1});  // no subsampling, green, byte 54 zero
}

// Reads into a buffer of `buffer16` x 16 bytes, each asking for the whole
// buffer or, for the image, `want16` x 16 bytes.
void Read(Bytes& b, Operation how, unsigned buffer16, int times, unsigned want16 = 0) {
  for (int i = 0; i < times; ++i) {
    Step(b, how, buffer16);
    if (how == kReadImage) {
      if (want16 == 0) {
        b.push_back(1);
      } else {
        b.push_back(0);
        fuzzseeds::Put16le(b, want16);
      }
      b.push_back(1);  // format 1
    }
    if (how == kReadLines) b.push_back(1);  // lines, not a block
  }
}

Bytes Scan(const Window& w, Operation how, unsigned buffer16, int reads, unsigned want16 = 0) {
  Bytes b = Scanner();
  Step(b, kOpen, 0);
  Prepare(b, w);
  Read(b, how, buffer16, reads, want16);
  Step(b, kEnd, 0);
  return b;
}

// The resampler on a block of a `width` x `height` image: `lines` of it to
// `dw` x `dh`, the first block or one that says it continues. The 16-bit
// form takes half the width and reduces it to one pixel.
struct Block {
  unsigned width, height, lines, dw, dh;
  bool continues = false;
  bool colour = false;
  bool sixteen = false;
};

void Resize(Bytes& b, const Block& k) {
  b.insert(b.end(), {kResize, 0, 0});  // no buffer of its own
  b.push_back(static_cast<std::uint8_t>(k.width - 1));
  b.push_back(static_cast<std::uint8_t>(k.height - 1));
  b.push_back(k.colour ? 1 : 0);
  b.push_back(static_cast<std::uint8_t>(k.lines - 1));
  b.push_back(static_cast<std::uint8_t>(k.dw - 1));
  b.push_back(static_cast<std::uint8_t>(k.dh - 1));
  if (k.sixteen)
    b.push_back(0);
  else
    b.insert(b.end(), {1, 0});  // 8-bit, top down
  b.push_back(k.continues ? 1 : 0);
}

void ScanDevice(fuzzseeds::Maker& m) {
  m.Corpus("colour-300", Scan(Window{}, kReadImage, 64, 3));
  Window grey;
  grey.type = 1;
  grey.sixteen = true;
  m.Corpus("grey-widened", Scan(grey, kReadLines, 48, 3));
  Window wide;
  wide.resolution = 7;  // 600 dpi
  wide.left = 120;
  wide.width = 1200;
  wide.length = 24;
  m.Corpus("colour-600-offset", Scan(wide, kReadImage, 512, 2));
  Bytes resize = Scanner();
  Resize(resize, {20, 16, 8, 10, 8});
  Resize(resize, {20, 16, 8, 10, 8, true});
  m.Corpus("resize-two-blocks", resize);

  // Line art asked for at 16 bits a sample was widened as if it were grey,
  // a sample a pixel: the widening read each line's pixels past its bytes,
  // the last one's past the lines read. (150 pixels of 20 bytes a line; 4
  // lines asked for fit the buffer at 300 bytes a line.)
  Window art;
  art.type = 0;
  art.sixteen = true;
  m.Regression("line-art-at-16-bits", Scan(art, kReadImage, 200, 4, 10));
  // A block that says it continues an image other than the one the
  // resampler's tables were built for was resampled with those tables:
  // those of a 64-pixel line made 4 held 4 pixels, where the 20-pixel
  // line made 10 took 10, and read its block past its end.
  Bytes other = Scanner();
  Resize(other, {64, 16, 4, 4, 8});
  Resize(other, {20, 4, 2, 10, 2, true});
  m.Regression("resampler-tables-of-another-image", other);
  // A block in another mode than the image in progress, at its sizes, that
  // says it continues it: its resizer started afresh where the image was
  // told complete, and wrote the whole image's 14 lines into the room of
  // one.
  Bytes colour = Scanner();
  Resize(colour, {4, 16, 15, 2, 14});
  Resize(colour, {4, 16, 1, 2, 14, true, true});
  m.Regression("resampler-colour-block-ending-a-grey-image", colour);
  Bytes sixteen = Scanner();
  Resize(sixteen, {2, 16, 15, 1, 14});
  Resize(sixteen, {4, 16, 1, 1, 14, true, false, true});
  m.Regression("resampler-16-bit-block-ending-an-8-bit-image", sixteen);
}

const fuzzseeds::Target kScanDevice("scan-device/fuzz_scan_device", ScanDevice);

}  // namespace
