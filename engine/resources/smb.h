// Dot-weight resources: for every tone level of an ink, the ink amount of
// each dot size. smb_read_resource turns any stored form into one SmbInfo;
// the halftone handle and the colour side's dot-weight setup read it.
#ifndef VRK_ENGINE_RESOURCES_SMB_H
#define VRK_ENGINE_RESOURCES_SMB_H

#include <cstddef>
#include <cstdint>

constexpr int kSmbMaxLevels = 512;
constexpr int kSmbMaxSizes = 8;
constexpr int kSmbMaxRecords = 17;
constexpr int kSmbAnyInk = 12;  // ink index that matches every ink

// One record of dot amounts.
struct SmbCIInfo {
  std::int32_t levels;   // 256 or 512
  std::int32_t maximum;  // value of a full dot amount
  std::int32_t sizes;    // dot sizes, 1 to 8
  std::int32_t present[kSmbMaxSizes];
  std::int32_t values[kSmbMaxLevels][kSmbMaxSizes];  // values[level][size]
  std::int32_t weights[kSmbMaxSizes];
};
static_assert(sizeof(SmbCIInfo) == 4115 * 4, "4115 int32");

struct SmbInkMap {
  std::int32_t ink;     // ink index 0..11, 12 for every ink, -1 unused
  std::int32_t record;  // index into records, -1 for none
};

struct SmbInfo {
  std::int32_t recordCount;
  SmbInkMap map[kSmbMaxRecords];
  SmbCIInfo records[kSmbMaxRecords];
};

typedef std::int32_t InkId;

// 0, 768 for a malformed resource (also one that does not fit `size`), 992
// for a version that is not readable.
int smb_read_resource(SmbInfo* info, const std::uint8_t* resource, std::size_t size);
// The version of a resource: -1 raw, 0..4 and beyond from the header, -10 for
// a block that is not a dot-weight resource (or is too short to tell).
int get_smb_resource_version(const std::uint8_t* resource, std::size_t size);
const SmbCIInfo* smb_find_ink(const SmbInfo* info, InkId ink);
// Rescales every record to `maximum`, then to `levels`; 1 on success, 0 not.
int smb_set_range(SmbInfo* info, int levels, int maximum);
int smb_set_levels(SmbInfo* info, int levels);
int trans_kaicho(SmbCIInfo* record, int levels);
int calc_max_val(std::uint32_t* out, int kind, int shift);
int smb_ink_index(int id);

#endif  // VRK_ENGINE_RESOURCES_SMB_H
