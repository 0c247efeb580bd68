// The bicubic resampler and its box twins.
//
// Positions are exact fractions of the two image sizes: output column j
// lies at j * W / V source columns (W, V the widths less one), row Y at
// Y * H / G. The remainder picks a kernel row of CubicCoefTable, by phase
// when enlarging and by reduction factor and phase when reducing. Each
// output row first forms, for every source column, the vertical sum of its
// four source rows; the horizontal pass then combines four such sums. The
// two passes multiply to 2^20.

#include "scanner/imaging/bicubic-zoom.h"

#include <algorithm>

#include "scanner/imaging/cubic-coef.h"
#include "scanner/imaging/imaging-kernels.h"

namespace {

using tovan::BandRows;
using tovan::CoefRow;

// Kernel row for an enlarging step: the phase r / span, to the nearest 64th.
std::int64_t PhaseRow(std::int64_t r, std::int64_t span) {
  // Half the span is added to round to the nearest step. Rounding can reach 64 although r is below
  // span: with r 199 and span 200, (12736 + 100) / 200 is 64. The table therefore needs 65 rows
  // for the phases.
  return (r * 64 + span / 2) / span;
}

// Kernel row for a reduction from `big` onto `small` intervals at remainder r.
std::int64_t ReductionRow(std::int64_t big, std::int64_t small, std::int64_t r, bool box) {
  // The box kernels go by the factor alone and ignore the remainder. An exact factor of 2 still
  // takes the halves here, while the cubic choice below moves on to the thirds at 2.
  if (box)
    return big <= 2 * small   ? tovan::kBoxHalves
           : big <= 3 * small ? tovan::kBoxThirds
                              : tovan::kBoxQuarters;
  // From a factor of 4 upwards one row serves every phase.
  if (big >= 4 * small) return tovan::kFlatRow;
  const std::int64_t base = big < 2 * small   ? tovan::kLinearBase
                            : big < 3 * small ? tovan::kThirdsBase
                                              : tovan::kQuartersBase;
  // The phase is rounded to a 16th: with small 99 and r 50, (800 + 49) / 99 is 8. Since r is below
  // small, the steps run from 0 to 16, so each base is followed by 17 rows.
  return base + (r * 16 + small / 2) / small;
}

// One output column: the sample offsets of its four source columns and
// their coefficients.
struct ColumnTaps {
  // Counted in samples, not pixels or bytes: source column 5 of an RGB row has offset 15, its
  // first channel.
  std::int32_t offset[4];
  std::int32_t coef[4];
};

// Resamples one band of an image. The position within the whole image is carried in z.InDone and
// z.OutDone, so the bands must come in order on the same object. The failing returns come before
// any output is written and leave both counters as they were, so the same band can be given again.
template <typename T, bool kBox>
bool Resample(BicubicZoom& z, int channels, long inWidth, long inLines, const unsigned char* in,
              std::size_t inStride, long outWidth, long outLines, unsigned char* out,
              std::size_t outStride, const unsigned char* above, const unsigned char* below,
              bool firstBand) {
  if (outLines == 0) return true;
  // The sizes less one are divisors below, so an output of one column or one row would divide by
  // zero. Sizes below 2 are refused for the source as well.
  if (inWidth < 2 || outWidth < 2 || z.InLines < 2 || z.OutLines < 2 || inLines < 1 || outLines < 0)
    return false;
  const CoefRow* table = kBox ? tovan::BoxCoefTable.data() : tovan::CubicCoefTable.data();
  const std::int64_t samples = std::int64_t{inWidth} * channels;
  auto* taps = static_cast<ColumnTaps*>(tovan::Allocate(outWidth * sizeof(ColumnTaps)));
  auto* sums = static_cast<std::int32_t*>(tovan::Allocate(samples * sizeof(std::int32_t)));
  if (!taps || !sums) {
    // One of the two allocations may have succeeded, so both pointers are handed back.
    tovan::Release(taps);
    tovan::Release(sums);
    return false;
  }

  // Column map, once per call.
  const std::int64_t W = inWidth - 1, V = outWidth - 1;
  for (long j = 0; j < outWidth; ++j) {
    // Source width 3 and output width 5 give W 2 and V 4. Column 1 then has s 0 and r 2, and
    // PhaseRow gives (128 + 2) / 4 = 32, halfway between source columns 0 and 1.
    const std::int64_t s = j * W / V, r = j * W % V;
    // Equal widths count as enlarging: r is then 0 for every column, which selects row 0.
    const std::int64_t k = W <= V ? PhaseRow(r, V) : ReductionRow(W, V, r, kBox);
    for (int m = 0; m < 4; ++m) {
      // The four taps are s - 1 to s + 2, and the clamp repeats the edge column where they leave
      // the row. With W 4, s 0 reads columns 0, 0, 1, 2 and s 4 reads 3, 4, 4, 4.
      taps[j].offset[m] =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(s - 1 + m, 0, W) * channels);
      taps[j].coef[m] = table[k][m];
    }
  }

