// Dot-weight setup: option 560's ready table, the curves computed from the
// level vector of option 514 (configuration block, dot-weight set, rate
// block), or the ic_data reader when the job names no level vector.
//
// A computed curve maps each level to the level whose unweighted dot amount
// equals the weighted amount at that level, in 8.8 fixed point.

#include "engine/colour/smb-weight.h"

#include <algorithm>
#include <cstring>

#include "engine/base/byte-order.h"
#include "engine/colour/cmm-private.h"

namespace {

// Turns a job's level bytes into per-ink correction curves through a loader conversation:
// smb_weight_open picks a mode and names the first block, smb_weight_load feeds blocks to the
// current state, and smb_weight_close releases the work. In the rate mode the states run in a
// fixed order, since the curves need the levels of the configuration block, then the dot amounts,
// then the rates. SmbWeightWork carries these between calls, and the caller's validity flag is
// raised once the curves stand. A ready table bypasses the states through read_weight_table.
constexpr std::uint32_t kWeightMagic = 400;
constexpr std::uint32_t kWeightLevels = 256;
constexpr std::uint32_t kWeightSlots = 12;

constexpr std::uint8_t config_rc_id[4] = {'H', 'L', '<', 'c'};
constexpr std::uint8_t r_table_rc_id[8] = {0xA9, 0x81, 0x55, 0x27, 0x40, 0xAA, 0x35, 0x4A};
constexpr std::uint8_t kFreeInk = 255;
// Can't clash with a real entry: its low four bits would give mode 15, which is above
// kSmbMaxModes.
constexpr std::uint8_t kNoCorrection = 255;
constexpr int kMaxInkSetName = 13;
constexpr int kLevels = 256;
constexpr double kMinWeight = 0.5;
// The rate of a stored 255, as 255 / 256 + 0.5 = 383 / 256; kMinWeight is likewise the rate of a
// stored 0. rate_at holds interpolated rates between the two.
constexpr double kMaxWeight = 383.0 / 256.0;
// Level 255 in 8.8 fixed point, 255 * 256.
constexpr std::int32_t kCurveTop = 0xFF00;
constexpr int kInkAnyA = 12, kInkAnyB = 13;

// Scratch of the rate step: the amounts of one ink, weighted and not, and
// the weights of each dot size.
struct RateScratch {
  double weighted[kLevels];
  double unweighted[kLevels];
  double weights[kSmbMaxDotSizes];
  double unit[kSmbMaxDotSizes];
};
// Two arrays of 256 doubles take 4096 bytes and two of four doubles another 64. load_rates
// allocates the block by this size.
static_assert(sizeof(RateScratch) == 4160, "the rate step's scratch block");

std::uint32_t local_le_to_int32(const std::uint8_t* p) {
  return bytes::le32(p);
}
std::uint32_t local_le_to_uint16(const std::uint8_t* p) {
  return bytes::le16(p);
}

// Copies a name into a 16-byte field, always terminated.
void local_str_cpy(char (&to)[16], const char* from) {
  // Copies 16 bytes whatever the length of the name, so `from` must point to a field at least that
  // long.
  std::memcpy(to, from, sizeof to);
  to[sizeof to - 1] = 0;
}

// 0 when the `length` bytes at `name` spell the zero-terminated 16-byte
// field `field`.
int local_str_cmp(const std::uint8_t* name, std::size_t length, const char* field) {
  const std::size_t n = strnlen(field, 16);
  // The lengths must agree as well as the bytes, so a name that is a mere prefix of the field
  // doesn't match.
  return n == length && std::memcmp(name, field, n) == 0 ? 0 : 1;
}

// An ink list (type 3 record): kept when it belongs to the render colour
// mode and, when it names one, to the context's ink set.
int read_ink_list(SmbIdRcInfo* rc, const std::uint8_t* body, std::size_t len,
                  const ConfigRcKeys* keys) {
  // Body layout: mode byte, zero-terminated name, ink count, entry count, then for each ink its id
  // and one or two slot numbers. A list for another mode or ink set is still checked in full
  // before it is passed over.
  if (len < 1) return 2;
  const std::uint8_t mode = body[0];
  std::size_t p = 1;
  const std::size_t name = p;
  while (p < len && body[p] != 0)
    ++p;
  if (p >= len || p - name > kMaxInkSetName) return 2;
  const std::size_t nameLength = p - name;
  ++p;
  if (p + 2 > len) return 2;
  const int inks = body[p], entries = body[p + 1];
  p += 2;
  // The slot count comes from the type 0 record, which must therefore precede the ink list: until
  // then it is 0 and a list with any ink is refused.
  if (inks > kSmbMaxInks || inks > rc->slots || (entries != 1 && entries != 2)) return 2;
  // Six inks with two entries need 6 * 3 = 18 bytes after the counts.
  if (p + static_cast<std::size_t>(inks) * (1 + entries) > len) return 2;
  for (int k = 0; k < inks; ++k)
    for (int e = 0; e < entries; ++e)
      if (body[p + k * (1 + entries) + 1 + e] >= kSmbMaxSlots) return 2;
  const bool matches =
      mode == keys->colorMode &&
      (nameLength == 0 || local_str_cmp(body + name, nameLength, keys->inkSetName) == 0);
  // Leaves rc untouched. If no list matches, entriesPerInk stays 0 and load_config finishes
  // without curves.
  if (!matches) return 0;
  rc->inkCount = inks;
  rc->entriesPerInk = entries;
  // A later matching list replaces an earlier one, so the places a shorter list doesn't fill must
  // be cleared first.
  std::memset(rc->inkIds, kFreeInk, sizeof rc->inkIds);
  std::memset(rc->inkSlots, 0, sizeof rc->inkSlots);
  for (int k = 0; k < inks; ++k) {
    const std::uint8_t* ink = body + p + k * (1 + entries);
    rc->inkIds[k] = ink[0];
    for (int e = 0; e < entries; ++e)
      rc->inkSlots[k][e] = ink[1 + e];
  }
  return 0;
}

// The micro-weave table (type 4 record): the context's entry must exist.
int read_micro_weaves(SmbIdRcInfo* rc, const std::uint8_t* body, std::size_t len,
                      const ConfigRcKeys* keys, bool* noCorrection) {
  if (len < 2) return 2;
  const std::uint32_t count = local_le_to_uint16(body);
  if (count < 1) return 2;
  std::size_t p = 2;
  int value = -1;
  // The first entry with the right name wins, but the loop goes on to the end so that a malformed
  // later entry still refuses the record.
  for (std::uint32_t e = 0; e < count; ++e) {
    const std::size_t name = p;
    while (p < len && body[p] != 0)
      ++p;
    // The terminator and the value byte after it must both lie inside the body.
    if (p + 1 >= len) return 2;
    if (value < 0 && local_str_cmp(body + name, p - name, keys->microWeave) == 0)
      value = body[p + 1];
    p += 2;
  }
  if (value < 0) return 2;
  if (value == kNoCorrection) {
    *noCorrection = true;
    return 0;
  }
  if ((value & 15) > kSmbMaxModes) return 2;
  *noCorrection = false;
  // The low four bits select the mode, the high four the dot-size column for one-size printing:
  // 0x21 gives mode 1 and column 2. Both are checked against the block's real limits later, the
  // mode in read_config_rc and the column in load_config.
  rc->selectedMode = value & 15;
  rc->oneSizeColumn = value >> 4;
  return 0;
}

// Names a block; an id below 1 names none, which the chain cannot go on from.
int name_block(std::int32_t id, int* nextId) {
  if (id < 1) return kKorvMalformed;
  *nextId = id;
  return 0;
}

// Releases the work on a failure. The handle is copied out first because it lives inside the block
// being dropped.
void discard(SmbWeightWork* work) {
  if (work->icData != nullptr) ic_free(work->icData);
  OsMemHandle handle = work->handle;
  cmm::block_drop(&handle, &work);
}

void finish_without_curves(SmbWeightWork* w, int* nextId) {
  if (w->curvesValid != nullptr) *w->curvesValid = 0;
  w->loadState = kSmbFinished;
  *nextId = -1;
}

// State 1: the configuration block turns the level vector into levels per
// mode, ink and dot size.
int load_config(SmbWeightWork* w, const std::uint8_t* block, std::size_t size, int* nextId) {
  const ConfigRcKeys keys = {w->colorMode, w->inkSetName, w->microWeave};
  SmbIdRcInfo& rc = w->config;
  const int r = read_config_rc(&rc, block, size, &keys);
  // Neither a micro weave without correction nor a missing ink list is an error: the setup ends
  // with the flag at 0 and names no further block.
  if (r == -1 || (r == 0 && rc.entriesPerInk == 0)) {
    finish_without_curves(w, nextId);
    return 0;
  }
  if (r != 0) return kKorvMalformed;
  // This equality keeps the index below inside levelBytes, as read_config_rc has already held the
  // inks' slots below rc.slots.
  if (w->levelCount != rc.dotSizes * rc.modes * rc.slots) return kKorvMalformed;
  const int e = rc.entriesPerInk;
  for (int m = 0; m < rc.modes; ++m)
    for (int k = 0; k < rc.inkCount; ++k)
      for (int d = 0; d < rc.dotSizes; ++d) {
        int sum = 0;
        for (int s = 0; s < e; ++s)
          sum += w->levelBytes[(d * rc.modes + m) * rc.slots + rc.inkSlots[k][s]];
        // Level bytes run by slot, then mode, then dot size: with 8 slots and 3 modes, slot 4 of
        // mode 2 and dot size 1 is byte (1 * 3 + 2) * 8 + 4 = 44. Two entries are averaged with
        // halves rounded up, so 101 and 104 give (205 + 1) / 2 = 103.
        rc.levels[m][k][d] = (sum + e / 2) / e;
      }
  if (w->dotMode == 1) {
    if (rc.oneSizeColumn >= rc.dotSizes) return kKorvMalformed;
    for (int m = 0; m < rc.modes; ++m)
      for (int k = 0; k < rc.inkCount; ++k) {
        // Read before the loop, which overwrites this column along with the others.
        const std::int32_t level = rc.levels[m][k][rc.oneSizeColumn];
        for (int d = 0; d < rc.dotSizes; ++d)
          rc.levels[m][k][d] = level;
      }
  }
  w->loadState = kSmbDotWeight;
  return name_block(w->dotWeightId, nextId);
}

int load_dot_weight_set(SmbWeightWork* w, const std::uint8_t* block, std::size_t size,
                        int* nextId) {
  // The two calls report failure in opposite ways: the reader by a nonzero result, smb_set_levels
  // by 0.
  if (smb_read_resource(&w->smb, block, size) != 0 || smb_set_levels(&w->smb, kLevels) == 0)
    return kKorvMalformed;
  w->loadState = kSmbRateBlock;
  return name_block(w->rateId, nextId);
}

// The level each weighted amount reaches on the unweighted amounts.
void build_curve(const RateScratch& s, std::int32_t* curve) {
  // Finds the first level u whose unweighted amount exceeds the target and interpolates from the
  // level before it. The amounts before u are at most t, so the divisor is above zero even on a
  // flat stretch. With amounts 100 at level 10 and 120 at level 11, a target of 105 gives 2560 +
  // 64 = 2624, or level 10.25.
  for (int v = 0; v < kLevels; ++v) {
    const double t = s.weighted[v];
    int u = 0;
    while (u < kLevels && !(s.unweighted[u] > t))
      ++u;
    if (u == 0) {
      // The target lies below even the amount at level 0.
      curve[v] = 0;
    } else if (u == kLevels) {
      // No unweighted amount exceeds the target, so the curve is held at the top level.
      curve[v] = kCurveTop;
    } else {
      const int p = u - 1;
      const double below = s.unweighted[p];
      // NOLINTBEGIN(bugprone-incorrect-roundings): never negative, so adding a half and
      // truncating rounds as lround does
      curve[v] = t == below ? p * 256
                            : p * 256 + static_cast<std::int32_t>(
                                            (t - below) / (s.unweighted[u] - below) * 256 + 0.5);
      // NOLINTEND(bugprone-incorrect-roundings)
    }
  }
}

// The weight of one dot size at level l.
double rate_at(const RateData& rates, int row, int d, std::int32_t l) {
  // Table rates are returned as stored, without the clamp that the two-point form gets.
  if (rates.form == 0) return rates.table[row][d][l];
  const RatePoints& q = rates.points[row][d];
  // The line also runs beyond its two points, hence the clamp. Points {64, 1.0} and {192, 1.5}
  // give 1.25 at level 128, but 1.625 at level 224, which is cut to kMaxWeight. Equal levels,
  // which would divide by zero, are refused by read_rate_resource.
  const double w = q.rateA + (q.rateB - q.rateA) * (l - q.levelA) / (q.levelB - q.levelA);
  return std::min(std::max(w, kMinWeight), kMaxWeight);
}

// Inks 12 and 13 stand for black in some ink sets: when only one of them is
// listed, its curve is given to ink 0 as well.
int copy_black_curve(const SmbIdRcInfo& rc, InkCurveTable* table) {
  const bool a = find_from_ar(kInkAnyA, rc.inkIds, rc.inkCount) >= 0;
  const bool b = find_from_ar(kInkAnyB, rc.inkIds, rc.inkCount) >= 0;
  // With both inks listed, or neither, there is no single curve to hand on.
  if (a == b) return 0;
  if (table->count < 1 || table->count > kSmbMaxInks) return kKorvMalformed;
  // A full table has no place for a further ink; the curves computed so far stand.
  if (table->count == kSmbMaxInks) return 0;
  for (int i = 0; i < table->count; ++i)
    if (table->inkIds[i] == 0) return 0;
  const int ink = a ? kInkAnyA : kInkAnyB;
  int from = -1;
  for (int i = 0; i < table->count && from < 0; ++i)
    if (table->inkIds[i] == ink) from = i;
  // The ink is in the configuration's list but got no curve, for want of a rate row or of amounts.
  if (from < 0) return kKorvMalformed;
  std::memcpy(table->curves[table->count], table->curves[from], sizeof table->curves[0]);
  table->inkIds[table->count] = 0;
  ++table->count;
  return 0;
}

// Goes through the rate rows and builds a curve for those inks that the configuration also lists.
// Each row yields at most one curve, so the count stays within the twelve rows a rate block may
// have.
int compute_curves(SmbWeightWork* w, RateScratch& s) {
  const SmbIdRcInfo& rc = w->config;
  const RateData& rates = w->rates;
  InkCurveTable* table = w->table;
  table->fractionBits = 8;
  table->count = 0;
  const int m = rc.selectedMode;
  for (int r = 0; r < rates.rows; ++r) {
    const int ink = rates.inkIds[r];
    const int k = ink <= 0xFF ? find_from_ar(ink, rc.inkIds, rc.inkCount) : -1;
    if (k < 0) continue;
    // A repeated ink id takes its rates from the first row that names it.
    int first = r;
    for (int q = 0; q < r; ++q)
      if (rates.inkIds[q] == ink) {
        first = q;
        break;
      }
    for (int d = 0; d < kSmbMaxDotSizes; ++d) {
      s.weights[d] = 1.0;  // a dot size without a rate keeps its amount
      s.unit[d] = 1.0;
    }
    for (int d = 0; d < rates.columns; ++d) {
      if (m >= rc.modes || d >= rc.dotSizes) return kKorvMalformed;
      const std::int32_t l = rc.levels[m][k][d];
      if (l < 0 || l >= kLevels) return kKorvMalformed;
      s.weights[d] = rate_at(rates, first, d, l);
    }
    // An ink the set has no amounts for gets no curve: there is nothing
    // to weigh, and a curve of stale or zero amounts would be arbitrary.
    if (calc_smb_weight(s.weighted, s.weights, ink, &w->smb) != 0 ||
        calc_smb_weight(s.unweighted, s.unit, ink, &w->smb) != 0)
      continue;
    bool any = false;
    for (double a : s.unweighted)
      any = any || a > 0;
    // With no amount above zero there is no scale on which to place the weighted amounts.
    if (!any) continue;
    build_curve(s, table->curves[table->count]);
    table->inkIds[table->count] = ink;
    ++table->count;
  }
  return copy_black_curve(rc, table);
}

// State 4: the rate block, then the curves of every listed ink.
int load_rates(SmbWeightWork* w, const std::uint8_t* block, std::size_t size, int* nextId) {
  if (read_rate_resource(&w->rates, block, size) != 0) return kKorvMalformed;
  OsMemHandle handle = nullptr;
  RateScratch* scratch = nullptr;
  int r = cmm::block_alloc(sizeof(RateScratch), &handle, &scratch);
  if (r != 0) return r;
  r = compute_curves(w, *scratch);
  // The scratch is freed on failure too. An error from the curves takes precedence over one from
  // the free, and the validity flag is set only after both succeed.
  if (cmm::block_free(&handle, &scratch) != 0 && r == 0) r = kKorvMalformed;
  if (r != 0) return r;
  *w->curvesValid = 1;
  w->loadState = kSmbFinished;
  *nextId = -1;
  return 0;
}

int load_step(SmbWeightWork* w, const std::uint8_t* block, std::size_t size, int* nextId) {
  switch (w->loadState) {
    case kSmbConfig:
      return load_config(w, block, size, nextId);
    case kSmbDotWeight:
      return load_dot_weight_set(w, block, size, nextId);
    case kSmbRateBlock:
      return load_rates(w, block, size, nextId);
    default:
      return kKorvMalformed;
  }
}

}  // namespace

