// Upgrades of the versioned blocks: what each older version gets, and that
// nothing past a caller's version is read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/port/job-params.h"

namespace {

using job::ExtendedParams;
using job::JobIdentity;
using job::JobParams;
using job::PageParams;
using job::UpgradedJob;

// A caller's block of `version`, placed so that its last field ends where
// the allocation ends: reading past the version's fields is caught.
template <typename Block>
struct ShortBlock {
  // `bytes` is normally the offsetof the first field the version lacks, so the allocation stops
  // right where that field would begin.
  explicit ShortBlock(std::size_t bytes)
      : size(bytes), raw(static_cast<char*>(std::malloc(bytes))) {
    // The fill makes every byte nonzero, so a zero or null found after an upgrade was put there as
    // a default and did not come from the caller's block.
    std::memset(raw, 0x5A, bytes);
  }
  ~ShortBlock() { std::free(raw); }
  // The pointer has the full type although the memory behind it may be shorter; touch only members
  // that lie below `size`.
  Block* get() { return reinterpret_cast<Block*>(raw); }
  std::size_t size;
  char* raw;
};

// Each later field gets a nonzero value that differs from its default, and inkSet (6) differs from
// colorCode (1), so a dropped field shows up. The pointers stay null until a test sets them.
JobParams full_job() {
  JobParams j{};
  j.version = 9;
  j.colorCode = 1;
  j.inputResX = j.inputResY = 360;
  j.inkSet = 6;
  j.ruleAttribute = 3;
  j.rasterExtra = 4;
  j.outputTray = 2;
  j.unused31 = 31;
  return j;
}

TEST(JobParamsUpgrade, VersionOneGetsDefaults) {
  ShortBlock<JobParams> b(offsetof(JobParams, extraRemote));
  JobParams* j = b.get();
  j->version = 1;
  j->colorCode = 1;
  j->paperSize = 9;
  // The largest 16-bit value has to come back as 65535, not as -1 or a clamped number.
  j->rasterSelector = 65535;
  UpgradedJob u;
  ASSERT_EQ(job::UpgradeJobParams(j, &u), job::kUpgradeOk);
  EXPECT_EQ(u.job.version, 9);
  EXPECT_EQ(u.job.colorCode, 1);
  EXPECT_EQ(u.job.paperSize, 9);
  EXPECT_EQ(u.job.rasterSelector, 65535);
  EXPECT_EQ(u.job.extraRemote, nullptr);
  EXPECT_EQ(u.job.inkSet, 1);  // the colour code
  EXPECT_EQ(u.job.cutOptions, nullptr);
  EXPECT_EQ(u.job.ruleAttribute, 0);
  EXPECT_EQ(u.job.rasterExtra, 0);
  EXPECT_EQ(u.job.extParams, nullptr);
  EXPECT_EQ(u.job.jobIdentity, nullptr);
  EXPECT_EQ(u.job.traySize, nullptr);
  EXPECT_EQ(u.job.outputTray, 0);
  EXPECT_EQ(u.job.rasterTable, nullptr);
  EXPECT_EQ(u.job.unused29, 0);
  EXPECT_EQ(u.job.unused31, 0);
}

// The input is full size and filled in at every version, so the version number alone decides what
// is kept. At version 3, for example, inkSet keeps its 6 while ruleAttribute, outputTray and
// unused31 fall back to 0; at version 2 inkSet falls back too, to the colour code 1.
TEST(JobParamsUpgrade, EachVersionKeepsItsOwnFields) {
  const JobParams full = full_job();
  for (unsigned v = 1; v <= 9; ++v) {
    SCOPED_TRACE(v);
    JobParams in = full;
    in.version = static_cast<std::uint16_t>(v);
    UpgradedJob u;
    ASSERT_EQ(job::UpgradeJobParams(&in, &u), job::kUpgradeOk);
    EXPECT_EQ(u.job.inkSet, v >= 3 ? 6 : 1);
    EXPECT_EQ(u.job.ruleAttribute, v >= 4 ? 3 : 0);
    EXPECT_EQ(u.job.outputTray, v >= 6 ? 2 : 0);
    EXPECT_EQ(u.job.unused31, v >= 9 ? 31 : 0);
  }
}

TEST(JobParamsUpgrade, NewerVersionsCountAsNine) {
  JobParams in = full_job();
  // A version above 9 is read with the version 9 layout and reported as 9, not refused.
  in.version = 12;
  UpgradedJob u;
  ASSERT_EQ(job::UpgradeJobParams(&in, &u), job::kUpgradeOk);
  EXPECT_EQ(u.job.version, 9);
  EXPECT_EQ(u.job.unused31, 31);
}

TEST(JobParamsUpgrade, SubBlocksAreCopiedAndUpgraded) {
  // Both sub-blocks are cut off after their version 1 fields, so the nested upgrades are checked
  // for overreads as well.
  ShortBlock<ExtendedParams> e(offsetof(ExtendedParams, value7));
  e.get()->version = 1;
  // Bits 0 to 9 are set, but bits 7 to 9 belong to values this version lacks; 0x3FF cut to bits 0
  // to 6 leaves 0x7F.
  e.get()->extFlags = 0x3FF;
  e.get()->value6 = -6;
  ShortBlock<JobIdentity> id(offsetof(JobIdentity, hostName));
  id.get()->version = 1;
  id.get()->jobNameLength = -2;

  JobParams in = full_job();
  in.extParams = e.get();
  in.jobIdentity = id.get();
  UpgradedJob u;
  ASSERT_EQ(job::UpgradeJobParams(&in, &u), job::kUpgradeOk);
  // The upgraded job points at the copies held inside `u`, not at the caller's blocks, so these
  // pointers are good only as long as `u` itself.
  ASSERT_EQ(u.job.extParams, &u.ext);
  ASSERT_EQ(u.job.jobIdentity, &u.identity);
  EXPECT_EQ(u.ext.version, 2);
  EXPECT_EQ(u.ext.extFlags, 0x7Fu);  // version 1 has values 0 to 6 only
  EXPECT_EQ(u.ext.value6, -6);
  EXPECT_EQ(u.ext.value7, 0);
  EXPECT_EQ(u.ext.value9, 0);
  EXPECT_EQ(u.identity.version, 2);
  EXPECT_EQ(u.identity.jobNameLength, -2);
  EXPECT_EQ(u.identity.hostName, nullptr);
  EXPECT_EQ(u.identity.hostNameLength, 0);
  // The default here is -1, unlike the zeros of the neighbouring fields.
  EXPECT_EQ(u.identity.hostTag, -1);
  EXPECT_EQ(u.identity.hostValue, 0u);

  // At version 2 the flags for values 7 to 9 are valid, so the same 0x3FF passes through whole.
  ExtendedParams v2{};
  v2.version = 2;
  v2.extFlags = 0x3FF;
  v2.value9 = 9;
  ExtendedParams out{};
  ASSERT_EQ(job::UpgradeExtendedParams(&v2, &out), job::kUpgradeOk);
  EXPECT_EQ(out.extFlags, 0x3FFu);
  EXPECT_EQ(out.value9, 9);
}

TEST(JobParamsUpgrade, VersionZeroAnywhereFailsAndChangesNothing) {
  // Value-initialised blocks have version 0, which is what makes these two bad.
  ExtendedParams bad_ext{};
  JobIdentity bad_id{};
  struct Case {
    const char* label;
    std::uint16_t version;
    const ExtendedParams* ext;
    const JobIdentity* id;
  } cases[] = {
      {"job block", 0, nullptr, nullptr},
      {"extended params", 9, &bad_ext, nullptr},
      {"job identity", 9, nullptr, &bad_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    JobParams in = full_job();
    in.version = c.version;
    in.extParams = c.ext;
    in.jobIdentity = c.id;
    UpgradedJob u;
    // 77 is a marker that no upgrade produces; finding it afterwards shows that a bad sub-block is
    // noticed before the job's version is written.
    u.job.version = 77;
    EXPECT_EQ(job::UpgradeJobParams(&in, &u), job::kUpgradeFailed);
    EXPECT_EQ(u.job.version, 77);
  }
  EXPECT_EQ(job::UpgradeJobParams(nullptr, nullptr), job::kUpgradeFailed);
}

TEST(PageParamsUpgrade, OlderPagesGetZeros) {
  ShortBlock<PageParams> v2(offsetof(PageParams, renderParam6));
  v2.get()->version = 2;
  v2.get()->imageMode = 5;
  v2.get()->renderParam5 = 55;
  PageParams out{};
  ASSERT_EQ(job::UpgradePageParams(v2.get(), &out), job::kUpgradeOk);
  EXPECT_EQ(out.version, 3);
  EXPECT_EQ(out.imageMode, 5);
  EXPECT_EQ(out.renderParam5, 55);
  EXPECT_EQ(out.renderParam6, 0);
  EXPECT_EQ(out.renderParam7, 0);
  EXPECT_EQ(out.pageExtra, nullptr);

  // `out` still holds 55 in renderParam5 from the upgrade above, so the 0 expected below proves
  // that the field is overwritten and not merely left alone.
  ShortBlock<PageParams> v1(offsetof(PageParams, renderParam5));
  v1.get()->version = 1;
  ASSERT_EQ(job::UpgradePageParams(v1.get(), &out), job::kUpgradeOk);
  EXPECT_EQ(out.renderParam5, 0);

  PageParams zero{};
  EXPECT_EQ(job::UpgradePageParams(&zero, &out), job::kUpgradeFailed);
}

}  // namespace
