// Random geometry and blocks through the streaming filters as a front-end
// might drive them, honest or not: any block size, putblock and getblock in
// any order. Every buffer is exactly as large as the size passed with it,
// so the filters must read and write nothing beyond the sizes they accept;
// a breach of the calling contract and a processing failure may only
// surface as their two exceptions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "fuzz/tovan-common/tovan-fuzz.h"
#include "scanner/imaging/kelpa.h"

namespace {

using tovanfuzz::Reader;

constexpr std::int16_t kBits[] = {8, 12, 16, 24, 36, 48, 1, 32, 0};

template <class Info>
Info Geometry(Reader& r, std::int16_t bits) {
  Info info{};
  info.In_Width = r.u8() % 70;
  info.In_Height = r.u8() % 90;
  info.Out_Width = r.u8() % 70;
  info.Out_Height = r.u8() % 90;
  const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 6;
  const std::uint8_t pad = r.u8();
  info.In_RowBytes = info.In_Width * bytes + (pad & 7) - (pad & 0x80 ? 3 : 0);
  info.Out_RowBytes = info.Out_Width * bytes + (pad >> 3 & 7);
  info.BitsPerPixel = bits;
  return info;
}

struct Made {
  std::unique_ptr<kelpa::filter> f;
  int inRowBytes = 0, outRowBytes = 0;
};

template <class Filter, class Info, class... Args>
Made Keep(const Info& info, Args... args) {
  return {std::make_unique<Filter>(info, args...), info.In_RowBytes, info.Out_RowBytes};
}

Made Make(Reader& r) {
  const std::uint8_t kind = r.u8();
  const std::int16_t bits = kBits[r.u8() % (sizeof kBits / sizeof *kBits)];
  switch (kind % 4) {
    case 0: {
      const std::uint8_t pad = r.u8();
      auto info = Geometry<kelpa::sharp_img_info>(r, bits);
      info.Out_Width = info.In_Width, info.Out_Height = info.In_Height;
      info.Out_RowBytes = pad & 0x40 ? info.In_RowBytes : pad % 16;
      info.filter = {static_cast<std::uint32_t>(r.u8() * 3),
                     static_cast<std::uint32_t>(r.u8() % 34), r.u8()};
      info.filter_type = r.u8() % 5;
      return Keep<kelpa::focus>(info);
    }
    case 1: {
      kelpa::dorn_image_info d{nullptr, r.u8() % 60, r.u8() % 60, 0, bits};
      d.rowbytes = d.width * 3 + r.u8() % 5;
      return {std::make_unique<kelpa::focus>(d), d.rowbytes, d.rowbytes};
    }
    case 2: {
      auto info = Geometry<kelpa::moire_img_info>(r, bits);
      info.resolution = r.s16() % 900;
      return Keep<kelpa::moire>(info, (kind & 4) != 0);
    }
    default: {
      auto info = Geometry<kelpa::resize_img_info>(r, bits);
      info.method = r.u8() % 6;
      return Keep<kelpa::scale>(info);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  Made m;
  try {
    m = Make(r);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  kelpa::filter* f = m.f.get();
  // Mostly the announced sizes, so that blocks get processed; sometimes
  // any other.
  for (int call = 0; call < 48 && r.n >= 4; ++call) {
    const std::uint8_t op = r.u8(), lines = r.u8(), inRow = r.u8(), outRow = r.u8();
    const unsigned want = lines % 40, q = op & 8 ? want : f->get_line_quote(want);
    const bool honest = (op & 0x70) != 0;
    const std::size_t inSize = honest ? std::size_t(q) * std::max(m.inRowBytes, 0) : inRow;
    const std::size_t outSize = honest ? std::size_t(want) * std::max(m.outRowBytes, 0) : outRow;
    std::vector<unsigned char> in(inSize, static_cast<unsigned char>(call * 29));
    std::vector<unsigned char> out(outSize);
    try {
      switch (op >> 1 & 3) {
        case 0:
          f->exec(in.data(), in.size(), out.data(), out.size());
          break;
        case 1:
          f->putblock(in.data(), in.size());
          break;
        case 2:
          f->getblock(out.data(), out.size());
          break;
        default:
          f->putblock(in.data(), in.size());
          f->getblock(out.data(), out.size());
          break;
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::logic_error&) {
    }
  }
  return 0;
}
