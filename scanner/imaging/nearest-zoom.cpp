// The nearest-neighbour resampler: each output pixel copies the source
// pixel nearest its position.

#include <algorithm>
#include <cstring>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/linear-zoom.h"

namespace {

// Source row for image row s: rows before the band are the row above it,
// rows past it the row below it, or the band's last row at the image's end.
const unsigned char* SourceRow(const NearestZoom& z, std::int64_t s, long inLines,
                               const unsigned char* in, std::size_t inStride,
                               const unsigned char* above, const unsigned char* below,
                               bool firstBand) {
  const std::int64_t t = s - z.InDone;
  // Rows above the band resolve to the second row of the above_rows buffer, the one touching the
  // band, so a non-null buffer must hold at least two rows at the input stride. The first band, or
  // one without that buffer, repeats its own first row.
  if (t < 0) return firstBand || !above ? in : above + inStride;
  if (t < inLines) return in + t * inStride;
  // However far s lies past the band, it reads the single row at the start of the below buffer;
  // with none, the band's last row is repeated.
  return below ? below : in + (inLines - 1) * inStride;
}

// Copies pixels of `bytes` bytes each.
bool CopyPixels(NearestZoom& z, std::size_t bytes, long inWidth, long inLines,
                const unsigned char* in, std::size_t inStride, long outWidth, long outLines,
                unsigned char* out, std::size_t outStride, const unsigned char* above,
                const unsigned char* below, bool firstBand) {
  // An empty request returns before the counters move, so it does not shift later bands; the same
  // test keeps both divisions below from dividing by zero.
  if (outLines <= 0 || inWidth < 1 || outWidth < 1 || inLines < 1 || z.OutLines < 1) return true;
  // The vertical step comes from the whole image's heights, not the band's, so every band samples
  // on one grid. 300 rows into 200 gives 1536, that is 1.5 source rows per output row.
  const std::int64_t dy = std::int64_t{z.InLines} * 1024 / z.OutLines;
  const std::int64_t dx = std::int64_t{inWidth} * 1024 / outWidth;
  for (long y = 0; y < outLines; ++y) {
    // The position is computed from the image-wide output row, so truncation in dy is the only
    // error and does not depend on where bands are cut. Adding 512 rounds to the nearest row: with
    // dy 1536, output rows 0, 1, 2 and 3 read source rows 0, 2, 3 and 5.
    const std::int64_t s = ((std::int64_t{z.OutDone} + y) * dy + 512) >> 10;
    const unsigned char* src = SourceRow(z, s, inLines, in, inStride, above, below, firstBand);
    unsigned char* o = out + y * outStride;
    // Starting at half a pixel builds the rounding into the running sum, which gives the same
    // columns as the (x * dx + 512) >> 10 of ZoomMono1.
    std::int64_t q = 512;
    for (long x = 0; x < outWidth; ++x, q += dx) {
      // Rounding can step past the last column when enlarging: 2 pixels into 4 gives dx 512, and x
      // = 3 reaches 2048 >> 10 = 2, which is clamped to column 1.
      const std::int64_t c = std::min<std::int64_t>(q >> 10, inWidth - 1);
      std::memcpy(o + x * bytes, src + c * bytes, bytes);
    }
  }
  // SourceRow and the row formula measure from these totals, so the bands of an image must pass in
  // order through one object. Nothing here resets them, not even first_band; a new image needs
  // them at zero.
  z.InDone += static_cast<std::int32_t>(inLines);
  z.OutDone += static_cast<std::int32_t>(outLines);
  return true;
}

}  // namespace

NearestZoom::NearestZoom(long in_lines, long out_lines)
    : InLines(static_cast<std::int32_t>(in_lines)),
      OutLines(static_cast<std::int32_t>(out_lines)) {}

