// Soft proof on hand-built dot planes: how dots become ink amounts on the
// input pixels, how amounts mix into colour, and the scaled preview.

#include "tools/simulators/dtvm2/softproof.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using dtvm2::Page;

// Fills [r0, r1) x [c0, c1) of an ink with one dot code on every `step`-th
// cell of each row.
void fill(Page* page, int colour, long r0, long r1, long c0, long c1, int code, long step = 1,
          int bits = 2) {
  dtvm2::Plane& p = page->planes[colour];
  p.bits = bits;
  for (long r = r0; r < r1; ++r)
    for (long c = c0; c < c1; c += step)
      p.lay(r, c, code);
}

dtvm2::ProofGrid grid(int dx, int dy, int in, long w, long h, long row = 0, long col = 0) {
  dtvm2::ProofGrid g;
  g.dot_x_dpi = dx;
  g.dot_y_dpi = dy;
  g.in_x_dpi = g.in_y_dpi = in;
  g.width = w;
  g.height = h;
  g.origin_row = row;
  g.origin_col = col;
  return g;
}

TEST(SoftProof, AnEmptyPageIsPaperWhite) {
  const Page page;
  const dtvm2::SoftProof proof(page, grid(720, 720, 720, 8, 4), dtvm2::ink_model_for(720, 720));
  const dtvm2::Rgb c = proof.mean_colour(0, 0, 8, 4);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 255);
  EXPECT_EQ(c.b, 255);
  EXPECT_EQ(proof.amount(dtvm2::kBlack, 3, 3), 0);
  const dtvm2::Bounds b = dtvm2::ink_bounds(page);
  EXPECT_LE(b.row1, b.row0);
}

// Amounts count drop volumes over the cells of an input pixel against the
// fill volume of the resolution, and the origin places the image.
TEST(SoftProof, AmountsAreDropVolumesOverTheFillVolume) {
  struct Case {
    int dx, dy, in, code;
    long step;
    double want;
  };
  // Every three-size set fills the paper with 0.96 large drops a cell.
  const Case cases[] = {
      {720, 720, 720, 3, 1, 1.0 / 0.96},          // a large dot a cell
      {720, 720, 720, 1, 1, 0.30 / 0.96},         // a small one
      {1440, 720, 720, 2, 2, 0.55 / (2 * 0.96)},  // a medium dot in two cells
      {2880, 1440, 720, 3, 4, 2.0 / (8 * 0.96)},  // one a row of 4 x 2 cells
      {360, 120, 120, 3, 1, 1.0 / 0.96},
  };
  for (const Case& k : cases) {
    Page page;
    const long cx = k.dx / k.in, cy = k.dy / k.in;
    fill(&page, dtvm2::kCyan, 100, 100 + 4 * cy, 50, 50 + 4 * cx, k.code, k.step);
    const dtvm2::SoftProof proof(page, grid(k.dx, k.dy, k.in, 4, 4, 100, 50),
                                 dtvm2::ink_model_for(k.dx, k.dy));
    SCOPED_TRACE(std::to_string(k.dx) + "x" + std::to_string(k.dy));
    EXPECT_NEAR(proof.amount(dtvm2::kCyan, 1, 2), k.want, 1e-9);
    EXPECT_NEAR(proof.mean_amount(dtvm2::kCyan, 0, 0, 4, 4), k.want, 1e-9);
    EXPECT_EQ(proof.amount(dtvm2::kMagenta, 1, 2), 0);
    const dtvm2::Bounds b = dtvm2::ink_bounds(page);
    EXPECT_EQ(b.row0, 100);
    EXPECT_EQ(b.col0, 50);
  }
}

// Input finer than the dots: two pixels share each 360-dpi cell.
TEST(SoftProof, PixelsShareCellsWhenTheInputIsFiner) {
  Page page;
  fill(&page, dtvm2::kCyan, 0, 4, 0, 1, 3);  // cell column 0 only
  const dtvm2::SoftProof proof(page, grid(360, 720, 720, 4, 4), dtvm2::ink_model_for(360, 720));
  for (long x : {0L, 1L})
    EXPECT_NEAR(proof.amount(dtvm2::kCyan, x, 1), 1.0 / 0.96, 1e-9) << x;
  EXPECT_EQ(proof.amount(dtvm2::kCyan, 2, 1), 0);
  EXPECT_NEAR(proof.mean_amount(dtvm2::kCyan, 0, 0, 4, 4), 0.5 / 0.96, 1e-9);
  EXPECT_LT(proof.mean_colour(0, 0, 2, 4).r, proof.mean_colour(2, 0, 4, 4).r);
}

