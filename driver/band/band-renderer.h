// Band renderer: where the band processors meet the imaging engine.
//
// It turns the job's and the page's parameters into the engine's records,
// opens the engine (retrying over colour-management modes), owns the pixel
// converter, formats grey rows for colour engines, halftones one or two rows
// at a time into the geometry's row buffer and hands finished or blank rows
// to the job's RasterSink. Engine results become the job's negative codes.
#ifndef VRK_DRIVER_BAND_BAND_RENDERER_H
#define VRK_DRIVER_BAND_BAND_RENDERER_H

#include <cstdint>
#include <memory>

#include "driver/band/band-processor.h"
#include "driver/band/pixel-converter.h"
#include "engine/korv.h"

namespace job {

// Codes of the band side of the job.
constexpr int kErrNoEngineToClose = -200;
constexpr int kErrNoEngine = -201;
constexpr int kErrGreyLayout = -202;  // grey rows cannot be formatted for this layout
constexpr int kErrBadBand = -203;     // a band (or its planes) the processor cannot take
constexpr int kErrUnsupported = -204;
constexpr int kErrBandMemory = -205;
constexpr int kErrNoOpenParams = -207;
constexpr int kErrEngineLevelCurve = -3001;
constexpr int kErrEngineArgument = -3002;
constexpr int kErrEngineResource = -3003;
constexpr int kErrEngineOther = -3004;
constexpr int kErrInkList = -3005;

// The engine functions the renderer calls, in one place so that a test can
// stand in for the engine.
struct EngineCalls {
  int (*open)(KorvCommonHandle** out, int version, const KorvOpenParams* params);
  int (*close)(KorvCommonHandle* h);
  int (*startPage)(KorvCommonHandle* h);
  int (*halftoneBand)(KorvCommonHandle* h, const std::uint8_t* const in[],
                      std::uint8_t* const out[], std::uint32_t planeStride, int bitPos,
                      std::uint32_t count, std::uint32_t x0, std::uint32_t nLines, std::uint32_t y0,
                      int reserved, const void* extra);
  int (*getInkList)(std::int8_t* buf, int capacity, int version, const KorvOpenParams* params);
};

// The colour-management mode codes the engine knows; every other image mode
// asks for code 0.
int MapMode(int imageMode);

// A zero-filled block from the porting layer, freed with its owner.
class BandBufferBlock {
 public:
  BandBufferBlock() = default;
  ~BandBufferBlock();
  BandBufferBlock(const BandBufferBlock&) = delete;
  BandBufferBlock& operator=(const BandBufferBlock&) = delete;

  // Throws JobError(kErrBandMemory) when the block is not had.
  void Allocate(std::uint64_t bytes);
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
};

class BandRenderer {
 public:
  // Throws JobError with kErrUnsupported or kErrBandMemory.
  explicit BandRenderer(const BandProcessorParams& params);
  virtual ~BandRenderer();
  BandRenderer(const BandRenderer&) = delete;
  BandRenderer& operator=(const BandRenderer&) = delete;

  // Whether this object can serve the next page: it never can, so every page
  // gets a new engine.
  virtual int Reconfigure(const BandProcessorParams& params);

  // Fills the open records and opens the engine; modes[1] of -1 opens one
  // colour-matching context. 0, kErrNoOpenParams or a mapped engine code.
  int OpenEngine(KorvCommonHandle** engine, const int modes[2], const int overrides[2]);
  // The option list both contexts get, or null when there is nothing to say.
  const KorvWord* BuildEngineOptions(int override);
  static int MapEngineError(int code);

  // Halftones nLines (1 or 2) rows of count input pixels at the current row.
  int HalftoneRows(KorvCommonHandle* engine, int nLines, std::uint8_t* row0, std::uint8_t* row1,
                   std::uint8_t* extra0, std::uint8_t* extra1, std::uint32_t count);
  // The input x range (pixels) the next rows cover.
  void SetXRange(std::uint32_t x0, std::uint32_t count);
  int WriteRows(std::uint32_t n);
  int SkipRows(std::uint32_t n);

