// The ic_data reader: option rows, the remap list, the ic_data resource in
// its binary form (the text form is read in ic-data-text.cpp), the rates
// from a dot-weight set, and the rank table that becomes the ic_data rate
// table.

#include "engine/colour/ic-data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/base/byte-order.h"
#include "engine/colour/cmm-private.h"

namespace {

// Both end bytes lie above kIdLimit, so in a job row neither can be mistaken for an id.
constexpr std::uint8_t kRowEnd = 254;
constexpr std::uint8_t kListEnd = 255;
constexpr std::uint8_t kIdLimit = 0x80;
constexpr std::uint8_t kDefaultDigit = '2';                      // stands for the mean id 50
constexpr std::uint8_t kSmbMagic[4] = {0xFB, 0x69, 0xF7, 0xDC};  // an_smb_rcid
constexpr std::size_t kScratchSize = 8192;
constexpr int kLevels = 256;
// Both tests use <=, so list version 499 takes the old route and 500 the new one.
constexpr int kOldListVersionLimit = 499;

using bytes::le16;

// Names a block; an id below 1 names none, which a chain cannot go on from.
int name_block(std::int64_t id, int* nextId) {
  // The 64-bit parameter lets callers add a base and an offset first; a sum beyond the int range
  // is refused here instead of wrapping. On refusal nextId is left as it was.
  if (id < 1 || id > 0x7FFFFFFF) return kKorvMalformed;
  *nextId = static_cast<int>(id);
  return 0;
}

const std::uint8_t* option_bytes(const ColorMatchOptions* options, std::int32_t key) {
  return static_cast<const std::uint8_t*>(cmm_get_option(options, key));
}

// The option 512 rows: one to four, of one key and one id count. The data
// carries no length, so the scan stops at the first deviation; a well-formed
// list is at most 4 x 25 + 1 bytes.
bool read_job_rows(IcDataInfo* ic, const std::uint8_t* data) {
  std::size_t at = 0;
  int rows = 0;
  while (data[at] != kListEnd) {
    if (rows == kIcMaxJobRows) return false;
    std::uint8_t key = 0;
    // Cleared for each row, because the whole array is copied below and the slots past count must
    // read as zero.
    std::uint8_t ids[kIcMaxIds] = {};
    int count = 0;
    const int used = read_1row_id_data(data, at, &key, ids, &count);
    if (used < 0) return false;
    // The first row fixes the key and the id count. If it has four ids, a later row with three
    // makes the whole list fail.
    if (rows == 0) {
      ic->rowKey = key;
      ic->idsPerRow = count;
    } else if (key != ic->rowKey || count != ic->idsPerRow) {
      return false;
    }
    std::memcpy(ic->jobRows[rows], ids, sizeof ids);
    ++rows;
    // The used length covers prefix, key, ids and row end, so the next read falls on a new row or
    // on the list end.
    at += static_cast<std::size_t>(used);
  }
  ic->rowCount = rows;
  // Rows without ids leave nothing to correct.
  return rows > 0 && ic->idsPerRow > 0;
}

// --- remap list and ic_data ------------------------------------------------

// The first entry of the row key gives the remap list; the list must end
// with its end byte.
int load_remap(IcDataInfo* ic, const std::uint8_t* b, std::size_t size, int* nextId) {
  std::size_t at = 0;
  bool found = false;
  // An entry is a key, its values and a row end. The scan goes on after the match, because a list
  // without its end byte must fail even when the wanted entry was found.
  for (;;) {
    if (at >= size) return kKorvMalformed;
    const std::uint8_t key = b[at++];
    if (key == kListEnd) break;
    const std::size_t start = at;
    while (at < size && b[at] != kRowEnd)
      ++at;
    if (at >= size) return kKorvMalformed;
    const std::size_t count = at - start;
    ++at;
    // The first entry with the row key wins; later duplicates are still walked over but not used.
    if (key != ic->rowKey || found) continue;
    found = true;
    if (count > kIcMaxIds) return kKorvMalformed;
    // Values that stand for an id of the row must themselves index the row: with four ids per row,
    // the first four must be 0 to 3. An entry shorter than the row leaves the remaining slots at
    // the identity set in ic_create.
    for (std::size_t i = 0; i < count; ++i)
      if (static_cast<std::int32_t>(i) < ic->idsPerRow && b[start + i] >= ic->idsPerRow)
        return kKorvMalformed;
    std::memcpy(ic->remap, b + start, count);
  }
  // A list without the row key is no error: the identity mapping stays and loading goes on.
  ic->loadState = kIcData;
  *nextId = kIcDataId;
  return 0;
}

// The first four steer the row choice in load_rank_table: the id difference plus 50 less lowest,
// divided by step and limited to lower..upper. The last becomes ncRange, the difference below
// which an id counts as unchanged.
struct BinaryDefaults {
  std::int32_t step, lowest, upper, lower, nc;
};

BinaryDefaults binary_defaults(std::uint8_t first) {
  // The values follow the field order, upper before lower. With nc at 0 no difference is small
  // enough to skip the correction, not even equal ids.
  if (first == 2) return {1, 32, 36, 0, 0};
  if (first == 3) return {1, 25, 50, 0, 0};
  // With these values a difference of 4 gives (4 + 50 - 30) / 2 = row 12, and a difference of 40
  // would give 30, which is limited to 20.
  return {2, 30, 20, 0, 3};
}

// The binary form: the reference ids of the printer's inks and defaults
// picked by the first byte. Each id count is that of the ids it describes:
// the job row's for the current ids, the inks' for the reference, so the
// two meet only when the job names as many ids as the printer has inks.
int read_binary(IcDataInfo* ic, const std::uint8_t* b, std::size_t size) {
  const std::int32_t channels = ic->info->channels;
  // An eight-channel printer has seven reference ids, so its last channel is not corrected.
  const std::int32_t inks = channels == 8 ? 7 : channels;
  if (inks < 0 || inks > kIcMaxIds) return kKorvMalformed;
  // A first byte below 10 is a selector and is skipped. Otherwise it is already the first ink's
  // id: 45 is read as the id of ink 0 and also picks the last set of defaults.
  const std::size_t from = b[0] < 10 ? 1 : 0;
  if (!cmm::fits(size, from, static_cast<std::size_t>(inks))) return kKorvMalformed;
  std::memcpy(ic->refRows[0], b + from, static_cast<std::size_t>(inks));
  const BinaryDefaults d = binary_defaults(b[0]);
  ic->step = d.step;
  ic->lowest = d.lowest;
  ic->upper = d.upper;
  ic->lower = d.lower;
  ic->ncRange = d.nc;
  ic->modeKind = kIcSingle;
  std::memcpy(ic->current.ids[0], ic->jobRows[0], kIcMaxIds);
  std::memcpy(ic->reference.ids[0], ic->refRows[0], kIcMaxIds);
  ic->current.count = ic->idsPerRow;
  ic->reference.count = inks;
  ic->current.rows = ic->reference.rows = 1;
  return 0;
}

// Rebuilds every row on the conversion's ink groups.
int apply_conversion(IcDataInfo* ic) {
  if (ic->groupCount > ic->idsPerRow) return kKorvMalformed;
  // All groups are checked before a row is rewritten, so a bad group leaves the ids unchanged.
  for (int g = 0; g < ic->groupCount; ++g) {
    const std::uint8_t a = ic->conversion[g][0], b = ic->conversion[g][1];
    if (a >= ic->idsPerRow || (b != kIcNoInk && b >= ic->idsPerRow)) return kKorvMalformed;
  }
  for (ID_DATA* d : {&ic->current, &ic->reference}) {
    for (auto& row : d->ids) {
      // Built aside, because a later group may still need an id that an earlier group's slot would
      // overwrite. Groups {2, none} and {0, 1} turn 40, 50, 60 into 60, 45.
      std::uint8_t rebuilt[kIcMaxIds] = {};
      for (int g = 0; g < ic->groupCount; ++g) {
        const std::uint8_t a = ic->conversion[g][0], b = ic->conversion[g][1];
        rebuilt[g] = b == kIcNoInk ? row[a] : static_cast<std::uint8_t>((row[a] + row[b]) >> 1);
      }
      std::memcpy(row, rebuilt, sizeof rebuilt);
    }
    d->count = ic->groupCount;
  }
  // The loaded remap indexes the ids before conversion. From here on slot g is group g, so the
  // mapping returns to identity; the groupCount test above keeps these rows inside the output
  // table.
  for (int i = 0; i < kIcMaxIds; ++i)
    ic->remap[i] = static_cast<std::uint8_t>(i);
  return 0;
}

int load_ic_data(IcDataInfo* ic, const std::uint8_t* b, std::size_t size, int* nextId) {
  if (size == 0) return kKorvMalformed;
  const std::uint8_t first = b[0];
  // The first byte tells the forms apart: selectors below 10 and ids from 30 to 70 are binary, and
  // the text magic byte, 122, lies outside both ranges.
  if (first < 10 || (first >= 30 && first <= 70)) {
    const int r = read_binary(ic, b, size);
    if (r != 0) return r;
  } else {
    static constexpr std::uint8_t kTextMagic[4] = {0x7A, 0x7A, 0x7A, 0x7A};
    if (size < 4 || std::memcmp(b, kTextMagic, 4) != 0) return kKorvMalformed;
    // Success is 1 here, unlike the 0 used by the other loaders.
    if (read_ic_data(ic, b, size, 4) != 1) return kKorvMalformed;
  }
  // A conversion gives both sides groupCount ids, so their counts need comparing only when there
  // is none.
  if (ic->conversionApplied) {
    const int r = apply_conversion(ic);
    if (r != 0) return r;
  } else if (ic->reference.count != ic->idsPerRow) {
    // The job's ids do not line up with the reference: nothing to correct.
    ic->loadState = kIcDone;
    *nextId = -1;
    return 0;
  }
  const ColorMatchContext* ctx = ic->ctx;
  // Single mode needs no dot weights and goes on to the rank table, whose id is computed directly
  // or, for an old item list, selected from one more block.
  if (ic->modeKind == kIcSingle) {
    if (ctx->itemListVersion <= kOldListVersionLimit) {
      ic->loadState = kIcOldItemList;
      return name_block(static_cast<std::int64_t>(ctx->resourceBase) + kIcOldItemListOffset,
                        nextId);
    }
    ic->loadState = kIcRankTable;
    return name_block(static_cast<std::int64_t>(ctx->resourceBase) + ctx->inkSetId, nextId);
  }
  // The other modes need the dot-weight set first, and are refused with an old item list.
  if (ctx->itemListVersion <= kOldListVersionLimit) return kKorvMalformed;
  ic->loadState = kIcDotWeight;
  return name_block(ic->info->dotWeightId, nextId);
}

// The selection runs on copies: the old-form list must not change what the
// context and the halftone side read.
int load_old_item_list(IcDataInfo* ic, const std::uint8_t* b, std::size_t size, int* nextId) {
  ColorMatchContext copy = *ic->ctx;
  ColorMatchInfo info = *ic->ctx->info;
  copy.info = &info;
  copy.colorType = 0;
  int error = 0;
  const std::int32_t id = cmm_select_mode_row(&copy, b, size, &error);
  if (error != 0) return error;
  // An id of 0 counts as failure even without an error code; name_block catches negative ids.
  if (id == 0) return kKorvMalformed;
  ic->loadState = kIcRankTable;
  return name_block(id, nextId);
}

// --- dot-weight set --------------------------------------------------------

// Weighted mean of the three current rows over the dot sizes' amounts.
void dual_rates(IcDataInfo* ic, const std::int32_t amounts[3][256], const std::int32_t weights[3]) {
  const int inks = std::clamp(ic->current.count, 0, static_cast<std::int32_t>(kIcMaxIds));
  for (int n = 0; n < inks; ++n) {
    const std::uint8_t first = ic->current.ids[0][n];
    ic->rates[n][0] = first;
    for (int v = 1; v < kLevels; ++v) {
      std::int64_t num = 0, den = 0;
      for (int j = 0; j < 3; ++j) {
        // Taken in 64 bits, as weight times amount can exceed 32. Ids 40, 50, 60 with products 1,
        // 2, 1 give 200 / 4 = 50; the division drops any fraction.
        const std::int64_t w = static_cast<std::int64_t>(weights[j]) * amounts[j][v];
        num += ic->current.ids[j][n] * w;
        den += w;
      }
      // No dot at this level: the first row's id, as at level 0.
      ic->rates[n][v] = den == 0 ? first : static_cast<std::uint8_t>(num / den);
    }
  }
}

int load_dot_weight(IcDataInfo* ic, const std::uint8_t* b, std::size_t size, int* nextId) {
  if (ic->modeKind != kIcDual && ic->modeKind != kIcSmbRate && ic->modeKind != kIcSmbRate2)
    return kKorvMalformed;
  OsMemHandle handle = nullptr;
  std::int32_t* amounts = nullptr;
  int r = cmm::block_alloc(kScratchSize, &handle, &amounts);
  if (r != 0) return r;
  std::int32_t weights[3] = {};
  // The three planes of 256 four-byte values take 3072 bytes of the scratch block.
  auto* planes = reinterpret_cast<std::int32_t(*)[kLevels]>(amounts);
  r = read_ic_smb_amounts(b, size, planes, weights);
  if (r == 0) {
    if (ic->modeKind == kIcDual) {
      dual_rates(ic, planes, weights);
    } else {
      waight_rate_smb_id(ic, planes, weights);
    }
  }
  // Released before the result is looked at, so a failed read does not leak the block. The read
  // error takes precedence over a release error.
  const int released = cmm::block_free(&handle, &amounts);
  if (r != 0) return r;
  if (released != 0) return released;
  ic->loadState = kIcRankTable;
  return name_block(static_cast<std::int64_t>(ic->ctx->resourceBase) + ic->ctx->inkSetId, nextId);
}

// --- rank table ------------------------------------------------------------

// Maps the LUT and the neutral-axis ink table through the rate table.
int apply_table(IcDataInfo* ic, int inks) {
  ColorMatchInfo* info = ic->info;
  const std::uint8_t* out = ic->outTable;
  GrayInkTable* gray =
      info->grayInk != nullptr && info->grayInk->table != nullptr ? info->grayInk : nullptr;
  // The kind is the bit width of a gray value, so 8 to 16 leaves 0 to 8 fraction bits below the
  // 8-bit level.
  const int bits = gray != nullptr ? gray->kind - 8 : 0;
  if (bits < 0 || bits > 8) return kKorvMalformed;
  const int channels = std::min(info->channels, inks);
  const int grayChannels = gray != nullptr ? std::min(gray->channels, inks) : 0;
  // The output table has one row per job id, so a channel beyond that would read past it. Both
  // refusals come before any write, leaving LUT and gray table unchanged on failure.
  if (channels > ic->idsPerRow || grayChannels > ic->idsPerRow) return kKorvMalformed;

  if (info->lut != nullptr && channels > 0) {
    const std::size_t total = cmm::lut_size(info);
    const auto stride = static_cast<std::size_t>(info->channels);
    for (std::size_t at = 0; at + stride <= total; at += stride)
      for (int c = 0; c < channels; ++c)
        info->lut[at + c] = out[c * kLevels + info->lut[at + c]];
  }
  if (gray == nullptr) return 0;
  const std::uint32_t mask = (1u << bits) - 1;
  for (int node = 0; node < gray->nodeCount; ++node) {
    for (int c = 0; c < grayChannels; ++c) {
      std::uint16_t& value = gray->table[static_cast<std::size_t>(node) * gray->channels + c];
      const std::uint8_t* row = out + c * kLevels;
      const std::uint32_t p = value >> bits;
      const std::uint32_t fraction = value & mask;
      std::int32_t mapped;
      // Level 255 has no right neighbour to interpolate with, so anything from there up takes the
      // last entry and loses its fraction.
      if (p > 254) {
        mapped = row[255] << bits;
      } else if (fraction == 0) {
        mapped = row[p] << bits;
      } else {
        // Linear interpolation between two levels. With 8 fraction bits, 2624 is level 10 plus
        // 64/256; entries 20 and 24 give 20 * 256 + 64 * 4 = 5376, which is level 21. The signed
        // cast keeps falling curves right.
        mapped = (row[p] << bits) + static_cast<std::int32_t>(fraction) * (row[p + 1] - row[p]);
      }
      value = static_cast<std::uint16_t>(mapped);
    }
  }
  return 0;
}

int load_rank_table(IcDataInfo* ic, const std::uint8_t* b, std::size_t size, int* nextId) {
  // Each rank is a row of 256 output levels; a trailing partial row does not count.
  const std::size_t ranks = size / kLevels;
  const int inks = std::clamp(ic->reference.count, 0, static_cast<std::int32_t>(kIcMaxIds));
  const std::uint8_t* cur = ic->current.ids[0];
  const std::uint8_t* ref = ic->reference.ids[0];
  bool failed = false;
  // A rank limited to the table's range, or a failure outside its rows.
  auto rank = [&](std::int64_t numerator) -> std::size_t {
    std::int64_t r = numerator / ic->step;
    // The lower limit is applied last and so wins if the two limits cross.
    r = std::min<std::int64_t>(r, ic->upper);
    r = std::max<std::int64_t>(r, ic->lower);
    // The limits come from ic_data and the row count from this block, so a limited rank can still
    // lie outside the table.
    if (r < 0 || static_cast<std::uint64_t>(r) >= ranks) {
      failed = true;
      return 0;
    }
    return static_cast<std::size_t>(r);
  };
  if (ic->modeKind == kIcSingle) {
    // The correction is skipped only if each ink is within range. With ncRange 3, differences of 2
    // and -2 end here, but a single 3 corrects all inks. No inks also ends here.
    bool within = true;
    for (int i = 0; i < inks; ++i)
      if (std::abs(cur[i] - ref[i]) >= ic->ncRange) within = false;
    if (within) {
      ic->loadState = kIcDone;
      *nextId = -1;
      return 0;
    }
  }
  // Must precede the first call of rank, which divides by step.
  if (ic->step < 1) return kKorvMalformed;
  for (int i = 0; i < inks && !failed; ++i) {
    // Ink i fills the output row named by the remap, not row i.
    const std::uint8_t row = ic->remap[i];
    if (row >= ic->idsPerRow) return kKorvMalformed;
    std::uint8_t* dest = ic->outTable + static_cast<std::size_t>(row) * kLevels;
    switch (ic->modeKind) {
      case kIcSingle: {
        const std::size_t r = rank(std::int64_t{cur[i]} - ref[i] - ic->lowest + 50);
        if (!failed) std::memcpy(dest, b + r * kLevels, kLevels);
        break;
      }
      case kIcDual:
        for (int v = 0; v < kLevels && !failed; ++v) {
          // Dual rates are plain ids, so the reference is subtracted here. Each level picks its
          // own rank and takes only its own column from that row.
          const std::size_t r = rank(std::int64_t{ic->rates[i][v]} - ref[i] - ic->lowest + 50);
          dest[v] = b[r * kLevels + v];
        }
        break;
      case kIcSmbRate:
      case kIcSmbRate2:
        for (int v = 0; v < kLevels && !failed; ++v) {
          // These rates already hold the difference from the reference plus 50, as
          // waight_rate_smb_id leaves them, so only lowest is taken off.
          const std::size_t r = rank(std::int64_t{ic->rates[i][v]} - ic->lowest);
          dest[v] = b[r * kLevels + v];
        }
        break;
      default:
        return kKorvMalformed;
    }
  }
  if (failed) return kKorvMalformed;
  // Reached only when the output rows are complete, so a bad rank never touches the LUT.
  const int r = apply_table(ic, inks);
  if (r != 0) return r;
  ic->loadState = kIcDone;
  *nextId = -1;
  return 0;
}

// The number of significant bits: 255 gives 8, 256 gives 9, and zero or a negative value gives 0.
int bits(std::int64_t x) {
  int n = 0;
  for (; x > 0; x >>= 1)
    ++n;
  return n;
}

}  // namespace