TEST(SoftProof, DotGainRaisesMidTonesAndCoverageStopsAtOne) {
  Page page;
  fill(&page, dtvm2::kBlack, 0, 8, 0, 8, 3);      // solid: amount 1.04
  fill(&page, dtvm2::kBlack, 8, 16, 0, 8, 3, 4);  // a quarter of the cells
  const dtvm2::InkModel m = dtvm2::ink_model_for(720, 720);
  const dtvm2::SoftProof proof(page, grid(720, 720, 720, 8, 16), m);
  EXPECT_EQ(proof.coverage(dtvm2::kBlack, 0, 0), 1.0);
  // The quarter: per-pixel amounts average to 0.25 / 0.96 across a row.
  double sum = 0;
  for (long x = 0; x < 8; ++x)
    sum += proof.amount(dtvm2::kBlack, x, 10);
  EXPECT_NEAR(sum / 8, 0.25 / 0.96, 1e-9);
}

// Black alone in one bit a dot fills the paper with one dot a position.
TEST(SoftProof, BinaryBlackFillsWithOneDotAPosition) {
  for (int x : {720, 1440}) {
    const dtvm2::InkModel m = dtvm2::ink_model_for(x, 720, dtvm2::Media::kPlain, true);
    EXPECT_EQ(m.full, m.single) << x;
    EXPECT_EQ(dtvm2::ink_model_for(x, 720, dtvm2::Media::kMatte, true).full, dtvm2::kThreeSizeFill);
  }
  EXPECT_EQ(dtvm2::ink_model_for(360, 360, dtvm2::Media::kPlain, true).full, dtvm2::kThreeSizeFill);
}

// Coverage mixes subtractively: each ink takes its own band; secondaries
// take two; black all three; more ink is never lighter.
TEST(SoftProof, InksMixSubtractively) {
  struct Case {
    const char* name;
    std::vector<int> inks;
    int r, g, b;  // -1: low (< 130), 1: high (> 160): plain paper is not deep
  };
  const Case cases[] = {
      {"cyan", {dtvm2::kCyan}, -1, 1, 1},
      {"magenta", {dtvm2::kMagenta}, 1, -1, 0},
      {"yellow", {dtvm2::kYellow}, 1, 1, -1},
      {"red", {dtvm2::kMagenta, dtvm2::kYellow}, 1, -1, -1},
      {"green", {dtvm2::kCyan, dtvm2::kYellow}, -1, 0, -1},
      {"blue", {dtvm2::kCyan, dtvm2::kMagenta}, -1, -1, 0},
      {"black", {dtvm2::kBlack}, -1, -1, -1},
  };
  for (const Case& k : cases) {
    Page page;
    for (int ink : k.inks)
      fill(&page, ink, 0, 4, 0, 4, 3);  // full coverage
    const dtvm2::SoftProof proof(page, grid(720, 720, 720, 4, 4), dtvm2::ink_model_for(720, 720));
    const dtvm2::Rgb c = proof.mean_colour(0, 0, 4, 4);
    SCOPED_TRACE(k.name);
    const auto check = [](int want, int got) {
      if (want < 0) {
        EXPECT_LT(got, 130);
      } else if (want > 0) {
        EXPECT_GT(got, 160);
      }
    };
    check(k.r, c.r);
    check(k.g, c.g);
    check(k.b, c.b);
  }

  // A black ramp of 0 to 8 dots in 8 cells gets darker at every step.
  int last = 256;
  for (int n = 0; n <= 8; ++n) {
    Page page;
    fill(&page, dtvm2::kBlack, 0, 1, 0, n, 1);
    const dtvm2::SoftProof proof(page, grid(720, 720, 720, 8, 1), dtvm2::ink_model_for(720, 720));
    const int grey = proof.mean_colour(0, 0, 8, 1).g;
    EXPECT_LT(grey, last) << n << " dots";
    last = grey;
  }
}