  // Rows are asked for by their number in the whole image, because s below comes from Y; z.InDone
  // tells where this band begins.
  const BandRows rows{in, inLines, z.InDone, inStride, above, below, firstBand};
  const std::int64_t H = z.InLines - 1, G = z.OutLines - 1;
  // The sample size also decides the accumulator. Full white times 2^20 is 267,386,880 for 8 bits
  // and fits in 32 bits; for 16 bits it is about 6.9e10 and needs 64.
  const std::int32_t maxval = sizeof(T) == 1 ? 255 : 65535;
  using Acc = std::conditional_t<sizeof(T) == 1, std::int32_t, std::int64_t>;
  for (long y = 0; y < outLines; ++y) {
    // Y counts from the top of the whole output, so a row gets the same position and kernel
    // however the image is cut into bands.
    const std::int64_t Y = std::int64_t{z.OutDone} + y;
    const std::int64_t s = Y * H / G, r = Y * H % G;
    // Equal heights go to ReductionRow, unlike equal widths above, so the two directions then use
    // different parts of the table.
    const std::int64_t k = G > H ? PhaseRow(r, G) : ReductionRow(H, G, r, kBox);

    // Vertical sums over the source rows whose coefficient is not 0.
    const T* src[4];
    std::int32_t c[4];
    int taps4 = 0;
    // A row with coefficient 0 is not fetched at all, and the others move to the front of src and
    // c, so their count picks the loop. Unlike the columns, the row number is not clamped here: it
    // can be -1 or lie past H, and is passed to Row like that.
    for (int m = 0; m < 4; ++m)
      if (table[k][m]) {
        src[taps4] = reinterpret_cast<const T*>(rows.Row(s - 1 + m));
        c[taps4++] = table[k][m];
      }
    // Promises the compiler that the sums do not overlap the source rows, which lets it vectorise
    // the loops. It holds because sums is a separate allocation.
    std::int32_t* __restrict v = sums;
    switch (taps4) {
      case 1:
        for (std::int64_t i = 0; i < samples; ++i)
          v[i] = c[0] * src[0][i];
        break;
      case 2:
        for (std::int64_t i = 0; i < samples; ++i)
          v[i] = c[0] * src[0][i] + c[1] * src[1][i];
        break;
      case 3:
        for (std::int64_t i = 0; i < samples; ++i)
          v[i] = c[0] * src[0][i] + c[1] * src[1][i] + c[2] * src[2][i];
        break;
      // Every table row must have at least one coefficient other than 0; with none, this branch
      // would read src and c unset.
      default:
        for (std::int64_t i = 0; i < samples; ++i)
          v[i] = c[0] * src[0][i] + c[1] * src[1][i] + c[2] * src[2][i] + c[3] * src[3][i];
        break;
    }

    // The stride is in bytes for both sample sizes, so it is added before the cast. The index y
    // counts within this band, since out points to the band's first row.
    T* o = reinterpret_cast<T*>(out + y * outStride);
    for (long j = 0; j < outWidth; ++j) {
      const ColumnTaps& t = taps[j];
      for (int ch = 0; ch < channels; ++ch) {
        const Acc acc = Acc{t.coef[0]} * v[t.offset[0] + ch] +
                        Acc{t.coef[1]} * v[t.offset[1] + ch] +
                        Acc{t.coef[2]} * v[t.offset[2] + ch] + Acc{t.coef[3]} * v[t.offset[3] + ch];
        // Adding 2^19 rounds to nearest: 1.5 * 2^20 gives 2, and one less gives 1. The clamp is
        // needed because a kernel with negative coefficients can go below 0 or above maxval next
        // to a sharp edge.
        o[j * channels + ch] = static_cast<T>(std::clamp<Acc>((acc + (1 << 19)) >> 20, 0, maxval));
      }
    }
  }
  tovan::Release(taps);
  tovan::Release(sums);
  z.InDone += static_cast<std::int32_t>(inLines);
  z.OutDone += static_cast<std::int32_t>(outLines);
  return true;
}

