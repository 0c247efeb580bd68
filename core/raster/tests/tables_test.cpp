// The built-in model tables: sizes, record shapes, references between the
// tables, the facts the driver relies on, and the weave invariants that make
// every print mode cover each dot exactly once.

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "core/port/port.h"
#include "core/raster/raster-private.h"
#include "core/raster/raster-tables.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Capture;
using rt::Mode;
using Values = std::vector<int>;

Values table(int type) {
  std::size_t n = 0;
  const std::int16_t* t = os_get_model_table(type, nullptr, &n);
  return t ? Values(t, t + n) : Values{};
}

TEST(ModelTables, SizesAndFirstValues) {
  const std::map<int, std::size_t> sizes = {
      {1, 2113}, {101, 427}, {102, 1652}, {103, 6657}, {104, 6657}, {105, 421},  {106, 3442},
      {109, 4},  {1001, 8},  {1014, 11},  {1017, 39},  {1101, 239}, {1102, 290},
  };
  for (const auto& [type, size] : sizes)
    EXPECT_EQ(table(type).size(), size) << type;
  for (int absent : {1015, 1016, 1103, 2, 107})
    EXPECT_TRUE(table(absent).empty()) << absent;
  EXPECT_EQ(table(1)[0], 16);
  EXPECT_EQ(table(105)[0], 10);
  EXPECT_EQ(table(1101)[0], 14);
  EXPECT_EQ(table(1102)[0], 17);
  EXPECT_EQ(table(103)[0], 26);
  EXPECT_EQ(table(104)[0], 26);
  EXPECT_EQ(table(109), (Values{1, 0, 1, 0}));
  EXPECT_EQ(table(1001), (Values{7, -3, 309, 0, 0, 1, 2, 84}));
  EXPECT_EQ(table(1014), (Values{10, 11, 1, 0, 2, 1, 1, 1, 0, 0, 0}));
}

// Records {id, n, n values} of a sequence table.
std::map<int, Values> sequences(int type) {
  const Values t = table(type);
  std::map<int, Values> out;
  std::size_t at = 1;
  for (int r = 0; r < t[0]; ++r) {
    EXPECT_LE(at + 2, t.size());
    const int id = t[at], n = t[at + 1];
    EXPECT_GT(n, 0) << type << " id " << id;
    EXPECT_EQ(out.count(id), 0u) << type << " id " << id << " twice";
    out[id] =
        Values(t.begin() + static_cast<long>(at) + 2, t.begin() + static_cast<long>(at) + 2 + n);
    at += 2 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, t.size()) << type;
  return out;
}

TEST(ModelTables, SequenceRecordsAreWellFormed) {
  for (const auto& [id, feeds] : sequences(101))
    for (int f : feeds)
      EXPECT_GE(f, 0) << "feed sequence " << id;
  for (const auto& [id, masks] : sequences(102))
    for (int m : masks) {
      const auto v = static_cast<std::uint16_t>(m);
      EXPECT_TRUE(mask_class(v, 1) >= 0 || mask_class(v, 2) >= 0 ||
                  mask_class(static_cast<std::uint16_t>(v | v << 8), 1) >= 0 ||
                  mask_class(static_cast<std::uint16_t>(v | v << 8), 2) >= 0)
          << "mask sequence " << id << " holds " << std::hex << v;
    }
}

TEST(ModelTables, NozzleIndexRecords) {
  const Values t = table(1017);
  std::size_t at = 1;
  for (int r = 0; r < t[0]; ++r) {
    const int n = t[at + 1], total = t[at + 2];
    EXPECT_LE(n, 6);
    EXPECT_GT(total, 0);
    for (int k = 0; k < n; ++k) {
      const int sum = t[at + 3 + 2 * k] + t[at + 4 + 2 * k];
      EXPECT_GE(sum, 0);
      EXPECT_LE(sum, total);
    }
    at += 3 + 2 * static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, t.size());
}

