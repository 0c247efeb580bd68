// The exposure entries of the kelpa interface, on the front-end's records
// as byte buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/tests/band-harness.h"

namespace {

using tovantest::Image;

// A scan whose pixels inside rows 10..49 and columns 20..59 ramp from 40
// to about 160, and are 250 outside.
Image Scan() {
  Image img = tovantest::MakeImage(80, 70, 24, 4);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool inside = y >= 10 && y < 50 && x >= 20 && x < 60;
      for (int c = 0; c < 3; ++c)
        tovantest::SetSample(img, x, y, c, inside ? 40 + (x - 20) * 2 + (y - 10) + 3 * c : 250);
    }
  return img;
}

// The front-end's records are its own bytes; only the listed fields may
// change.
struct Marquee {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(sizeof(kelpa::marquee), 0x5A);
  kelpa::marquee* get() { return reinterpret_cast<kelpa::marquee*>(bytes.data()); }
  template <typename T>
  T At(std::size_t offset) const {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
  }
  template <typename T>
  void Put(std::size_t offset, T v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
  }
};

bool InField(std::size_t i, std::initializer_list<std::pair<std::size_t, std::size_t>> fields) {
  for (auto [offset, size] : fields)
    if (i >= offset && i < offset + size) return true;
  return false;
}

TEST(TovanKelpaExposure, AutoExposeWritesItsFieldsAtTheirOffsets) {
  Image img = Scan();
  const kelpa::dorn_image_info info{img.data.data(), img.width, img.height, img.rowBytes, 24};
  const kelpa::_rect<long> area{{10, 50, 60, 20}};  // rows 10..49, columns 20..59
  Marquee m;
  kelpa::auto_expose(1, 0, &info, &area, m.get(), true, false);

  // The same analysis by hand.
  AE_BmpInfo b{img.data.data(), img.width, img.height, img.rowBytes, 24, {}, 0};
  b.area.corner[0] = b.area.corner[1] = {20, 10};
  b.area.corner[2] = b.area.corner[3] = {60, 50};
  AE_PARA p{};
  p.Mode = 2, p.Margin = 0, p.BaseGamma = p.TargetGamma = 1.8;
  ASSERT_TRUE(AE_Analyze(&b, &p));
  EXPECT_LT(p.Highlight, 250) << "the pixels outside the area were not read";

  EXPECT_EQ(m.At<std::int32_t>(40), p.Gamma100);
  EXPECT_EQ(m.At<std::int32_t>(44), p.Highlight);
  EXPECT_EQ(m.At<std::int32_t>(48), p.Shadow);
  EXPECT_EQ(m.At<std::int32_t>(1080), p.CastPercent);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(m.At<double>(1092 + 8 * c), p.ChGamma[c]);
    EXPECT_EQ(m.At<double>(1116 + 8 * c), p.ChOffset[c]);
    EXPECT_EQ(m.At<double>(1140 + 8 * c), p.ChCast[c]);
  }
  for (std::size_t i = 0; i < m.bytes.size(); ++i)
    if (!InField(i, {{40, 12}, {1080, 4}, {1092, 72}})) {
      ASSERT_EQ(m.bytes[i], 0x5A) << i;
    }
}

// Film kind 1 is fitted as a negative, other film as a positive, every
// other image kind as a reflective original.
TEST(TovanKelpaExposure, AutoExposeModes) {
  Image img = Scan();
  const kelpa::dorn_image_info info{img.data.data(), img.width, img.height, img.rowBytes, 24};
  const kelpa::_rect<long> area{{10, 50, 60, 20}};
  struct Case {
    char imageKind, filmKind;
    bool falling;
  };
  for (Case c : {Case{8, 1, true}, Case{8, 0, false}, Case{8, 2, false}, Case{4, 1, false}}) {
    Marquee m;
    kelpa::auto_expose(c.imageKind, c.filmKind, &info, &area, m.get(), false, false);
    const double g = m.At<double>(1092);
    EXPECT_EQ(g < 0, c.falling) << int(c.imageKind) << " " << int(c.filmKind);
    if (c.falling) {
      EXPECT_EQ(m.At<std::int32_t>(44), 245);
      EXPECT_EQ(m.At<std::int32_t>(48), 8);
    }
  }
}