// Grey or RGB from the bits per pixel; anything but 36, 42 or 48 is grey.
int Channels16(short bits) {
  // This is all the bit depth is used for; the clamp stays at 65535 for every depth.
  return tovan::FormatForBits(bits) == tovan::PixelFormat::kRgb48 ? 3 : 1;
}

}  // namespace

// These are the line counts of the whole image, not of a band, which passes its own with each
// call. One object serves one image, since its counters run on from call to call.
BicubicZoom::BicubicZoom(long in_lines, long out_lines)
    : InLines(static_cast<std::int32_t>(in_lines)),
      OutLines(static_cast<std::int32_t>(out_lines)) {}

// The unnamed short is not used: the sample type and the channel count are fixed by the method.
bool BicubicZoom::ZoomGray8(long in_width, long in_lines, unsigned char* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned char* out, unsigned long out_rowbytes, short,
                            unsigned char* above_rows, unsigned char* below_rows, bool first_band) {
  return Resample<std::uint8_t, false>(*this, 1, in_width, in_lines, in, in_rowbytes, out_width,
                                       out_lines, out, out_rowbytes, above_rows, below_rows,
                                       first_band);
}

bool BicubicZoom::ZoomRgb24(long in_width, long in_lines, unsigned char* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned char* out, unsigned long out_rowbytes, short,
                            unsigned char* above_rows, unsigned char* below_rows, bool first_band) {
  return Resample<std::uint8_t, false>(*this, 3, in_width, in_lines, in, in_rowbytes, out_width,
                                       out_lines, out, out_rowbytes, above_rows, below_rows,
                                       first_band);
}

// The row sizes are bytes although the pointers are to 16-bit samples. The casts hand the pointers
// on unscaled, so a size counted in samples would step only half a row.
bool BicubicZoom::Zoom16(long in_width, long in_lines, unsigned short* in,
                         unsigned long in_rowbytes, long out_width, long out_lines,
                         unsigned short* out, unsigned long out_rowbytes, short bits,
                         unsigned short* above_rows, unsigned short* below_rows, bool first_band) {
  return Resample<std::uint16_t, false>(*this, Channels16(bits), in_width, in_lines,
                                        reinterpret_cast<unsigned char*>(in), in_rowbytes,
                                        out_width, out_lines, reinterpret_cast<unsigned char*>(out),
                                        out_rowbytes, reinterpret_cast<unsigned char*>(above_rows),
                                        reinterpret_cast<unsigned char*>(below_rows), first_band);
}

// The box variants differ in the table and in how a reduction picks its row. When enlarging they
// use PhaseRow as well, so the box table needs the same 65 phase rows.
bool BicubicZoom::ZoomBoxGray8(long in_width, long in_lines, unsigned char* in,
                               unsigned long in_rowbytes, long out_width, long out_lines,
                               unsigned char* out, unsigned long out_rowbytes, short,
                               unsigned char* above_rows, unsigned char* below_rows,
                               bool first_band) {
  return Resample<std::uint8_t, true>(*this, 1, in_width, in_lines, in, in_rowbytes, out_width,
                                      out_lines, out, out_rowbytes, above_rows, below_rows,
                                      first_band);
}

bool BicubicZoom::ZoomBoxRgb24(long in_width, long in_lines, unsigned char* in,
                               unsigned long in_rowbytes, long out_width, long out_lines,
                               unsigned char* out, unsigned long out_rowbytes, short,
                               unsigned char* above_rows, unsigned char* below_rows,
                               bool first_band) {
  return Resample<std::uint8_t, true>(*this, 3, in_width, in_lines, in, in_rowbytes, out_width,
                                      out_lines, out, out_rowbytes, above_rows, below_rows,
                                      first_band);
}

bool BicubicZoom::ZoomBox16(long in_width, long in_lines, unsigned short* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned short* out, unsigned long out_rowbytes, short bits,
                            unsigned short* above_rows, unsigned short* below_rows,
                            bool first_band) {
  return Resample<std::uint16_t, true>(*this, Channels16(bits), in_width, in_lines,
                                       reinterpret_cast<unsigned char*>(in), in_rowbytes, out_width,
                                       out_lines, reinterpret_cast<unsigned char*>(out),
                                       out_rowbytes, reinterpret_cast<unsigned char*>(above_rows),
                                       reinterpret_cast<unsigned char*>(below_rows), first_band);
}