TEST(ModelTables, SixRegionAndEndRegionRecords) {
  const Values six = table(106);
  std::size_t at = 0;
  int records = 0;
  std::set<int> keys;
  const auto masks = sequences(102);
  const auto feeds = sequences(101);
  while (six[at] >= 0) {
    EXPECT_EQ(six[at + 1], 6);
    EXPECT_EQ(six[at + 2], 15);
    EXPECT_TRUE(keys.insert(six[at]).second) << six[at];
    for (int r = 0; r < 6; ++r) {
      const std::size_t row = at + 3 + 15 * static_cast<std::size_t>(r);
      if (six[row + 6] >= 0) {
        EXPECT_EQ(feeds.count(six[row + 6]), 1u) << six[at];
      }
      if (six[row + 7] >= 0) {
        EXPECT_EQ(masks.count(six[row + 7]), 1u) << six[at];
      }
    }
    at += 93;
    ++records;
  }
  EXPECT_EQ(records, 37);
  EXPECT_EQ(at + 1, six.size());

  const Values end = table(105);
  EXPECT_EQ((end.size() - 1) / 10, 42u);
  for (std::size_t row = 1; row < end.size(); row += 10) {
    EXPECT_EQ(end[row + 4], -1) << "an end region runs past the page with its nozzle feed";
    if (end[row + 5] >= 0) {
      EXPECT_EQ(masks.count(end[row + 5]), 1u);
    }
  }
}

TEST(ModelTables, MaskBytesAreThePackingAndAndTables) {
  for (int bits : {1, 2}) {
    const Values t = table(bits == 1 ? 103 : 104);
    std::uint8_t expect[256];
    int at = 1;
    const auto check = [&](int step, int group, int j) {
      mask_table_bytes(bits, step, group, j, expect);
      for (int b = 0; b < 256; ++b)
        ASSERT_EQ(t[at + b], expect[b]) << bits << " step " << step << " " << group << "/" << j;
      at += 256;
    };
    for (int g = 0; g < 2; ++g)
      for (int j = 0; j < 2; ++j)
        check(2, g, j);
    for (int g = 0; g < 4; ++g)
      for (int j = 0; j < 4; ++j)
        check(4, g, j);
    for (int c = 0; c < 6; ++c)
      check(1, c, 0);
  }
}

// Every RasterModeTable row: the print kind is any, the end region -1002,
// references resolve, and the facts the driver's documentation gives.
TEST(ModelTables, RasterModeRows) {
  const Values weave = table(1);
  const Values six = table(106);
  std::set<int> six_keys;
  for (std::size_t at = 0; six[at] >= 0; at += 93)
    six_keys.insert(six[at]);
  std::set<int> nozzle_keys;
  const Values idx = table(1017);
  for (std::size_t at = 1, r = 0; r < static_cast<std::size_t>(idx[0]); ++r) {
    nozzle_keys.insert(idx[at]);
    at += 3 + 2 * static_cast<std::size_t>(idx[at + 1]);
  }
  bool mono720_seen = false;
  for (int type : {1101, 1102}) {
    const Values t = table(type);
    for (int r = 0; r < t[0]; ++r) {
      const Values row(t.begin() + 1 + 17 * r, t.begin() + 18 + 17 * r);
      const std::string at = std::to_string(type) + " row " + std::to_string(r);
      EXPECT_EQ(row[0], -1) << at;
      EXPECT_EQ(row[9], -1002) << at;
      EXPECT_GT(row[8], 0) << at;
      const int pitch = row[2] / row[8];
      EXPECT_GE(pitch, 1) << at;
      EXPECT_LE(pitch, 12) << at;
      EXPECT_TRUE(row[3] == 0 || row[3] == 1) << at;
      if (row[3] == 0) {
        EXPECT_EQ(row[5], 0) << at << ": band mode uses mode row 0";
        EXPECT_EQ(pitch, 1) << at;
      }
      const bool weave_switch = row[4] == -8 || row[4] == 8 || row[4] == 9;
      if (weave_switch) {
        EXPECT_EQ(six_keys.count(row[5]), 1u) << at;
      } else {
        EXPECT_LT(row[5], 132) << at;
      }
      EXPECT_TRUE((row[11] & 3) == 3) << at;
      const int key = (row[11] >> 2) & 63;
      if (key != 63) {
        EXPECT_EQ(nozzle_keys.count(key), 1u) << at;
      }
      EXPECT_TRUE(row[14] == -1 || row[14] == 0) << at;
      EXPECT_LE(row[6], 4) << at;
      if (type == 1102 && row[1] == 2880 && row[2] == 1440) {
        EXPECT_EQ(row[15], 6) << at;
      }
      if (type == 1101 && row[1] == 720 && row[2] == 720 && !weave_switch && !mono720_seen) {
        mono720_seen = true;
        EXPECT_EQ(row[8], 120) << at;
      }
    }
  }
  EXPECT_TRUE(mono720_seen);
}

