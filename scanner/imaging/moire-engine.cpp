// The descreening pipeline.
//
// One work buffer per band holds the smoothed lines; the unsharp mask runs
// in place on it when a reduction follows. That is safe because the
// per-channel kernel copies every input line into its ring before the
// output row over it is written, and repeats the last line below the image
// from its ring copy, so in place gives the same bytes as out of place.

#include "scanner/imaging/moire-engine.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "scanner/imaging/resolution-tables.h"

MoireEngine::MoireEngine(tagIMAGE_SETTING* setting, long res, tagFILTER_SETTING usm,
                         tagFILTER_SETTING smooth, long max_resolution)
    : ImageProcBase(setting),
      resolution(static_cast<std::int32_t>(res)),
      maxResolution(static_cast<std::int32_t>(max_resolution)),
      smoothOn(smooth.Radius != 0),
      usmOn(usm.Radius != 0),
      resizeOn(!(In_Width == Out_Width && In_Height == Out_Height)) {
  tagFILTER_SETTING radiusOnly{0, smooth.Radius, 0};
  smoothEngine = new FilterEngine(setting, &radiusOnly, 2);
  usmEngine = new FilterEngine(setting, &usm, 1);
  zoomEngine = new ZoomEngine(setting, 4);
}

MoireEngine::~MoireEngine() {
  delete usmEngine;
  delete smoothEngine;
  delete zoomEngine;
}

int MoireEngine::MapFilterError(int code) {
  return code >= 0 && code <= 2 ? code : code == 3 || code == 4 ? 4 : 5;
}

int MoireEngine::MapZoomError(int code) {
  return MapFilterError(code);
}

long MoireEngine::GetLineQuote(long out_lines) {
  if (!smoothEngine || !usmEngine || !zoomEngine) return 0;
  outLines = static_cast<std::int32_t>(std::clamp<long>(out_lines, 0, INT32_MAX));
  zoomQuote = resizeOn ? static_cast<std::int32_t>(zoomEngine->GetLineQuote(outLines)) : outLines;
  usmQuote = usmOn ? static_cast<std::int32_t>(usmEngine->GetLineQuote(zoomQuote)) : zoomQuote;
  return smoothOn ? smoothEngine->GetLineQuote(usmQuote) : usmQuote;
}

void MoireEngine::GetDefaultSettings(long res, tagFILTER_SETTING* smooth, tagFILTER_SETTING* usm) {
  maxResolution = static_cast<std::int32_t>(std::end(MoireResolutionTable)[-1].key);
  for (const MoireResolutionRow& row : MoireResolutionTable) {
    if (static_cast<long>(row.key) < res) continue;
    smooth->Radius = row.smooth_radius;
    usm->Strength = row.usm_strength;
    usm->Radius = row.usm_radius;
    usm->Threshold = row.usm_threshold;
    return;
  }
}

long MoireEngine::GetContextLines() {
  long lines = resizeOn ? 2 : 0;
  if (usmOn && usmEngine) lines += usmEngine->half;
  if (smoothOn && smoothEngine) lines += smoothEngine->half;
  return lines;
}

long MoireEngine::GetMinBandLines() {
  if (!smoothEngine || !usmEngine || !zoomEngine) return 0;
  return zoomEngine->GetMinBandLines() + usmEngine->half + smoothEngine->half;
}

unsigned long MoireEngine::MapOutputLine(unsigned long line) {
  return resizeOn && zoomEngine ? zoomEngine->MapOutputLine(line) : line;
}

long MoireEngine::EstimateOutputLines(unsigned long lines) {
  if (!smoothEngine || !usmEngine || !zoomEngine) return 0;
  const long double in = static_cast<long double>(usmEngine->half) + lines + smoothEngine->half + 2;
  return static_cast<long>(in * zoomEngine->ratio + 1);
}

