// Upgrades of the versioned parameter blocks.
//
// A block of version n is read only as far as the fields of version n reach,
// so a caller's smaller, older block is never read past its end.

#include "core/port/job-params.h"

#include <cstring>

namespace job {
namespace {

// Bytes of each version's fields, index = version.
constexpr std::size_t kJobParamsPrefix[] = {
    0,
    offsetof(JobParams, extraRemote),
    offsetof(JobParams, inkSet),
    offsetof(JobParams, ruleAttribute),
    offsetof(JobParams, traySize),
    offsetof(JobParams, outputTray),
    offsetof(JobParams, rasterTable),
    offsetof(JobParams, unused30),
    offsetof(JobParams, unused31),
    sizeof(JobParams),
};
static_assert(sizeof kJobParamsPrefix / sizeof kJobParamsPrefix[0] == JobParams::kNewest + 1);

constexpr std::size_t kExtendedPrefix[] = {0, offsetof(ExtendedParams, value7),
                                           sizeof(ExtendedParams)};
constexpr std::size_t kIdentityPrefix[] = {0, offsetof(JobIdentity, hostName), sizeof(JobIdentity)};
constexpr std::size_t kPagePrefix[] = {0, offsetof(PageParams, renderParam5),
                                       offsetof(PageParams, renderParam6), sizeof(PageParams)};

// The newest version when `version` is above it.
unsigned clamp_version(unsigned version, unsigned newest) {
  return version > newest ? newest : version;
}

}  // namespace

int UpgradeExtendedParams(const ExtendedParams* in, ExtendedParams* out) {
  if (!in || in->version == 0) return kUpgradeFailed;
  const unsigned v = clamp_version(in->version, 2);
  ExtendedParams e{};
  std::memcpy(&e, in, kExtendedPrefix[v]);
  if (v == 1) e.extFlags &= 0x7Fu;  // version 1 has only values 0 to 6
  e.version = 2;
  *out = e;
  return kUpgradeOk;
}

int UpgradeJobIdentity(const JobIdentity* in, JobIdentity* out) {
  if (!in || in->version == 0) return kUpgradeFailed;
  const unsigned v = clamp_version(in->version, 2);
  JobIdentity id{};
  std::memcpy(&id, in, kIdentityPrefix[v]);
  if (v == 1) {
    id.hostName = nullptr;
    id.hostNameLength = 0;
    id.hostTag = -1;
    id.hostValue = 0;
  }
  id.version = 2;
  *out = id;
  return kUpgradeOk;
}

int UpgradeJobParams(const JobParams* in, UpgradedJob* out) {
  if (!in || in->version == 0) return kUpgradeFailed;
  const unsigned v = clamp_version(in->version, JobParams::kNewest);

  JobParams job{};
  std::memcpy(&job, in, kJobParamsPrefix[v]);
  if (v < 3) job.inkSet = job.colorCode;
  job.version = JobParams::kNewest;

  // Check both sub-blocks before anything is stored.
  ExtendedParams ext{};
  JobIdentity identity{};
  if (job.extParams && UpgradeExtendedParams(job.extParams, &ext) != kUpgradeOk)
    return kUpgradeFailed;
  if (job.jobIdentity && UpgradeJobIdentity(job.jobIdentity, &identity) != kUpgradeOk)
    return kUpgradeFailed;

  out->ext = ext;
  out->identity = identity;
  if (job.extParams) job.extParams = &out->ext;
  if (job.jobIdentity) job.jobIdentity = &out->identity;
  out->job = job;
  return kUpgradeOk;
}

int UpgradePageParams(const PageParams* in, PageParams* out) {
  if (!in || in->version == 0) return kUpgradeFailed;
  const unsigned v = clamp_version(in->version, PageParams::kNewest);
  PageParams page{};
  std::memcpy(&page, in, kPagePrefix[v]);
  page.version = PageParams::kNewest;
  *out = page;
  return kUpgradeOk;
}

}  // namespace job
