// The straight and rotating band processors.

#include "driver/band/band-processors.h"

#include <algorithm>
#include <cstring>

#include "core/port/job-error.h"
#include "core/port/pixel-layout.h"
#include "driver/band/band-testing.h"

namespace job {
namespace {

// Turns the bands of a page into halftoned rows, either line by line or with each band column
// turned into an output row. ProcessBand checks the host's band, mirrors and clips it, fills the
// gap above it with blank rows and then has the subclass's BuildRows convert and write its rows.
// nextRow_ carries the position from band to band, so bands have to arrive in page order;
// FinishPage accounts for the rows below the last band and resets it. RowCount, Clip, Mirror and
// BuildRows are where the two processors differ.
band::Factory g_factory = nullptr;

[[noreturn]] void fail(int code) {
  throw JobError(static_cast<long>(code));
}

}  // namespace

// --- shared part --------------------------------------------------------------

RenderingBandProcessor::RenderingBandProcessor(const BandProcessorParams& params)
    : BandRenderer(params) {
  // Image modes 10 and 11 print through two contexts; so do attribute
  // planes whose attribute picks one of two contexts per pixel.
  const int m = imageMode_;
  const int ov = params.overrideValue;
  // One entry per colour context, filled in step; modes[1] stays -1 for a page that asks for a
  // single context. Mode 11 gives modes 5 and 2, mode 10 gives 0 and 2, and their overrides are 0
  // and 1 only when the attribute picks the context per pixel.
  int modes[2] = {m, -1};
  int overrides[2] = {ov, -1};
  if (m == kImageModeTwoContexts || m == kImageModeTwoContextsPhoto) {
    modes[0] = m == kImageModeTwoContextsPhoto ? 5 : 0;
    modes[1] = 2;
    if (!attributePlane_) {
      overrides[0] = overrides[1] = -1;
    } else if (attributeMode_ == kAttributeContexts) {
      overrides[0] = 0;
      overrides[1] = 1;
    } else {
      overrides[0] = overrides[1] = ov;
    }
  } else if (attributePlane_ && attributeMode_ == kAttributeContexts) {
    // Both contexts run in the page's own image mode here, so only the overrides 0 and 1 tell them
    // apart.
    modes[1] = m;
    overrides[0] = 0;
    overrides[1] = 1;
  }
  const int rc = OpenEngine(&engine_, modes, overrides);
  if (rc != 0) {
    engine_ = nullptr;
    fail(rc);
  }
  // Read from open_ once the engine is open rather than inferred from modes[1]. The attribute
  // checks in ProcessBand and the sizes of the attribute buffers depend on it.
  twoContexts_ = open_.twoContexts == 1;

  // From here a failure has to give the open engine back.
  try {
    pixelBytes_ = bytes_per_pixel(pixelFormat_);
    if (pixelBytes_ == 0) fail(kErrUnsupported);
    // Attribute bytes: none for grey, a plane of one byte a pixel for three-
    // byte pixels, and four-byte pixels carry their own.
    attributeBytes_ = pixelBytes_ == 1 ? 0 : pixelBytes_ == 3 ? 1 : 4;
    if (blankMode_) {
      // Format 4 carries only its grey byte and has no white to print.
      if (pixelFormat_ == kPixelRgb0) fail(kErrUnsupported);
      const std::uint64_t pixels = static_cast<std::uint64_t>(geometryWidth_) + 1;
      whiteRow_.Allocate(pixels * pixelBytes_);
      if (twoContexts_ && attributeBytes_ == 1) whiteAttributes_.Allocate(pixels);
      // Indexed by pixel format, with pixelBytes_ bytes copied per pixel. The unused byte of
      // formats 3 and 7 stays 0 and only the colour bytes are 255. The empty entries are no white
      // at all: format 4 was refused above, and a new format needs its entry here.
      static const std::uint8_t kWhite[][4] = {
          {255}, {255, 255, 255},   {255, 255, 255}, {0, 255, 255, 255}, {}, {},
          {},    {255, 255, 255, 0}};
      std::uint8_t* w = whiteRow_.data();
      for (std::uint64_t i = 0; i < pixels; ++i, w += pixelBytes_)
        std::memcpy(w, kWhite[pixelFormat_], pixelBytes_);
    }

  } catch (...) {
    // The destructor does not run for an object whose own constructor throws, so the engine is
    // closed here. A throw from a subclass constructor comes later, and then the destructor does
    // close it.
    CloseEngine(engine_);
    engine_ = nullptr;
    throw;
  }
}

RenderingBandProcessor::~RenderingBandProcessor() {
  if (engine_) CloseEngine(engine_);
}

// Starts the row count afresh even when the base class refuses the parameters; its answer is
// passed on unchanged.
int RenderingBandProcessor::Reconfigure(const BandProcessorParams& params) {
  nextRow_ = 0;
  return BandRenderer::Reconfigure(params);
}

int RenderingBandProcessor::StartPage() {
  return BandRenderer::StartPage();
}

int RenderingBandProcessor::EndPage() {
  return BandRenderer::EndPage(engine_);
}

int RenderingBandProcessor::GetInkList(std::int8_t* buf) {
  return BandRenderer::GetInkList(buf);
}

int RenderingBandProcessor::ProcessBand(const BandRect* band, BandBuffer* plane, BandBuffer* plane2,
                                        const BandRect* page, void*) {
  if (!band || !page) return kErrBadBand;
  // A band without rows holds nothing to print, and the page goes on.
  if (band->y0 == 0 && band->y1 == 0 && page->y1 == page->y0) return 0;
  // Output rows, not band lines: the straight processor counts the page rectangle's height, the
  // rotating one its width.
  rowCount_ = RowCount(*page);
  if (!plane || !plane->data) return kErrBadBand;

  // The host's band must be what it says it is: the rows read below lie
  // inside the buffer it describes.
  const std::int32_t width = band->x1;
  const std::int32_t lines = band->y1;
  if (band->x0 != 0 || band->y0 != 0 || width <= 0 || lines <= 0) return kErrBadBand;
  if (page->y1 - page->y0 != lines || page->x1 - page->x0 != width || page->y0 < 0 || page->x0 < 0)
    return kErrBadBand;
  // Compared in 64 bits so that a large width cannot wrap. A negative stride fails here too, so
  // rows are always addressed forwards from data.
  if (plane->stride < static_cast<std::int64_t>(width) * pixelBytes_) return kErrBadBand;
  plane_ = *plane;
  bandWidth_ = width;
  bandLines_ = lines;

  attributePlaneBuffer_ = nullptr;
  // Three-byte pixels need the second plane with at least one byte per pixel. Four-byte pixels
  // pass without one and attributePlaneBuffer_ stays null. Grey pixels have no attribute to choose
  // a context by and are refused.
  if (twoContexts_) {
    if (attributeBytes_ == 1) {
      if (!plane2 || !plane2->data || plane2->stride < width) return kErrBadBand;
      attributePlaneBuffer_ = plane2;
    } else if (attributeBytes_ != 4) {
      return kErrBadBand;
    }
  }

  Rect work{band->x0, band->x1, band->y0, band->y1};
  if (mirror_) {
    Mirror(&plane_, *page, &work);
    // Attributes in a plane of their own follow their pixels.
    if (attributePlaneBuffer_) {
      // Mirror takes its pixel size from pixelBytes_, so it is set to 1 for the attribute plane
      // and has to be put back before any row is read. The work rectangle was already reflected
      // with the pixels; a second reflection would undo that, hence the throwaway copy.
      const std::uint32_t bytes = pixelBytes_;
      pixelBytes_ = 1;
      Rect ignored = work;
      Mirror(attributePlaneBuffer_, *page, &ignored);
      pixelBytes_ = bytes;
    }
  }
  Clip(work, *page);
  // Rounds down to an even start, for example 7 to 6. It must follow Clip, which sets x0_ to at
  // least 0, and come before BuildRows, which derives the pixel count from it.
  if (xStep_ == -1) x0_ &= ~1;

  int rc = SkipTo(*page);
  if (rc != 0) return rc;
  PrepareRows();
  return BuildRows(*page);
}

// Brings the output up to the band's first row. With nextRow_ at 100 and a band starting at 130,
// 30 blank rows go out first. nextRow_ then moves to the band's end before its rows are built, and
// does so even when the skip failed.
int RenderingBandProcessor::SkipTo(const BandRect& page) {
  const std::int32_t s = BandStart(page);
  // A band above the rows already handed on cannot be printed any more; the
  // skip it would ask for does not exist.
  if (s < 0 || static_cast<std::uint32_t>(s) < nextRow_) return kErrBadBand;
  int rc = 0;
  if (static_cast<std::uint32_t>(s) != nextRow_)
    rc = SkipBlank(static_cast<std::uint32_t>(s) - nextRow_);
  nextRow_ = static_cast<std::uint32_t>(BandEnd(page));
  return rc;
}

// Takes n in page rows. Outside blank mode each stands for yRatio_ output rows, so 4 rows at a
// ratio of 3 become three skips of 4. In blank mode real white rows are halftoned instead, and
// BlankRows applies the ratio itself.
int RenderingBandProcessor::SkipBlank(std::uint32_t n) {
  if (n == 0) return 0;
  if (blankMode_) return BlankRows(n);
  for (std::uint32_t i = 0; i < yRatio_; ++i) {
    const int rc = SkipRows(n);
    if (rc != 0) return rc;
  }
  return 0;
}

int RenderingBandProcessor::BlankRows(std::uint32_t n) {
  if (n == 0) return 0;
  std::uint8_t* white = whiteRow_.data();
  std::uint8_t* attr = whiteAttributes_.data();
  if (!white) return kErrBandMemory;
  // Converted once: a converter that moves bytes inside the pixel would not
  // leave an already converted row white.
  if (!whiteConverted_) {
    converter_->Convert(white, geometryWidth_, nullptr);
    whiteConverted_ = true;
  }
  // The attribute outputs still hold what the last converted band row left there, which must not
  // colour the white rows.
  for (auto& e : extra_)
    if (e.data()) std::memset(e.data(), 0, geometryWidth_ + 1);
  // Clip ignores the work rectangle in blank mode and leaves x0_ at 0, so the white row starts at
  // the left edge. This is one reason ProcessBand clips before it skips.
  SetXRange(static_cast<std::uint32_t>(x0_), geometryWidth_);

  if (yRatio_ < 2) {
    // Both lines of a pair read the same white row, which the engine gets as two pointers. Five
    // rows go out as 2, 2 and 1.
    for (std::uint32_t i = 0; i < n / 2; ++i) {
      int rc = HalftoneRows(engine_, 2, white, white, attr, attr, geometryWidth_);
      if (rc == 0) rc = WriteRows(2);
      if (rc != 0) return rc;
    }
    if (n % 2) {
      int rc = HalftoneRows(engine_, 1, white, nullptr, attr, nullptr, geometryWidth_);
      if (rc == 0) rc = WriteRows(1);
      return rc;
    }
    return 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const int rc = WriteRepeated(white, attr, geometryWidth_, yRatio_);
    if (rc != 0) return rc;
  }
  return 0;
}

// Writes one already converted row r times, two lines at a time: r = 5 gives 2, 2 and 1. The row
// must not be converted again between passes, as conversion works in place.
int RenderingBandProcessor::WriteRepeated(std::uint8_t* row, std::uint8_t* attr,
                                          std::uint32_t count, std::uint32_t r) {
  // Both lines of a pair read their own attribute output.
  if (extra_[0].data() && extra_[1].data())
    std::memcpy(extra_[1].data(), extra_[0].data(), geometryWidth_ + 1);
  for (; r >= 2; r -= 2) {
    int rc = HalftoneRows(engine_, 2, row, row, attr, attr, count);
    if (rc == 0) rc = WriteRows(2);
    if (rc != 0) return rc;
  }
  if (r == 1) {
    int rc = HalftoneRows(engine_, 1, row, nullptr, attr, nullptr, count);
    if (rc == 0) rc = WriteRows(1);
    return rc;
  }
  return 0;
}

// Gives the engine a row with one pixel after the last. Only an odd row that ends at the band's
// edge needs it: its last pixel is repeated in a copy, because writing behind it in place could
// overwrite the next line of the host's band. It is called after conversion, so the repeated pixel
// is a converted one.
std::uint8_t* RenderingBandProcessor::EngineRow(int i, std::uint8_t* row, std::uint32_t count) {
  if (oddEnd_ != OddEnd::kRepeat || count == 0) return row;
  std::uint8_t* copy = oddRows_[i].data();
  const std::size_t bytes = static_cast<std::size_t>(count) * pixelBytes_;
  std::memcpy(copy, row, bytes);
  std::memcpy(copy + bytes, row + bytes - pixelBytes_, pixelBytes_);
  return copy;
}

// Converts one or two rows in place, then halftones and writes them together; a null row1 means a
// single row. Since the rows are changed, each may pass through here only once.
int RenderingBandProcessor::WriteConverted(std::uint8_t* row0, std::uint8_t* row1,
                                           std::uint8_t* attr0, std::uint8_t* attr1,
                                           std::uint32_t count) {
  converter_->Convert(row0, ConvertCount(count), extra_[0].data());
  if (row1) converter_->Convert(row1, ConvertCount(count), extra_[1].data());
  const int lines = row1 ? 2 : 1;
  int rc = HalftoneRows(engine_, lines, EngineRow(0, row0, count),
                        row1 ? EngineRow(1, row1, count) : nullptr, attr0, attr1, count);
  if (rc == 0) rc = WriteRows(static_cast<std::uint32_t>(lines));
  return rc;
}

int RenderingBandProcessor::FinishPage(int wholePage) {
  const std::uint32_t d = nextRow_;
  const std::uint32_t p = pageRows_ > 0 ? static_cast<std::uint32_t>(pageRows_) : 0;
  int rc = 0;
  if (d < p) {
    // A page that had bands gets its remaining rows; one without gets all of them or none, as
    // wholePage says.
    const std::uint32_t n = d > 0 ? p - d : (wholePage ? p : 0);
    if (blankMode_) {
      // deferred_[0] counts every blank row, deferred_[1] only those below a band. With 1000 page
      // rows, a page that stopped at 400 adds 600 to both, while a page without bands adds 1000 to
      // the first alone. The sums grow from page to page until FlushBlankRows.
      deferred_[0] += n;
      if (d > 0) deferred_[1] += n;
    } else {
      rc = SkipBlank(n);
    }
  }
  nextRow_ = 0;
  return rc;
}

// A non-zero `which` leaves out the pages that had no bands. Both counts are cleared whichever is
// used, so the other one is dropped, and they are cleared even if writing the rows fails.
int RenderingBandProcessor::FlushBlankRows(int which) {
  const std::uint32_t n = which ? deferred_[1] : deferred_[0];
  deferred_[0] = deferred_[1] = 0;
  return n ? SkipBlank(n) : 0;
}

// --- straight -----------------------------------------------------------------

StraightBandProcessor::StraightBandProcessor(const BandProcessorParams& params)
    : RenderingBandProcessor(params) {
  // Grey rows formatted for the engine end with a pixel of their own.
  if (xStep_ == -1 && !conversion_buffer(0)) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(geometryWidth_) + 1;
    for (BandBufferBlock& b : oddRows_)
      b.Allocate(pixels * pixelBytes_);
  }
}