int gcd(int a, int b) {
  return b == 0 ? a : gcd(b, a % b);
}

// For every print mode, what raster_open makes of the tables: the body's
// passes over each raster come p passes apart with disjoint masks that fill
// the raster, every step of the feeds keeps that spacing, the first pass
// that can meet the page is reachable from the paper's top, and the line
// store holds a whole head.
class ModeInvariants : public testing::TestWithParam<Mode> {};

TEST_P(ModeInvariants, WeaveCoversEveryDotOnce) {
  const Mode& m = GetParam();
  Capture out;
  RasterContext* ctx = rt::open_mode(m, &out, 100, 3000);
  ASSERT_NE(ctx, nullptr);
  const RasterRegion& body = ctx->regions[2][0];
  const NozzleBlock& b = body.nozzles;
  const int p = ctx->page.pitch;
  const int n = block_slots(b);
  const int k = b.passes;
  EXPECT_EQ(b.overlap, (k - 1) * b.feed);
  EXPECT_EQ(b.extra, 0);
  EXPECT_EQ(b.reserve, 0);
  EXPECT_EQ(n % b.feed, 0);

  // Feeds: over p passes they sum to p x feed, and the p starts of a period
  // fall in p different raster phases.
  std::vector<int> f;
  for (int i = 0; i < p; ++i) {
    int v = 0;
    ASSERT_EQ(weave_feed_lookup(ctx, i, body.feed_rule, 2, &v), 1);
    f.push_back(v);
  }
  EXPECT_EQ(std::accumulate(f.begin(), f.end(), 0), p * b.feed);
  if (body.feed_rule != -5) {
    EXPECT_EQ(gcd(b.feed, p), 1);
  }
  std::set<int> phases;
  for (int i = 0, s = 0; i < p; s += f[i++])
    phases.insert(s % p);
  EXPECT_EQ(static_cast<int>(phases.size()), p);

  // Masks: the k passes over a raster meet k disjoint masks that fill it.
  if (k > 1) {
    ASSERT_EQ(body.mask.count % p, 0);
    for (int i = 0; i < body.mask.count; ++i) {
      std::uint32_t all = 0;
      for (int t = 0; t < k; ++t) {
        const auto v = static_cast<std::uint32_t>(body.mask.values[(i + t * p) % body.mask.count]);
        EXPECT_EQ(all & v, 0u) << m.name() << " mask " << i;
        all |= v;
      }
      EXPECT_EQ(all, 0xFFFFu) << m.name() << " mask " << i;
    }
    if (b.column_step >= 2) {
      EXPECT_EQ(k % b.column_step, 0);
    }
  }

  // The first pass that reaches raster 0 stands (n - 1) p rasters above it;
  // the paper must be there (top adjustment, less the W-mode offset).
  EXPECT_LE(static_cast<long>(n - 1) * p, ctx->page.top_adjust - ctx->page.w_offset) << m.name();
  EXPECT_GE(ctx->group_size, n);
  const int first = ctx->regions[m.weave_switch ? 1 : 2][0].first_raster;
  EXPECT_LE(first, p == 1 ? 0 : -(n - 1) * p) << m.name();
  EXPECT_EQ(ctx->regions[3][0].feed_rule, -9);
  raster_close(ctx);
}

INSTANTIATE_TEST_SUITE_P(PrintModes, ModeInvariants, testing::ValuesIn(rt::all_modes()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
