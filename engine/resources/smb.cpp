// Dot-weight resources: the stored forms (raw, versions 0 to 4) and their
// parse into one SmbInfo, ink look-up and rescaling.
//
// Every offset read from a resource is checked against the block's size; a
// resource whose header points outside the block is malformed (768).

#include "engine/resources/smb.h"

#include <cstring>

#include "engine/base/byte-order.h"
#include "engine/base/engine-result.h"

namespace {

constexpr std::uint8_t kSmbMagic[4] = {0xFB, 0x69, 0xF7, 0xDC};  // smb_rc_id_data

// A bounded view of the resource.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;

  // Subtracts instead of adding, so a huge offset cannot wrap round: with n = 100, offset
  // 0xFFFFFFF0 already fails the first test. The readers below check nothing, so has must cover
  // their bytes first.
  bool has(std::size_t off, std::size_t len) const { return off <= n && len <= n - off; }
  std::uint32_t u8(std::size_t off) const { return p[off]; }
  std::uint32_t u16(std::size_t off) const { return bytes::le16(p + off); }
  std::uint32_t u32(std::size_t off) const { return bytes::le32(p + off); }
};

// kLevelBySize keeps the sizes of one level together, kSizeByLevel the levels of one size;
// read_values turns both into values[level][size].
enum class Layout { kLevelBySize, kSizeByLevel };

// Where one record's values lie in the resource.
struct RecordSource {
  std::size_t start;
  std::size_t bytesPerValue;
  Layout layout;
};

void clear_record(SmbCIInfo* r) {
  std::memset(r, 0, sizeof(*r));
}

// Marks each of the sizes as present and leaves the weights at the zeros from clear_record.
// Version 4 fills its records itself, as its blocks carry their own flags.
void set_record(SmbCIInfo* r, int levels, int maximum, int sizes) {
  r->levels = levels;
  r->maximum = maximum;
  r->sizes = sizes;
  for (int k = 0; k < sizes; ++k)
    r->present[k] = 1;
}

// Must pass before levels or sizes taken from a resource index the fixed arrays of a record.
bool fits_record(long levels, long sizes) {
  return levels >= 1 && levels <= kSmbMaxLevels && sizes >= 1 && sizes <= kSmbMaxSizes;
}

void map_all(SmbInfo* info, int record) {
  info->map[0] = {kSmbAnyInk, record};
}

// The weights that follow the values of versions 0 and 3: one u16 per size,
// four bytes after the last value.
int read_trailing_weights(SmbInfo* info, const Bytes& b, std::size_t valuesEnd, int sizes) {
  // With 256 levels of 4 one-byte sizes the values end at 1056, so the weights take bytes 1060 to
  // 1067. Each record gets the same weights, hence recordCount must be set before the call.
  const std::size_t at = valuesEnd + 4;
  if (!b.has(at, 2u * sizes)) return kKorvMalformed;
  for (int r = 0; r < info->recordCount; ++r)
    for (int k = 0; k < sizes; ++k)
      info->records[r].weights[k] = static_cast<std::int32_t>(b.u16(at + 2 * k));
  return kKorvOk;
}

// The record's levels and sizes must be set already, and the width must be 1 or 2: anything but 1
// is read as 16 bits.
int read_values(SmbCIInfo* r, const Bytes& b, const RecordSource& src) {
  const std::size_t count = static_cast<std::size_t>(r->levels) * r->sizes;
  if (!b.has(src.start, count * src.bytesPerValue)) return kKorvMalformed;
  for (int lv = 0; lv < r->levels; ++lv) {
    for (int k = 0; k < r->sizes; ++k) {
      // Level 2, size 1 gives 2 * 3 + 1 = 7 in a kLevelBySize record of 3 sizes, and 1 * 256 + 2 =
      // 258 in a kSizeByLevel record of 256 levels.
      const std::size_t index = src.layout == Layout::kLevelBySize
                                    ? static_cast<std::size_t>(lv) * r->sizes + k
                                    : static_cast<std::size_t>(k) * r->levels + lv;
      const std::size_t off = src.start + index * src.bytesPerValue;
      r->values[lv][k] = static_cast<std::int32_t>(src.bytesPerValue == 1 ? b.u8(off) : b.u16(off));
    }
  }
  return kKorvOk;
}