// Line art cannot go through CopyPixels, whose unit is whole bytes, so this repeats its row and
// column arithmetic but gathers single bits. The counters are shared and advance in the same way.
bool NearestZoom::ZoomMono1(long in_width, long in_lines, unsigned char* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned char* out, unsigned long out_rowbytes,
                            unsigned char* above_rows, unsigned char* below_rows, bool first_band) {
  if (out_lines <= 0 || in_width < 1 || out_width < 1 || in_lines < 1 || OutLines < 1) return true;
  const std::int64_t dy = std::int64_t{InLines} * 1024 / OutLines;
  const std::int64_t dx = std::int64_t{in_width} * 1024 / out_width;
  // A partial last byte counts as a whole one: 10 output pixels take 2 bytes, so out_rowbytes must
  // have room for the rounded-up count.
  const long bytes = (out_width + 7) / 8;
  for (long y = 0; y < out_lines; ++y) {
    const std::int64_t s = ((std::int64_t{OutDone} + y) * dy + 512) >> 10;
    const unsigned char* src =
        SourceRow(*this, s, in_lines, in, in_rowbytes, above_rows, below_rows, first_band);
    unsigned char* o = out + y * out_rowbytes;
    // The pad bits of the last byte are taken from source columns too.
    for (long k = 0; k < bytes; ++k) {
      // Each output byte is built from zero and stored whole, so the output buffer need not be
      // cleared beforehand.
      unsigned char byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const std::int64_t x = 8 * k + bit;
        // The clamp also covers the pad bits, whose x runs beyond out_width; without it they could
        // read past the source row.
        const std::int64_t c = std::min<std::int64_t>((x * dx + 512) >> 10, in_width - 1);
        // The upper part of c picks the byte and its low three bits the position from the left:
        // column 10 is byte 1 under mask 0x20.
        if (src[c >> 3] & (0x80 >> (c & 7))) byte |= static_cast<unsigned char>(0x80 >> bit);
      }
      o[k] = byte;
    }
  }
  InDone += static_cast<std::int32_t>(in_lines);
  OutDone += static_cast<std::int32_t>(out_lines);
  return true;
}

bool NearestZoom::ZoomGray8(long in_width, long in_lines, unsigned char* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned char* out, unsigned long out_rowbytes,
                            unsigned char* above_rows, unsigned char* below_rows, bool first_band) {
  return CopyPixels(*this, 1, in_width, in_lines, in, in_rowbytes, out_width, out_lines, out,
                    out_rowbytes, above_rows, below_rows, first_band);
}

// Widths count pixels while strides count bytes. Samples move as byte pairs, so their byte order
// is kept and the buffers need no 16-bit alignment.
bool NearestZoom::ZoomGray16(long in_width, long in_lines, unsigned char* in,
                             unsigned long in_rowbytes, long out_width, long out_lines,
                             unsigned char* out, unsigned long out_rowbytes,
                             unsigned char* above_rows, unsigned char* below_rows,
                             bool first_band) {
  return CopyPixels(*this, 2, in_width, in_lines, in, in_rowbytes, out_width, out_lines, out,
                    out_rowbytes, above_rows, below_rows, first_band);
}

bool NearestZoom::ZoomRgb24(long in_width, long in_lines, unsigned char* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned char* out, unsigned long out_rowbytes,
                            unsigned char* above_rows, unsigned char* below_rows, bool first_band) {
  return CopyPixels(*this, 3, in_width, in_lines, in, in_rowbytes, out_width, out_lines, out,
                    out_rowbytes, above_rows, below_rows, first_band);
}

// All six bytes of a pixel come from one source column, so the channels cannot drift apart.
bool NearestZoom::ZoomRgb48(long in_width, long in_lines, unsigned char* in,
                            unsigned long in_rowbytes, long out_width, long out_lines,
                            unsigned char* out, unsigned long out_rowbytes,
                            unsigned char* above_rows, unsigned char* below_rows, bool first_band) {
  return CopyPixels(*this, 6, in_width, in_lines, in, in_rowbytes, out_width, out_lines, out,
                    out_rowbytes, above_rows, below_rows, first_band);
}
