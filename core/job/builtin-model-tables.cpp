// Model tables of the printer. Tables given whole by the device's
// documentation stand here as literals; the rest are authored in
// core/raster/data/model-tables.txt and generated at build time.

#include <iterator>
#include <vector>

#include "core/job/builtin-tables.h"

namespace port {
// Defined by the generated source (gen-model-tables).
const ModelTable* generated_model_tables(std::size_t* count);
}  // namespace port

namespace {

// firm_mask_change_table: one record {key 0, one value: 0}.
const std::int16_t kFirmMaskChange[] = {1, 0, 1, 0};
// PageParamTable: count, then compression byte, top, bottom, minimum bottom,
// sparse-pass switch, tail kind, W-mode offset.
const std::int16_t kPageParam[] = {7, -3, 309, 0, 0, 1, 2, 84};
// CommandOptionTable: count, then the ten command options.
const std::int16_t kCommandOption[] = {10, 11, 1, 0, 2, 1, 1, 1, 0, 0, 0};

const port::ModelTable kLiteralTables[] = {
    {109, kFirmMaskChange, std::size(kFirmMaskChange)},
    {1001, kPageParam, std::size(kPageParam)},
    {1014, kCommandOption, std::size(kCommandOption)},
};

}  // namespace

namespace port {

const ModelTable* builtin_model_tables(std::size_t* count) {
  static const std::vector<ModelTable> all = [] {
    std::vector<ModelTable> v(std::begin(kLiteralTables), std::end(kLiteralTables));
    std::size_t n = 0;
    const ModelTable* generated = generated_model_tables(&n);
    v.insert(v.end(), generated, generated + n);
    return v;
  }();
  *count = all.size();
  return all.data();
}

}  // namespace port
