// The band renderer: engine records, the engine open with its mode retry,
// grey-to-colour formatting and the row hand-over to the sink.

#include "driver/band/band-renderer.h"

#include <algorithm>
#include <limits>

#include "core/port/job-error.h"
#include "core/port/pixel-layout.h"
#include "core/port/port.h"
#include "driver/band/band-testing.h"

namespace job {
namespace {

// This is the table in force unless set_engine installs another. Every engine call below goes
// through g_engine, so swapping that one pointer redirects open, close, page start, halftoning and
// the ink list together for all renderers in the process.
const EngineCalls kKorv = {KorvOpen, KorvClose, KorvStartPage, KorvHalftoneBand, KorvGetInkList};
const EngineCalls* g_engine = &kKorv;

[[noreturn]] void fail(int code) {
  throw JobError(static_cast<long>(code));
}

// The modes tried, in order, after the requested one fails to open.
constexpr int kRetryModes[] = {5, 0, 6, 2, 4};

// Option keys the renderer sets.
constexpr KorvWord kKeyGamma = 1;
constexpr KorvWord kKey512 = 512;
constexpr KorvWord kKey513 = 513;
constexpr KorvWord kKey514 = 514;
constexpr KorvWord kKeyClearInk = 1024;

// True when grey pixels can be put into a colour layout of the engine.
bool takes_grey(std::int32_t layout) {
  // A size of 0 from bytes_per_pixel rejects the layout as well, which keeps AllocateGreyToColor
  // from asking for an empty block.
  return layout != kPixelGrey && bytes_per_pixel(layout) != 0;
}

}  // namespace

int MapMode(int imageMode) {
  // Codes 2 and 4 to 7 pass through and the rest become 0, so 3 gives 0. A mode of -1 would also
  // become 0, which is why OpenEngine tests for its "no context" mark before it maps.
  switch (imageMode) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
      return imageMode;
    default:
      return 0;
  }
}

// --- blocks -------------------------------------------------------------------

BandBufferBlock::~BandBufferBlock() {
  os_free(data_);
}

void BandBufferBlock::Allocate(std::uint64_t bytes) {
  os_free(data_);
  // Cleared before the checks that may throw; otherwise a failed Allocate would leave a freed
  // pointer for the destructor to free again.
  data_ = nullptr;
  // An empty request counts as a failure, and the upper limit keeps the size within a 32-bit long
  // for the cast below.
  if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    fail(kErrBandMemory);
  data_ = static_cast<std::uint8_t*>(os_calloc(static_cast<long>(bytes)));
  if (!data_) fail(kErrBandMemory);
}

// --- construction -------------------------------------------------------------

BandRenderer::BandRenderer(const BandProcessorParams& params)
    : params_(params), geometry_(params.geometry), sink_(params.sink) {
  // Geometry, sink and page are required, and this check must come before the steps that follow,
  // which dereference them unchecked.
  if (!geometry_ || !sink_ || !params.page) fail(kErrUnsupported);
  page_ = *params.page;
  // The stored parameters now point at the renderer's own page copy, so the caller's page record
  // need not outlive the constructor. Geometry and sink are not copied and must stay alive as long
  // as the renderer.
  params_.page = &page_;
  TakeJob(params);
  FillKeyOneRecord(params);
  FillRenderParams(params);
  FillColorOptions(params);
  if (page_.renderParam2 != 0) fail(kErrUnsupported);
  if (params.greyToColor == 1) AllocateGreyToColor();
  // Comes after TakeJob because the converter is chosen by the pixel format and engine layout set
  // there.
  converter_.reset(
      CreateConverter(pixelFormat_, engineLayout_, params.skinMode, params.greyToColor));
  if (!converter_) fail(kErrBandMemory);
}

