// The test host run as a program: images become pages fed band by band,
// failed calls are reported with their results, and the stream it writes
// is the driver's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/dtvm2/softproof.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file of this test's own, in a folder of this process's own that goes
// when it ends: CTest runs the tests side by side, and the machine's /tmp may
// hold another run's files, or another user's, under any fixed name.
std::string temp(const std::string& name) {
  static const struct Scratch {
    std::string path;
    Scratch() {
      std::string t = testing::TempDir() + "vrk-print.XXXXXX";
      if (mkdtemp(&t[0]) != nullptr) path = t + "/";
    }
    ~Scratch() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } scratch;
  const char* test = testing::UnitTest::GetInstance()->current_test_info()->name();
  return scratch.path + test + "-" + name;
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Result {
  int status = -1;
  std::string errors;
  Bytes stream;
};

// Runs the host with `args` and the stream going to a file.
Result run(std::vector<std::string> args, bool output = true) {
  const std::string out = temp("out.prn"), err = temp("err.txt");
  (void)std::remove(out.c_str());
  if (output) {
    args.insert(args.begin(), out);
    args.insert(args.begin(), "-o");
  }
  args.insert(args.begin(), VRK_PRINT);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Result r;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  const Bytes e = read_file(err);
  r.errors.assign(e.begin(), e.end());
  r.stream = read_file(out);
  return r;
}

void write_ppm(const std::string& path, const char* magic, int w, int h, int channels) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%s\n# a comment\n%d %d\n255\n", magic, w, h);
  for (int i = 0; i < w * h * channels; ++i)
    std::fputc(i & 0xFF, f);
  ASSERT_EQ(std::fclose(f), 0);
}

void write_png(const std::string& path, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 0x7F);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// The pixels of a small page in every stored form the host reads: `in`
// samples a pixel (1 grey, 2 grey and alpha, 3 R,G,B, 4 R,G,B and alpha).
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;  // 3 a pixel
  std::uint8_t R(int x, int y, int c) const {
    return rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c];
  }
};

Picture picture(int w, int h) {
  Picture p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        p.rgb.push_back(static_cast<std::uint8_t>((x * 37 + y * 11 + c * 80) & 0xFF));
  return p;
}

// PGM or PPM of 8 or 16 bits a sample.
void write_pnm(const std::string& path, const Picture& p, bool grey, bool wide) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%s\n%d %d\n%d\n", grey ? "P5" : "P6", p.w, p.h, wide ? 65535 : 255);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < (grey ? 1 : 3); ++c) {
        const int v = p.R(x, y, c);
        if (wide) std::fputc(v, f);  // v * 257: the same value in 16 bits
        std::fputc(v, f);
      }
  ASSERT_EQ(std::fclose(f), 0);
}

// PNG of `in` samples a pixel, opaque, interlaced or not.
void write_png_as(const std::string& path, const Picture& p, int in, bool interlaced) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  static const int kType[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, p.w, p.h, 8, kType[in],
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      for (int c = 0; c < (in < 3 ? 1 : 3); ++c)
        pixels.push_back(p.R(x, y, c));
      if (in == 2 || in == 4) pixels.push_back(255);
    }
  std::vector<png_bytep> rows;
  rows.reserve(p.h);
  for (int y = 0; y < p.h; ++y)
    rows.push_back(&pixels[static_cast<std::size_t>(y) * p.w * in]);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  ASSERT_EQ(std::fclose(f), 0);
}

const Bytes kPageAndJobEnd = {0x0C, 0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00,
                              0x52, 0x45, 0x4D, 0x4F, 0x54, 0x45, 0x31, 0x49, 0x52,
                              0x02, 0x00, 0x00, 0x02, 0x4C, 0x44, 0x00, 0x00, 0x4A,
                              0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};

bool ends_with(const Bytes& all, const Bytes& tail) {
  return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
}

