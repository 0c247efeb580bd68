// The zoom driver.
//
// The resampler is fed a body of consecutive input rows per band. It needs
// two rows beyond the body on either side, so a band's last two rows wait
// for the next band, and the driver keeps the last four input rows seen:
// the two rows above the next body and the two that begin it. Before the
// second input row those kept rows are copies of the first, the image's
// top repeated, so a first band of any length reads nothing before itself.
// The band that completes the input feeds everything and makes every
// remaining output line; output beyond a request waits in the carry buffer.

#include "scanner/imaging/zoom-engine.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kKeptLines = 4;

}  // namespace

ZoomEngine::ZoomEngine(tagIMAGE_SETTING* setting, unsigned char zoomMethod)
    : ImageProcBase(setting),
      method(zoomMethod),
      contextBytes(In_RowBytes > 0 ? kKeptLines * In_RowBytes : 0),
      halfContextBytes(In_RowBytes > 0 ? 2 * In_RowBytes : 0) {
  newContext = static_cast<unsigned char*>(tovan::Allocate(contextBytes));
  oldContext = static_cast<unsigned char*>(tovan::Allocate(contextBytes));
  bicubic = new BicubicZoom(In_Height, Out_Height);
  bilinear = new BilinearZoom(In_Height, Out_Height);
  nearest = new NearestZoom(In_Height, Out_Height);
}

ZoomEngine::~ZoomEngine() {
  tovan::Release(newContext);
  tovan::Release(oldContext);
  delete bicubic;
  delete bilinear;
  delete nearest;
  tovan::Release(carry);
}

long ZoomEngine::GetMinBandLines() {
  return 1;
}

void ZoomEngine::SaveContextLines(unsigned char* band, long lines, unsigned char* dst) {
  if (lines <= 0 || In_RowBytes <= 0) return;
  const std::size_t stride = In_RowBytes;
  if (lines >= kKeptLines) {
    std::memcpy(dst, band + (lines - kKeptLines) * stride, kKeptLines * stride);
  } else {
    std::memmove(dst, dst + lines * stride, (kKeptLines - lines) * stride);
    std::memcpy(dst + (kKeptLines - lines) * stride, band, lines * stride);
  }
}

unsigned long ZoomEngine::MapOutputLine(unsigned long n) {
  if (method == 3 || method == 4) {
    if (In_Height < 2 || Out_Height < 2 || n == 0 || n > static_cast<unsigned long>(Out_Height))
      return 0;
    const unsigned long I = In_Height - 1, O = Out_Height - 1;
    const unsigned long k = (n - 1) * I / O;
    for (unsigned long m = k + 2; m - 1 > 0; --m) {
      const unsigned long line = O * (m - 1) / I + 1;
      if (line == n) return m;
      if (line < n) break;  // falls further as m does
    }
    return 0;
  }
  if (Out_Height <= 0) return 0;
  return n * static_cast<unsigned long>(In_Height) / static_cast<unsigned long>(Out_Height) - 1;
}

bool ZoomEngine::Accepts(int bits) const {
  const tovan::PixelFormat f = tovan::FormatForBits(bits);
  return f != tovan::PixelFormat::kNone && (method == 1 || f != tovan::PixelFormat::kMono1);
}

// The band must be the image's: as wide and as far apart, rows that fit
// their pixels on both sides, no more lines than the image still has.
bool ZoomEngine::BandFits(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out) const {
  const tovan::PixelFormat f = tovan::FormatForBits(BitsPerPixel);
  if (in->Height < 0 || out->Height < 0) return false;
  if (in->Width != In_Width || in->RowBytes != In_RowBytes) return false;
  if (!tovan::RowsFit(f, In_Width, In_RowBytes) || !tovan::RowsFit(f, Out_Width, Out_RowBytes))
    return false;
  if ((in->Height > 0 && !in->Data) || (out->Height > 0 && !out->Data)) return false;
  return in->Height <= std::int64_t{In_Height} - linesReceived;
}