extern "C" {

int find_from_ar(int value, const std::uint8_t* array, int count) {
  for (int i = 0; i < count; ++i)
    if (array[i] == value) return i;
  return -1;
}

int config_rc_chg_order(const std::uint8_t* body, std::size_t size) {
  // Returns 0 for the one order accepted. load_config has that order built into its index
  // expression, so another order would need a change there too.
  return size == 3 && body[0] == 2 && body[1] == 0 && body[2] == 1 ? 0 : 1;
}

int read_config_rc(SmbIdRcInfo* rc, const std::uint8_t* b, std::size_t size,
                   const ConfigRcKeys* keys) {
  // Clearing rc first gives the later checks their meaning: slots at 0 marks a missing type 0
  // record, entriesPerInk at 0 a missing ink list.
  std::memset(rc, 0, sizeof *rc);
  std::memset(rc->inkIds, kFreeInk, sizeof rc->inkIds);
  if (size < 4 || std::memcmp(b, config_rc_id, 4) != 0) return 1;
  if (size < 12) return 2;
  if (local_le_to_uint16(b + 8) != 1) return 4;
  const std::uint32_t count = local_le_to_uint16(b + 10);
  std::size_t at = 12;
  bool ended = false, noCorrection = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The record count includes the end record, which must come last: a record after it gives 3,
    // as does a count that runs out without one.
    if (ended) return 3;
    if (!cmm::fits(size, at, 3)) return 2;
    const std::size_t length = local_le_to_uint16(b + at);
    // The length covers the record's own three bytes, two of length and one of type. Anything
    // below 3 would wrap the body length computed next.
    if (length < 3 || !cmm::fits(size, at, length)) return 2;
    const std::uint8_t* body = b + at + 3;
    const std::size_t bodyLength = length - 3;
    static constexpr std::uint8_t kType2[3] = {0, 1, 2};
    int r = 0;
    switch (b[at + 2]) {
      case 0:
        if (length != 7 || body[0] != 1) return 2;
        rc->slots = body[1];
        rc->modes = body[2];
        rc->dotSizes = body[3];
        break;
      case 1:
        if (length != 6 || config_rc_chg_order(body, bodyLength) != 0) return 2;
        break;
      case 2:
        if (length != 6 || std::memcmp(body, kType2, 3) != 0) return 2;
        break;
      case 3:
        r = read_ink_list(rc, body, bodyLength, keys);
        break;
      case 4:
        r = read_micro_weaves(rc, body, bodyLength, keys, &noCorrection);
        break;
      case 255:
        ended = true;
        break;
      default:
        return 2;
    }
    if (r != 0) return r;
    at += length;
  }
  if (!ended) return 3;
  // Checked after the loop, so a block without a type 0 record fails here on its zero limits.
  if (rc->slots < 1 || rc->slots > kSmbMaxSlots || rc->modes < 1 || rc->modes > kSmbMaxModes ||
      rc->dotSizes < 1 || rc->dotSizes > kSmbMaxDotSizes)
    return 2;
  // Slots name level bytes of one mode and dot size: none may reach the next.
  for (int k = 0; k < rc->inkCount; ++k)
    for (int e = 0; e < rc->entriesPerInk; ++e)
      if (rc->inkSlots[k][e] >= rc->slots) return 2;
  // Must precede the mode check, since an entry without correction sets no mode. It follows the
  // other checks, so a malformed block is still reported as such.
  if (noCorrection) return -1;
  if (rc->selectedMode >= rc->modes) return 2;
  return 0;
}