extern "C" {

// Amounts of three dot sizes per level, and their weights. 512-level sets
// keep every second level.
int read_ic_smb_amounts(const std::uint8_t* b, std::size_t size, std::int32_t amounts[3][256],
                        std::int32_t weights[3]) {
  if (size < 12 || std::memcmp(b + 4, kSmbMagic, 4) != 0) return kKorvMalformed;
  const std::uint32_t version = cmm::le32(b + 8);
  // Versions 0 and 3 share one layout and differ in the width of an amount, one byte or two.
  if (version == 0 || version == 3) {
    if (size < 32 || cmm::le32(b) < 32) return kKorvMalformed;
    std::size_t width = 1;
    if (version == 3) {
      if (le16(b + 20) != 16 || le16(b + 22) > 4) return kKorvMalformed;
      width = 2;
    }
    const std::uint32_t levels = le16(b + 18);
    if (le16(b + 16) != 3 || (levels != 256 && levels != 512)) return kKorvMalformed;
    // The amounts start at 32 and the three 2-byte weights 4 bytes after them, hence 42. With 256
    // one-byte levels that is 768 + 42 = 810 bytes, which both the stored and the actual size must
    // cover.
    const std::size_t need = levels * width * 3 + 42;
    if (cmm::le32(b) < need || size < need) return kKorvMalformed;
    const std::size_t step = levels / kLevels;
    for (int v = 0; v < kLevels; ++v)
      for (int j = 0; j < 3; ++j) {
        // The three sizes are interleaved level by level. With 512 levels step is 2, so level 255
        // reads source level 510.
        const std::uint8_t* p = b + 32 + (v * step * 3 + j) * width;
        amounts[j][v] = static_cast<std::int32_t>(width == 1 ? *p : le16(p));
      }
    for (int j = 0; j < 3; ++j)
      weights[j] = static_cast<std::int32_t>(le16(b + 36 + levels * width * 3 + 2 * j));
    return 0;
  }
  if (version != 4) return kKorvMalformed;
  if (size < 112 || cmm::le32(b) < 112) return kKorvMalformed;
  const std::uint32_t levels = le16(b + 18);
  if ((levels != 256 && levels != 512) || le16(b + 20) != 16 || le16(b + 22) > 8 ||
      le16(b + 24) > 1)
    return kKorvMalformed;
  const std::uint32_t inks = le16(b + 34);
  if (inks < 1 || !cmm::fits(size, 48, 8 * static_cast<std::size_t>(inks))) return kKorvMalformed;
  // Takes the first entry with a non-zero lead byte or, if there is none, the last entry. A
  // negative offset met on the way fails the set.
  std::int64_t chosen = -1;
  for (std::uint32_t e = 0; e < inks; ++e) {
    const std::uint8_t* entry = b + 48 + 8 * e;
    const auto offset = static_cast<std::int32_t>(cmm::le32(entry + 1));
    if (offset < 0) return kKorvMalformed;
    chosen = offset;
    if (entry[0] != 0) break;
  }
  const auto at = static_cast<std::size_t>(chosen);
  // The chosen block is a 96-byte head, holding the weights, followed by three planes of 2-byte
  // amounts.
  if (!cmm::fits(size, at, 96) || !cmm::fits(size, at + 96, 3 * levels * 2)) return kKorvMalformed;
  const std::size_t step = levels / kLevels;
  for (int j = 0; j < 3; ++j) {
    weights[j] = static_cast<std::int32_t>(le16(b + at + 32 + 4 * j));
    // Here each dot size is a plane of its own, so j steps by whole planes, unlike the interleaved
    // older layout.
    for (int v = 0; v < kLevels; ++v)
      amounts[j][v] = static_cast<std::int32_t>(le16(b + at + 96 + (j * levels + v * step) * 2));
  }
  return 0;
}

int read_1row_id_data(const std::uint8_t* data, std::size_t at, std::uint8_t* key,
                      std::uint8_t ids[kIcMaxIds], int* count) {
  // The tests stop at the first mismatch, so no byte is read past a deviation; the data has no
  // length to check against.
  if (data[at] != 'C' || data[at + 1] != 'W' || data[at + 2] != ':') return -1;
  *key = data[at + 3];
  std::size_t p = at + 4;
  int n = 0;
  while (data[p] != kRowEnd) {
    // The count test also bounds the scan when no row end follows.
    if (data[p] >= kIdLimit || n == kIcMaxIds) return -1;
    ids[n++] = data[p++];
  }
  *count = n;
  // Bytes used, counting the four lead bytes and the row end: four ids give 9.
  return static_cast<int>(p + 1 - at);
}

int ic_create(ColorMatchContext* ctx, const ColorMatchOptions* options, const KorvRenderParams*,
              int* nextId, IcDataInfo** out) {
  if (nextId == nullptr || out == nullptr) return kKorvBadArgument;
  *nextId = -1;
  *out = nullptr;
  if (ctx == nullptr || ctx->info == nullptr) return kKorvBadArgument;
  OsMemHandle handle = nullptr;
  IcDataInfo* ic = nullptr;
  int r = cmm::block_alloc(sizeof(IcDataInfo), &handle, &ic);
  if (r != 0) return r;
  ic->handle = handle;
  ic->ctx = ctx;
  ic->info = ctx->info;
  ic->modeKind = kIcSingle;
  // Identity remap and empty conversion groups are the state that later loaders may leave in
  // place.
  for (int i = 0; i < kIcMaxIds; ++i) {
    ic->remap[i] = static_cast<std::uint8_t>(i);
    ic->conversion[i][0] = ic->conversion[i][1] = kIcNoInk;
  }
  // Factors are percentages, so 100 leaves a difference unchanged in waight_rate_smb_id.
  for (std::int32_t& f : ic->rateFactors)
    f = 100;
  *out = ic;

  const std::uint8_t* rows = option_bytes(options, kCmmOptionIcRows);
  // Absent or unusable rows are not an error: the caller gets 0, a valid object and nextId -1,
  // meaning there is no block to load.
  if (rows == nullptr || !read_job_rows(ic, rows)) return 0;
  std::memset(ic->jobDigits, kDefaultDigit, sizeof ic->jobDigits);
  const std::uint8_t* digits = option_bytes(options, kCmmOptionIcDigits);
  if (digits != nullptr) {
    // The first byte is the length. Fewer digits than the array holds leave the rest at the
    // default; too many end the setup without a correction.
    if (digits[0] > kIcDigits) return 0;
    std::memcpy(ic->jobDigits, digits + 1, digits[0]);
  }
  r = cmm::block_alloc(static_cast<std::size_t>(ic->idsPerRow) * kLevels, &ic->outHandle,
                       &ic->outTable);
  if (r != 0) {
    // The object was already handed out through out, so that pointer must be cleared after the
    // free.
    ic_free(ic);
    *out = nullptr;
    return r;
  }
  ColorMatchInfo* info = ctx->info;
  // The colour info receives the table and its handle now, before load_rank_table fills it.
  // ic_free releases just the object's own block, so the table outlives it.
  info->icRateTable = ic->outTable;
  info->icRateHandle = ic->outHandle;
  ic->loadState = kIcRemap;
  *nextId = kIcRemapListId;
  return 0;
}

// The caller passes the block last named by nextId, and loadState says how to read it: remap list,
// ic_data, then for some modes an old item list or a dot-weight set, and last the rank table. Each
// loader sets the next state and id together; an id of -1 ends the chain.
int ic_load(IcDataInfo* ic, const std::uint8_t* block, std::size_t size, int* nextId) {
  if (nextId == nullptr) return kKorvBadArgument;
  *nextId = -1;
  if (ic == nullptr || block == nullptr) return kKorvBadArgument;
  int r = 0;
  switch (ic->loadState) {
    case kIcDone:
      return 0;
    case kIcRemap:
      r = load_remap(ic, block, size, nextId);
      break;
    case kIcData:
      r = load_ic_data(ic, block, size, nextId);
      break;
    case kIcOldItemList:
      r = load_old_item_list(ic, block, size, nextId);
      break;
    case kIcDotWeight:
      r = load_dot_weight(ic, block, size, nextId);
      break;
    case kIcRankTable:
      r = load_rank_table(ic, block, size, nextId);
      break;
    default:
      r = kKorvMalformed;
      break;
  }
  // A failure ends the chain for good: the error is returned once, and later calls return 0
  // without reading their block.
  if (r != 0) {
    *nextId = -1;
    ic->loadState = kIcDone;
  }
  return r;
}

int ic_free(IcDataInfo* ic) {
  if (ic == nullptr) return 0;
  // The handle is stored inside the block being freed, so a local copy is passed. The caller's own
  // pointer is not cleared.
  OsMemHandle handle = ic->handle;
  return cmm::block_free(&handle, &ic);
}

void set_id_agv50(std::uint8_t* row, int n) {
  if (n < 1) return;
  int sum = 0;
  for (int i = 0; i < n; ++i)
    sum += row[i];
  // The shift that brings the mean to 50, with n / 2 for rounding. Ids 40, 44, 48 give (150 - 132
  // + 1) / 3 = 6 and become 46, 50, 54.
  const int a = (50 * n - sum + n / 2) / n;
  for (int i = 0; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + a);
}

void set_id_im(std::uint8_t* row, int n) {
  if (n < 1) return;
  int sum = 0;
  for (int i = 0; i < n; ++i)
    sum += row[i];
  // The mean's excess over 50 is taken off each id, which is then scaled by 100 + a percent on a
  // scale raised by 50. Ids 60 and 70 give a = 15 and become 59 and 71.
  const int a = (sum - 50 * n) / n;
  for (int i = 0; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(((row[i] - a + 50) * (a + 100) + 50) / 100 - 50);
}

// The shifts keep each product within the 32-bit range the ranks were
// designed for; the sums are taken in 64 bits, which gives the same ranks
// wherever the 32-bit design does not overflow.
void waight_rate_smb_id(IcDataInfo* ic, const std::int32_t amounts[3][256],
                        const std::int32_t weights[3]) {
  const int inks = std::clamp(ic->reference.count, 0, static_cast<std::int32_t>(kIcMaxIds));
  const std::int32_t* factor = ic->rateFactors;
  const int weightBits = bits(std::max({weights[0], weights[1], weights[2]}));
  const int factorBits = bits(std::max({factor[0], factor[1], factor[2]}));
  // The limits include lowest because load_rank_table subtracts it again.
  const std::int64_t lo = std::int64_t{ic->lowest} + ic->lower;
  const std::int64_t hi = std::int64_t{ic->lowest} + ic->upper;
  for (int v = 0; v < kLevels; ++v) {
    const int amountBits = bits(std::max({amounts[0][v], amounts[1][v], amounts[2][v]}));
    // Trims amounts whose product with the weight would need more than 32 bits: 20 and 16 bits
    // give a shift of 4.
    const int s1 = std::max(0, amountBits + weightBits - 32);
    std::int64_t a[3];
    for (int j = 0; j < 3; ++j)
      a[j] = std::int64_t{amounts[j][v] >> s1} * weights[j];
    for (int n = 0; n < inks; ++n) {
      std::int64_t d[3];
      // Raised by 50, so 50 means no difference from the reference.
      for (int j = 0; j < 3; ++j)
        d[j] = std::int64_t{ic->current.ids[j][n]} - ic->reference.ids[j][n] + 50;
      // Brings each factor * difference * weight product down to 29 bits, leaving room to add
      // three. Factor 100 (7 bits), a 24-bit amount product and difference 50 (6 bits) give a
      // shift of 8.
      const int s2 = std::max(0, factorBits + std::min(amountBits + weightBits, 32) +
                                     bits(std::max({d[0], d[1], d[2]})) - 29);
      std::int64_t b[3], sum = 0, num = 0;
      for (int j = 0; j < 3; ++j) {
        b[j] = a[j] >> s2;
        sum += b[j];
        num += d[j] * factor[j] * b[j];
      }
      // Without any weight left, whether from no dots or from the shifts, the first row's
      // difference stands. Otherwise the percentage is rounded off: 5400 becomes 54.
      std::int64_t rank = sum == 0 ? d[0] : (num / sum + 50) / 100;
      rank = std::max(std::min(rank, hi), lo);
      ic->rates[n][v] = static_cast<std::uint8_t>(rank);
    }
  }
}

}  // extern "C"