ZMErrorCode ZoomEngine::RunNearest(unsigned char* in, long in_lines, unsigned char* out,
                                   long out_lines) {
  bool (NearestZoom::*entry)(long, long, unsigned char*, unsigned long, long, long, unsigned char*,
                             unsigned long, unsigned char*, unsigned char*, bool);
  switch (tovan::FormatForBits(BitsPerPixel)) {
    case tovan::PixelFormat::kMono1:
      entry = &NearestZoom::ZoomMono1;
      break;
    case tovan::PixelFormat::kGray8:
      entry = &NearestZoom::ZoomGray8;
      break;
    case tovan::PixelFormat::kGray16:
      entry = &NearestZoom::ZoomGray16;
      break;
    case tovan::PixelFormat::kRgb24:
      entry = &NearestZoom::ZoomRgb24;
      break;
    case tovan::PixelFormat::kRgb48:
      entry = &NearestZoom::ZoomRgb48;
      break;
    default:
      return kZMBadBits;
  }
  (nearest->*entry)(In_Width, in_lines, in, In_RowBytes, Out_Width, out_lines, out, Out_RowBytes,
                    above, below, firstBand);
  return kZMSuccess;
}

ZMErrorCode ZoomEngine::RunBilinear(unsigned char* in, long in_lines, unsigned char* out,
                                    long out_lines) {
  auto* in16 = reinterpret_cast<unsigned short*>(in);
  auto* out16 = reinterpret_cast<unsigned short*>(out);
  auto* above16 = reinterpret_cast<unsigned short*>(above);
  auto* below16 = reinterpret_cast<unsigned short*>(below);
  switch (tovan::FormatForBits(BitsPerPixel)) {
    case tovan::PixelFormat::kGray8:
      bilinear->ZoomGray8(In_Width, in_lines, in, In_RowBytes, Out_Width, out_lines, out,
                          Out_RowBytes, above, below, firstBand);
      return kZMSuccess;
    case tovan::PixelFormat::kRgb24:
      bilinear->ZoomRgb24(In_Width, in_lines, in, In_RowBytes, Out_Width, out_lines, out,
                          Out_RowBytes, 24, above, below, firstBand);
      return kZMSuccess;
    case tovan::PixelFormat::kGray16:
    case tovan::PixelFormat::kRgb48:
      bilinear->Zoom16(In_Width, in_lines, in16, In_RowBytes, Out_Width, out_lines, out16,
                       Out_RowBytes, BitsPerPixel, above16, below16, firstBand);
      return kZMSuccess;
    default:
      return kZMBadBits;
  }
}

ZMErrorCode ZoomEngine::RunBicubic(unsigned char* in, long in_lines, unsigned char* out,
                                   long out_lines) {
  auto* in16 = reinterpret_cast<unsigned short*>(in);
  auto* out16 = reinterpret_cast<unsigned short*>(out);
  auto* above16 = reinterpret_cast<unsigned short*>(above);
  auto* below16 = reinterpret_cast<unsigned short*>(below);
  bool done;
  switch (tovan::FormatForBits(BitsPerPixel)) {
    case tovan::PixelFormat::kGray8:
      done = bicubic->ZoomGray8(In_Width, in_lines, in, In_RowBytes, Out_Width, out_lines, out,
                                Out_RowBytes, 8, above, below, firstBand);
      break;
    case tovan::PixelFormat::kRgb24:
      done = bicubic->ZoomRgb24(In_Width, in_lines, in, In_RowBytes, Out_Width, out_lines, out,
                                Out_RowBytes, 24, above, below, firstBand);
      break;
    case tovan::PixelFormat::kGray16:
    case tovan::PixelFormat::kRgb48:
      done = bicubic->Zoom16(In_Width, in_lines, in16, In_RowBytes, Out_Width, out_lines, out16,
                             Out_RowBytes, BitsPerPixel, above16, below16, firstBand);
      break;
    default:
      return kZMBadBits;
  }
  return done ? kZMSuccess : kZMNoMemory;
}