int max_from_kind(std::uint32_t kind, std::uint32_t shift, std::int32_t* maximum) {
  std::uint32_t m = 0;
  // The limit of 22 is one tighter than that of calc_max_val; the largest maximum is then (256 <<
  // 22) - 1 = 1073741823, which fits the signed field.
  if (shift > 22 || !calc_max_val(&m, static_cast<int>(kind), static_cast<int>(shift)))
    return kKorvMalformed;
  *maximum = static_cast<std::int32_t>(m);
  return kKorvOk;
}

int bytes_per_value(std::uint32_t bits, std::size_t* out) {
  if (bits == 8)
    *out = 1;
  else if (bits == 16)
    *out = 2;
  else
    return kKorvMalformed;
  return kKorvOk;
}

}  // namespace

// An id outside 0 to 11 becomes the wildcard, so a directory entry with such an id matches
// whatever ink reaches it in smb_find_ink.
int smb_ink_index(int id) {
  return id >= 0 && id <= 11 ? id : kSmbAnyInk;
}

// Kind 0 scales 255, kind 1 sets all the bits: a shift of 4 gives 4080 for the first and 4095 for
// the second. On a 0 result *out is not written.
int calc_max_val(std::uint32_t* out, int kind, int shift) {
  if (!out || shift < 0 || shift > 23) return 0;
  if (kind == 0)
    *out = 255u << shift;
  else if (kind == 1)
    *out = (256u << shift) - 1;
  else
    return 0;
  return 1;
}

int get_smb_resource_version(const std::uint8_t* resource, std::size_t size) {
  const Bytes b{resource, resource ? size : 0};
  if (b.has(4, 8) && std::memcmp(resource + 4, kSmbMagic, 4) == 0)
    return static_cast<int>(b.u32(8));
  // The raw form has no header. These bytes are already values: the three sizes of level 0, all
  // zero, and the first size of level 1, below 21.
  if (b.has(0, 4) && resource[0] == 0 && resource[1] == 0 && resource[2] == 0 && resource[3] < 21)
    return -1;
  return -10;
}

// The first matching entry decides, even if its record is out of range and the answer is null, so
// a wildcard has to stand after the specific inks.
const SmbCIInfo* smb_find_ink(const SmbInfo* info, InkId ink) {
  if (!info) return nullptr;
  for (const SmbInkMap& m : info->map) {
    if (m.ink != ink && m.ink != kSmbAnyInk) continue;
    if (m.record < 0 || m.record >= info->recordCount) return nullptr;
    return &info->records[m.record];
  }
  return nullptr;
}

int trans_kaicho(SmbCIInfo* record, int levels) {
  if (record->levels == levels) return 1;
  if (record->levels == 512 && levels == 256) {
    // Keeps the even levels: level 255 comes from 510, and 511 is dropped. Going upwards, the
    // source 2 * lv is never below the target, so no value is overwritten before it is read.
    for (int lv = 0; lv < 256; ++lv)
      for (int k = 0; k < kSmbMaxSizes; ++k)
        record->values[lv][k] = record->values[2 * lv][k];
    record->levels = 256;
    return 1;
  }
  return 0;
}

int smb_set_levels(SmbInfo* info, int levels) {
  for (int r = 0; r < info->recordCount; ++r)
    if (!trans_kaicho(&info->records[r], levels)) return 0;
  return 1;
}