void BandRenderer::TakeJob(const BandProcessorParams& params) {
  const RasterGeometry& g = *geometry_;
  bitsPerDot_ = g.bits_per_dot();
  phaseBits_ = g.phase_bits();
  rows_[0] = g.row_buffer();
  // The second row of a pair lies one row length after the first in the same buffer; with no
  // buffer both stay null and SetXRange passes the nulls on.
  rows_[1] = g.row_buffer() ? g.row_buffer() + g.row_bytes() : nullptr;
  geometryWidth_ = g.width();
  xStep_ = g.x_step();
  yRatio_ = g.y_ratio();
  imageMode_ = page_.imageMode;
  topRows_ = params.topRows > 0 ? static_cast<std::uint32_t>(params.topRows) : 0;
  pixelFormat_ = params.pixelFormat;
  colorJob_ = params.colorJob;
  printableWidth_ = params.printableWidth;
  pageRows_ = params.pageRows;
  mirror_ = params.mirror;
  bottomUp_ = params.bottomUp;
  blankMode_ = params.blankMode;
  // For other jobs layout and plane stride keep their initial 0. The stride is the distance in
  // bytes from one colour plane to the next: 600-byte rows with 2 rows per plane give 1200.
  if (colorJob_) {
    engineLayout_ = params.engineLayout;
    planeStride_ = g.row_bytes() * g.rows_per_plane();
  }
}

void BandRenderer::FillKeyOneRecord(const BandProcessorParams& params) {
  keyOne_[0] = page_.renderParam1;
  keyOne_[1] = page_.renderParam3;
  keyOne_[2] = params.keyOneWord2;
  keyOne_[3] = params.keyOneWord3;
  keyOne_[4] = page_.renderParam5;
  keyOne_[5] = page_.renderParam6;
  keyOne_[6] = page_.renderParam7;
  keyOne_[7] = page_.renderParam4;
  if (page_.pageExtra) {
    const auto* extra = static_cast<const std::int32_t*>(page_.pageExtra);
    // The first word is a gate: at 1 or more, the nine words after it are copied, so pageExtra
    // must then hold at least ten. Otherwise userRecordPtr_ stays null and the colour options
    // carry no record. FillColorOptions reads that pointer, so this step has to run first.
    if (extra[0] >= 1) {
      std::copy(extra + 1, extra + 10, userRecord_);
      userRecordPtr_ = userRecord_;
    }
  }
}

void BandRenderer::FillRenderParams(const BandProcessorParams& params) {
  const RasterGeometry& g = *geometry_;
  KorvRenderParams& r = render_;
  r.method = page_.halftone;
  r.ditherOption = 0;
  r.inputLayout = engineLayout_;
  // A -1 in colorMode, and in dotMode below, means "not given": the first falls back to the job's
  // colour flag, the second to the geometry's bits per dot.
  r.colorMode = params.colorMode != -1 ? params.colorMode : colorJob_;
  r.xDpi = static_cast<std::int32_t>(g.output_x());
  r.yDpi = static_cast<std::int32_t>(g.output_y());
  r.dotMode = params.dotMode != -1 ? params.dotMode : static_cast<std::int32_t>(bitsPerDot_);
  r.inputStep = xStep_;
  r.reserved8 = 0;
  // Rounded up to a multiple of 8: a width of 4961 becomes 4968, while 4968 stays as it is.
  r.maxWidth = static_cast<std::int32_t>((g.phased_width() + 7) & ~7u);
  std::int32_t* w = r.regionWords;  // words 10 to 19
  // The request counts only with an x step of -1; with another step the flag is 0 even when the
  // job asks for it.
  const int regionFlag = (params.regionFlags & kRegionFlagRequest) && xStep_ == -1 ? 1 : 0;
  if (params.regionKind == kRegionKindFlag) {
    w[0] = regionFlag;
    w[1] = 0x300C8;
  } else if (params.regionKind == kRegionKindWords) {
    w[0] = regionFlag;
    w[1] = 0x50000;
    w[3] = static_cast<std::int32_t>(
        g.ToDeviceRows(params.pageRows > 0 ? static_cast<std::uint32_t>(params.pageRows) : 0));
    w[4] = 16;
    w[5] = params.regionTop;
    w[6] = params.regionBottom;
    w[7] = params.regionLeft;
    w[8] = params.regionRight;
    w[9] = params.regionShape;
    // Only this region kind can switch the attribute plane on. AllocateGreyToColor and
    // BuildEngineOptions both depend on the result, so this step must precede them.
    if (params.regionFlags & kRegionFlagAttributes) {
      attributePlane_ = 1;
      attributeMode_ = params.attributeMode;
    }
  }
}

