// The exposure entries of the kelpa interface: the analysis of a scan area
// into the front-end's marquee, and the tone tables built from it.

#include <cstring>
#include <mutex>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/kelpa.h"

namespace kelpa {

void auto_expose(char image_kind, char film_kind, dorn_image_info const* image,
                 _rect<long> const* area, marquee* out, bool whole_area, bool alt_tuning) {
  if (!image || !area || !out) return;
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  // The data are 8-bit RGB whatever `bits` says; rows too short for that
  // are refused by the analysis.
  AE_BmpInfo bmp{};
  bmp.pixels = image->pixels;
  bmp.width = image->width, bmp.height = image->height, bmp.rowBytes = image->rowbytes;
  bmp.bits = 24;
  bmp.Order = 0;
  bmp.area.corner[0] = bmp.area.corner[1] = {(*area)[3], (*area)[0]};
  bmp.area.corner[2] = bmp.area.corner[3] = {(*area)[2], (*area)[1]};

  AE_PARA p{};
  p.Mode = image_kind == 8 ? (film_kind == 1 ? 0 : 1) : 2;
  p.Margin = whole_area ? 0 : 1;
  p.BaseGamma = p.TargetGamma = 1.8;
  p.AltTuning = alt_tuning;
  if (!AE_Run(&bmp, &p)) return;  // the marquee keeps what it held

  out->gamma = p.Gamma100;
  out->highlight = p.Highlight;
  out->shadow = p.Shadow;
  out->cast_percent = p.CastPercent;
  std::memcpy(out->channel_gamma, p.ChGamma, sizeof p.ChGamma);
  std::memcpy(out->channel_offset, p.ChOffset, sizeof p.ChOffset);
  std::memcpy(out->channel_cast, p.ChCast, sizeof p.ChCast);
}

void build_LUT(settings* s, marquee* m, bool alt_tuning) {
  if (!s || !m) return;
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  AE_PARA p{};
  // Image kinds the front-end does not name are taken as reflective, as
  // auto_expose takes them.
  p.Mode = s->image_kind == 8 ? (s->film_kind != 0 ? 2 : 1) : 2;
  if (s->tone_source == 0) {
    p.Gamma100 = 100, p.Highlight = 245, p.Shadow = 8, p.CastPercent = 160;
  } else {
    p.Gamma100 = static_cast<std::int16_t>(m->gamma);
    p.Highlight = static_cast<std::int16_t>(m->highlight);
    p.Shadow = static_cast<std::int16_t>(m->shadow);
    p.CastPercent = static_cast<std::int16_t>(m->cast_percent);
    p.CommonLut = m->common_curve;
    p.ChannelLut = s->tone_source == 2 ? &m->channel_curves[0][0] : nullptr;
  }
  std::memcpy(p.ChGamma, m->channel_gamma, sizeof p.ChGamma);
  std::memcpy(p.ChOffset, m->channel_offset, sizeof p.ChOffset);
  std::memcpy(p.ChCast, m->channel_cast, sizeof p.ChCast);
  p.TargetGamma = 1.8;
  p.AltTuning = alt_tuning;
  p.Margin = s->area_kind == 0 || s->area_kind == 2 ? 0 : 1;
  AE_MakeLut(&p, &m->lut[0][0]);
}

}  // namespace kelpa
