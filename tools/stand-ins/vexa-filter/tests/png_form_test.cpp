// The print-filter stand-in's png form, as the settings program starts it:
// a settings file the capability library wrote and a PNG picture become a
// printer stream that the virtual printer decodes, into a file or through
// the print command.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/caps/vexa-caps.h"
#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/stand-ins/vexa-filter/tests/filter-run.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// A picture of `width` x `height` pixels of 4 bytes (R, G, B, alpha).
struct Picture {
  // Fill and Write take rgba as width x height x 4 bytes, row after row with no padding.
  int width, height;
  Bytes rgba;
  // Every byte starts at 255, and the loop then sets every fourth one to the alpha. The picture is
  // opaque white by default, and with alpha 0 it is fully transparent over white colour bytes.
  Picture(int w, int h, std::uint8_t alpha = 255) : width(w), height(h), rgba(w * h * 4, 255) {
    for (std::size_t i = 3; i < rgba.size(); i += 4)
      rgba[i] = alpha;
  }
  // Clipped at the right and bottom edges, so a side larger than the picture is allowed; x and y
  // must not be negative. The pixels become opaque whatever alpha the picture was made with.
  void Fill(int x, int y, int side, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int row = y; row < y + side && row < height; ++row)
      for (int col = x; col < x + side && col < width; ++col) {
        // In a picture 300 wide, pixel (100, 50) starts at byte (50 * 300 + 100) * 4 = 60400.
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(row) * width + col) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
  }
  bool Write(const std::string& path) const {
    png_image image;
    // libpng's simplified API wants the structure zeroed and its version set before the call. The
    // row stride of 0 passed below means tightly packed rows, which is how rgba is laid out.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
  }
};

struct Decoded {
  // The defaults describe a failed decoding, so a result that was never filled in does not pass
  // for a good one.
  int pages = -1;
  bool clean = false;
  double x = 0, y = 0;  // printer dots per picture pixel (360 dpi)
  dtvm2::InkBox ink;    // in the printer's dots
};

// Feeds the whole stream to a virtual printer, ends the job and only then reads the pages. The
// scale comes from the resolution the printer reports: at 720 dpi across, x is 2. Only the first
// page's ink is measured.
Decoded Decode(const Bytes& stream) {
  dtvm2::VirtualPrinter printer;
  printer.Print(stream);
  printer.Finish();
  Decoded d;
  d.pages = static_cast<int>(printer.pages().size());
  d.clean = printer.problems().empty();
  d.x = printer.x_dpi() / 360.0;
  d.y = printer.y_dpi() / 360.0;
  // Without a page there is nothing to index, and ink keeps its default value.
  if (!printer.pages().empty()) d.ink = dtvm2::ink_box(printer.pages()[0]);
  return d;
}

class PngForm : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before anything is installed.
    if (IsSkipped()) return;
    // One job gives the same bytes on every road.
    ASSERT_EQ(cups_road::InstallBuiltPrintFilter("0"), "");
    // Made before the lpr script below, which has the directory's path written into it.
    queue_ = std::make_unique<adjust_test::RecordDir>();
    // The alias lp1 is what the queue test expects to see after -P on the print command.
    ASSERT_TRUE(private_root::WriteFile(
        "/etc/zutdrc",
        "<zutdrc><defaultprinter>vrk5120</defaultprinter><printer name=\"vrk5120\">"
        "<aliasname>lp1</aliasname></printer></zutdrc>\n"));
    // Takes the place of the print command: the script hands the record directory and then its own
    // arguments to the recorder. It needs mode 0755 to be started as a program.
    ASSERT_TRUE(private_root::WriteFile(
        "/usr/bin/lpr", "#!/bin/sh\nexec " PRINT_RECORDER " " + queue_->path() + " \"$@\"\n",
        0755));
  }

  // A settings file of the settings program, with `ink` for option 12.
  static std::string Settings(const std::string& ink) {
    // The path is the same on each call, so a test works with one settings file at a time.
    std::string path = "/tmp/vexarc-run";
    CapHandle* handle = nullptr;
    char error[256] = "";
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_EQ(OpenCap(&handle, "vrk5120", 1, error), 0) << error;
    EXPECT_EQ(SetCapOption(handle, CAP_INK, ink.c_str()), 0);
    EXPECT_EQ(FixCapContext(handle, 1), 0);
    EXPECT_EQ(SaveCapContext(handle, path.c_str(), 2), 0);
    CloseCap(handle);
    return path;
  }

  using Run = filter_test::Run;
  // The bytes in Run::out come from /tmp/out.prn and not from standard output. A run without -o
  // therefore reads back whatever an earlier run left in that file.
  static Run Filter(const Names& args) { return filter_test::RunFilter(args, "", ""); }
  static Names ToFile(const std::string& settings, const std::string& input) {
    // The -o path has to stay the one that RunFilter reads back.
    return {"-f", "png", "-p", "vrk5120", "-r", settings, "-o", "/tmp/out.prn", input};
  }

  std::unique_ptr<adjust_test::RecordDir> queue_;
};