void BandRenderer::FillColorOptions(const BandProcessorParams& params) {
  ColorMatchOptions& o = options_[0];
  o.reserved0 = 0;
  o.brightness = page_.brightness;
  o.contrast = page_.contrast;
  o.saturation = page_.saturation;
  o.cyanBalance = page_.cyanBalance;
  o.magentaBalance = page_.magentaBalance;
  o.yellowBalance = page_.yellowBalance;
  o.selector = params.selector == -1 ? 0 : params.selector;
  o.media = params.media;
  o.managementKind = page_.renderParam2;
  o.userRecord = userRecordPtr_;
  // Both contexts start from identical options; OpenEngine later fills in the mode code and option
  // list of each context in use.
  options_[1] = o;
}

void BandRenderer::AllocateGreyToColor() {
  if (!takes_grey(engineLayout_)) fail(kErrUnsupported);
  enginePixelBytes_ = bytes_per_pixel(engineLayout_);
  // The attribute byte of an x,R,G,B or R,G,B,x pixel comes from a plane of
  // its own.
  if (engineLayout_ == kPixelXrgb || engineLayout_ == kPixelRgbx) extraBytes_ = 1;
  // One pixel more than the width leaves room for the end pixel HalftoneRows appends: 100 pixels
  // of 3 bytes take 303 bytes. The 64-bit sum and product cannot wrap before Allocate checks the
  // size.
  const std::uint64_t pixels = static_cast<std::uint64_t>(geometryWidth_) + 1;
  conversion_[0].Allocate(pixels * enginePixelBytes_);
  conversion_[1].Allocate(pixels * enginePixelBytes_);
  if (attributePlane_ && attributeMode_ == kAttributeContexts && extraBytes_) {
    extra_[0].Allocate(pixels * extraBytes_);
    extra_[1].Allocate(pixels * extraBytes_);
  }
}

// Members release the converter and buffers, but no engine handle is kept here, so whoever called
// OpenEngine must also call CloseEngine.
BandRenderer::~BandRenderer() = default;

int BandRenderer::Reconfigure(const BandProcessorParams&) {
  // Nothing of an open engine can be carried to another page.
  constexpr bool kCanServe = false;
  if (!kCanServe) return 0;
  reuseMark_ = 0;
  return 1;
}

PixelConverter* BandRenderer::CreateConverter(int pixelFormat, int engineLayout, int skinMode,
                                              int greyToColor) {
  return CreatePixelConverter(pixelFormat, engineLayout, skinMode, greyToColor);
}

// --- engine -------------------------------------------------------------------

const KorvWord* BandRenderer::BuildEngineOptions(int override) {
  // Stored in a member because the list carries its address, not its value. The list itself is one
  // array per renderer, so a later call rewrites what an earlier one returned.
  keyOneValue1024_ = override;
  const PageParams& p = page_;
  if (p.renderParam3 == 0 && p.renderParam1 == 0 && p.renderParam4 == 0 && p.renderParam5 == 0 &&
      p.renderParam6 == 0 && p.renderParam7 == 0 && params_.keyOneWord2 != 1 && !attributePlane_)
    return nullptr;

  // Layout is a pair count, then key and value pairs, then a closing 0. With only renderParam3 = 2
  // and renderParam6 = 1 set, the words are 2, 512, 2, 514, 1, 0. Five pairs are the most that can
  // be added, which exactly fills the array; a sixth key needs a larger optionList_.
  KorvWord* list = optionList_;
  int n = 0;
  auto add = [&](KorvWord key, KorvWord value) {
    list[1 + 2 * n] = key;
    list[2 + 2 * n] = value;
    ++n;
  };
  if (p.renderParam1 != 0) add(kKeyGamma, reinterpret_cast<KorvWord>(keyOne_));
  if (p.renderParam3 != 0) {
    add(kKey512, p.renderParam3);
    // Key 513 goes out only together with key 512; renderParam5 alone adds no pair.
    if (p.renderParam5 != 0) add(kKey513, p.renderParam5);
  }
  if (p.renderParam6 != 0) add(kKey514, p.renderParam6);
  if (attributePlane_ && override != -1)
    add(kKeyClearInk, reinterpret_cast<KorvWord>(&keyOneValue1024_));
  list[0] = n;
  list[1 + 2 * n] = 0;
  return list;
}