// The data are 8-bit RGB whatever the record's bits field holds: a
// front-end that leaves it 0 gets its exposure all the same.
TEST(TovanKelpaExposure, AutoExposeReadsRgbWhateverTheBits) {
  Image img = Scan();
  const kelpa::_rect<long> area{{0, 70, 80, 0}};
  Marquee want;
  const kelpa::dorn_image_info rgb{img.data.data(), img.width, img.height, img.rowBytes, 24};
  kelpa::auto_expose(2, 0, &rgb, &area, want.get(), true, false);
  ASSERT_TRUE(want.bytes != Marquee().bytes);
  for (int bits : {0, 8, 32, 48}) {
    const kelpa::dorn_image_info info{img.data.data(), img.width, img.height, img.rowBytes, bits};
    Marquee m;
    kelpa::auto_expose(2, 0, &info, &area, m.get(), true, false);
    EXPECT_TRUE(m.bytes == want.bytes) << "bits " << bits;
  }
}

// Rows too short for RGB pixels, or an area without a pixel, leave the
// marquee as it was.
TEST(TovanKelpaExposure, AutoExposeRefusals) {
  Image img = Scan();
  struct Case {
    kelpa::dorn_image_info info;
    kelpa::_rect<long> area;
  };
  const Case cases[] = {
      {{img.data.data(), img.width, img.height, img.width, 24}, {{0, 70, 80, 0}}},  // grey rows
      {{img.data.data(), img.width, img.height, 3 * img.width - 1, 0}, {{0, 70, 80, 0}}},
      {{nullptr, img.width, img.height, img.rowBytes, 24}, {{0, 70, 80, 0}}},
      {{img.data.data(), img.width, img.height, img.rowBytes, 24}, {{30, 30, 80, 0}}},
      {{img.data.data(), img.width, img.height, img.rowBytes, 24}, {{0, 70, 10, 20}}},
  };
  for (const Case& c : cases) {
    Marquee m;
    kelpa::auto_expose(2, 0, &c.info, &c.area, m.get(), true, false);
    EXPECT_EQ(m.bytes, Marquee().bytes) << c.info.bits << " " << c.info.rowbytes;
  }
}

