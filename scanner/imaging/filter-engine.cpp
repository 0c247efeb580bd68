// The neighbourhood filter driver.
//
// The kernels see a band as 2 * half context lines followed by the band's
// own lines and trail their input by half lines. The driver fills the
// context above the image with copies of its first line, keeps the last
// 2 * half lines seen for the next band, and tells the kernel when a band
// ends the image so that its last line is repeated below. Output beyond a
// caller's request waits in the carry buffer for the next call.

#include "scanner/imaging/filter-engine.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Bytes of the pixels of one row, for any bits per pixel.
std::int64_t RowPixelBytes(int bits, std::int64_t width) {
  const tovan::PixelFormat f = tovan::FormatForBits(bits);
  if (f != tovan::PixelFormat::kNone) return tovan::PixelBytes(f, width);
  return (width * bits + 7) / 8;
}

}  // namespace

FilterEngine::FilterEngine(tagIMAGE_SETTING* setting, tagFILTER_SETTING* filter,
                           unsigned char filterType)
    : ImageProcBase(setting),
      Strength(filter->Strength),
      Radius(filter->Radius),
      Threshold(filter->Threshold),
      type(filterType),
      half(static_cast<std::int16_t>(tovan::KernelHalf(Radius))),
      contextLines(static_cast<std::int16_t>(2 * half)) {
  const std::size_t bytes =
      In_RowBytes > 0 ? static_cast<std::size_t>(contextLines) * In_RowBytes : 0;
  savedContext = static_cast<unsigned char*>(tovan::Allocate(bytes));
  kernelContext = static_cast<unsigned char*>(tovan::Allocate(bytes));
  const std::size_t entries = std::size_t{1} << LevelBits(BitsPerPixel);
  gainTable = static_cast<std::uint16_t*>(tovan::Allocate(entries * sizeof(std::uint16_t)));
  if (gainTable) std::fill(gainTable, gainTable + entries, static_cast<std::uint16_t>(Strength));
}

FilterEngine::~FilterEngine() {
  delete smoothKernel;
  delete usmKernel;
  tovan::Release(savedContext);
  tovan::Release(kernelContext);
  tovan::Release(carry);
  tovan::Release(gainTable);
}

short FilterEngine::LevelBits(short bits_per_pixel) {
  return static_cast<short>(tovan::LevelBitsFor(bits_per_pixel));
}

bool FilterEngine::HasPendingLines() {
  return carried > 0 || (linesReceived >= In_Height && !finalBand);
}

void FilterEngine::SaveContextLines(unsigned char* band, long lines, unsigned char* dst) {
  if (lines <= 0 || In_RowBytes <= 0) return;
  const std::size_t stride = In_RowBytes;
  const long keep = contextLines;
  if (lines >= keep) {
    std::memcpy(dst, band + (lines - keep) * stride, keep * stride);
  } else {
    std::memmove(dst, dst + lines * stride, (keep - lines) * stride);
    std::memcpy(dst + (keep - lines) * stride, band, lines * stride);
  }
}

// A band must describe the image it belongs to: its lines as wide, as far
// apart and as deep as the engine's, rows that fit their pixels, and
// no more lines than the image still has.
bool FilterEngine::BandFits(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out) const {
  if (in->Height < 0 || out->Height < 0 || out->RowBytes < 0) return false;
  if (In_Width < 1 || in->Width != In_Width || in->RowBytes != In_RowBytes ||
      in->BitsPerPixel != BitsPerPixel || BitsPerPixel < 1)
    return false;
  const std::int64_t bytes = RowPixelBytes(BitsPerPixel, In_Width);
  const std::int64_t outStride = out->RowBytes ? out->RowBytes : in->RowBytes;
  if (in->RowBytes < bytes || outStride < bytes) return false;
  const tovan::PixelFormat f = tovan::FormatForBits(BitsPerPixel);
  if (f != tovan::PixelFormat::kNone &&
      (!tovan::RowsFit(f, In_Width, in->RowBytes) || !tovan::RowsFit(f, In_Width, outStride)))
    return false;
  if ((in->Height > 0 && !in->Data) || (out->Height > 0 && !out->Data)) return false;
  return in->Height <= std::max<std::int64_t>(std::int64_t{In_Height} - linesReceived, 0);
}