int form_feeds(const Bytes& stream) {
  int n = 0;
  for (const dtvm2::Command& c : dtvm2::Decode(stream).commands)
    n += c.name == "FormFeed";
  return n;
}

const std::vector<std::string> kDraft = {"--resolution", "120",          "--quality",
                                         "DRAFT",        "--high-speed", "ON"};

// The stream laid out by the virtual printer at the draft mode's grid.
dtvm2::Bounds ink_of(const Bytes& stream, long* pages) {
  dtvm2::PrinterOptions options;
  options.x_dpi = 360;
  options.y_dpi = 120;
  dtvm2::VirtualPrinter printer(options);
  printer.Print(stream);
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty());
  *pages = static_cast<long>(printer.pages().size());
  return printer.pages().empty() ? dtvm2::Bounds{} : dtvm2::ink_bounds(printer.pages().front());
}

TEST(VrkPrint, FeedsAnImageBandByBand) {
  const std::string image = temp("page.ppm");
  write_ppm(image, "P6", 40, 100, 3);
  std::vector<std::string> args = kDraft;
  args.insert(args.end(), {"--band", "32", image});
  const Result r = run(args);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(dtvm2::Decode(r.stream).problems.empty());
  ASSERT_FALSE(dtvm2::Decode(r.stream).commands.empty());
  EXPECT_EQ(dtvm2::Decode(r.stream).commands.front().name, "D4Off");
  EXPECT_TRUE(ends_with(r.stream, kPageAndJobEnd));
  long pages = 0;
  const dtvm2::Bounds b = ink_of(r.stream, &pages);
  EXPECT_EQ(pages, 1);
  // 40 pixels at 120 dpi are 120 dots at 360 dpi; the rows keep their count.
  EXPECT_LE(b.col1 - b.col0, 120);
  EXPECT_GT(b.col1 - b.col0, 100);
  EXPECT_LE(b.row1 - b.row0, 100);
  EXPECT_GT(b.row1 - b.row0, 90);
}

TEST(VrkPrint, ReportsRefusedBands) {
  const std::string image = temp("page.ppm");
  write_ppm(image, "P6", 40, 100, 3);
  std::vector<std::string> args = kDraft;
  args.insert(args.end(), {"--library", VRK_REFUSING_DRIVER, "--band", "32", image});
  const Result r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("BandOutput rows 0-31: 4 (other failure)"), std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("BandOutput rows 32-99: the same for 3 more bands"), std::string::npos)
      << r.errors;
  EXPECT_EQ(r.errors.find("EndPage"), std::string::npos) << r.errors;
}

TEST(VrkPrint, EachImageIsAPage) {
  const std::string png = temp("page.png"), pgm = temp("page.pgm");
  write_png(png, 16, 8);
  write_ppm(pgm, "P5", 16, 8, 1);
  for (const char* ink : {"COLOR", "MONO"}) {
    std::vector<std::string> args = kDraft;
    args.insert(args.end(), {"12=" + std::string(ink), png, pgm});
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << ink << ": " << r.errors;
    EXPECT_EQ(form_feeds(r.stream), 2) << ink;
  }
}