// A settings record and a marquee as bytes: each tone source reads only
// its fields, and only the tables are written.
TEST(TovanKelpaExposure, BuildLutByToneSource) {
  auto settings = [](unsigned char imageKind, unsigned char source) {
    std::vector<unsigned char> s(16, 0xC3);
    s[1] = imageKind, s[2] = 0, s[8] = source, s[12] = 0;
    return s;
  };
  auto neutralMarquee = [](Marquee& m) {
    for (int c = 0; c < 3; ++c) {
      m.Put<double>(1092 + 8 * c, 1.0);
      m.Put<double>(1116 + 8 * c, 0.0);
      m.Put<double>(1140 + 8 * c, 0.0);
    }
    for (int i = 0; i < 256; ++i) {
      m.bytes[56 + i] = static_cast<unsigned char>(i);  // identity common curve
      for (int c = 0; c < 3; ++c)
        m.bytes[312 + 256 * c + i] = static_cast<unsigned char>(i / (c + 1));
    }
  };
  auto lutOf = [](const Marquee& m) {
    return std::vector<unsigned char>(m.bytes.begin() + 1164, m.bytes.begin() + 1932);
  };

  // Source 0 takes 100, 245, 8 and 160 whatever the marquee holds.
  Marquee defaults, garbage;
  neutralMarquee(defaults), neutralMarquee(garbage);
  defaults.Put<std::int32_t>(40, 100), defaults.Put<std::int32_t>(44, 245);
  defaults.Put<std::int32_t>(48, 8), defaults.Put<std::int32_t>(1080, 160);
  garbage.Put<std::int32_t>(40, 7000), garbage.Put<std::int32_t>(44, 3);
  garbage.Put<std::int32_t>(48, 200), garbage.Put<std::int32_t>(1080, -77);
  auto s0 = settings(2, 0), s1 = settings(2, 1), s2 = settings(2, 2);
  kelpa::build_LUT(reinterpret_cast<kelpa::settings*>(s0.data()), garbage.get(), false);
  kelpa::build_LUT(reinterpret_cast<kelpa::settings*>(s1.data()), defaults.get(), false);
  EXPECT_EQ(lutOf(garbage), lutOf(defaults));

  // ... but still its channel arrays.
  Marquee tinted = garbage;
  tinted.Put<double>(1092 + 8, 2.0);
  kelpa::build_LUT(reinterpret_cast<kelpa::settings*>(s0.data()), tinted.get(), false);
  EXPECT_NE(lutOf(tinted), lutOf(garbage));

  // Source 1 applies the common curve to all three tables; source 2 then
  // the channel curves too.
  Marquee inverted = defaults;
  for (int i = 0; i < 256; ++i)
    inverted.bytes[56 + i] = static_cast<unsigned char>(255 - i);
  kelpa::build_LUT(reinterpret_cast<kelpa::settings*>(s1.data()), inverted.get(), false);
  Marquee both = inverted;
  kelpa::build_LUT(reinterpret_cast<kelpa::settings*>(s2.data()), both.get(), false);
  const auto base = lutOf(defaults), one = lutOf(inverted), two = lutOf(both);
  for (int i = 0; i < 768; ++i) {
    ASSERT_EQ(one[i], 255 - base[i]) << i;
    ASSERT_EQ(two[i], (255 - base[i]) / (i / 256 + 1)) << i;
  }

  // Nothing but the tables changes, in the settings or the marquee.
  Marquee before = inverted;
  kelpa::build_LUT(reinterpret_cast<kelpa::settings*>(s2.data()), inverted.get(), false);
  for (std::size_t i = 0; i < 1164; ++i)
    ASSERT_EQ(inverted.bytes[i], before.bytes[i]) << i;
  EXPECT_EQ(s2, settings(2, 2));
}

// The unit is process-wide; its lock keeps analyses and table builds of
// several threads from mixing their histograms.
TEST(TovanKelpaExposure, ThreadsGetTheirOwnResults) {
  std::vector<Image> scans;
  for (int k = 0; k < 4; ++k) {
    scans.push_back(tovantest::MakeImage(150, 140, 24));
    tovantest::FillRandom(scans.back(), 50 + k);
    for (int y = 0; y < 140; ++y)  // darken each scan by its own amount
      for (int i = 0; i < 450; ++i)
        scans.back().Row(y)[i] = static_cast<unsigned char>(scans.back().Row(y)[i] / (k + 1));
  }
  auto run = [&](int k, kelpa::marquee* m) {
    const kelpa::dorn_image_info info{scans[k].data.data(), 150, 140, scans[k].rowBytes, 24};
    const kelpa::_rect<long> area{{0, 140, 150, 0}};
    kelpa::settings s{};
    s.image_kind = 2, s.tone_source = 1;
    kelpa::auto_expose(static_cast<char>(k % 2 ? 8 : 2), 0, &info, &area, m, k % 2, false);
    kelpa::build_LUT(&s, m, false);
  };
  std::vector<kelpa::marquee> serial(4), parallel(4 * 8);
  for (int k = 0; k < 4; ++k)
    run(k, &serial[k]);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i)
        run((t + i) % 4, &parallel[8 * t + i]);
    });
  for (auto& t : threads)
    t.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 8; ++i)
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): both start zeroed, padding too
      EXPECT_EQ(std::memcmp(&parallel[8 * t + i], &serial[(t + i) % 4], sizeof(kelpa::marquee)), 0)
          << t << " " << i;
}

}  // namespace