std::uint32_t StraightBandProcessor::RowCount(const BandRect& page) const {
  return page.y1 > page.y0 ? static_cast<std::uint32_t>(page.y1 - page.y0) : 0;
}

void StraightBandProcessor::Clip(const Rect& work, const BandRect&) {
  // In blank mode the whole band is printed, whatever the work rectangle says.
  const Rect r = blankMode_ ? Rect{0, bandWidth_, 0, bandLines_} : work;
  x0_ = std::max(r.x0, 0);
  x1_ = std::min({r.x1, bandWidth_, printableWidth_});
  y0_ = std::max(r.y0, 0);
  y1_ = std::min(r.y1, bandLines_);
  // Keeps an empty range from going negative, since BuildRows turns the difference into an
  // unsigned count. A work area from 500 on a printable width of 400 ends as 500 to 500, a count
  // of 0.
  x1_ = std::max(x1_, x0_);
  y1_ = std::max(y1_, y0_);
}

// Reverses each line in place by swapping pixels from both ends; the middle one of an odd width
// stays. The work area is reflected with them: 10 to 30 in a width of 100 becomes 70 to 90.
void StraightBandProcessor::Mirror(BandBuffer* plane, const BandRect& page, Rect* work) {
  const std::uint32_t pb = pixelBytes_;
  const std::int32_t width = bandWidth_;
  for (std::int32_t y = 0; y < page.y1 - page.y0; ++y) {
    std::uint8_t* row =
        static_cast<std::uint8_t*>(plane->data) + static_cast<std::int64_t>(y) * plane->stride;
    for (std::int32_t a = 0, b = width - 1; a < b; ++a, --b)
      std::swap_ranges(row + a * pb, row + (a + 1) * pb, row + b * pb);
  }
  const std::int32_t x0 = work->x0;
  work->x0 = width - work->x1;
  work->x1 = width - x0;
}