int BandRenderer::MapEngineError(int code) {
  // Zero and negative codes pass unchanged, so callers see 0 for success and a negative number for
  // failure; the engine's positive codes are translated below.
  if (code <= 0) return code;
  switch (code) {
    case kKorvLevelCurve:
      return kErrEngineLevelCurve;
    case kKorvBadArgument:
      return kErrEngineArgument;
    case kKorvMalformed:
      return kErrEngineResource;
    default:
      return kErrEngineOther;
  }
}

int BandRenderer::OpenEngine(KorvCommonHandle** engine, const int modes[2],
                             const int overrides[2]) {
  const ColorMatchOptions* present[2] = {nullptr, nullptr};
  open_.twoContexts = 1;
  for (int i = 0; i < 2; ++i) {
    // A mode of -1 leaves this context's pointer null. For the second context that means a
    // single-context open; for the first it ends in kErrNoOpenParams before the engine is called.
    if (modes[i] == -1) {
      open_.twoContexts = 0;
      continue;
    }
    options_[i].modeCode = MapMode(modes[i]);
    options_[i].optionList = BuildEngineOptions(overrides[i]);
    present[i] = &options_[i];
  }
  // The record holds pointers to this object's own members, and GetInkList hands it to the engine
  // again later, so those members must stay in place after the open.
  open_.options1 = present[0];
  open_.override1 = overrides[0];
  open_.options2 = present[1];
  open_.override2 = overrides[1];
  open_.render = &render_;
  open_.externalTable1 = params_.externalTable1;
  open_.externalTable2 = params_.externalTable2;
  open_.resourceContext = const_cast<void*>(params_.resourceContext);

  // A mode whose colour resources do not open falls back to the next one
  // that does, so the page still prints.
  const KorvOpenParams* p = &open_;
  if (!p || !p->options1) return kErrNoOpenParams;
  int rc = g_engine->open(engine, 1, p);
  if (rc == 0) return 0;
  // The codes are saved because the loop overwrites them, and the skip test must compare with the
  // pair that failed first.
  const int before1 = options_[0].modeCode;
  const int before2 = present[1] ? options_[1].modeCode : -1;
  for (int code : kRetryModes) {
    // With two contexts, a code is skipped only if both had it: after 5 and 5 the loop starts at
    // 0, but after 5 and 2 it tries 5 for both. Every retry gives the contexts in use the same
    // code, and the one that opens stays in options_. If all fail, only the last error is
    // returned.
    if (before1 == code && before2 == code) continue;
    options_[0].modeCode = code;
    if (present[1]) options_[1].modeCode = code;
    rc = g_engine->open(engine, 1, p);
    if (rc == 0) return 0;
  }
  return MapEngineError(rc);
}

int BandRenderer::EndPage(KorvCommonHandle* engine) {
  if (!engine) return kErrNoEngine;
  return MapEngineError(g_engine->startPage(engine));
}

int BandRenderer::CloseEngine(KorvCommonHandle* engine) {
  // The handle is passed by value, so the caller's copy is not cleared and must not be used after
  // a close.
  if (!engine) return kErrNoEngineToClose;
  return MapEngineError(g_engine->close(engine));
}

int BandRenderer::GetInkList(std::int8_t* buf) {
  // Uses the record filled by OpenEngine, including any mode a retry settled on, so it belongs
  // after the open.
  const int n = g_engine->getInkList(buf, 16, 1, &open_);
  if (n == -1) return kErrInkList;
  // A refused request is a failure, not an empty list.
  return n > 0 && n <= 16 ? 0 : MapEngineError(n);
}

// --- rows ---------------------------------------------------------------------

namespace {

// Grey value g (attribute a) as a pixel of a layout takes_grey accepts;
// returns the byte after it.
std::uint8_t* put_grey_pixel(std::uint8_t* out, std::int32_t layout, std::uint8_t g,
                             std::uint8_t a) {
  switch (layout) {
    case kPixelRgb:
    case kPixelBgr:
      *out++ = g, *out++ = g, *out++ = g;
      break;
    case kPixelXrgb:
      *out++ = a, *out++ = g, *out++ = g, *out++ = g;
      break;
    case kPixelRgb0:
      *out++ = g, *out++ = g, *out++ = g, *out++ = 0;
      break;
    default:  // kPixelRgbx
      *out++ = g, *out++ = g, *out++ = g, *out++ = a;
      break;
  }
  return out;
}

}  // namespace