// The weights are not rescaled. When a record fails, those before it stay converted.
int smb_set_range(SmbInfo* info, int levels, int maximum) {
  if (!info || maximum <= 0) return 0;
  for (int r = 0; r < info->recordCount; ++r) {
    SmbCIInfo& rec = info->records[r];
    const std::int64_t m = rec.maximum;
    if (m != maximum) {
      // The product m x M must fit 32 unsigned bits, as on the device.
      if (m <= 0 || m * maximum > 0xFFFFFFFFLL) return 0;
      for (int lv = 0; lv < rec.levels; ++lv)
        for (int k = 0; k < rec.sizes; ++k) {
          const std::int64_t v = rec.values[lv][k];
          // Adding m / 2 rounds to nearest: 128 of 255 brought to 4095 is (524160 + 127) / 255 =
          // 2056.
          rec.values[lv][k] = static_cast<std::int32_t>((maximum * v + m / 2) / m);
        }
      rec.maximum = maximum;
    }
    if (!trans_kaicho(&rec, levels)) return 0;
  }
  return 1;
}

int smb_read_resource(SmbInfo* info, const std::uint8_t* resource, std::size_t size) {
  if (!info || !resource) return kKorvMalformed;
  const Bytes b{resource, size};
  info->recordCount = 0;
  // Entries left unused keep record -1, which smb_find_ink answers with null.
  for (SmbInkMap& m : info->map)
    m = {-1, -1};
  for (SmbCIInfo& r : info->records)
    clear_record(&r);

  // Runs parallel to info->records: the switch only notes where each record's values lie, and the
  // loop at the end reads them all under one bounds check.
  RecordSource src[kSmbMaxRecords] = {};
  const int version = get_smb_resource_version(resource, size);
  switch (version) {
    case -1: {  // raw: 256 levels of three one-byte sizes
      info->recordCount = 1;
      map_all(info, 0);
      set_record(&info->records[0], 256, 255, 3);
      // No size test is needed here, as read_values refuses a block shorter than 256 * 3 = 768
      // bytes.
      src[0] = {0, 1, Layout::kLevelBySize};
      break;
    }
    case 0: {
      if (!b.has(0, 32)) return kKorvMalformed;
      const std::uint32_t sizes = b.u16(16), levels = b.u16(18);
      if (!fits_record(levels, sizes)) return kKorvMalformed;
      info->recordCount = 1;
      map_all(info, 0);
      set_record(&info->records[0], static_cast<int>(levels), 255, static_cast<int>(sizes));
      src[0] = {32, 1, Layout::kLevelBySize};
      const int rc = read_trailing_weights(info, b, 32 + static_cast<std::size_t>(levels) * sizes,
                                           static_cast<int>(sizes));
      if (rc) return rc;
      break;
    }
    case 2: {
      // A colour-ink record and a black record of the same levels.
      if (!b.has(0, 32)) return kKorvMalformed;
      const std::uint32_t colourSizes = b.u8(16), blackSizes = b.u8(17), levels = b.u16(18);
      const std::uint32_t colourBytes = b.u8(20), blackBytes = b.u8(21);
      if (colourSizes < blackSizes) return kKorvMalformed;
      if (!fits_record(levels, colourSizes) || !fits_record(levels, blackSizes))
        return kKorvMalformed;
      if ((colourBytes != 1 && colourBytes != 2) || (blackBytes != 1 && blackBytes != 2))
        return kKorvMalformed;
      info->recordCount = 2;
      // Ink 0 takes the black record and the other inks the colour record. The order matters,
      // because the wildcard would match ink 0 too.
      info->map[0] = {0, 0};
      info->map[1] = {kSmbAnyInk, 1};
      set_record(&info->records[0], static_cast<int>(levels), blackBytes == 1 ? 255 : 65535,
                 static_cast<int>(blackSizes));
      set_record(&info->records[1], static_cast<int>(levels), colourBytes == 1 ? 255 : 65535,
                 static_cast<int>(colourSizes));
      const std::size_t colourLength = static_cast<std::size_t>(levels) * colourSizes * colourBytes;
      // The colour values come first in the resource although they are record 1: 256 levels of 3
      // one-byte sizes take 768 bytes, so black starts at 800.
      src[1] = {32, colourBytes, Layout::kLevelBySize};
      src[0] = {32 + colourLength, blackBytes, Layout::kLevelBySize};
      break;
    }
    case 3: {
      if (!b.has(0, 32)) return kKorvMalformed;
      const std::uint32_t sizes = b.u16(16), levels = b.u16(18);
      std::size_t width = 0;
      std::int32_t maximum = 0;
      if (!fits_record(levels, sizes)) return kKorvMalformed;
      // Offset 20 holds the bits per value, 22 the shift and 24 the kind from which the maximum is
      // worked out.
      if (bytes_per_value(b.u16(20), &width) || max_from_kind(b.u16(24), b.u16(22), &maximum))
        return kKorvMalformed;
      info->recordCount = 1;
      map_all(info, 0);
      set_record(&info->records[0], static_cast<int>(levels), maximum, static_cast<int>(sizes));
      src[0] = {32, width, Layout::kLevelBySize};
      const int rc = read_trailing_weights(
          info, b, 32 + static_cast<std::size_t>(levels) * sizes * width, static_cast<int>(sizes));
      if (rc) return rc;
      break;
    }
    case 4: {
      // A directory of ink blocks; entries naming the same block share a record.
      if (!b.has(0, 40)) return kKorvMalformed;
      const std::uint32_t levels = b.u16(18);
      std::size_t width = 0;
      std::int32_t maximum = 0;
      if (bytes_per_value(b.u16(20), &width) || max_from_kind(b.u16(24), b.u16(22), &maximum))
        return kKorvMalformed;
      const std::uint32_t recordLimit = b.u16(32), entries = b.u16(34);
      if (recordLimit > 16 || entries > kSmbMaxRecords - 1) return kKorvMalformed;
      // Needs one entry more than the count says, because entry 0 is skipped: the first one used
      // lies at 48.
      if (!b.has(40, 8u * (entries + 1))) return kKorvMalformed;
      std::uint32_t blockOf[kSmbMaxRecords] = {};
      for (std::uint32_t e = 1; e <= entries; ++e) {
        const std::size_t at = 40 + 8 * e;
        const int ink = smb_ink_index(static_cast<int>(b.u8(at)));
        const std::uint32_t offset = b.u32(at + 1);
        int record = -1;
        for (int r = 0; r < info->recordCount; ++r)
          if (blockOf[r] == offset) record = r;
        if (record < 0) {
          // Covers only the 96-byte head of the ink block; read_values checks the values behind
          // it.
          if (info->recordCount >= 16 || !b.has(offset, 96)) return kKorvMalformed;
          record = info->recordCount++;
          blockOf[record] = offset;
          const std::uint32_t sizes = b.u16(offset + 8);
          if (!fits_record(levels, sizes)) return kKorvMalformed;
          SmbCIInfo& rec = info->records[record];
          rec.levels = static_cast<std::int32_t>(levels);
          rec.maximum = maximum;
          rec.sizes = static_cast<std::int32_t>(sizes);
          for (std::uint32_t k = 0; k < sizes; ++k) {
            rec.present[k] = static_cast<std::int32_t>(b.u8(offset + 16 + k));
            rec.weights[k] = static_cast<std::int32_t>(b.u16(offset + 32 + 4 * k));
          }
          src[record] = {offset + 96u, width, Layout::kSizeByLevel};
        }
        info->map[e - 1] = {ink, record};
      }
      // Inks not listed use record 0, the block of the first entry. With no entries there is no
      // record, and smb_find_ink gives null.
      info->map[entries] = {kSmbAnyInk, 0};
      break;
    }
    default:
      // Reached by -10 and by a version without a case, such as 1; recordCount is still 0.
      return kKorvBadSmbVersion;
  }

  for (int r = 0; r < info->recordCount; ++r) {
    const int rc = read_values(&info->records[r], b, src[r]);
    if (rc) return rc;
  }
  return kKorvOk;
}
