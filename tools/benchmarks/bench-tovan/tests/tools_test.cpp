// The scan imaging tools: PNM files, the test pages and a small run of
// every benchmark operation.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tools/benchmarks/bench-tovan/pnm.h"

namespace {

// Checks the PNM code by direct calls, and the page maker and the benchmark program as child
// processes, the way a user runs them. Each test gets a fresh folder from SetUp, which TearDown
// deletes, so files of one test cannot reach another. Path names a file in that folder, Run starts
// a command and hands back its exit status and output, and Bytes loads a file for comparison. The
// programs' paths come from the macros TOVAN_MKIMAGE and TOVAN_BENCH, which the build must define.
class TovanTools : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/tovan-tools-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  // NOLINTNEXTLINE(cert-env33-c): removes the test's own folder
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a command line; its exit status, and its standard output in `out`.
  static int Run(const std::string& command, std::string* out = nullptr) {
    // The command goes through a shell, which is why callers can add 2>/dev/null; only standard
    // output arrives here.
    FILE* p = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the test's own commands
    if (!p) return -1;
    std::string text;
    char buf[256];
    // Read to the end before pclose, so that the child is not stopped by a full or closed pipe.
    // Lines over 255 characters arrive in pieces and are joined again.
    while (std::fgets(buf, sizeof buf, p))
      text += buf;
    if (out) *out = text;
    const int status = pclose(p);
    // -1 stands for a child that did not exit by itself, such as one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string dir_;
};

TEST_F(TovanTools, PnmKeepsHostOrderInMemoryAndBigEndianInFiles) {
  pnm::Image img;
  img.width = 3, img.height = 2, img.channels = 1, img.maxval = 65535;
  img.Allocate();
  // 0x0102 has two different bytes, so a missing swap shows in the file.
  const std::uint16_t samples[6] = {0x0102, 0xFFFE, 0, 42, 0x8000, 7};
  std::memcpy(img.data.data(), samples, sizeof samples);
  std::string error;
  ASSERT_TRUE(pnm::Write(Path("g16.pgm"), img, &error)) << error;
  const std::string file = Bytes(Path("g16.pgm"));
  // The header takes 3 + 4 + 6 = 13 bytes; the last two are the first sample, high byte first.
  EXPECT_EQ(file.substr(0, 15), "P5\n3 2\n65535\n\x01\x02");
  pnm::Image back;
  ASSERT_TRUE(pnm::Read(Path("g16.pgm"), &back, &error)) << error;
  EXPECT_EQ(back.Bits(), 16);
  EXPECT_EQ(back.data, img.data);

  std::ofstream(Path("comment.ppm"), std::ios::binary)
      << "P6\n# made by hand\n1 1\n255\n\x10\x20\x30";
  ASSERT_TRUE(pnm::Read(Path("comment.ppm"), &back, &error)) << error;
  EXPECT_EQ(back.Bits(), 24);
  EXPECT_EQ(back.data[2], 0x30);
  // In turn: a wrong magic number, one pixel byte where three are due, and a width of zero.
  for (const char* bad : {"P3\n1 1\n255\n1 2 3", "P6\n1 1\n255\n\x10", "P6\n0 1\n255\n"}) {
    // The temporary stream closes at the end of this statement, so the file is complete when Read
    // opens it.
    std::ofstream(Path("bad.ppm"), std::ios::binary) << bad;
    EXPECT_FALSE(pnm::Read(Path("bad.ppm"), &back, &error)) << bad;
  }
  EXPECT_FALSE(pnm::Read(Path("missing.ppm"), &back, &error));
}

TEST_F(TovanTools, PagesAreDeterministicAndScaleWithTheResolution) {
  const std::string mk = TOVAN_MKIMAGE;
  ASSERT_EQ(Run(mk + " --size 1x0.5 --seed 3 " + Path("a.ppm")), 0);
  ASSERT_EQ(Run(mk + " --size 1x0.5 --seed 3 " + Path("b.ppm")), 0);
  // Only the seed differs, and it changes nothing but the grain.
  ASSERT_EQ(Run(mk + " --size 1x0.5 --seed 4 " + Path("c.ppm")), 0);
  EXPECT_EQ(Bytes(Path("a.ppm")), Bytes(Path("b.ppm")));
  EXPECT_NE(Bytes(Path("a.ppm")), Bytes(Path("c.ppm")));

  struct Case {
    std::string args;
    int width, height;
    short bits;
  };
  // At 75 dpi half an inch is 37.5 lines, which lround takes to 38. In the last case --pixels
  // overrides the size in inches.
  const Case cases[] = {{"--dpi 300 --size 1x0.5", 300, 150, 24},
                        {"--dpi 600 --size 1x0.5 --bits 16", 600, 300, 48},
                        {"--dpi 75 --size 1x0.5 --grey", 75, 38, 8},
                        {"--dpi 600 --pixels 64x40 --halftone 150", 64, 40, 24}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(mk + " " + c.args + " " + Path("p.pnm")), 0) << c.args;
    pnm::Image img;
    std::string error;
    ASSERT_TRUE(pnm::Read(Path("p.pnm"), &img, &error)) << error;
    EXPECT_EQ(img.width, c.width) << c.args;
    EXPECT_EQ(img.height, c.height) << c.args;
    EXPECT_EQ(img.Bits(), c.bits) << c.args;
    // At 8 bits ink is 0.05 x 255, stored as 13, and paper 0.95 x 255, stored as 242; both must
    // occur.
    if (c.args.find("halftone") != std::string::npos) {
      // Ink or paper, nothing between.
      EXPECT_EQ(std::set<unsigned char>(img.data.begin(), img.data.end()).size(), 2u);
    }
  }
  EXPECT_NE(Run(mk + " --bits 12 " + Path("x.ppm") + " 2>/dev/null"), 0);

