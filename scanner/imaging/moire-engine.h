// The descreening pipeline: a Gaussian smoothing, an unsharp mask on each
// channel that restores edges, and a bicubic reduction to the output size,
// chained band by band. Each stage can be off.
#ifndef VRK_SCANNER_IMAGING_MOIRE_ENGINE_H
#define VRK_SCANNER_IMAGING_MOIRE_ENGINE_H

#include <cstdint>

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/image-proc-base.h"
#include "scanner/imaging/tovan-records.h"
#include "scanner/imaging/zoom-engine.h"

// Results of MoireEngine::Exec.
enum MoireErrorCode : int {
  kMoireSuccess = 0,
  kMoireNoMemory = 1,      // a stage engine is missing or memory cannot be had
  kMoireBadBits = 2,       // the resize stage does not take the bits per pixel
  kMoireResolution = 3,    // the resolution is above the maximum
  kMoireBadGeometry = 4,   // output wider or taller than the input, or a stage's 3 or 4
  kMoireStageFailure = 5,  // any other stage code
};

class TOVAN_EXPORT MoireEngine : public ImageProcBase {
 public:
  // `smooth` gives only the smoothing radius; a radius of 0 in either
  // setting turns its stage off.
  MoireEngine(tagIMAGE_SETTING* setting, long resolution, tagFILTER_SETTING usm,
              tagFILTER_SETTING smooth, long max_resolution);
  ~MoireEngine();
  MoireEngine(const MoireEngine&) = delete;
  MoireEngine& operator=(const MoireEngine&) = delete;

  // Must come before every Exec: it plans the three stages' bands.
  long GetLineQuote(long out_lines);
  // Runs the stages over one band of the quoted number of lines; out->Height
  // is the number of output lines asked for, and on success delivered.
  int Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  // The smoothing radius and unsharp mask of the main table's row for a
  // resolution; the maximum resolution becomes the table's last key.
  void GetDefaultSettings(long resolution, tagFILTER_SETTING* smooth, tagFILTER_SETTING* usm);
  long GetContextLines();
  long GetMinBandLines();
  unsigned long MapOutputLine(unsigned long line);
  // Output lines that `lines` input lines give, context included.
  long EstimateOutputLines(unsigned long lines);

  static int MapFilterError(int code);
  static int MapZoomError(int code);

  std::int32_t resolution;
  FilterEngine* smoothEngine = nullptr;
  FilterEngine* usmEngine = nullptr;
  ZoomEngine* zoomEngine = nullptr;
  std::int32_t maxResolution;
  std::uint8_t smoothOn;
  std::uint8_t usmOn;
  std::uint8_t resizeOn;
  std::int32_t zoomQuote = 0;  // input lines of the zoom stage
  std::int32_t usmQuote = 0;   // input lines of the unsharp-mask stage
  std::int32_t outLines = 0;   // output lines asked for

 private:
  bool BandFits(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out) const;
  void CopyRows(const tagIMAGE_INFO& band, tagIMAGE_INFO* out) const;
};

#endif  // VRK_SCANNER_IMAGING_MOIRE_ENGINE_H