int read_rate_resource(RateData* rates, const std::uint8_t* b, std::size_t size) {
  if (size < 32 || std::memcmp(b, r_table_rc_id, 8) != 0) return kKorvMalformed;
  if (local_le_to_uint16(b + 8) != 1 || local_le_to_uint16(b + 14) != 1 ||
      local_le_to_uint16(b + 16) != 2)
    return kKorvMalformed;
  const int rows = b[18], columns = b[19], form = b[20];
  if (rows > kSmbMaxInks || columns > kSmbMaxDotSizes || (form != 0 && form != 1))
    return kKorvMalformed;
  // A directory row holds the ink id and one offset per column, two bytes each. With three columns
  // a row takes 8 bytes, so row 2 starts at 32 + 16 = 48.
  const std::size_t stride = 2 + 2 * static_cast<std::size_t>(columns);
  if (!cmm::fits(size, 32, stride * rows)) return kKorvMalformed;
  rates->rows = rows;
  rates->columns = columns;
  rates->form = form;
  // A stored 128 is the neutral rate 1.0.
  auto rate = [](std::uint32_t stored) { return stored / 256.0 + 0.5; };
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* dir = b + 32 + stride * r;
    rates->inkIds[r] = static_cast<std::int32_t>(local_le_to_uint16(dir));
    for (int d = 0; d < columns; ++d) {
      // Offsets count from the start of the block, not from the directory row.
      const std::size_t offset = local_le_to_uint16(dir + 2 + 2 * d);
      if (form == 0) {
        if (!cmm::fits(size, offset, 2 * kLevels)) return kKorvMalformed;
        for (int v = 0; v < kLevels; ++v)
          rates->table[r][d][v] = rate(local_le_to_uint16(b + offset + 2 * v));
        continue;
      }
      if (!cmm::fits(size, offset, 8)) return kKorvMalformed;
      const std::uint8_t* p = b + offset;
      RatePoints& q = rates->points[r][d];
      q = {static_cast<double>(local_le_to_uint16(p)), rate(local_le_to_uint16(p + 2)),
           static_cast<double>(local_le_to_uint16(p + 4)), rate(local_le_to_uint16(p + 6))};
      // Two equal levels give no line through the points.
      if (q.levelA == q.levelB) return kKorvMalformed;
    }
  }
  return 0;
}

