// The band processors on the band renderer: the straight one takes a band's
// rows as they come, the rotating one turns each band column into an output
// row (the page printed a quarter turn round).
#ifndef VRK_DRIVER_BAND_BAND_PROCESSORS_H
#define VRK_DRIVER_BAND_BAND_PROCESSORS_H

#include <cstdint>

#include "driver/band/band-processor.h"
#include "driver/band/band-renderer.h"

namespace job {

// What both variants share: the engine of the page, the page position of
// the bands, blank rows and the band's working rectangle.
class RenderingBandProcessor : public BandProcessor, public BandRenderer {
 public:
  // Opens the engine. Throws JobError with kErrUnsupported, kErrBandMemory or
  // the open's code.
  explicit RenderingBandProcessor(const BandProcessorParams& params);
  ~RenderingBandProcessor() override;

  int Reconfigure(const BandProcessorParams& params) override;
  int StartPage() override;
  int ProcessBand(const BandRect* band, BandBuffer* plane, BandBuffer* plane2, const BandRect* page,
                  void* extra) override;
  int FinishPage(int wholePage) override;
  int FlushBlankRows(int which) override;
  int EndPage() override;
  int GetInkList(std::int8_t* buf);

  int two_contexts() const { return twoContexts_; }
  KorvCommonHandle* engine() const { return engine_; }
  std::uint32_t next_row() const { return nextRow_; }
  std::uint32_t deferred_rows(int i) const { return deferred_[i]; }
  std::uint32_t pixel_bytes() const { return pixelBytes_; }
  std::uint32_t attribute_bytes() const { return attributeBytes_; }
  const std::uint8_t* white_row() const { return whiteRow_.data(); }

 protected:
  struct Rect {
    std::int32_t x0, x1, y0, y1;
  };

  virtual void Clip(const Rect& work, const BandRect& page) = 0;
  virtual int BuildRows(const BandRect& page) = 0;
  virtual std::uint32_t RowCount(const BandRect& page) const = 0;
  // The page row (or column) the band starts at, and the one after it.
  virtual std::int32_t BandStart(const BandRect& page) const = 0;
  virtual std::int32_t BandEnd(const BandRect& page) const = 0;
  virtual void Mirror(BandBuffer* plane, const BandRect& page, Rect* work) = 0;

  int SkipTo(const BandRect& page);
  int SkipBlank(std::uint32_t n);
  int BlankRows(std::uint32_t n);
  // Halftones one prepared input row r times over: pairs, then a single.
  int WriteRepeated(std::uint8_t* row, std::uint8_t* attr, std::uint32_t count, std::uint32_t r);
  // Converts and halftones a pair (row1 null: a single line) and writes it.
  int WriteConverted(std::uint8_t* row0, std::uint8_t* row1, std::uint8_t* attr0,
                     std::uint8_t* attr1, std::uint32_t count);

  // With an x step of -1 the engine reads two input pixels for every dot,
  // the last one's too. For a band part of odd width the second pixel of
  // the last dot is the row's next pixel, when the row has one, or else a
  // repeat of the row's last pixel in a copy of the row.
  enum class OddEnd { kNone, kNextPixel, kRepeat };
  // The pixels to convert of a row whose part is `count` pixels wide.
  std::uint32_t ConvertCount(std::uint32_t count) const {
    return oddEnd_ == OddEnd::kNextPixel ? count + 1 : count;
  }
  // The input the engine reads for converted line i of a pair.
  std::uint8_t* EngineRow(int i, std::uint8_t* row, std::uint32_t count);

  int twoContexts_ = 0;
  KorvCommonHandle* engine_ = nullptr;
  BandBuffer plane_{};
  std::uint32_t pixelBytes_ = 0;
  std::int32_t x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
  std::uint32_t rowCount_ = 0;
  std::uint32_t nextRow_ = 0;
  BandBufferBlock whiteRow_;
  BandBufferBlock whiteAttributes_;
  bool whiteConverted_ = false;
  std::uint32_t deferred_[2] = {0, 0};
  BandBuffer* attributePlaneBuffer_ = nullptr;
  std::uint32_t attributeBytes_ = 0;
  std::int32_t bandWidth_ = 0;
  std::int32_t bandLines_ = 0;
  OddEnd oddEnd_ = OddEnd::kNone;
  BandBufferBlock oddRows_[2];  // only with an x step of -1
};

class StraightBandProcessor : public RenderingBandProcessor {
 public:
  explicit StraightBandProcessor(const BandProcessorParams& params);

 protected:
  void Clip(const Rect& work, const BandRect& page) override;
  int BuildRows(const BandRect& page) override;
  std::uint32_t RowCount(const BandRect& page) const override;
  std::int32_t BandStart(const BandRect& page) const override { return page.y0; }
  std::int32_t BandEnd(const BandRect& page) const override { return page.y1; }
  void Mirror(BandBuffer* plane, const BandRect& page, Rect* work) override;
};

class RotatingBandProcessor : public RenderingBandProcessor {
 public:
  explicit RotatingBandProcessor(const BandProcessorParams& params);

 protected:
  void Clip(const Rect& work, const BandRect& page) override;
  int BuildRows(const BandRect& page) override;
  std::uint32_t RowCount(const BandRect& page) const override;
  std::int32_t BandStart(const BandRect& page) const override { return page.x0; }
  std::int32_t BandEnd(const BandRect& page) const override { return page.x1; }
  void Mirror(BandBuffer* plane, const BandRect& page, Rect* work) override;

 private:
  // Fills rotation row i with band column d, bottom to top, from pixel x on.
  void RotateColumn(int i, std::uint32_t d, std::uint32_t x);

  BandBufferBlock rotation_[2];
  BandBufferBlock attributeRotation_[2];
};

}  // namespace job

#endif  // VRK_DRIVER_BAND_BAND_PROCESSORS_H
