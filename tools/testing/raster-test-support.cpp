// Helpers shared by the raster pipeline tests.

#include "tools/testing/raster-test-support.h"

#include <set>
#include <tuple>

namespace rt {
namespace {

// The colour and mono rows of the driver's PrintModeTable: (x, y, bits,
// micro weave); media, input resolution and quality do not reach the
// raster side.
struct Row {
  int x, y, bits, weave;
};
const Row kColourRows[] = {
    {360, 120, 2, 0},  {360, 360, 2, 0},   {360, 720, 2, 1}, {720, 720, 2, 1},
    {1440, 720, 2, 1}, {2880, 1440, 2, 1}, {360, 720, 2, 1}, {720, 720, 2, 1},
    {1440, 720, 2, 1}, {2880, 1440, 2, 1}, {360, 720, 2, 1}, {720, 720, 2, 1},
    {1440, 720, 2, 1}, {2880, 1440, 2, 1}, {360, 720, 2, 1}, {720, 720, 2, 1},
    {1440, 720, 2, 1}, {2880, 1440, 2, 1}, {720, 720, 2, 1}, {1440, 720, 2, 1},
    {360, 360, 2, 1},  {360, 720, 2, 1},
};
const Row kMonoRows[] = {
    {360, 120, 2, 0}, {360, 360, 2, 0},  {720, 720, 1, 1}, {1440, 720, 1, 1},
    {720, 720, 2, 1}, {1440, 720, 2, 1}, {360, 360, 2, 1}, {720, 720, 1, 1},
};

}  // namespace

std::string Mode::name() const {
  std::string s = (planes == 1 ? "Mono" : "Colour") + std::to_string(x) + "x" + std::to_string(y) +
                  "b" + std::to_string(bits);
  if (weave) s += "Weave";
  if (direction) s += "Super";
  if (weave_switch) s += "Tray";
  return s;
}

std::uint32_t Mode::flags(bool half_step) const {
  std::uint32_t f = kRasterFlagAlways;
  if (weave) f |= kRasterFlagHeadMode1;
  if (weave && direction) f |= kRasterFlagDirection;
  if (bits == 2) f |= kRasterFlagTwoBits;
  if (weave_switch) f |= kRasterFlagWeaveSwitch;
  if (half_step) f |= kRasterFlagHalfStep;
  return f;
}

const std::vector<Mode>& all_modes() {
  static const std::vector<Mode> modes = [] {
    std::vector<Mode> v;
    std::set<std::tuple<int, int, int, int, int>> seen;
    const auto add = [&](int planes, const Row& r) {
      if (!seen.insert({planes, r.x, r.y, r.bits, r.weave}).second) return;
      for (int dir = 0; dir < (r.weave ? 2 : 1); ++dir)
        for (int ws = 0; ws < 2; ++ws)
          v.push_back({planes, r.x, r.y, r.bits, r.weave, dir, ws});
    };
    for (const Row& r : kColourRows)
      add(4, r);
    for (const Row& r : kMonoRows)
      add(1, r);
    return v;
  }();
  return modes;
}

int Capture::Write(const std::uint8_t* data, unsigned length, int flag, void* user) {
  auto* c = static_cast<Capture*>(user);
  ++c->calls;
  if (c->fail_at && c->calls >= c->fail_at) return 0;
  c->bytes.insert(c->bytes.end(), data, data + length);
  c->flags.push_back(flag);
  return 1;
}

TableOverride::TableOverride() {
  apply();
}

TableOverride::~TableOverride() {
  port::set_tables(nullptr);
}

std::vector<std::int16_t> TableOverride::builtin(int type) {
  const port::TableSet& b = port::builtin_tables();
  for (std::size_t i = 0; i < b.model_count; ++i)
    if (b.model[i].type == type)
      return std::vector<std::int16_t>(b.model[i].data, b.model[i].data + b.model[i].size);
  return {};
}

void TableOverride::set(int type, std::vector<std::int16_t> values) {
  tables_[type] = std::move(values);
  apply();
}

void TableOverride::apply() {
  const port::TableSet& b = port::builtin_tables();
  model_.clear();
  for (std::size_t i = 0; i < b.model_count; ++i)
    if (!tables_.count(b.model[i].type)) model_.push_back(b.model[i]);
  for (const auto& [type, values] : tables_)
    if (!values.empty()) model_.push_back({type, values.data(), values.size()});
  set_ = b;
  set_.model = model_.data();
  set_.model_count = model_.size();
  port::set_tables(&set_);
}

RasterContext* open_mode(const Mode& m, Capture* out, std::int32_t row_bytes, std::int32_t rows,
                         std::int32_t start, bool half_step, const RasterPaperInfo* paper,
                         RasterOpenFailure* why) {
  RasterContext* ctx = nullptr;
  const RasterOpenArgs args = {m.plane_code(),
                               static_cast<std::int16_t>(m.x),
                               static_cast<std::int16_t>(m.y),
                               -1,
                               m.flags(half_step),
                               start,
                               row_bytes,
                               rows,
                               &out->writer,
                               paper};
  raster_open_job(&ctx, args, why);
  return ctx;
}

}  // namespace rt