int StraightBandProcessor::BuildRows(const BandRect&) {
  const std::uint32_t count = static_cast<std::uint32_t>(x1_ - x0_);
  SetXRange(static_cast<std::uint32_t>(x0_), count);
  oddEnd_ = OddEnd::kNone;
  // An odd count needs one more pixel. If the clip ended before the band did, the host's next
  // pixel is there to use: x1_ = 101 in a band of 120. In a band of 101 nothing follows, and
  // EngineRow repeats the last one.
  if (oddRows_[0].data() && (count & 1) != 0)
    oddEnd_ = x1_ < bandWidth_ ? OddEnd::kNextPixel : OddEnd::kRepeat;
  auto row = [&](std::uint32_t l) {
    return static_cast<std::uint8_t*>(plane_.data) + static_cast<std::int64_t>(l) * plane_.stride +
           static_cast<std::int64_t>(pixelBytes_) * x0_;
  };
  auto attr = [&](std::uint32_t l) -> std::uint8_t* {
    if (!attributePlaneBuffer_) return nullptr;
    return static_cast<std::uint8_t*>(attributePlaneBuffer_->data) +
           static_cast<std::int64_t>(l) * attributePlaneBuffer_->stride +
           static_cast<std::int64_t>(attributeBytes_) * x0_;
  };
  const std::uint32_t n = rowCount_;
  // Maps output order to band lines; bottom-up, 5 rows are read as 4, 3, 2, 1, 0.
  auto line = [&](std::uint32_t i) { return bottomUp_ ? n - 1 - i : i; };
  auto inside = [&](std::uint32_t l) {
    return l >= static_cast<std::uint32_t>(y0_) && l < static_cast<std::uint32_t>(y1_);
  };

  if (yRatio_ < 2) {
    std::uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
      const std::uint32_t a = line(i), b = line(i + 1);
      const int rc = inside(a) || inside(b)
                         ? WriteConverted(row(a), row(b), attr(a), attr(b), count)
                         : SkipRows(2);
      if (rc != 0) return rc;
    }
    if (i < n) {
      const std::uint32_t a = line(i);
      return inside(a) ? WriteConverted(row(a), nullptr, attr(a), nullptr, count) : SkipRows(1);
    }
    return 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t l = line(i);
    int rc;
    if (inside(l)) {
      // Converted once ahead of the repeats, as a second conversion in place would start from
      // changed pixels.
      converter_->Convert(row(l), ConvertCount(count), extra_[0].data());
      rc = WriteRepeated(EngineRow(0, row(l), count), attr(l), count, yRatio_);
    } else {
      rc = SkipRows(yRatio_);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// --- rotating -----------------------------------------------------------------

RotatingBandProcessor::RotatingBandProcessor(const BandProcessorParams& params)
    : RenderingBandProcessor(params) {
  // Two rows, because BuildRows hands the engine pairs. The extra pixel holds the white one
  // RotateColumn puts after the last.
  const std::uint64_t pixels = static_cast<std::uint64_t>(geometryWidth_) + 1;
  for (int i = 0; i < 2; ++i) {
    rotation_[i].Allocate(pixels * pixelBytes_);
    if (twoContexts_) attributeRotation_[i].Allocate(pixels * attributeBytes_);
  }
}

std::uint32_t RotatingBandProcessor::RowCount(const BandRect& page) const {
  return page.x1 > page.x0 ? static_cast<std::uint32_t>(page.x1 - page.x0) : 0;
}

void RotatingBandProcessor::Clip(const Rect& work, const BandRect& page) {
  const Rect r = blankMode_ ? Rect{0, bandWidth_, 0, bandLines_} : work;
  x0_ = std::max(r.x0, 0);
  x1_ = std::min(r.x1, bandWidth_);
  y0_ = std::max(r.y0, 0);
  y1_ = std::min(r.y1, bandLines_);
  // An output row holds at most the printable width.
  if (page.y1 > printableWidth_) y0_ = std::max(y0_, page.y1 - printableWidth_);
  x1_ = std::max(x1_, x0_);
  y1_ = std::max(y1_, y0_);
}

void RotatingBandProcessor::Mirror(BandBuffer* plane, const BandRect& page, Rect* work) {
  const std::uint32_t pb = pixelBytes_;
  const std::int32_t lines = bandLines_;
  const std::int64_t from = static_cast<std::int64_t>(page.x0) * pb;
  const std::int64_t to = static_cast<std::int64_t>(page.x1) * pb;
  auto row = [&](std::int32_t y) {
    return static_cast<std::uint8_t*>(plane->data) + static_cast<std::int64_t>(y) * plane->stride;
  };
  for (std::int32_t i = 0; i < lines / 2; ++i)
    std::swap_ranges(row(i) + from, row(i) + to, row(lines - 1 - i) + from);
  // Output rows run along the band's lines, so mirroring reflects the work area in y rather than
  // x.
  const std::int32_t y0 = work->y0;
  work->y0 = lines - work->y1;
  work->y1 = lines - y0;
}

// Copies band column d into rotation row i from pixel x on, reading from line y1_ - 1 upwards, a
// clockwise quarter turn when columns are taken left to right. The result is a copy, so the later
// conversion leaves the host's band alone.
void RotatingBandProcessor::RotateColumn(int i, std::uint32_t d, std::uint32_t x) {
  const std::uint32_t pb = pixelBytes_;
  const std::uint32_t count = static_cast<std::uint32_t>(y1_ - y0_);
  std::uint8_t* out = rotation_[i].data() + static_cast<std::uint64_t>(x) * pb;
  const auto* in = static_cast<const std::uint8_t*>(plane_.data);
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::int64_t y = y1_ - 1 - static_cast<std::int64_t>(j);
    std::memcpy(out + j * pb, in + y * plane_.stride + static_cast<std::int64_t>(d) * pb, pb);
  }
  // One white pixel closes the row. It fits because BuildRows refuses x + count above
  // geometryWidth_ and the rows hold geometryWidth_ + 1 pixels.
  std::memset(out + count * pb, 255, pb);
  if (attributePlaneBuffer_ && attributeRotation_[i].data()) {
    std::uint8_t* a = attributeRotation_[i].data() + x;
    const auto* src = static_cast<const std::uint8_t*>(attributePlaneBuffer_->data);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::int64_t y = y1_ - 1 - static_cast<std::int64_t>(j);
      a[j] = src[y * attributePlaneBuffer_->stride + d];
    }
  }
}