TEST_F(PngForm, ThePicturePrintsFromThePrintableAreasCorner) {
  for (const char* ink : {"COLOR", "MONO"}) {
    SCOPED_TRACE(ink);
    const std::string settings = Settings(ink);
    Picture picture(300, 200);
    // Covers columns 100 to 139 and rows 50 to 89. The form puts the picture's corner at the
    // printable area's corner, so the positions below need no margin taken off.
    picture.Fill(100, 50, 40, 200, 0, 0);
    ASSERT_TRUE(picture.Write("/tmp/square.png"));
    Run r = Filter(ToFile(settings, "/tmp/square.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded square = Decode(r.out);
    ASSERT_EQ(square.pages, 1);
    EXPECT_TRUE(square.clean);
    ASSERT_GT(square.ink.dots, 0);
    // At 720 dpi across this expects 200, give or take 4 dots.
    EXPECT_NEAR(square.ink.left, 100 * square.x, 2 * square.x);
    // The diffused error of a dark edge may carry a dot or two on to the
    // right, in the direction the kernel runs.
    EXPECT_NEAR(square.ink.right + 1, 140 * square.x, 4 * square.x);
    // The box's edges are inclusive, hence the 1 added to get a height. This checks the height
    // alone, not where the square starts.
    EXPECT_NEAR(square.ink.bottom + 1 - square.ink.top, 40 * square.y, 2 * square.y);

    // What the picture's alpha leaves open is white paper: the same square.
    Picture open(300, 200, 0);
    // Fill makes these pixels opaque, so the square is all that shows of this otherwise
    // transparent picture.
    open.Fill(100, 50, 40, 200, 0, 0);
    ASSERT_TRUE(open.Write("/tmp/open.png"));
    r = Filter(ToFile(settings, "/tmp/open.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded composed = Decode(r.out);
    EXPECT_EQ(composed.ink.dots, square.ink.dots);
    EXPECT_EQ(composed.ink.left, square.ink.left);
    EXPECT_EQ(composed.ink.top, square.ink.top);

    // A picture wider than the printable area is cut at its right.
    Picture wide(4000, 60);
    // The side of 4000 is clipped to the picture's 60 rows, which blackens it completely.
    wide.Fill(0, 0, 4000, 0, 0, 0);
    ASSERT_TRUE(wide.Write("/tmp/wide.png"));
    r = Filter(ToFile(settings, "/tmp/wide.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Decoded cut = Decode(r.out);
    EXPECT_NEAR(cut.ink.left, 0, 2 * cut.x);
    // 84 is 42 pixels of margin on both sides, which leaves 2892 of the 4000 columns.
    EXPECT_NEAR(cut.ink.right + 1, (2976 - 84) * cut.x, 2 * cut.x) << "A4 less 3 mm a side";
    EXPECT_NEAR(cut.ink.bottom + 1 - cut.ink.top, 60 * cut.y, 2 * cut.y);
  }
}

TEST_F(PngForm, WithoutAnOutputFileTheJobGoesToThePrintersQueue) {
  const std::string settings = Settings("COLOR");
  Picture picture(120, 80);
  picture.Fill(10, 10, 30, 0, 0, 255);
  ASSERT_TRUE(picture.Write("/tmp/p.png"));
  const Run to_file = Filter(ToFile(settings, "/tmp/p.png"));
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  // With no -o the stream goes to lpr, that is, to the recorder. The file named by -at is not
  // created by this test, and the run must still succeed.
  const Run queued =
      Filter({"-f", "png", "-p", "vrk5120", "-r", settings, "-at", "/tmp/a.pbm", "/tmp/p.png"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  ASSERT_EQ(queue_->jobs(), 1);
  EXPECT_EQ(queue_->argv(1), (Names{"-P", "lp1"}));
  // The bytes can only be equal because SetUp fixes the time the driver sees.
  EXPECT_TRUE(queue_->input(1) == to_file.out) << "the same stream as into the file";
  EXPECT_EQ(Decode(queue_->input(1)).pages, 1);

  // A queue that does not take the job fails the run.
  queue_->control("refuse");
  const Run refused = Filter({"-f", "png", "-p", "vrk5120", "-r", settings, "/tmp/p.png"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("did not take the job"), std::string::npos) << refused.err;
}

TEST_F(PngForm, WhatCannotBePrintedIsRefusedWithItsCause) {
  const std::string settings = Settings("COLOR");
  ASSERT_TRUE(Picture(20, 20).Write("/tmp/p.png"));
  // These bytes do not begin with the PNG signature, so the file exists but cannot be read as a
  // picture.
  ASSERT_TRUE(private_root::WriteFile("/tmp/not.png", "GIF89a"));
  struct Case {
    Names args;
    const char* says;
  } const cases[] = {
      {{"-f", "png", "-p", "vrk5120", "-o", "/tmp/out.prn", "/tmp/p.png"}, "settings file (-r)"},
      {{"-f", "png", "-r", settings, "-o", "/tmp/out.prn", "/tmp/p.png"}, "a printer (-p)"},
      {ToFile("/tmp/no-such-settings", "/tmp/p.png"), "LoadCapContext gave 18"},
      {ToFile(settings, "/tmp/not.png"), "/tmp/not.png: "},
      {ToFile(settings, "/tmp/missing.png"), "/tmp/missing.png: "},
      {{"-f", "png", "-p", "vrk5120", "-r", settings, "-o", "/tmp/out.prn"}, "no picture"},
      {{"-f", "png", "-p", "vrk5120", "-r", settings, "-in", "COLOR", "/tmp/p.png"},
       "SetCapList gave 6"},
      {{"-f", "png", "-p", "vrk5120", "-r", settings, "-o", "/tmp/no/dir/out.prn", "/tmp/p.png"},
       "/tmp/no/dir/out.prn: "},
  };
  // The output file is removed before each run, since RunFilter would otherwise read back an older
  // stream and the check for empty output would say nothing about this run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    (void)std::remove("/tmp/out.prn");
    const Run r = Filter(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // This matters most for the -in case, which names no output file and would print to the queue if
  // it were accepted.
  EXPECT_EQ(queue_->jobs(), 0);
}

}  // namespace