// Runs the method's resampler on a body that starts at input row
// linesFed and whose first output row is linesProduced. The resamplers'
// own counters are set to those rows first, so a band that made no output
// line cannot leave them behind.
ZMErrorCode ZoomEngine::Run(unsigned char* in, long in_lines, unsigned char* out, long out_lines) {
  for (auto* z : {&bicubic->InDone, &bilinear->InDone, &nearest->InDone})
    *z = linesFed;
  for (auto* z : {&bicubic->OutDone, &bilinear->OutDone, &nearest->OutDone})
    *z = linesProduced;
  switch (method) {
    case 1:
      return RunNearest(in, in_lines, out, out_lines);
    case 2:
      return RunBilinear(in, in_lines, out, out_lines);
    case 3:
    case 4:
      return RunBicubic(in, in_lines, out, out_lines);
    default:
      return kZMBadMethod;
  }
}

std::int64_t ZoomEngine::LinesFor(std::int64_t fed) const {
  const std::int64_t in = In_Height, out = Out_Height;
  if (fed >= in) return out;
  if (fed <= 0) return 0;
  std::int64_t end;
  if (method == 3 || method == 4) {
    end = (fed - 1) * (out - 1) / (in - 1) + 1;
  } else {
    // Output line j comes from source row (j * step) / 1024, rounded to
    // the nearest row for method 1; it is made once that row is fed.
    const std::int64_t step = in * 1024 / out;
    const std::int64_t limit = fed * 1024 - (method == 1 ? 512 : 0);
    end = step > 0 ? (limit + step - 1) / step : out;
  }
  return std::clamp<std::int64_t>(end, 0, out);
}

std::int64_t ZoomEngine::Yield(std::int64_t q) const {
  const std::int64_t received = std::int64_t{linesReceived} + q;
  const std::int64_t fed =
      received >= In_Height ? In_Height : std::max<std::int64_t>(linesFed, received - 2);
  return std::max<std::int64_t>(LinesFor(fed) - linesProduced, 0);
}

void ZoomEngine::Deliver(tagIMAGE_INFO* out, std::int64_t lines) {
  const std::size_t stride = Out_RowBytes;
  const std::size_t bytes = tovan::PixelBytes(tovan::FormatForBits(BitsPerPixel), Out_Width);
  for (std::int64_t y = 0; y < lines; ++y)
    std::memcpy(out->Data + y * stride, carry + y * stride, bytes);
  carried -= static_cast<std::int32_t>(lines);
  if (carried > 0) std::memmove(carry, carry + lines * stride, carried * stride);
  out->Height = static_cast<std::int32_t>(lines);
}

