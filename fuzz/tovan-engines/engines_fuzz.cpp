// Random geometry, settings and bands through the filter and zoom drivers:
// every record check must hold, whatever the fields say. A caller keeps the
// calling contract for the records it passes (a band of Height x RowBytes
// bytes, room for the requested lines at the output stride), so the
// buffers are exactly that large and any access past them shows.
//
// Input: a header picking the engine and its geometry, then one 4-byte
// step per call (request, band lines, flags, output stride change).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/tovan-common/tovan-fuzz.h"
#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/zoom-engine.h"

namespace {

using tovanfuzz::Reader;

constexpr std::int16_t kBits[] = {1, 8, 12, 14, 16, 24, 36, 42, 48, 0, 32, 2, -24};

// A buffer of exactly `bytes` bytes (none for 0 or less).
std::vector<unsigned char> Buffer(std::int64_t bytes, std::uint8_t fill) {
  if (bytes <= 0 || bytes > (std::int64_t{1} << 24)) return {};
  return std::vector<unsigned char>(static_cast<std::size_t>(bytes), fill);
}

template <class Engine>
void Drive(Engine& e, Reader& r, bool zoom) {
  for (int call = 0; call < 64 && r.n >= 4; ++call) {
    const int request = r.u8() % 80;
    const std::uint8_t lines = r.u8(), flags = r.u8(), strideChange = r.u8();
    const long quote = e.GetLineQuote(request);
    // A quote is never negative nor past the image (a filter without a
    // radius, which never runs, quotes the request itself).
    if (quote < 0 ||
        quote > std::max<long>({e.In_Height - e.linesReceived, 0L, zoom ? 0L : request}))
      __builtin_trap();
    const std::int32_t inLines = flags & 1 ? static_cast<std::int32_t>(quote) : lines % 40;
    const std::int32_t rowBytes =
        flags & 2 ? e.In_RowBytes + (strideChange % 5) - 2 : e.In_RowBytes;
    const std::int32_t width = flags & 4 ? e.In_Width + (flags >> 6) - 1 : e.In_Width;
    std::int32_t outRowBytes = flags & 8 ? (strideChange % 3) * e.In_RowBytes : 0;
    if (zoom) outRowBytes = e.Out_RowBytes;
    const std::int64_t outStride = zoom ? e.Out_RowBytes : outRowBytes ? outRowBytes : rowBytes;

    auto band = Buffer(std::int64_t{inLines} * rowBytes, static_cast<std::uint8_t>(call * 37));
    auto out = Buffer(std::int64_t{request} * outStride, 0);
    tagIMAGE_INFO in{band.empty() ? nullptr : band.data(), width, inLines, rowBytes,
                     e.BitsPerPixel};
    tagIMAGE_INFO o{out.empty() ? nullptr : out.data(), e.Out_Width, request, outRowBytes,
                    e.BitsPerPixel};
    if (flags & 16) in.BitsPerPixel = kBits[strideChange % (sizeof kBits / sizeof *kBits)];
    const int rc = e.Exec(&in, &o);
    if (rc == 0 && (o.Height < 0 || o.Height > request)) __builtin_trap();  // never more than asked
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  const std::uint8_t kind = r.u8();
  const std::int16_t bits = kBits[r.u8() % (sizeof kBits / sizeof *kBits)];
  // Widths and strides up to 16 bits, signed; heights up to 255 lines.
  tagIMAGE_SETTING s{};
  s.In_Width = r.s16() % 600;
  s.In_Height = static_cast<std::int8_t>(r.u8()) + 128 - 8;
  s.In_RowBytes = r.s16() % 4000;
  s.Out_Width = r.s16() % 600;
  s.Out_Height = static_cast<std::int8_t>(r.u8()) + 128 - 8;
  s.Out_RowBytes = r.s16() % 4000;
  s.BitsPerPixel = bits;
  // Half the inputs get strides that fit their rows, to reach the kernels.
  if (kind & 0x80) {
    auto fit = [bits](std::int32_t width, std::int32_t pad) {
      const int bytes = bits == 12 || bits == 14 || bits == 16   ? 2
                        : bits == 24                             ? 3
                        : bits == 36 || bits == 42 || bits == 48 ? 6
                                                                 : 1;
      return (bits == 1 ? (width + 7) / 8 : width * bytes) + (pad & 3) * 2;
    };
    s.In_RowBytes = fit(s.In_Width, s.In_RowBytes);
    s.Out_RowBytes = fit(s.Out_Width, s.Out_RowBytes);
  }
  if (kind & 1) {
    tagIMAGE_SETTING z = s;
    std::unique_ptr<ZoomEngine> e(new ZoomEngine(&z, static_cast<unsigned char>(kind >> 1 & 7)));
    if (e) Drive(*e, r, true);
  } else {
    tagFILTER_SETTING f{r.u16(), static_cast<std::uint32_t>(r.u8() % 40),
                        static_cast<std::uint32_t>(r.u16() % 300)};
    tagIMAGE_SETTING g = s;
    std::unique_ptr<FilterEngine> e(
        new FilterEngine(&g, &f, static_cast<unsigned char>(kind >> 1 & 3)));
    if (e) Drive(*e, r, false);
  }
  return 0;
}
