// The neighbourhood filter driver: runs an unsharp mask (per channel or on
// luminance) or a Gaussian smoothing over an image that arrives in bands
// from the top, carrying context lines and surplus output between bands.
#ifndef VRK_SCANNER_IMAGING_FILTER_ENGINE_H
#define VRK_SCANNER_IMAGING_FILTER_ENGINE_H

#include <cstdint>

#include "scanner/imaging/image-proc-base.h"
#include "scanner/imaging/smooth-kernel.h"
#include "scanner/imaging/tovan-records.h"
#include "scanner/imaging/usm-info.h"
#include "scanner/imaging/usm-kernel.h"

// Results of FilterEngine::Exec; any other value is a kernel's own result.
enum FFErrorCode : std::int16_t {
  kFFSuccess = 0,
  kFFNoMemory = 1,        // a buffer, the gain table or a kernel could not be had
  kFFFirstBandShort = 3,  // a first band that is not the whole image has too few lines
  kFFBadParameter = 4,    // a setting out of range, an unknown type, or a band that
                          // does not fit the image
};

class TOVAN_EXPORT FilterEngine : public ImageProcBase {
 public:
  // type: 1 unsharp mask on each channel, 2 smoothing, 3 unsharp mask on
  // luminance.
  FilterEngine(tagIMAGE_SETTING* setting, tagFILTER_SETTING* filter, unsigned char type);
  ~FilterEngine();
  FilterEngine(const FilterEngine&) = delete;
  FilterEngine& operator=(const FilterEngine&) = delete;

  // Processes one band. On entry out->Height is the number of lines wanted
  // and out->Data has room for them at the output stride (out->RowBytes, or
  // in->RowBytes when 0); on success out->Height is the number delivered.
  // An empty input band after the last one drains what is held back.
  FFErrorCode Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  // Input lines the next Exec needs to deliver out_lines lines: never
  // negative, and 0 only when the held-back lines suffice or the whole
  // image has been received.
  long GetLineQuote(long out_lines);
  bool HasPendingLines();
  // Keeps the last 2 * half lines seen in dst: a band shorter than that
  // shifts the kept lines up and is appended.
  void SaveContextLines(unsigned char* band, long lines, unsigned char* dst);
  // Index width of the gain table for a bits per pixel (8, 12, 14, 16, or
  // 0 for a single entry).
  static short LevelBits(short bits_per_pixel);

  // Reconfigures the unsharp mask before the first band: revised Strength,
  // Radius and Threshold, context buffers for the new radius, and a gain
  // table by level. Returns 1; 0, changing nothing, once a band has run.
  int SetUsmInfo(tagUSM_INFO* info);
  // Strength, Radius and Threshold revised for the request's resolutions
  // and clamped to the ranges Exec accepts; returns 0.
  int ReviseUsmValues(tagUSM_INFO* info, unsigned short* strength, unsigned short* radius,
                      unsigned short* threshold);
  // Sets the row's Factor and MaxRadius for its Resolution from the two
  // rows of UsmResolutionTable around it; returns 0.
  int ReviseForResolution(REVISE_USM_RESO* row);
  double InterpolateFactor(REVISE_USM_RESO* a, REVISE_USM_RESO* b, long res);
  // map[x] for a whole x, the line between its neighbours otherwise.
  double MapLevel(unsigned char* map, double x);
  // The transition's centre and ends in the gain table's levels, and the
  // table's size; 0, or -1 when the request gives no curve.
  int GainCurvePoints(tagUSM_INFO* info, double* centre, double* low, double* high, int* size);
  int BuildGainTable(tagUSM_INFO* info);
  int BuildFallingGain(double centre, double low, double high, int mid_percent, int size);
  int BuildRisingGain(double centre, double low, double high, int mid_percent, int size);

  std::uint32_t Strength;
  std::uint32_t Radius;
  std::uint32_t Threshold;
  unsigned char type;
  unsigned char* savedContext = nullptr;   // last 2 * half input lines seen
  unsigned char* kernelContext = nullptr;  // the lines before the current band
  SmoothKernel* smoothKernel = nullptr;
  UsmKernel* usmKernel = nullptr;
  std::int32_t linesReceived = 0;
  std::uint8_t firstBand = 1;
  std::int16_t half;
  std::int16_t contextLines;
  unsigned char* carry = nullptr;  // processed lines held back, In_RowBytes apart
  std::int32_t carried = 0;
  std::uint32_t carryCapacity = 0;  // in lines
  std::uint8_t carryAllocated = 0;
  std::uint32_t linesDelivered = 0;
  std::uint8_t finalBand = 0;
  std::uint16_t* gainTable = nullptr;  // 2^LevelBits entries, by sample level

 private:
  bool BandFits(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out) const;
  bool GrowCarry(std::int64_t lines);
  void Deliver(tagIMAGE_INFO* out, std::int64_t lines, std::size_t stride);
  FFErrorCode CopyTinyImage(tagIMAGE_INFO* in, tagIMAGE_INFO* out, std::size_t stride);
  FFErrorCode RunKernel(tagIMAGE_INFO* band, tagIMAGE_INFO* out, bool last);
  // Output lines a band of q input lines would yield next.
  std::int64_t Yield(std::int64_t q) const;
  void FillGain(double centre, double low, double high, int mid_percent, int size, bool rising);
};

#endif  // VRK_SCANNER_IMAGING_FILTER_ENGINE_H
