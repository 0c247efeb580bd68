// Dot-weight setup, first form: option 560's weight table is read; the
// computed curves (option 514) and the ic_data correction (option 512) are
// not built yet, so the setup loads nothing and leaves the curves invalid,
// which is what it does for a job without those options.

#include "engine/colour/smb-weight.h"

namespace {

constexpr std::uint32_t kWeightMagic = 400;
constexpr std::uint32_t kWeightLevels = 256;
constexpr std::uint32_t kWeightSlots = 12;

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" {

int smb_weight_open(ColorMatchContext*, const ColorMatchOptions*, const KorvRenderParams*,
                    int* nextId, SmbWeightWork** work) {
  *nextId = -1;
  *work = nullptr;
  return 0;
}

int smb_weight_load(SmbWeightWork*, const std::uint8_t*, std::size_t, int* nextId) {
  *nextId = -1;
  return kKorvBadArgument;
}

int smb_weight_close(SmbWeightWork*) {
  return 0;
}

int read_weight_table(InkCurveTable* table, const std::uint8_t* data) {
  const std::uint32_t length = le32(data);
  const std::uint32_t inks = le32(data + 24);
  if (le32(data + 8) != kWeightMagic) return 1;
  if (le32(data + 16) != kWeightLevels || le32(data + 20) != kWeightSlots || inks > kWeightSlots)
    return 2;
  if (length < 128 + 512 * inks) return 1;
  // Every ink's 256 values must lie inside the table's own length.
  for (std::uint32_t k = 0; k < inks; ++k) {
    const std::uint32_t offset = le32(data + 32 + 8 * k);
    if (offset > length || length - offset < 2 * kWeightLevels) return 2;
  }
  table->count = static_cast<std::int32_t>(inks);
  table->fractionBits = 4;
  for (std::uint32_t k = 0; k < inks; ++k) {
    const std::uint8_t* values = data + le32(data + 32 + 8 * k);
    table->inkIds[k] = static_cast<std::int32_t>(le32(data + 36 + 8 * k));
    for (std::uint32_t v = 0; v < kWeightLevels; ++v)
      table->curves[k][v] = values[2 * v] | (values[2 * v + 1] << 8);
  }
  return 0;
}

}  // extern "C"
