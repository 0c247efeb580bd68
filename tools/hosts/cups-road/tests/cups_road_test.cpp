// The real CUPS road without a server: cupsfilter runs the PPD's filter
// chain (the system's PDF to raster, then rastertovexa, which starts the
// print-filter stand-in) from a PDF made by Ghostscript, and the virtual
// printer decodes the stream: the page carries ink where the PDF does and
// none where it is white, in colour and in black, at every print quality.
// And cups-print, the same road for people.

#include <cups/ppd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/cups-road/tests/road-fixture.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/simulators/dtvm2/printer.h"

namespace {

using cups_road_test::CupsRoad;
using cups_road_test::Ink;
using cups_road_test::InkOf;
using cups_road_test::kA4Height;
using cups_road_test::kA4Width;
using cups_road_test::kFirst;
using cups_road_test::kSecond;
using cups_road_test::Names;
using cups_road_test::Printed;
using cups_road_test::Rectangles;

// The printable area starts at the paper's left margin of 3 mm (8.4 pt).
void ExpectInkOnTheRectangles(const Ink& ink, double x, double y) {
  ASSERT_GT(ink.dots, 0);
  EXPECT_NEAR(ink.left, (kFirst.left - 8.4) * x, 2 * x);
  EXPECT_NEAR(ink.right + 1, (kSecond.left + kSecond.width - 8.4) * x, 2 * x);
  EXPECT_NEAR(ink.bottom + 1 - ink.top, (kSecond.top + kSecond.height - kFirst.top) * y, 2 * y);
}

TEST_F(CupsRoad, AColourPdfHasInkWhereThePdfDoesAndNoneWhereItIsWhite) {
  ASSERT_EQ(cups_road::MakePdf("/tmp/colour.pdf", kA4Width, kA4Height,
                               Rectangles("0 0 0 setrgbcolor", "0 0 1 setrgbcolor")),
            "");
  const Printed p = Print("/tmp/colour.pdf", {"PageSize=A4_EXAUTO"});
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_TRUE(p.problems.empty()) << p.problems.front().message;
  ASSERT_EQ(p.pages.size(), 1u);
  ExpectInkOnTheRectangles(InkOf(p.pages[0]), p.x, p.y);
  // The blue one is printed with colour inks, the black one with black.
  long colour_dots = 0;
  for (const auto& [colour, plane] : p.pages[0].planes)
    if (colour != dtvm2::kBlack) colour_dots += plane.dots();
  EXPECT_GT(colour_dots, 0);
  EXPECT_GT(InkOf(p.pages[0], true).dots, 0);
}

TEST_F(CupsRoad, AGreyPageIsPrintedInBlackAlone) {
  ASSERT_EQ(cups_road::MakePdf("/tmp/grey.pdf", kA4Width, kA4Height,
                               Rectangles("0 setgray", "0.5 setgray")),
            "");
  const Printed p = Print("/tmp/grey.pdf", {"Ink=MONO"});
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_TRUE(p.problems.empty()) << p.problems.front().message;
  ASSERT_EQ(p.pages.size(), 1u);
  const Ink all = InkOf(p.pages[0]);
  EXPECT_EQ(all.dots, InkOf(p.pages[0], true).dots);
  ExpectInkOnTheRectangles(all, p.x, p.y);
}

// Every quality of the PPD, with each ink that prints it, on a small page.
Names Qualities() {
  Names names;
  ppd_file_t* ppd = ppdOpenFile(VEXA_PPD);
  ppd_option_t* o = ppd != nullptr ? ppdFindOption(ppd, "Quality") : nullptr;
  for (int i = 0; o != nullptr && i < o->num_choices; ++i)
    names.push_back(o->choices[i].choice);
  if (ppd != nullptr) ppdClose(ppd);
  return names;
}

class EveryQuality : public CupsRoad, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryQuality, PrintsASmallPage) {
  const std::string quality = GetParam();
  ASSERT_EQ(
      cups_road::MakePdf("/tmp/small.pdf", 297, 420, "0 0.5 1 setrgbcolor 50 50 100 100 rectfill"),
      "");
  ppd_file_t* ppd = ppdOpenFile(VEXA_PPD);
  ASSERT_NE(ppd, nullptr);
  for (const char* ink : {"COLOR", "MONO"}) {
    SCOPED_TRACE(ink);
    ppdMarkDefaults(ppd);
    ppdMarkOption(ppd, "Ink", ink);
    ppdMarkOption(ppd, "Quality", quality.c_str());
    if (ppdConflicts(ppd) != 0) continue;  // not one of the ink's modes
    const Printed p = Print(
        "/tmp/small.pdf", {"PageSize=A6_EXAUTO", "Ink=" + std::string(ink), "Quality=" + quality});
    ASSERT_EQ(p.status, 0) << p.err;
    ASSERT_TRUE(p.problems.empty()) << p.problems.front().message;
    ASSERT_EQ(p.pages.size(), 1u);
    const Ink printed = InkOf(p.pages[0]);
    ASSERT_GT(printed.dots, 0);
    EXPECT_NEAR(printed.left, (50 - 8.4) * p.x, 2 * p.x);
    EXPECT_NEAR(printed.right + 1 - printed.left, 100 * p.x, 2 * p.x);
    EXPECT_NEAR(printed.bottom + 1 - printed.top, 100 * p.y, 2 * p.y);
  }
  ppdClose(ppd);
}