// Every stored form of the same pixels, read row by row in bands that do
// not divide the page, gives the same stream; a grey file printed in colour
// and a colour file printed in mono are converted on the way.
TEST(VrkPrint, EveryImageFormGivesTheSameStream) {
  setenv("VRK_PRINT_TIME", "1766059200", 1);
  const Picture pic = picture(37, 29);
  struct Form {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const auto png = [&](int in, bool interlaced) {
    return [&pic, in, interlaced](const std::string& path) {
      write_png_as(path, pic, in, interlaced);
    };
  };
  const auto pnm = [&](bool grey, bool wide) {
    return [&pic, grey, wide](const std::string& path) { write_pnm(path, pic, grey, wide); };
  };
  const std::vector<Form> colour = {{"ppm", pnm(false, false)},
                                    {"ppm16", pnm(false, true)},
                                    {"png-rgb", png(3, false)},
                                    {"png-rgba", png(4, false)},
                                    {"png-adam7", png(3, true)}};
  const std::vector<Form> grey = {{"pgm", pnm(true, false)},
                                  {"pgm16", pnm(true, true)},
                                  {"png-grey", png(1, false)},
                                  {"png-grey-alpha", png(2, true)}};
  for (const char* ink : {"COLOR", "MONO"}) {
    for (const auto* forms : {&colour, &grey}) {
      Bytes first;
      for (const Form& form : *forms) {
        const std::string path = temp(form.name);
        form.write(path);
        std::vector<std::string> args = kDraft;
        args.insert(args.end(), {"--ink", ink, "--band", "7", path});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << ink << " " << form.name << ": " << r.errors;
        if (first.empty())
          first = r.stream;
        else
          EXPECT_TRUE(r.stream == first) << ink << " " << form.name;
      }
    }
  }
  unsetenv("VRK_PRINT_TIME");
}

TEST(VrkPrint, TestPatternAndChartFillThePrintableArea) {
  for (const char* page : {"--pattern", "--chart"}) {
    std::vector<std::string> args = kDraft;
    args.insert(args.end(), {"--paper", "L", "--band", "100", page});
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << page << ": " << r.errors;
    // L at 120 dpi: 89 x 127 mm are 420 x 600 pixels, 392 x 572 without
    // the borders, so 1176 dots across at 360 dpi.
    long pages = 0;
    const dtvm2::Bounds b = ink_of(r.stream, &pages);
    EXPECT_EQ(pages, 1) << page;
    EXPECT_EQ(b.col1 - b.col0, 1176) << page;
    EXPECT_EQ(b.row1 - b.row0, 572) << page;
  }
}

// A PNG prints on the whole road with every kind of keyword option.
TEST(VrkPrint, PngPrintsWithTheKeywordOptions) {
  const std::string png = temp("page.png");
  write_png(png, 64, 32);
  const std::vector<std::vector<std::string>> cases = {
      {"--paper", "A4", "--media", "BASIC", "--resolution", "720", "--quality", "SFINE720",
       "--weave", "ON", "--ink", "COLOR", "--color-mode", "PHOTO"},
      {"--paper", "LT", "--media", "QVLUXE", "--resolution", "720", "--quality", "PHOTO1440",
       "--weave", "ON", "--color-mode", "GRAPH"},
      {"--paper", "A6", "--media", "QVSHINE", "--resolution", "720", "--quality", "SPHOTO5760",
       "--weave", "ON", "--color-mode", "AUTO"},
      {"--paper", "L", "--media", "MAILER", "--resolution", "360", "--quality", "STD360", "--weave",
       "ON", "--color-mode", "NONE"},
      {"--paper", "B5", "--media", "BASIC", "--resolution", "360", "--quality", "FINE720",
       "--weave", "ON", "--ink", "MONO"},
  };
  for (std::vector<std::string> args : cases) {
    const std::string what = args[1] + " " + args[3] + " " + args[7];
    args.push_back(png);
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << what << ": " << r.errors;
    EXPECT_EQ(form_feeds(r.stream), 1) << what;
    long blocks = 0;
    for (const dtvm2::Command& c : dtvm2::Decode(r.stream).commands)
      blocks += c.name == "PrintRasterI";
    EXPECT_GT(blocks, 0) << what;
    EXPECT_TRUE(dtvm2::Decode(r.stream).problems.empty()) << what;
  }
}

TEST(VrkPrint, RefusedJobStartIsReported) {
  std::vector<std::string> args = kDraft;
  args.insert(args.end(), {"4=MISC_SHT", "--pattern"});
  const Result r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("StartJob: 2 (bad or unsupported option)"), std::string::npos)
      << r.errors;
  EXPECT_TRUE(r.stream.empty());
}