void BandRenderer::SetXRange(std::uint32_t x0, std::uint32_t count) {
  firstDot_ = geometry_->ToDevicePixels(x0, 0);
  dotCount_ = geometry_->ToDevicePixels(count, 1);
  // Bit offset of the first dot in the row, split into whole bytes for the output pointers and a
  // dot index within the byte. With 2 bits per dot, first dot 5 and no phase, t is 10: output
  // starts at byte 1, dot position 1.
  const std::uint32_t t = bitsPerDot_ * firstDot_ + phaseBits_;
  bitPos_ = static_cast<int>((t % 8) / bitsPerDot_);
  for (int i = 0; i < 2; ++i)
    engineOut_[i] = rows_[i] ? rows_[i] + t / 8 : nullptr;
}

int BandRenderer::HalftoneRows(KorvCommonHandle* engine, int nLines, std::uint8_t* row0,
                               std::uint8_t* row1, std::uint8_t* extra0, std::uint8_t* extra1,
                               std::uint32_t count) {
  std::uint8_t* const rows[2] = {row0, row1};
  engineIn_[0] = row0;
  engineIn_[1] = row1;
  extraIn_[0] = extra0;
  extraIn_[1] = extra1;

  // These buffers exist only when grey is formatted for a colour engine; otherwise the engine
  // reads the caller's rows directly.
  if (conversion_[0].data()) {
    if (!takes_grey(engineLayout_)) return kErrGreyLayout;
    // Limited to the geometry's width so that the pixels and the end pixel fit the buffer, which
    // has room for one more than that width.
    const std::uint32_t n = std::min(geometryWidth_, count);
    for (int i = 0; i < 2; ++i) {
      const std::uint8_t* in = rows[i];
      // A null second row means a single line; its engine input stays null.
      if (!in) continue;
      std::uint8_t* out = conversion_[i].data();
      const std::uint8_t* attr = extra_[i].data();
      for (std::uint32_t k = 0; k < n; ++k)
        out = put_grey_pixel(out, engineLayout_, in[k], attr ? attr[k] : 0);
      // The end pixel is white (or empty for layout 4) so that a kernel
      // reading one pixel on finds nothing to print.
      if (engineLayout_ == 4)
        std::fill_n(out, 4, 0);
      else
        put_grey_pixel(out, engineLayout_, 255, 0);
      engineIn_[i] = conversion_[i].data();
    }
  }

  // Output pointers, bit position and dot count come from the last SetXRange, which must therefore
  // run before the first rows and whenever the x range changes.
  const int rc = g_engine->halftoneBand(engine, engineIn_, engineOut_, planeStride_, bitPos_,
                                        dotCount_, firstDot_, static_cast<std::uint32_t>(nLines),
                                        currentRow_, 0, nullptr);
  return MapEngineError(rc);
}

int BandRenderer::WriteRows(std::uint32_t n) {
  const int rc = sink_->WriteRows(n, currentRow_, rows_, planeStride_);
  // The sink is given the number of the first row, then the count moves on even if the sink fails,
  // so later rows keep their page position. SkipRows does the same, which keeps written and blank
  // rows in one numbering.
  currentRow_ += n;
  return rc;
}

int BandRenderer::SkipRows(std::uint32_t n) {
  const int rc = sink_->SkipRows(n, currentRow_);
  currentRow_ += n;
  return rc;
}

int BandRenderer::StartPage() {
  // Reset before the top rows are skipped, so those rows count as the first of the page. With none
  // to skip, the sink is not called.
  currentRow_ = 0;
  const std::uint32_t n = geometry_->ToDeviceRows(topRows_);
  return n ? SkipRows(n) : 0;
}

void BandRenderer::PrepareRows() {
  // Clears the buffer rows_ points into, so it belongs before halftoning; calling it between
  // HalftoneRows and WriteRows would lose the finished dots.
  geometry_->ClearRowBuffer();
}

}  // namespace job

namespace band {

void set_engine(const job::EngineCalls* calls) {
  // Null brings back the built-in table. Only the pointer is kept, so the caller's table must
  // outlive its use, and a switch while an engine is open would send its handle to the other
  // table's functions.
  job::g_engine = calls ? calls : &job::kKorv;
}

}  // namespace band