  int StartPage();
  int EndPage(KorvCommonHandle* engine);
  int CloseEngine(KorvCommonHandle* engine);
  int GetInkList(std::int8_t* buf);
  static PixelConverter* CreateConverter(int pixelFormat, int engineLayout, int skinMode,
                                         int greyToColor);
  void PrepareRows();

  // Read by the processors and the tests.
  const KorvRenderParams& render_params() const { return render_; }
  const ColorMatchOptions& options(int i) const { return options_[i]; }
  const KorvOpenParams& open_params() const { return open_; }
  const std::int32_t* key_one_record() const { return keyOne_; }
  const std::int32_t* user_record() const { return userRecordPtr_; }
  std::uint32_t current_row() const { return currentRow_; }
  std::uint32_t plane_stride() const { return planeStride_; }
  int bit_position() const { return bitPos_; }
  std::uint32_t dot_count() const { return dotCount_; }
  std::uint32_t first_dot() const { return firstDot_; }
  std::uint8_t* engine_output(int i) const { return engineOut_[i]; }
  std::uint8_t* conversion_buffer(int i) const { return conversion_[i].data(); }
  std::uint8_t* extra_buffer(int i) const { return extra_[i].data(); }
  int engine_layout() const { return engineLayout_; }
  int attribute_plane() const { return attributePlane_; }
  int attribute_mode() const { return attributeMode_; }
  PixelConverter* converter() const { return converter_.get(); }

 protected:
  BandProcessorParams params_;
  PageParams page_;
  int reuseMark_ = 1;
  BandBufferBlock conversion_[2];
  std::uint32_t enginePixelBytes_ = 0;
  RasterGeometry* geometry_;
  RasterSink* sink_;
  std::uint8_t* rows_[2];
  std::uint32_t bitsPerDot_;
  std::uint32_t phaseBits_;
  std::uint32_t currentRow_ = 0;
  std::uint32_t planeStride_ = 0;
  std::int32_t keyOne_[8];
  std::int32_t keyOneValue1024_ = 0;
  KorvWord optionList_[1 + 2 * 5 + 1] = {};
  KorvRenderParams render_{};
  ColorMatchOptions options_[2]{};
  std::int32_t userRecord_[9] = {};
  const std::int32_t* userRecordPtr_ = nullptr;
  const std::uint8_t* engineIn_[2] = {};
  const std::uint8_t* extraIn_[2] = {};
  std::uint8_t* engineOut_[2] = {};
  int bitPos_ = 0;
  std::uint32_t dotCount_ = 0;
  std::uint32_t firstDot_ = 0;
  std::uint32_t topRows_;
  KorvOpenParams open_{};
  int pixelFormat_;
  int colorJob_;
  std::int32_t printableWidth_;
  std::int32_t pageRows_;
  int mirror_;
  int bottomUp_;
  std::uint32_t geometryWidth_;
  int imageMode_;
  int xStep_;
  std::unique_ptr<PixelConverter> converter_;
  std::uint32_t yRatio_;
  int engineLayout_ = 0;
  int attributePlane_ = 0;
  int attributeMode_ = 0;
  BandBufferBlock extra_[2];
  std::uint32_t extraBytes_ = 0;
  int blankMode_;

 private:
  // The steps of the construction, in this order: the geometry's and the
  // job's facts, the eight-word record of option key 1, the engine's render
  // parameters and colour-matching options, and the buffers of grey rows
  // formatted for a colour engine.
  void TakeJob(const BandProcessorParams& params);
  void FillKeyOneRecord(const BandProcessorParams& params);
  void FillRenderParams(const BandProcessorParams& params);
  void FillColorOptions(const BandProcessorParams& params);
  void AllocateGreyToColor();
};

}  // namespace job

#endif  // VRK_DRIVER_BAND_BAND_RENDERER_H