INSTANTIATE_TEST_SUITE_P(Ppd, EveryQuality, ::testing::ValuesIn(Qualities()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// --- cups-print ------------------------------------------------------------

struct Said {
  int status = -1;
  std::string err;
};

// cups-print with the options, from the PDF into `out`, as the user `uid`;
// status 100 when it could not be that user or reach the program as it.
Said CupsPrint(const Names& options, const std::string& pdf, const std::string& out, uid_t uid) {
  const std::string err = "/tmp/cups-print-" + std::to_string(uid) + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(100);
    if (access(CUPS_PRINT, X_OK) != 0) _exit(100);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(100);
    std::vector<std::string> args = {CUPS_PRINT};
    for (const std::string& o : options)
      args.insert(args.end(), {"-o", o});
    args.insert(args.end(), {pdf, out});
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Said said;
  said.status = cups_road::ExitOf(cups_road::Wait(pid));
  said.err = private_root::ReadFile(err);
  return said;
}

class CupsPrintTest : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cups_road::MakePdf("/tmp/colour.pdf", kA4Width, kA4Height,
                                 Rectangles("1 0 0 setrgbcolor", "0 0 1 setrgbcolor")),
              "");
  }
};

// What the filters warn of and refuse reaches whoever prints, whether the
// print went well or not; their debugging lines do not.
TEST_F(CupsPrintTest, ShowsTheFiltersWarningsAndErrorsEitherWay) {
  struct Case {
    std::string option;
    int status;
    std::string line;  // one of the lines said
  } const cases[] = {
      {"media-source=photo", 0,
       "WARNING: The Photo Tray does not take A4 210 x 297 mm paper: it is printed as A4 210 x 297 "
       "mm, Sheet Feeder, 3 mm Bottom Margin."},
      {"PageSize=Banana", 1, "ERROR: The Media Size Banana is not offered; the choices are: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const Said said = CupsPrint({c.option}, "/tmp/colour.pdf", "/tmp/out.prn", 0);
    EXPECT_EQ(said.status, c.status) << said.err;
    bool shown = false;
    for (const std::string& line : cups_road::LinesOf(said.err)) {
      shown = shown || line.rfind(c.line, 0) == 0;
      EXPECT_NE(line.rfind("DEBUG:", 0), 0u) << line;
    }
    EXPECT_TRUE(shown) << said.err;
  }
}

// A user without root prints where a real install made the package's data
// folder, which is root's: the private view has its own.
TEST_F(CupsPrintTest, AUserWithoutRootPrintsBesideAnInstalledPackage) {
  for (const char* file :
       {"/usr/local/Tarvo/printer/vrk5120/vrk5120.xml", "/usr/local/Tarvo/core/norda-common.xml"})
    ASSERT_TRUE(private_root::WriteFile(file, "installed\n"));
  const Said said = CupsPrint({}, "/tmp/colour.pdf", "/tmp/user.prn", 65534);
  if (said.status == 100) GTEST_SKIP() << "no other user to be, or the build is not theirs to read";
  ASSERT_EQ(said.status, 0) << said.err;
  const std::string out = private_root::ReadFile("/tmp/user.prn");
  dtvm2::VirtualPrinter printer;
  printer.Print(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  printer.Finish();
  EXPECT_EQ(printer.pages().size(), 1u);
  EXPECT_EQ(private_root::ReadFile("/usr/local/Tarvo/core/norda-common.xml"), "installed\n");
}

}  // namespace
