// Band processors: what the print job hands each page's bands to.
//
// A band processor takes the bands of one page in page order and turns
// their rows into halftoned dot rows for the job's RasterSink. The print job
// sees only the abstract interface below; the processors themselves (a
// straight one and a rotating one, both on the band renderer) are created
// through CreateBandProcessor.
#ifndef VRK_DRIVER_BAND_BAND_PROCESSOR_H
#define VRK_DRIVER_BAND_BAND_PROCESSOR_H

#include <cstdint>

#include "core/port/job-params.h"
#include "core/raster/raster-geometry.h"
#include "core/raster/raster-output.h"
#include "driver/band/pixel-converter.h"

namespace job {

// No band processor could be had for the page, so its bands cannot be
// processed.
constexpr int kErrNoBandProcessor = -206;

// Values of the per-page record's words.
// regionKind: which of the engine's region words are filled.
constexpr std::int32_t kRegionKindFlag = 1;   // the region flag alone
constexpr std::int32_t kRegionKindWords = 2;  // the flag, the page's rows and the region
// regionFlags bits.
constexpr std::int32_t kRegionFlagRequest = 1;     // the engine's region flag (x step -1)
constexpr std::int32_t kRegionFlagAttributes = 2;  // the attribute plane is in use (kind 2)
// regionShape: which edges of the page region are given.
constexpr std::int32_t kShapeNone = 0;
constexpr std::int32_t kShapeSides = 3;  // left and right
constexpr std::int32_t kShapeFull = 15;  // all four
// attributeMode with the attribute plane in use.
constexpr std::int32_t kAttributeContexts = 1;  // each pixel's attribute picks a colour context
constexpr std::int32_t kAttributeBlank = 2;     // blank rows halftoned from white
// Image modes (the page's colour-management mode) that print through two
// colour contexts: 11 takes the photo mode for its first one.
constexpr std::int32_t kImageModeTwoContexts = 10;
constexpr std::int32_t kImageModeTwoContextsPhoto = 11;

// The per-page record from the print job to its band processor, in the
// order of its words; -1 marks a value that is not given where noted.
struct BandProcessorParams {
  std::int32_t pixelFormat;  // 0 grey, 1 R,G,B, 2 B,G,R, 3 x,R,G,B, 4, 7 R,G,B,x
  std::int32_t colorJob;     // non-zero: the engine works on colour pixels
  std::int32_t printableWidth;
  std::int32_t pageRows;
  std::int32_t media;       // media class for the colour matching
  std::int32_t microWeave;  // weave flag bit 0
  std::int32_t superWeave;  // weave flag bit 1
  std::int32_t mirror;
  std::int32_t bottomUp;
  std::int32_t selector;   // -1 counts as 0
  std::int32_t dotMode;    // -1: the geometry's bits per dot
  std::int32_t colorMode;  // -1: colorJob
  std::int32_t engineLayout;
  std::int32_t regionKind;
  std::int32_t regionFlags;  // kRegionFlag bits
  RasterGeometry* geometry;
  const PageParams* page;  // version 3
  RasterSink* sink;
  std::int32_t skinMode;  // kSkinNone, kSkinToneA or kSkinToneB
  std::int32_t greyToColor;
  std::int32_t keyOneWord2;  // result of the first optional value's getter
  std::int32_t keyOneWord3;  // and its value
  std::int32_t regionLeft;   // device units, -1 when there is no region
  std::int32_t regionTop;
  std::int32_t regionRight;
  std::int32_t regionBottom;
  std::int32_t regionShape;  // kShapeNone, kShapeSides or kShapeFull
  std::int32_t overrideValue;
  std::int32_t attributeMode;
  std::int32_t blankMode;
  const char* jobName;
  std::int32_t trayParamA;
  std::int32_t topRows;  // input rows to skip at the top of each page
  const void* externalTable1;
  const void* externalTable2;
  const void* resourceContext;
};

class BandProcessor {
 public:
  enum Kind { kStraight, kRotating };

  virtual ~BandProcessor() = default;

  // 1 when the processor takes the next page's parameters, 0 when it
  // refuses and a new one has to be built.
  virtual int Reconfigure(const BandProcessorParams& params) = 0;
  virtual int StartPage() = 0;
  // One band: `band` is {0, 0, width, lines}, `page` its place on the page.
  // The rows are converted in place.
  virtual int ProcessBand(const BandRect* band, BandBuffer* plane, BandBuffer* plane2,
                          const BandRect* page, void* extra) = 0;
  // Fills the rest of the page with blank rows (or, in blank mode, counts
  // them for FlushBlankRows); with wholePage 0 a page without bands gets none.
  virtual int FinishPage(int wholePage) = 0;
  virtual int FlushBlankRows(int which) = 0;
  virtual int EndPage() = 0;
};

// Builds the page's band processor: a straight or a rotating one, which opens
// the page's imaging engine. Throws JobError with the band code when the
// processor cannot be built.
BandProcessor* CreateBandProcessor(const BandProcessorParams& params, BandProcessor::Kind kind);

}  // namespace job

#endif  // VRK_DRIVER_BAND_BAND_PROCESSOR_H