bool FilterEngine::GrowCarry(std::int64_t lines) {
  if (lines <= carryCapacity) return true;
  const std::int64_t capacity = std::max<std::int64_t>(lines, 2 * std::int64_t{carryCapacity});
  void* grown = tovan::Reallocate(carry, static_cast<std::size_t>(capacity) * In_RowBytes);
  if (!grown) return false;
  carry = static_cast<unsigned char*>(grown);
  carryCapacity = static_cast<std::uint32_t>(capacity);
  carryAllocated = 1;
  return true;
}

// Hands `lines` lines from the front of the carry buffer to the caller and
// moves the rest to the front. Only the pixels of a row are copied, so the
// bytes after them stay as the caller left them, as with a direct write.
void FilterEngine::Deliver(tagIMAGE_INFO* out, std::int64_t lines, std::size_t stride) {
  const std::size_t bytes = RowPixelBytes(BitsPerPixel, In_Width);
  const std::size_t carryStride = In_RowBytes;
  for (std::int64_t y = 0; y < lines; ++y)
    std::memcpy(out->Data + y * stride, carry + y * carryStride, bytes);
  carried -= static_cast<std::int32_t>(lines);
  if (carried > 0) std::memmove(carry, carry + lines * carryStride, carried * carryStride);
  out->Height = static_cast<std::int32_t>(lines);
  linesDelivered += static_cast<std::uint32_t>(lines);
}

// An image of at most 3 lines is not filtered. It is passed through line
// for line, never more lines than the caller asked for.
FFErrorCode FilterEngine::CopyTinyImage(tagIMAGE_INFO* in, tagIMAGE_INFO* out, std::size_t stride) {
  const std::int32_t lines = std::min(in->Height, out->Height);
  const std::size_t bytes = std::min<std::size_t>(in->RowBytes, stride);
  // memmove: a pipeline may hand the same buffer in and out.
  for (std::int32_t y = 0; y < lines; ++y)
    std::memmove(out->Data + y * stride, in->Data + y * std::size_t(in->RowBytes), bytes);
  linesReceived += in->Height;
  linesDelivered += lines;
  out->Height = lines;
  return kFFSuccess;
}

FFErrorCode FilterEngine::RunKernel(tagIMAGE_INFO* band, tagIMAGE_INFO* out, bool last) {
  switch (type) {
    case 2:
      if (!smoothKernel) smoothKernel = new SmoothKernel(Radius);
      if (!smoothKernel) return kFFNoMemory;
      return static_cast<FFErrorCode>(smoothKernel->Exec(band, out, kernelContext, Radius, last));
    case 1:
    case 3:
      if (!gainTable) return kFFNoMemory;
      if (!usmKernel) usmKernel = new UsmKernel(Radius);
      if (!usmKernel) return kFFNoMemory;
      return static_cast<FFErrorCode>(
          type == 3 ? usmKernel->ExecLuminance(band, out, kernelContext, gainTable, Radius,
                                               Threshold, last)
                    : usmKernel->ExecPerChannel(band, out, kernelContext, gainTable, Radius,
                                                Threshold, last));
    default:
      return kFFBadParameter;
  }
}