// The band must be one of this image's: its lines as wide and as far apart,
// and its buffers present. Unscaled lines go to the caller at Out_RowBytes,
// which must hold them.
bool MoireEngine::BandFits(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out) const {
  if (!in || !out || in->Height < 0 || out->Height < 0 || In_RowBytes <= 0) return false;
  if (in->Width != In_Width || in->RowBytes != In_RowBytes) return false;
  if (!resizeOn) {
    const tovan::PixelFormat f = tovan::FormatForBits(BitsPerPixel);
    const std::int64_t bytes =
        f != tovan::PixelFormat::kNone
            ? tovan::PixelBytes(f, In_Width)
            : (std::int64_t{In_Width} * std::max<int>(BitsPerPixel, 0) + 7) / 8;
    if (Out_RowBytes < std::max<std::int64_t>(bytes, 1)) return false;
  }
  return (in->Height == 0 || in->Data) && (out->Height == 0 || out->Data);
}

// Hands the lines of an unscaled band to the caller at the output stride.
void MoireEngine::CopyRows(const tagIMAGE_INFO& band, tagIMAGE_INFO* out) const {
  const std::size_t stride = Out_RowBytes;
  const std::size_t bytes = std::min<std::size_t>(band.RowBytes, stride);
  const std::int32_t lines = std::min(band.Height, out->Height);
  for (std::int32_t y = 0; y < lines; ++y)
    std::memcpy(out->Data + y * stride, band.Data + std::size_t(y) * band.RowBytes, bytes);
  out->Width = band.Width;
  out->Height = lines;
  out->RowBytes = static_cast<std::int32_t>(stride);
  out->BitsPerPixel = band.BitsPerPixel;
}

int MoireEngine::Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  if (!smoothEngine || !usmEngine || !zoomEngine) return kMoireNoMemory;
  if (In_Width < Out_Width || In_Height < Out_Height) return kMoireBadGeometry;
  if (resolution > maxResolution) return kMoireResolution;
  if (!BandFits(in, out)) return kMoireBadGeometry;

  // Room for the largest band any stage makes, with each filter's extra
  // lines at the image's end.
  const std::size_t stride = In_RowBytes;
  const std::int64_t lines =
      std::max({std::int64_t{in->Height}, std::int64_t{usmQuote}, std::int64_t{zoomQuote}}) +
      smoothEngine->half + usmEngine->half;
  auto* work =
      static_cast<unsigned char*>(tovan::Allocate(static_cast<std::size_t>(lines) * stride));
  if (!work) return kMoireNoMemory;
  auto done = [work](int code) {
    tovan::Release(work);
    return code;
  };

  // Smoothing, or the input as it is.
  tagIMAGE_INFO band{work, in->Width, usmQuote, 0, in->BitsPerPixel};
  if (smoothOn) {
    if (int rc = smoothEngine->Exec(in, &band)) return done(MapFilterError(rc));
  } else {
    if (in->Height > 0) std::memcpy(work, in->Data, std::size_t(in->Height) * stride);
    band = {work, in->Width, in->Height, in->RowBytes, in->BitsPerPixel};
  }

  // The unsharp mask: in place when a reduction follows, else straight
  // into the caller's buffer at its stride.
  // The filters leave the record's layout alone for an image of 3 lines or
  // fewer, which they copy; the band is the input's layout in every case.
  band.Width = in->Width, band.RowBytes = In_RowBytes, band.BitsPerPixel = in->BitsPerPixel;

  if (usmOn) {
    tagIMAGE_INFO target{work, band.Width, zoomQuote, 0, band.BitsPerPixel};
    if (!resizeOn) target = {out->Data, out->Width, zoomQuote, Out_RowBytes, out->BitsPerPixel};
    if (int rc = usmEngine->Exec(&band, &target)) return done(MapFilterError(rc));
    if (!resizeOn) {
      out->Width = band.Width;
      out->Height = target.Height;
      out->RowBytes = Out_RowBytes;
      out->BitsPerPixel = band.BitsPerPixel;
      return done(kMoireSuccess);
    }
    band.Height = target.Height;
  }

  if (resizeOn) {
    if (int rc = zoomEngine->Exec(&band, out)) return done(MapZoomError(rc));
  } else {
    CopyRows(band, out);
  }
  return done(kMoireSuccess);
}