// Grain: flat ink and smooth gradients have none; the same ink as few
// large dots has more than as many small ones, and black dots more than
// cyan ones.
TEST(SoftProof, GrainIsTheSpreadOfTheProofsGreyAboutItsNeighbours) {
  const auto grain = [](const Page& page) {
    const dtvm2::SoftProof proof(page, grid(720, 720, 720, 96, 96), dtvm2::ink_model_for(720, 720));
    return dtvm2::proof_grain(proof, 0, 0, 96, 96);
  };
  Page flat;
  fill(&flat, dtvm2::kCyan, 0, 96, 0, 96, 1);
  EXPECT_LT(grain(flat), 1e-9);

  // A ramp: each 4 x 4 block of cells (a pixel of the proof picture) one
  // small dot more than the block to its left.
  Page gradient;
  gradient.planes[dtvm2::kMagenta].bits = 2;
  for (long by = 0; by < 24; ++by)
    for (long bx = 0; bx < 24; ++bx)
      for (long n = 0; n < std::min(16L, bx); ++n)
        gradient.planes[dtvm2::kMagenta].lay(4 * by + n / 4, 4 * bx + n % 4, 1);
  EXPECT_LT(grain(gradient), 0.5);

  // Large dots on one cell in 36 against small dots on one in 9.
  Page large, small, black;
  for (long r = 0; r < 96; r += 6)
    for (long c = (r / 6) % 3 * 2; c < 96; c += 6) {
      large.planes[dtvm2::kCyan].lay(r, c, 3);
      black.planes[dtvm2::kBlack].lay(r, c, 3);
    }
  for (long r = 0; r < 96; r += 3)
    for (long c = (r / 3) % 3; c < 96; c += 3)
      small.planes[dtvm2::kCyan].lay(r, c, 1);
  for (Page* p : {&large, &small, &black})
    for (auto& [colour, plane] : p->planes)
      plane.bits = 2;
  EXPECT_GT(grain(large), grain(small) + 1);
  EXPECT_GT(grain(black), grain(large) + 1);

  // Only the pixels the caller counts: here the left half, which is flat.
  Page half = flat;
  for (long r = 0; r < 96; r += 6)
    for (long c = 48; c < 96; c += 6)
      half.planes[dtvm2::kBlack].lay(r, c, 3);
  half.planes[dtvm2::kBlack].bits = 2;
  const dtvm2::SoftProof proof(half, grid(720, 720, 720, 96, 96), dtvm2::ink_model_for(720, 720));
  const auto left = [](double x, double, const void*) { return x < 40; };
  EXPECT_LT(dtvm2::proof_grain(proof, 0, 0, 96, 96, left), 1e-9);
  EXPECT_GT(dtvm2::proof_grain(proof, 0, 0, 96, 96), 1);
}

bool read_png(const std::string& path, png_image* image, std::vector<std::uint8_t>* pixels) {
  *image = {};
  image->version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(image, path.c_str())) return false;
  image->format = PNG_FORMAT_RGB;
  pixels->resize(PNG_IMAGE_SIZE(*image));
  return png_image_finish_read(image, nullptr, pixels->data(), 0, nullptr) != 0;
}

TEST(SoftProof, WritesProofAndScaledPreview) {
  Page page;
  fill(&page, dtvm2::kCyan, 10, 30, 20, 40, 3);    // the left half, solid
  fill(&page, dtvm2::kYellow, 10, 30, 40, 60, 1);  // the right half, small dots
  // A folder of its own: /tmp may hold another run's files under any name.
  std::string dir = testing::TempDir() + "softproof.XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  const struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove{dir};
  const std::string proofPath = dir + "/proof.png";
  const std::string previewPath = dir + "/preview.png";
  const dtvm2::SoftProof proof(page, grid(720, 720, 720, 40, 20, 10, 20),
                               dtvm2::ink_model_for(720, 720));
  ASSERT_TRUE(proof.WritePng(proofPath, 4));
  ASSERT_TRUE(dtvm2::write_scaled_preview_png(page, 10, 20, 40, 20, 4, previewPath));

  png_image image;
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(read_png(proofPath, &image, &px));
  EXPECT_EQ(image.width, 10u);
  EXPECT_EQ(image.height, 5u);
  EXPECT_LT(px[0], 100);                // cyan takes red
  EXPECT_GT(px[9 * 3 + 0], 200);        // yellow leaves red
  EXPECT_LT(px[9 * 3 + 2], px[9 * 3]);  // and takes some blue
  // Its rows one by one, as the tools that measure the picture read them.
  std::vector<dtvm2::Rgb> row;
  for (long oy = 0; oy < 5; ++oy) {
    proof.PictureRow(oy, 4, &row);
    ASSERT_EQ(row.size(), 10u);
    for (std::size_t o = 0; o < row.size(); ++o) {
      const std::uint8_t* p = &px[(oy * 10 + o) * 3];
      EXPECT_EQ(row[o].r, p[0]) << oy << "," << o;
      EXPECT_EQ(row[o].g, p[1]) << oy << "," << o;
      EXPECT_EQ(row[o].b, p[2]) << oy << "," << o;
    }
  }
  ASSERT_TRUE(read_png(previewPath, &image, &px));
  EXPECT_EQ(image.width, 10u);
  EXPECT_EQ(image.height, 5u);
  EXPECT_EQ(px[0], 0);  // large cyan dots take all the red
  EXPECT_EQ(px[1], 255);
  // Small yellow dots take 0.3 of the blue.
  EXPECT_NEAR(px[9 * 3 + 2], 255 * 0.7, 1.5);
  EXPECT_FALSE(proof.WritePng(dir + "/no/such/dir.png", 1));
}

}  // namespace