FFErrorCode FilterEngine::Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  if (!savedContext || !kernelContext) return kFFNoMemory;
  if (Radius < 3 || Radius > tovan::kMaxRadius) return kFFBadParameter;
  if (type != 2 && (Strength > 500 || Threshold > 255)) return kFFBadParameter;
  if (!BandFits(in, out)) return kFFBadParameter;
  const std::size_t stride = out->RowBytes ? out->RowBytes : in->RowBytes;
  const std::size_t inStride = in->RowBytes;
  auto finish = [&] {
    out->Width = in->Width;
    out->RowBytes = in->RowBytes;
    out->BitsPerPixel = in->BitsPerPixel;
    return kFFSuccess;
  };

  if (In_Height <= 3) return CopyTinyImage(in, out, stride);

  // Enough lines held back: the input band is not read.
  if (carried >= out->Height) {
    Deliver(out, out->Height, stride);
    return finish();
  }
  // An empty band: the image is complete, hand out what is held back.
  if (in->Height == 0) {
    Deliver(out, carried, stride);
    return finish();
  }

  linesReceived += in->Height;
  tagIMAGE_INFO band = *in;
  std::int64_t yielded;  // kernel rows that are output lines
  bool last, more;
  if (firstBand) {
    const int h = half;
    if (in->Height == In_Height) {
      // The whole image in one band, however short: the context holds the
      // lines above and the first lines, each clamped into the image.
      const int lines = In_Height;
      for (int m = 0; m < 2 * h; ++m)
        std::memcpy(kernelContext + m * inStride,
                    in->Data + std::clamp(m - h, 0, lines - 1) * inStride, inStride);
      band.Data = in->Data + std::min(h, lines - 1) * inStride;
      band.Height = std::max(lines, h + 1);
      yielded = lines;
      last = true, more = false;
      finalBand = 1;
    } else {
      if (in->Height < 2 * h + 1) return kFFFirstBandShort;
      for (int m = 0; m < h; ++m)
        std::memcpy(kernelContext + m * inStride, in->Data, inStride);
      std::memcpy(kernelContext + h * inStride, in->Data, h * inStride);
      band.Data = in->Data + h * inStride;
      band.Height = in->Height - h;
      yielded = band.Height;
      last = false, more = true;
    }
  } else {
    more = true;
    last = linesReceived >= In_Height;
    band.Height = last ? in->Height + half : in->Height;
    yielded = band.Height;
    if (last) finalBand = 1;
  }

  // The kernel writes into the carry buffer when the caller's buffer is too
  // small, when lines are held back already, or when it makes rows beyond
  // the image (a whole image shorter than the kernel's reach).
  tagIMAGE_INFO target = *out;
  const bool viaCarry = band.Height > out->Height || carry || band.Height != yielded;
  if (viaCarry) {
    if (!GrowCarry(std::int64_t{carried} + band.Height)) return kFFNoMemory;
    target.Data = carry + std::size_t(carried) * In_RowBytes;
    target.RowBytes = In_RowBytes;
  } else {
    target.RowBytes = static_cast<std::int32_t>(stride);
  }

  if (more && linesReceived < In_Height) SaveContextLines(in->Data, in->Height, savedContext);
  firstBand = 0;

  if (FFErrorCode rc = RunKernel(&band, &target, last)) return rc;

  if (!viaCarry) {
    out->Height = static_cast<std::int32_t>(yielded);
    linesDelivered += static_cast<std::uint32_t>(yielded);
  } else {
    carried += static_cast<std::int32_t>(yielded);
    Deliver(out, std::min<std::int64_t>(out->Height, carried), stride);
  }
  if (more) std::memcpy(kernelContext, savedContext, std::size_t(contextLines) * In_RowBytes);
  return finish();
}

std::int64_t FilterEngine::Yield(std::int64_t q) const {
  const std::int64_t remaining = std::int64_t{In_Height} - linesReceived;
  if (q <= 0) return 0;
  if (firstBand) return q >= In_Height ? In_Height : q >= 2 * half + 1 ? q - half : 0;
  return q >= remaining ? remaining + half : q;
}

long FilterEngine::GetLineQuote(long out_lines) {
  if (Radius == 0) return std::max(out_lines, 0L);
  if (out_lines <= 0) return 0;
  const std::int64_t remaining = std::max<std::int64_t>(std::int64_t{In_Height} - linesReceived, 0);
  if (In_Height <= 3) return static_cast<long>(std::min<std::int64_t>(out_lines, remaining));
  if (carried >= out_lines || remaining == 0) return 0;

  const std::int64_t n = std::min<std::int64_t>(out_lines, INT32_MAX), h = half;
  std::int64_t need;
  if (firstBand)
    need = std::max(n + h, 2 * h + 1);
  else if (linesReceived + n - h >= In_Height)
    need = n - h;
  else
    need = std::max(n, h + 1);
  need = std::clamp<std::int64_t>(need - carried, 0, remaining);

  // Held-back lines make the plain formula fall short near the end; ask for
  // enough that the band delivers the whole request when the image has it.
  const std::int64_t want = n - carried;
  if (Yield(need) < want) {
    if (firstBand)
      need = std::min(std::max(want + h, 2 * h + 1), remaining);
    else
      need = want < remaining ? want : remaining;
  }
  return static_cast<long>(need);
}
