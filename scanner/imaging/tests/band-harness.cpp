// The front-end stand-in: images, band plans and the band driver.

#include "scanner/imaging/tests/band-harness.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace tovantest {

namespace {

// xorshift32: the same numbers on every platform.
std::uint32_t Next(std::uint32_t& s) {
  // The state must not be zero, because these shifts and xors would then return zero for good. The
  // callers multiply their seed and add 1, so seed 0 starts from state 1.
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

}  // namespace

// The switch is on bits per pixel: 36 and 42 are RGB with 12 and 14 bits a sample. Any depth not
// listed counts as one channel.
int Channels(short bits) {
  return bits == 24 || bits == 36 || bits == 42 || bits == 48 ? 3 : 1;
}

// Samples of 12 and 14 bits are not packed; each takes a whole 16-bit word, as 16-bit samples do.
int SampleBytes(short bits) {
  return bits == 1 || bits == 8 || bits == 24 ? 1 : 2;
}

std::uint32_t MaxLevel(short bits) {
  switch (bits) {
    case 1:
      return 1;
    case 12:
    case 36:
      return 4095;
    case 14:
    case 42:
      return 16383;
    case 16:
    case 48:
      return 65535;
    default:
      return 255;
  }
}

// Line art rounds up to whole bytes, so 9 pixels take 2 bytes. A 36-bit row of 10 pixels takes 10
// * 3 * 2 = 60.
int PixelRowBytes(short bits, int width) {
  return bits == 1 ? (width + 7) / 8 : width * Channels(bits) * SampleBytes(bits);
}

// A negative height is clamped for the allocation only, since it would otherwise turn into a huge
// unsigned size; the height field keeps the value given.
Image MakeImage(int width, int height, short bits, int pad) {
  Image img;
  img.width = width, img.height = height, img.bits = bits;
  img.rowBytes = PixelRowBytes(bits, width) + pad;
  img.data.assign(std::size_t(img.rowBytes) * std::max(height, 0), 0);
  return img;
}

// Line art has its leftmost pixel in the top bit: x = 10 reads byte 1 shifted right by 5, and ch
// is ignored. Wider samples go through memcpy because an odd row padding leaves them unaligned.
std::uint32_t Sample(const Image& img, int x, int y, int ch) {
  const unsigned char* row = img.Row(y);
  if (img.bits == 1) return row[x >> 3] >> (7 - (x & 7)) & 1;
  const int i = x * Channels(img.bits) + ch;
  if (SampleBytes(img.bits) == 1) return row[i];
  std::uint16_t v;
  std::memcpy(&v, row + 2 * i, 2);
  return v;
}

// For line art any non-zero v sets the bit and its neighbours in the byte are kept. Otherwise v is
// cut to the sample's storage width, not clamped to MaxLevel.
void SetSample(Image& img, int x, int y, int ch, std::uint32_t v) {
  unsigned char* row = img.Row(y);
  if (img.bits == 1) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<unsigned char>(v ? row[x >> 3] | mask : row[x >> 3] & ~mask);
    return;
  }
  const int i = x * Channels(img.bits) + ch;
  if (SampleBytes(img.bits) == 1) {
    row[i] = static_cast<unsigned char>(v);
  } else {
    const std::uint16_t s = static_cast<std::uint16_t>(v);
    std::memcpy(row + 2 * i, &s, 2);
  }
}

void FillRandom(Image& img, std::uint32_t seed) {
  std::uint32_t s = seed * 2654435761u + 1;
  // The level counts are powers of two, at most 65536, so the remainder keeps the low bits and
  // favours no level. Padding draws no numbers: one seed gives the same pixels whatever the
  // stride.
  const std::uint32_t levels = MaxLevel(img.bits) + 1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int ch = 0; ch < Channels(img.bits); ++ch)
        SetSample(img, x, y, ch, Next(s) % levels);
}

void Fill(Image& img, std::uint32_t level) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int ch = 0; ch < Channels(img.bits); ++ch)
        SetSample(img, x, y, ch, level);
}

bool SamePixels(const Image& a, const Image& b, std::string* where) {
  auto say = [&](const std::string& s) {
    if (where) *where = s;
    return false;
  };
  if (a.width != b.width || a.height != b.height || a.bits != b.bits) {
    std::ostringstream s;
    s << "sizes differ: " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
    return say(s.str());
  }
  // Only pixel bytes are compared, so the two images may have different strides.
  const int bytes = PixelRowBytes(a.bits, a.width);
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(a.Row(y), b.Row(y), bytes) != 0) {
      for (int x = 0; x < a.width; ++x)
        for (int ch = 0; ch < Channels(a.bits); ++ch)
          if (Sample(a, x, y, ch) != Sample(b, x, y, ch)) {
            std::ostringstream s;
            s << "first difference at x " << x << " y " << y << " channel " << ch << ": "
              << Sample(a, x, y, ch) << " and " << Sample(b, x, y, ch);
            return say(s.str());
          }
      // Reached when the bytes differ but no sample does, as with the unused low bits of a line
      // art row's last byte: at width 9 the second byte holds one pixel and seven spare bits.
      return say("row " + std::to_string(y) + " differs");
    }
  return true;
}

std::string BandPlan::Name() const {
  std::ostringstream s;
  switch (kind) {
    case Kind::kOneBlock:
      s << "one block";
      break;
    case Kind::kFixed:
      s << "blocks of " << lines;
      break;
    case Kind::kCycle:
      s << "cycle";
      for (int n : cycle)
        s << " " << n;
      break;
    case Kind::kRandom:
      s << "random 1.." << lines << " seed " << seed;
      break;
  }
  return s.str();
}