int calc_smb_weight(double weighted[256], const double weights[kSmbMaxDotSizes], int inkId,
                    const SmbInfo* smb) {
  const SmbCIInfo* record = smb_find_ink(smb, inkId);
  if (record == nullptr) return 1;
  // The caller's weights have four places, so dot sizes of the record beyond those are left out of
  // the sum.
  const int sizes = std::min(record->sizes, static_cast<std::int32_t>(kSmbMaxDotSizes));
  for (int v = 0; v < kLevels; ++v) {
    double sum = 0;
    for (int j = 0; j < sizes; ++j) {
      const std::uint32_t amount = static_cast<std::uint32_t>(record->values[v][j]) *
                                   static_cast<std::uint32_t>(record->weights[j]);
      sum += amount * weights[j];
    }
    weighted[v] = sum;
  }
  return 0;
}

int smb_weight_open(ColorMatchContext* ctx, const ColorMatchOptions* options,
                    const KorvRenderParams* render, int* nextId, SmbWeightWork** work) {
  if (nextId == nullptr || work == nullptr) return kKorvBadArgument;
  *nextId = -1;
  *work = nullptr;
  if (ctx == nullptr || ctx->info == nullptr || options == nullptr || render == nullptr)
    return kKorvBadArgument;
  OsMemHandle handle = nullptr;
  SmbWeightWork* w = nullptr;
  int r = cmm::block_alloc(sizeof(SmbWeightWork), &handle, &w);
  if (r != 0) return r;
  w->handle = handle;

  const auto* levels = static_cast<const std::uint8_t*>(cmm_get_option(options, kCmmOptionLevels));
  if (levels == nullptr) {
    w->mode = kSmbIcData;
    // A failed ic_create may still have handed out its record, which discard then releases along
    // with the work.
    r = ic_create(ctx, options, render, nextId, &w->icData);
    if (r != 0) {
      *nextId = -1;
      discard(w);
      return r;
    }
    *work = w;
    return 0;
  }

  ColorMatchInfo* info = ctx->info;
  w->mode = kSmbRates;
  w->loadState = kSmbConfig;
  w->rateId = ctx->inkSetId;
  w->dotWeightId = info->dotWeightId;
  w->table = info->inkCurves;
  w->curvesValid = &info->inkCurveFlag;
  local_str_cpy(w->microWeave, ctx->microWeaveName);
  local_str_cpy(w->inkSetName, ctx->inkSetName);
  // The byte at index 1 is one more than the number of level bytes, which start at index 3: a
  // value of 37 means 36 levels.
  const int count = levels[1] - 1;
  if (w->microWeave[0] == 0 || count < 1 || count > kSmbMaxLevelBytes) {
    discard(w);
    return kKorvBadArgument;
  }
  w->levelCount = count;
  std::memcpy(w->levelBytes, levels + 3, static_cast<std::size_t>(count));
  w->colorMode = render->colorMode;
  w->dotMode = render->dotMode;
  *work = w;
  bool any = false;
  for (int i = 0; i < count; ++i)
    any = any || w->levelBytes[i] != 0;
  // All levels zero means nothing to load: the caller gets a valid work with next id -1 and still
  // has to close it.
  if (!any) {
    w->curvesValid = nullptr;
    return 0;
  }
  *nextId = kConfigRcId;
  return 0;
}