TEST(VrkPrint, BadArgumentsAndImages) {
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"--frobnicate", "x.png"}).status, 2);
  EXPECT_EQ(run({"--band", "0", "--pattern"}).status, 2);
  EXPECT_EQ(run({"--pattern", "--paper"}).status, 2);
  const std::string junk = temp("junk.ppm");
  std::FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("P6\n40 40\n255\nshort", f);
  ASSERT_EQ(std::fclose(f), 0);
  const Result r = run({junk});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("the image data ends early"), std::string::npos) << r.errors;
  EXPECT_EQ(run({temp("missing.png")}).status, 1);
  // A PNG whose data ends inside the page fails while its bands are read.
  const std::string cut = temp("cut.png");
  write_png_as(cut, picture(64, 64), 3, false);
  Bytes half = read_file(cut);
  half.resize(half.size() / 2);
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size()));
  const Result broken = run({cut});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.errors.find(cut), std::string::npos) << broken.errors;
  EXPECT_EQ(run({"--library", temp("none.so"), "--pattern"}).status, 1);
}

}  // namespace

namespace {

// A keyword the driver does not know is told with its option and value
// before any job starts; so is a number option that is not a number.
TEST(VrkPrint, BadKeywordNamesTheOptionAndTheValue) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--quality", "SFINE"}, "--quality (option 6): unknown value \"SFINE\""},
      {{"6=sfine720"}, "--quality (option 6): unknown value \"sfine720\""},
      {{"--media", "PLAIN"}, "--media (option 4): unknown value \"PLAIN\""},
      {{"--paper", "A3"}, "--paper (option 1): unknown value \"A3\""},
      {{"--ink", "GREY"}, "--ink (option 12): unknown value \"GREY\""},
      {{"--color-mode", "VIVID"}, "--color-mode (option 19): unknown value \"VIVID\""},
      {{"--resolution", "300"}, "--resolution (option 5): unknown value \"300\""},
      {{"--weave", "on"}, "--weave (option 8): unknown value \"on\""},
      {{"--left", "ten"}, "--left (option 16): \"ten\" is not a whole number"},
      {{"--paper-width", "12x"}, "--paper-width (option 49): \"12x\" is not a whole number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--chart");
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_TRUE(r.stream.empty()) << c.message;
  }
  // Known keywords with no print mode between them are explained.
  const Result r = run({"--media", "QVLUXE", "--quality", "DRAFT", "--chart"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("no print mode for quality DRAFT on media QVLUXE at 360 dpi input"),
            std::string::npos)
      << r.errors;
}

// With VRK_PRINT_TIME the library sees a fixed time: the same job gives the
// same bytes, and another time other bytes.
TEST(VrkPrint, FixedTimeGivesTheSameBytes) {
  std::vector<std::string> args = kDraft;
  args.insert(args.end(), {"--paper-width", "60", "--paper-length", "40", "--printable-width", "60",
                           "--printable-length", "40", "--chart"});
  setenv("VRK_PRINT_TIME", "1766059200", 1);
  const Result first = run(args);
  const Result second = run(args);
  setenv("VRK_PRINT_TIME", "1766059201", 1);
  const Result later = run(args);
  unsetenv("VRK_PRINT_TIME");
  ASSERT_FALSE(first.stream.empty());
  EXPECT_TRUE(first.stream == second.stream);
  EXPECT_FALSE(first.stream == later.stream);

  // A library loaded from its file keeps its own clock: the fixed time is
  // refused rather than not kept.
  setenv("VRK_PRINT_TIME", "1766059200", 1);
  args.insert(args.begin(), {"--library", VRK_REFUSING_DRIVER});
  const Result loaded = run(args);
  unsetenv("VRK_PRINT_TIME");
  EXPECT_EQ(loaded.status, 2);
  EXPECT_NE(loaded.errors.find("VRK_PRINT_TIME"), std::string::npos) << loaded.errors;
}

}  // namespace