// The arguments of Random are the seed and then the largest request, so the last plan asks for 1
// to 40 lines from seed 77.
std::vector<BandPlan> StandardPlans() {
  return {BandPlan::OneBlock(),
          BandPlan::Fixed(1),
          BandPlan::Fixed(7),
          BandPlan::Fixed(16),
          BandPlan::Cycle({1, 2, 30, 3, 64, 5}),
          BandPlan::Random(1, 9),
          BandPlan::Random(77, 40)};
}

std::string RunResult::Describe() const {
  std::ostringstream s;
  s << "code " << code << " after " << calls << " calls";
  if (!failure.empty()) s << ": " << failure;
  return s.str();
}

// The input image is held by reference and must outlive the driver. The padding passed to
// MakeImage is the stride less the pixel bytes, which gives the result image the same stride as
// the caller's output buffer.
BandDriver::BandDriver(const Image& in, OutputShape shape, const BandPlan& plan, bool trailingEmpty)
    : in_(in),
      shape_(shape),
      plan_(plan),
      trailing_(trailingEmpty),
      rng_(plan.seed * 747796405u + 1) {
  result_.out = MakeImage(shape.width, shape.height, in.bits,
                          shape.rowBytes - PixelRowBytes(in.bits, shape.width));
}

// A request may exceed what is left: with blocks of 16 and 5 lines to go it is still 16, and Take
// then expects 5. A failed run also yields 0, which ends the loop.
int BandDriver::NextRequest() {
  const int left = shape_.height - delivered_;
  if (left <= 0 || !result_.ok()) return 0;
  switch (plan_.kind) {
    case BandPlan::Kind::kOneBlock:
      return left;
    case BandPlan::Kind::kFixed:
      return plan_.lines;
    case BandPlan::Kind::kCycle:
      // The position runs on across calls and wraps by the remainder, so a cycle needs at least
      // one entry.
      return plan_.cycle[cycleAt_++ % plan_.cycle.size()];
    case BandPlan::Kind::kRandom:
      return 1 + static_cast<int>(Next(rng_) % plan_.lines);
  }
  return 0;
}

// The quote is recorded even when it is refused. Nothing is consumed here; fed_ moves on only in
// Take, once the engine has run.
bool BandDriver::Prepare(long quote, int request, tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  result_.quotes.push_back(quote);
  const int left = in_.height - fed_;
  if (quote < 0 || quote > left) {
    result_.failure =
        "quote " + std::to_string(quote) + " with " + std::to_string(left) + " input lines left";
    return false;
  }
  // Both records point into band_ and outBuf_, which are refilled for each band, so their pointers
  // hold only until the next Prepare or TrailingBand. A quote of 0 is legal and passes a null data
  // pointer.
  band_.assign(in_.data.begin() + std::size_t(fed_) * in_.rowBytes,
               in_.data.begin() + std::size_t(fed_ + quote) * in_.rowBytes);
  outBuf_.assign(std::size_t(request) * shape_.rowBytes, 0);
  *in = {quote ? band_.data() : nullptr, in_.width, static_cast<std::int32_t>(quote), in_.rowBytes,
         in_.bits};
  *out = {outBuf_.data(), shape_.width, request, shape_.recordRowBytes, in_.bits};
  return true;
}

// The input counts as consumed whatever the code. The engine reports its delivery by rewriting
// Height in the output record, which came in holding the request.
bool BandDriver::Take(int code, const tagIMAGE_INFO& out, int request, long quote) {
  ++result_.calls;
  fed_ += static_cast<int>(quote);
  if (code != 0) {
    result_.code = code;
    return false;
  }
  // Every call delivers what was asked for, or all that is left.
  const int expected = std::min(request, shape_.height - delivered_);
  if (out.Height != expected) {
    result_.failure = "call " + std::to_string(result_.calls) + " asked for " +
                      std::to_string(request) + " lines with quote " + std::to_string(quote) +
                      " and got " + std::to_string(out.Height) + ", expected " +
                      std::to_string(expected);
    return false;
  }
  // Row padding is not copied, so in the result it stays zero whatever the engine wrote there.
  const int bytes = PixelRowBytes(in_.bits, shape_.width);
  for (int y = 0; y < out.Height; ++y)
    std::memcpy(result_.out.Row(delivered_ + y), outBuf_.data() + std::size_t(y) * shape_.rowBytes,
                bytes);
  delivered_ += out.Height;
  return true;
}

// Offers room for four lines with no input, so an engine that still holds lines back shows it
// through a non-zero Height.
void BandDriver::TrailingBand(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  outBuf_.assign(std::size_t(4) * shape_.rowBytes, 0);
  *in = {nullptr, in_.width, 0, in_.rowBytes, in_.bits};
  *out = {outBuf_.data(), shape_.width, 4, shape_.recordRowBytes, in_.bits};
}

// An earlier failure is kept, as it is the more telling one. An error code from this band goes
// into the failure text and leaves the code field at 0.
void BandDriver::TakeTrailing(int code, const tagIMAGE_INFO& out) {
  if (!result_.ok()) return;
  if (code != 0)
    result_.failure = "the empty band after the image returned " + std::to_string(code);
  else if (out.Height != 0)
    result_.failure = "the empty band after the image delivered " + std::to_string(out.Height);
}

// Moves the result out, so this must be the last call on the driver.
RunResult BandDriver::Finish() {
  if (result_.ok() && delivered_ != shape_.height)
    result_.failure = "delivered " + std::to_string(delivered_) + " of " +
                      std::to_string(shape_.height) + " lines";
  return std::move(result_);
}

}  // namespace tovantest