int smb_weight_load(SmbWeightWork* work, const std::uint8_t* block, std::size_t size, int* nextId) {
  if (nextId != nullptr) *nextId = -1;
  if (work == nullptr) return kKorvBadArgument;
  int r = 0;
  // NOLINTNEXTLINE(bugprone-branch-clone): a bad argument and a bad mode, apart
  if (block == nullptr || nextId == nullptr) {
    r = kKorvBadArgument;
  } else if (work->mode == kSmbIcData) {
    r = ic_load(work->icData, block, size, nextId);
  } else if (work->mode == kSmbRates) {
    r = load_step(work, block, size, nextId);
  } else if (work->mode != 0) {
    r = kKorvBadArgument;
  }
  // An error here frees the work, so the caller must drop its pointer and not call
  // smb_weight_close.
  if (r != 0) {
    if (nextId != nullptr) *nextId = -1;
    discard(work);
  }
  return r;
}

int smb_weight_close(SmbWeightWork* work) {
  if (work == nullptr) return 0;
  // Taken before the free, because the final check needs the mode once the block is gone.
  const std::int32_t mode = work->mode;
  const int icResult = mode == kSmbIcData ? ic_free(work->icData) : 0;
  OsMemHandle handle = work->handle;
  const int r = cmm::block_free(&handle, &work);
  if (icResult != 0) return icResult;
  if (r != 0) return r;
  return mode == 0 || mode == kSmbIcData || mode == kSmbRates ? 0 : kKorvBadArgument;
}