ZMErrorCode ZoomEngine::Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  if (!newContext || !oldContext || !bicubic || !bilinear || !nearest) return kZMNoMemory;
  if (In_Width < 1 || In_Height < 1 || Out_Width < 1 || Out_Height < 1) return kZMBadGeometry;
  if (In_Width == 1 || In_Height == 1 || Out_Width == 1 || Out_Height == 1) method = 1;
  if (method < 1 || method > 4) return kZMBadMethod;
  if (!Accepts(BitsPerPixel)) return kZMBadBits;
  if (!BandFits(in, out)) return kZMBadGeometry;
  auto finish = [&] {
    out->Width = Out_Width;
    out->RowBytes = Out_RowBytes;
    out->BitsPerPixel = BitsPerPixel;
    return kZMSuccess;
  };

  // The whole image in one call, without context.
  if (linesReceived == 0 && !complete && in->Height == In_Height && out->Height == Out_Height) {
    if ((method == 3 || method == 4) && In_RowBytes == Out_RowBytes && In_Height == Out_Height &&
        In_Width == Out_Width) {
      std::memcpy(out->Data, in->Data, std::size_t(In_Height) * In_RowBytes);
    } else {
      above = below = nullptr;
      if (ZMErrorCode rc = Run(in->Data, In_Height, out->Data, Out_Height)) return rc;
    }
    complete = 1;
    out->Height = Out_Height;
    return finish();
  }

  // Once the image is in, empty bands hand out what is held back.
  if (complete || linesReceived >= In_Height) {
    if (in->Height > 0) return kZMBadGeometry;
    Deliver(out, std::min(out->Height, carried));
    return finish();
  }
  if (linesReceived == 0 && in->Height < GetMinBandLines()) return kZMBadGeometry;

  // The work buffer is the four kept rows followed by the band: input rows
  // linesReceived - 4 .. linesReceived + in->Height - 1.
  const std::size_t stride = In_RowBytes;
  const std::int64_t received = linesReceived, lines = in->Height;
  if (received == 0)
    for (int m = 0; m < kKeptLines; ++m)
      std::memcpy(oldContext + m * stride, in->Data, stride);
  auto* work = static_cast<unsigned char*>(tovan::Allocate((kKeptLines + lines) * stride));
  if (!work) return kZMNoMemory;
  std::memcpy(work, oldContext, kKeptLines * stride);
  if (lines > 0) std::memcpy(work + kKeptLines * stride, in->Data, lines * stride);
  auto rowOf = [&](std::int64_t r) { return work + (r - (received - kKeptLines)) * stride; };

  const bool ending = received + lines >= In_Height;
  const std::int64_t from = linesFed;
  const std::int64_t to = ending ? In_Height : std::max(from, received + lines - 2);
  unsigned char* body = rowOf(from);
  firstBand = from == 0;
  above = from == 0 ? nullptr : rowOf(from - 2);
  below = ending ? nullptr : rowOf(to);
  const std::int64_t count = std::max<std::int64_t>(LinesFor(to) - linesProduced, 0);
  if (std::int64_t{carried} + count > carryCapacity) {
    const std::int64_t capacity =
        std::max<std::int64_t>({std::int64_t{carried} + count, 2 * std::int64_t{carryCapacity},
                                kKeptLines + 2 * std::int64_t{out->Height}});
    void* grown = tovan::Reallocate(carry, static_cast<std::size_t>(capacity) * Out_RowBytes);
    if (!grown) {
      tovan::Release(work);
      return kZMNoMemory;
    }
    carry = static_cast<unsigned char*>(grown);
    carryCapacity = static_cast<std::int32_t>(capacity);
  }

  // From here the band is taken: the counters and the kept rows move on
  // even when the resampler fails, so the next band finds its rows.
  ZMErrorCode rc = kZMSuccess;
  if (count > 0)
    rc = Run(body, static_cast<long>(to - from), carry + std::size_t(carried) * Out_RowBytes,
             static_cast<long>(count));
  linesReceived = static_cast<std::int32_t>(received + lines);
  linesFed = static_cast<std::int32_t>(to);
  linesProduced += static_cast<std::int32_t>(count);
  SaveContextLines(work, kKeptLines + lines, newContext);
  std::memcpy(oldContext, newContext, contextBytes);
  tovan::Release(work);
  if (rc) return rc;
  carried += static_cast<std::int32_t>(count);
  Deliver(out, std::min<std::int64_t>(out->Height, carried));
  if (ending) complete = 1;
  firstBand = 0;
  return finish();
}

long ZoomEngine::GetLineQuote(long out_lines) {
  if (out_lines <= 0 || complete) return 0;
  const std::int64_t in = In_Height, outH = Out_Height;
  const std::int64_t n = std::min<std::int64_t>(out_lines, INT32_MAX);
  const std::int64_t received = linesReceived, produced = linesProduced, held = carried;
  const std::int64_t remaining = in - received;
  std::int64_t need;
  if (in == outH) {
    if (!(produced < in && received < in && n > held)) return 0;
    if (received == 0)
      need = n + 2;
    else if (produced + held + n - 2 >= in)
      need = n - 2;
    else
      need = held ? n - held : n;
  } else {
    if (!(produced < outH && received < in && held < n)) return 0;
    // Widened to double before subtracting: 1000 -> 300 gives 6, not 7.
    const std::int64_t reduction =
        in > outH ? static_cast<std::int64_t>((1.0 - static_cast<double>(ratio)) * 10.0) : 0;
    if (received == 0)
      need = n * in / outH + 4 + reduction;
    else if (outH <= n + produced + held - 2)
      need = remaining;
    else
      need = (n - held) * in / outH + 2 + reduction;
  }
  need = std::clamp<std::int64_t>(need, 0, remaining);

  // Make sure the band delivers the whole request when the image has it:
  // the smallest band that does, if the formula falls short.
  const std::int64_t want = n - held;
  if (Yield(need) < want) {
    std::int64_t lo = need + 1, hi = remaining;
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (Yield(mid) >= want)
        hi = mid;
      else
        lo = mid + 1;
    }
    need = hi;
  }
  return static_cast<long>(need);
}