  // The smoothing mask of radius 8 (3 x 3) as a vips matrix.
  std::string mask;
  ASSERT_EQ(Run(mk + " --vips-mask 8", &mask), 0);
  EXPECT_EQ(mask.substr(0, 4), "3 3 ") << mask;
  // One header line and three rows of weights.
  EXPECT_EQ(std::count(mask.begin(), mask.end(), '\n'), 4) << mask;
}

// Every operation runs through the shared library and reports its speed.
TEST_F(TovanTools, BenchRunsEveryOperation) {
  const std::string mk = TOVAN_MKIMAGE, bench = TOVAN_BENCH;
  ASSERT_EQ(Run(mk + " --dpi 150 --size 1x1 " + Path("p150.ppm")), 0);
  ASSERT_EQ(Run(mk + " --dpi 300 --size 1x1 --halftone 150 " + Path("h300.ppm")), 0);
  struct Case {
    std::string args, input;
    int width, height;  // of the output image, 0 for none
  };
  // Bands of 7 lines leave 3 of the 150 over, so that case also goes through the scratch block for
  // the last lines. Moire halves 300 pixels to 150, and scale takes 150 to 100.
  const Case cases[] = {
      {"--op focus", "p150.ppm", 150, 150},
      {"--op smooth --radius 12 --band 7", "p150.ppm", 150, 150},
      {"--op moire --dpi 300 --out-dpi 150", "h300.ppm", 150, 150},
      {"--op scale --dpi 150 --out-dpi 100 --method 2", "p150.ppm", 100, 100},
      {"--op expose", "p150.ppm", 0, 0},
      {"--op lut", "p150.ppm", 0, 0},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Run(bench + " " + c.args + " --reps 2 " + Path(c.input) + " " + Path("out.ppm") +
                      " 2>/dev/null",
                  &out),
              0)
        << c.args;
    EXPECT_NE(out.find("Mpx/s"), std::string::npos) << out;
    // expose and lut leave the output image empty, so no file is written for them.
    if (!c.width) continue;
    pnm::Image img;
    std::string error;
    // The file is removed after the checks, so a later case cannot pass on an earlier one's image.
    ASSERT_TRUE(pnm::Read(Path("out.ppm"), &img, &error)) << error;
    EXPECT_EQ(img.width, c.width) << c.args;
    EXPECT_EQ(img.height, c.height) << c.args;
    (void)std::remove(Path("out.ppm").c_str());
  }
  // The name is refused only when the first repetition runs, after the image has been read, so the
  // input must exist.
  EXPECT_NE(Run(bench + " --op nothing " + Path("p150.ppm") + " 2>/dev/null"), 0);
}

}  // namespace