int read_weight_table(InkCurveTable* table, const std::uint8_t* data) {
  const std::uint32_t length = local_le_to_int32(data);
  const std::uint32_t inks = local_le_to_int32(data + 24);
  if (local_le_to_int32(data + 8) != kWeightMagic) return 1;
  // Bounding the ink count here keeps 512 * inks below from overflowing.
  if (local_le_to_int32(data + 16) != kWeightLevels ||
      local_le_to_int32(data + 20) != kWeightSlots || inks > kWeightSlots)
    return 2;
  // The header is 128 bytes: a directory of twelve 8-byte entries from byte 32 ends exactly there.
  // Twelve inks thus need at least 128 + 6144 = 6272 bytes.
  if (length < 128 + 512 * inks) return 1;
  // Every ink's 256 values must lie inside the table's own length.
  for (std::uint32_t k = 0; k < inks; ++k) {
    const std::uint32_t offset = local_le_to_int32(data + 32 + 8 * k);
    // Comparing the offset first keeps the subtraction from wrapping below zero.
    if (offset > length || length - offset < 2 * kWeightLevels) return 2;
  }
  // Written after the last check, so a refused table leaves the caller's curves as they were.
  table->count = static_cast<std::int32_t>(inks);
  // These values carry four fraction bits, where compute_curves produces eight; users of the table
  // must scale by this field.
  table->fractionBits = 4;
  for (std::uint32_t k = 0; k < inks; ++k) {
    const std::uint8_t* values = data + local_le_to_int32(data + 32 + 8 * k);
    table->inkIds[k] = static_cast<std::int32_t>(local_le_to_int32(data + 36 + 8 * k));
    for (std::uint32_t v = 0; v < kWeightLevels; ++v)
      table->curves[k][v] = values[2 * v] | (values[2 * v + 1] << 8);
  }
  return 0;
}

}  // extern "C"