int RotatingBandProcessor::BuildRows(const BandRect& page) {
  const std::uint32_t count = static_cast<std::uint32_t>(y1_ - y0_);
  // The output pixel where the band's lowest clipped line lands. A band ending at page row 300
  // with y1_ = 100 starts at pixel 200, so successive bands keep their place across the page.
  const std::int64_t xs = static_cast<std::int64_t>(page.y1) - y1_;
  // The rotated row must fit the rows the processor holds.
  if (xs < 0 || xs + count > geometryWidth_) return kErrBadBand;
  const std::uint32_t x = static_cast<std::uint32_t>(xs);
  SetXRange(x, count);

  const std::uint32_t pb = pixelBytes_;
  auto row = [&](int i) { return rotation_[i].data() + static_cast<std::uint64_t>(x) * pb; };
  auto attr = [&](int i) -> std::uint8_t* {
    return attributePlaneBuffer_ && attributeRotation_[i].data() ? attributeRotation_[i].data() + x
                                                                 : nullptr;
  };
  const std::uint32_t n = rowCount_;
  // Each band column is one output row; bottom-up, the rightmost column comes first.
  auto column = [&](std::uint32_t i) { return bottomUp_ ? n - 1 - i : i; };
  auto inside = [&](std::uint32_t d) {
    return d >= static_cast<std::uint32_t>(x0_) && d < static_cast<std::uint32_t>(x1_);
  };

  if (yRatio_ < 2) {
    std::uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
      const std::uint32_t a = column(i), b = column(i + 1);
      int rc;
      if (inside(a) || inside(b)) {
        RotateColumn(0, a, x);
        RotateColumn(1, b, x);
        rc = WriteConverted(row(0), row(1), attr(0), attr(1), count);
      } else {
        rc = SkipRows(2);
      }
      if (rc != 0) return rc;
    }
    if (i < n) {
      const std::uint32_t a = column(i);
      if (!inside(a)) return SkipRows(1);
      RotateColumn(0, a, x);
      return WriteConverted(row(0), nullptr, attr(0), nullptr, count);
    }
    return 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t d = column(i);
    int rc;
    if (inside(d)) {
      RotateColumn(0, d, x);
      converter_->Convert(row(0), count, extra_[0].data());
      rc = WriteRepeated(row(0), attr(0), count, yRatio_);
    } else {
      rc = SkipRows(yRatio_);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// --- creation -----------------------------------------------------------------

BandProcessor* CreateBandProcessor(const BandProcessorParams& params, BandProcessor::Kind kind) {
  if (g_factory) return g_factory(params, kind);
  if (kind == BandProcessor::kRotating) return new RotatingBandProcessor(params);
  return new StraightBandProcessor(params);
}

}  // namespace job

namespace band {

// Applies to every later CreateBandProcessor call in the process, and null brings the built-in
// processors back. The pointer is plain shared state without a lock, so it should be set while no
// other thread creates a processor.
void set_factory(Factory factory) {
  job::g_factory = factory;
}

}  // namespace band
