// The built filter as CUPS starts it, in a private view of the fixed paths
// where "/usr/bin/vexa-filter" records its command line and its standard
// input (tools/stand-ins/print-recorder). Raster streams come from Ghostscript's CUPS
// device and, for odd headers, from the CUPS raster writer.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "programs/cupsfilter/filter.h"
#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/stand-ins/fake-zutd/fake-zutd.h"
#include "tools/testing/cups-raster-writer.h"

namespace {

using raster_test::Bytes;
using raster_test::Page;
using Names = std::vector<std::string>;

// Under an overlaid directory, so that each test starts without records.
constexpr char kRecords[] = "/var/records";

struct Result {
  int status = -1;
  std::string err;
};

// The pages of a raster file as the filter reads them.
std::vector<Page> ReadRaster(const std::string& path) {
  std::vector<Page> pages;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  cups_raster_t* r = fd >= 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
  Page p;
  while (r != nullptr && cupsRasterReadHeader2(r, &p.header)) {
    p.lines.assign(static_cast<std::size_t>(p.header.cupsBytesPerLine) * p.header.cupsHeight, 0);
    EXPECT_EQ(cupsRasterReadPixels(r, p.lines.data(), static_cast<unsigned>(p.lines.size())),
              p.lines.size());
    pages.push_back(p);
  }
  if (r != nullptr) cupsRasterClose(r);
  if (fd >= 0) close(fd);
  return pages;
}

class RasterToVexa : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(private_root::WriteFile(
        "/usr/bin/vexa-filter",
        std::string("#!/bin/sh\nexec ") + PRINT_RECORDER + " " + kRecords + " \"$@\"\n", 0755));
    ASSERT_EQ(mkdir(kRecords, 0755), 0);
  }

  // The filter with CUPS's six arguments (and the file when given), the
  // queue's PPD named in the environment.
  Result Filter(const std::string& options, const std::string& raster, bool as_file = false,
                const std::string& ppd = VEXA_PPD) {
    cups_road::Program p;
    p.argv = {RASTERTOVEXA, "1", "user", "title", "1", options};
    p.name = "vrk5120-queue";
    if (as_file)
      p.argv.push_back(raster);
    else
      p.in = raster;
    p.env = {"PPD=" + ppd};
    p.err = "/tmp/filter.err";
    Result r;
    r.status = cups_road::ExitOf(cups_road::Run(p));
    r.err = private_root::ReadFile(p.err);
    return r;
  }
  Result Filter(const std::vector<std::string>& args) {
    cups_road::Program p;
    p.argv = {RASTERTOVEXA};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    p.env = {std::string("PPD=") + VEXA_PPD};
    p.err = "/tmp/filter.err";
    Result r;
    r.status = cups_road::ExitOf(cups_road::Run(p));
    r.err = private_root::ReadFile(p.err);
    return r;
  }

  static int Runs() {
    int n = 0;
    while (access((std::string(kRecords) + "/" + std::to_string(n + 1) + ".argv").c_str(), F_OK) ==
           0)
      ++n;
    return n;
  }
  static Names Argv(int run) {
    const std::string text =
        private_root::ReadFile(std::string(kRecords) + "/" + std::to_string(run) + ".argv");
    Names names;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\0', at);
      names.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  static Bytes Input(int run) {
    const std::string text =
        private_root::ReadFile(std::string(kRecords) + "/" + std::to_string(run) + ".stdin");
    return Bytes(text.begin(), text.end());
  }
  static void Control(const std::string& name, const std::string& text) {
    ASSERT_TRUE(private_root::WriteFile(std::string(kRecords) + "/" + name, text));
  }
  // The print filter writes a printer stream of `pages` pages once its
  // input has ended.
  static void Prints(int pages) { Control("output", PrinterStream(pages)); }
  static std::string PrinterStream(int pages) {
    std::string s("\0\0\0\x1B\x01@KVR 1284.4\n@KVR     \n\x1B@", 29);
    s += std::string(static_cast<std::size_t>(pages), '\x0C');
    s += std::string("\x1B(R\x08\0\0REMOTE1JE\x01\0\0\x1B\0\0\0", 22);
    return s;
  }

  // Ghostscript's CUPS raster of PostScript pages, 8 bits a colour, at the
  // resolution of the PPD's default quality: 5 pixels a point.
  static std::string Gs(const std::string& name, int space, const std::string& pages) {
    std::string path = "/tmp/" + name + ".ras";
    const std::string why = cups_road::Ghostscript(
        {"-sDEVICE=cups", "-r360", "-dcupsColorSpace=" + std::to_string(space),
         "-dcupsBitsPerColor=8", "-sOutputFile=" + path, "-c", pages});
    EXPECT_EQ(why, "");
    return path;
  }
  static std::string Written(const std::string& name, const std::vector<Page>& pages) {
    std::string path = "/tmp/" + name + ".ras";
    EXPECT_TRUE(raster_test::Write(path, pages));
    return path;
  }
};

// What CUPS takes from the filter's standard error: one "ERROR: " line a
// message, which becomes the job's state message.
std::string ErrorLine(const std::string& text) {
  return "ERROR: " + text + "\n";
}
// True when `err` is one error line that begins with `text`.
bool OneErrorLineFrom(const std::string& err, const std::string& text) {
  return err.rfind("ERROR: " + text, 0) == 0 && err.find('\n') == err.size() - 1;
}

const std::string kOptionError = ErrorLine("Cannot read filter option. Cannot get option of VEXA.");
// What CUPS counts a job's first page by.
const std::string kOnePage = "PAGE: 1 1\n";
// The lines of `err` but its "PAGE: " lines, which a page whose bytes go
// out after a failure was said may write after it; their text in `*pages`.
std::string WithoutPages(const std::string& err, std::string* pages) {
  std::string rest;
  pages->clear();
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    (err.compare(at, 6, "PAGE: ") == 0 ? *pages : rest) += err.substr(at, end - at);
    at = end;
  }
  return rest;
}
// What CUPS keeps whole of a message line.
constexpr std::size_t kWholeLine = 512;

TEST_F(RasterToVexa, SixOrSevenArgumentsAndAReadableFile) {
  for (const Names& args :
       {Names{"1", "user", "title", "1"}, Names{"1", "user", "title", "1", "", "file", "more"}}) {
    const Result r = Filter(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ErrorLine("Insufficient options."));
  }
  const Result r = Filter(Names{"1", "user", "title", "1", "", "/tmp/no-such.ras"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ErrorLine("open: No such file or directory"));
  EXPECT_EQ(Runs(), 0);
}

TEST_F(RasterToVexa, TheJobsOptionsAndThePpdsDefaultsMakeTheCommandLine) {
  const std::string raster =
      Written("rgb", {raster_test::Patterned(raster_test::Header(10, 4, 3), 1)});
  struct Case {
    std::string options;
    Names expected;
  } cases[] = {
      {"", {"-ms", "A4_EXAUTO", "-ql", "BASIC_STD360", "10", "4", "-is", "CMYK"}},
      {"PageSize=A4_EXAUTO,x Quality=BASIC_FINE720",
       {"-ms", "A4_EXAUTO", "-ql", "BASIC_FINE720", "10", "4", "-is", "CMYK"}},
      {"PageRegion=LT_EXAUTO CombiInk=CMYKcm",
       {"-ms", "LT_EXAUTO", "-ql", "BASIC_STD360", "10", "4", "-is", "CMYKcm"}},
      {"media=A5_EXAUTO PageRegion=LT_EXAUTO PageSize=L_T4AUTO",
       {"-ms", "L_T4AUTO", "-ql", "BASIC_STD360", "10", "4", "-is", "CMYK"}},
      {"PageSize=,A4 media=A5_AUTO",
       {"-ms", "A4_EXAUTO", "-ql", "BASIC_STD360", "10", "4", "-is", "CMYK"}},
      // The paper source by the print dialogs' names.
      {"media-source=photo PageSize=4X6FULL_EXAUTO",
       {"-ms", "4X6FULL_T4AUTO", "-ql", "BASIC_STD360", "10", "4", "-is", "CMYK"}},
      {"InputSlot=Main PageSize=L_T4AUTO",
       {"-ms", "L_EXAUTO", "-ql", "BASIC_STD360", "10", "4", "-is", "CMYK"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = Filter(c.options, raster, ++run % 2 == 0);
    ASSERT_EQ(r.status, 0) << r.err;
    Names expected = {"-f", "raw", "-p", "vrk5120", "-in", "COLOR"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Argv(run), expected);
  }
  EXPECT_EQ(Runs(), run);
}

TEST_F(RasterToVexa, APaperSourceThatDoesNotTakeTheSizeIsSaidAndTheSizeStays) {
  const std::string raster =
      Written("rgb", {raster_test::Patterned(raster_test::Header(10, 4, 3), 1)});
  const Result r = Filter("media-source=photo", raster);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "WARNING: The Photo Tray does not take A4 210 x 297 mm paper: it is printed as A4 210 "
            "x 297 mm, Sheet Feeder, 3 mm Bottom Margin.\n" +
                kOnePage);
  EXPECT_EQ(Argv(1)[7], "A4_EXAUTO");
}

// What print dialogs send, as cupsfilter hands it on without a server: the
// PPD's presets and sizes that the raster was made by give the ink, quality
// and media size; a PPD option the job names itself stays as named.
TEST_F(RasterToVexa, ThePrintDialogsAttributesBecomeThePpdsChoices) {
  struct Case {
    std::string options;
    unsigned channels, dpi;
    Names expected;  // -in, -ms and -ql
  } const cases[] = {
      {"print-color-mode=monochrome", 1, 360, {"MONO", "A4_EXAUTO", "BASIC_STD360"}},
      {"print-quality=3", 3, 120, {"COLOR", "A4_EXAUTO", "BASIC_DRAFT"}},
      {"print-quality=4", 3, 360, {"COLOR", "A4_EXAUTO", "BASIC_STD360"}},
      {"print-quality=5", 3, 720, {"COLOR", "A4_EXAUTO", "BASIC_SFINE720"}},
      {"print-color-mode=monochrome print-quality=3", 1, 120, {"MONO", "A4_EXAUTO", "BASIC_DRAFT"}},
      {"print-color-mode=monochrome Ink=COLOR", 3, 360, {"COLOR", "A4_EXAUTO", "BASIC_STD360"}},
      {"print-quality=5 Quality=BASIC_FINE720", 3, 360, {"COLOR", "A4_EXAUTO", "BASIC_FINE720"}},
      {"media=Letter", 3, 360, {"COLOR", "LT_EXAUTO", "BASIC_STD360"}},
      {"media=na_letter_8.5x11in", 3, 360, {"COLOR", "LT_EXAUTO", "BASIC_STD360"}},
      {"media=A4", 3, 360, {"COLOR", "A4_EXAUTO", "BASIC_STD360"}},
      {"media=4x6,photo", 3, 360, {"COLOR", "4X6FULL_T4AUTO", "BASIC_STD360"}},
      {"media=Letter PageSize=A5_EXAUTO", 3, 360, {"COLOR", "A5_EXAUTO", "BASIC_STD360"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    cups_page_header2_t header = raster_test::Header(10, 4, c.channels);
    header.HWResolution[0] = header.HWResolution[1] = c.dpi;
    const Result r = Filter(c.options, Written("page", {raster_test::Patterned(header, 1)}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kOnePage);
    const Names argv = Argv(++run);
    EXPECT_EQ((Names{argv[5], argv[7], argv[9]}), c.expected);
  }
}

// A value the PPD does not offer would only make the print filter refuse
// its options and break the pipe: it is said with the choices there are,
// by keyword where their labels would make the line longer than CUPS
// keeps whole.
TEST_F(RasterToVexa, AValueThePpdDoesNotOfferIsRefusedWithTheChoices) {
  const std::string raster =
      Written("rgb", {raster_test::Patterned(raster_test::Header(10, 4, 3), 1)});
  struct Case {
    const char* options;
    std::string from;  // how the one error line begins
    std::string holds;
  } const cases[] = {
      {"PageSize=Banana", "The Media Size Banana is not offered; the choices are: ", "A4_EXAUTO, "},
      {"media=Banana",
       "The Media Size Banana is not offered; the choices are: ", ", 4X6FULL_T4AUTO."},
      {"Quality=ULTRA", "The Print Quality ULTRA is not offered; the choices are: ",
       "BASIC_DRAFT, BASIC_STD360, BASIC_FINE720, BASIC_SFINE720, QVLUXE_PHOTO1440, "},
      {"CombiInk=XYZ", "The Ink Set XYZ is not offered; the choices are: ", "(CMYKcm); "},
      {"Ink=PURPLE",
       "The Ink PURPLE is not offered; the choices are: ", "Color (COLOR); Black (MONO).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = Filter(c.options, raster);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLineFrom(r.err, c.from)) << r.err;
    EXPECT_NE(r.err.find(c.holds), std::string::npos) << r.err;
    EXPECT_LE(r.err.size(), kWholeLine) << r.err;
  }
  EXPECT_EQ(Runs(), 0);
}

// A job that fails says why in one line and reads the rest of its input,
// so that the program that writes it (Ghostscript in CUPS) ends without a
// broken pipe whose error would follow ours; a print filter that cannot be
// started is named with its path.
TEST_F(RasterToVexa, AJobThatFailsSaysWhyInOneLineAndReadsItsInputToTheEnd) {
  // More than a pipe holds.
  const Page big = raster_test::Patterned(raster_test::Header(1000, 400, 3), 3);
  const std::string stream = raster_test::Stream({big});
  struct Case {
    const char* options;
    const char* print_filter;  // "" none, else its text (mode 0644)
    std::string err;
  } const cases[] = {
      {"Quality=ULTRA", nullptr,
       "The Print Quality ULTRA is not offered; the choices are: BASIC_DRAFT, BASIC_STD360, "},
      {"Ink=MONO", nullptr, "Unsupported CUPS raster page: the page is an RGB page, "},
      {"", "", "popen: cannot start /usr/bin/vexa-filter: No such file or directory"},
      {"", "#!/bin/sh\ncat >/dev/null\n",
       "popen: cannot start /usr/bin/vexa-filter: Permission denied"},
  };
  signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    if (c.print_filter != nullptr) {
      (void)unlink("/usr/bin/vexa-filter");
      if (*c.print_filter != '\0') {
        ASSERT_TRUE(private_root::WriteFile("/usr/bin/vexa-filter", c.print_filter, 0644));
      }
    }
    ASSERT_EQ(mkfifo("/tmp/job.fifo", 0600), 0);
    cups_road::Program p;
    p.argv = {RASTERTOVEXA, "1", "user", "title", "1", c.options};
    p.name = "vrk5120-queue";
    p.in = "/tmp/job.fifo";
    p.env = {std::string("PPD=") + VEXA_PPD};
    p.err = "/tmp/filter.err";
    const pid_t filter = cups_road::Start(p);
    ASSERT_GT(filter, 0);
    const int fifo = open("/tmp/job.fifo", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::size_t written = 0;
    int error = 0;
    while (written < stream.size()) {
      const ssize_t n = write(fifo, stream.data() + written, stream.size() - written);
      if (n <= 0) {
        error = errno;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    close(fifo);
    EXPECT_EQ(cups_road::ExitOf(cups_road::Wait(filter)), 1);
    EXPECT_EQ(written, stream.size()) << std::strerror(error);
    const std::string err = private_root::ReadFile(p.err);
    EXPECT_TRUE(OneErrorLineFrom(err, c.err)) << err;
    EXPECT_LE(err.size(), kWholeLine) << err;
    unlink("/tmp/job.fifo");
  }
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(Runs(), 0);
}

// A page that the rasterizer made for other settings than the job's would
// print at the wrong size or not at all: it is refused, naming both.
TEST_F(RasterToVexa, APageThatDisagreesWithTheSettingsIsRefusedNamingBoth) {
  struct Case {
    const char* options;
    unsigned channels, dpi;
    std::string err;
  } const cases[] = {
      {"Ink=MONO", 3, 360, "the page is an RGB page, but the ink Black (MONO) takes a grey page"},
      {"", 1, 360, "the page is a grey page, but the ink Color (COLOR) takes an RGB page"},
      {"", 3, 120,
       "the page is of 120 x 120 dpi, but the print quality Plain Paper, Normal (BASIC_STD360) "
       "takes 360 x 360 dpi"},
      {"Quality=BASIC_DRAFT", 3, 360,
       "the page is of 360 x 360 dpi, but the print quality Plain Paper, Draft (BASIC_DRAFT) "
       "takes 120 x 120 dpi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    cups_page_header2_t header = raster_test::Header(10, 4, c.channels);
    header.HWResolution[0] = header.HWResolution[1] = c.dpi;
    const Result r = Filter(c.options, Written("page", {raster_test::Patterned(header, 1)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ErrorLine("Unsupported CUPS raster page: " + c.err + "."));
  }
  EXPECT_EQ(Runs(), 0);
}

// A source the PPD does not know is said with the sources it has; the job
// is printed from the next source asked for, else the queue's default.
TEST_F(RasterToVexa, AnUnknownPaperSourceIsSaidWithTheSources) {
  const std::string raster =
      Written("rgb", {raster_test::Patterned(raster_test::Header(10, 4, 3), 1)});
  const std::string sources =
      "; the choices are: By Media Size (Auto); Sheet Feeder (Main); Photo Tray (Photo).\n";
  struct Case {
    const char* options;
    std::string err;
    const char* media_size;
  } const cases[] = {
      {"InputSlot=Tray9 PageSize=L_EXAUTO",
       "WARNING: The Paper Source Tray9 is not offered" + sources, "L_EXAUTO"},
      {"media-source=by-pass-tray PageSize=L_EXAUTO",
       "WARNING: The Paper Source by-pass-tray is not offered" + sources, "L_EXAUTO"},
      {"InputSlot=Photo media-source=by-pass-tray PageSize=L_EXAUTO",
       "WARNING: The Paper Source by-pass-tray is not offered" + sources, "L_T4AUTO"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = Filter(c.options, raster);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err + kOnePage);
    EXPECT_EQ(Argv(++run)[7], c.media_size);
  }
}

// The print filter's standard error: its reason, where it failed, is the
// job's first error line and so its state message (CUPS keeps the first);
// the broken pipe that follows from a refusal comes after it. What it says
// beside a print that went well is passed on as it is.
TEST_F(RasterToVexa, ThePrintFiltersOwnWordsReachTheJob) {
  const std::string big =
      Written("big", {raster_test::Patterned(raster_test::Header(1000, 400, 3), 3)});
  struct Case {
    const char* script;
    int status;
    std::string err;
  } const cases[] = {
      {"cat >/dev/null; echo 'vexa-filter: the driver refused the job' >&2; exit 1", 1,
       ErrorLine("vexa-filter: the driver refused the job") +
           ErrorLine("The print filter failed with status 1.")},
      {"echo 'VEXA Error: -ms A4 :  Option value is incorrect.' >&2; "
       "echo 'vexa-filter: the options are refused' >&2; exit 1",
       8,
       ErrorLine("VEXA Error: -ms A4 :  Option value is incorrect.") +
           ErrorLine("vexa-filter: the options are refused") + ErrorLine("fwrite: Broken pipe")},
      // Its stream is none the filter can follow: its page counts once the
      // job is done.
      {"cat >/dev/null; echo 'a note' >&2", 0, "a note\nPAGE: 1 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(private_root::WriteFile("/usr/bin/vexa-filter",
                                        std::string("#!/bin/sh\n") + c.script + "\n", 0755));
    const Result r = Filter("", big);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(RasterToVexa, RefusedOptionsStartNothing) {
  const std::string raster =
      Written("rgb", {raster_test::Patterned(raster_test::Header(10, 4, 3), 1)});
  const std::string too_long = "PageSize=" + std::string(41, 'A');
  for (const std::string& options :
       {too_long, std::string("Ink=-r"), std::string("CombiInk=-o"), std::string("PageSize=-at"),
        "Quality=" + std::string(300, 'Q')}) {
    SCOPED_TRACE(options);
    const Result r = Filter(options, raster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kOptionError);
  }
  EXPECT_EQ(Runs(), 0);
}

// Choices the PPD forbids together would reach the print filter, which
// refuses them in its own words: they are refused before it starts, naming
// both, whether the job names them or a print dialog's preset gives one.
TEST_F(RasterToVexa, ChoicesThePpdForbidsTogetherAreRefusedNamingBoth) {
  // A page as the rasterizer makes it for the black ink at 720 dpi.
  cups_page_header2_t grey = raster_test::Header(10, 4, 1);
  grey.HWResolution[0] = grey.HWResolution[1] = 720;
  const std::string raster = Written("grey", {raster_test::Patterned(grey, 1)});
  struct Case {
    const char* options;
    std::string err;
  } const cases[] = {
      {"Ink=MONO Quality=QVSHINE_PHOTO1440",
       "The Ink Black (MONO) and the Print Quality Glossy Photo Paper, Photo (QVSHINE_PHOTO1440) "
       "cannot be used together."},
      {"Quality=QVLUXE_PHOTO1440 Ink=MONO",
       "The Ink Black (MONO) and the Print Quality Premium Glossy Photo Paper, Photo "
       "(QVLUXE_PHOTO1440) cannot be used together."},
      {"print-color-mode=monochrome Quality=QVIMAGE_SFINE720",
       "The Ink Black (MONO) and the Print Quality Photo Quality Ink Jet Paper, Super Fine "
       "(QVIMAGE_SFINE720) cannot be used together."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = Filter(c.options, raster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ErrorLine(c.err));
  }
  EXPECT_EQ(Runs(), 0);
  // Each of them with the other option's default prints.
  for (const char* options : {"Ink=MONO Quality=BASIC_SFINE720", "Quality=QVSHINE_PHOTO1440"}) {
    SCOPED_TRACE(options);
    cups_page_header2_t header = raster_test::Header(10, 4, options[0] == 'I' ? 1 : 3);
    header.HWResolution[0] = header.HWResolution[1] = 720;
    const Result r = Filter(options, Written("page", {raster_test::Patterned(header, 1)}));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(Runs(), 2);
}

// CUPS counts a job's pages by the filter's "PAGE: n copies" lines: one for
// each page once its bytes have gone out of the print filter (a page of
// its printer stream that ended, never more than the pages whose lines it
// took), and each once, as CUPS made the copies before the filter. A
// stream the filter cannot follow counts its pages once the job is done.
TEST_F(RasterToVexa, EachPageIsCountedOnceItsBytesHaveGoneOut) {
  const Page page = raster_test::Patterned(raster_test::Header(30, 6, 3), 2);
  Page cut = page;
  cut.lines.resize(90 * 3);
  struct Case {
    const char* what;
    std::vector<Page> pages;
    std::string stream;  // what the print filter writes
    int status;
    std::string err;
  } const cases[] = {
      {"two pages", {page, page}, PrinterStream(2), 0, "PAGE: 1 1\nPAGE: 2 1\n"},
      {"three pages", {page, page, page}, PrinterStream(3), 0, "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\n"},
      {"three pages of which one went out", {page, page, page}, PrinterStream(1), 0, "PAGE: 1 1\n"},
      {"a page, then one cut short",
       {page, cut},
       PrinterStream(2),
       1,
       ErrorLine("cupsRasterReadPixels") + "PAGE: 1 1\n"},
      {"a page, then one cut short, and nothing went out",
       {page, cut},
       "",
       1,
       ErrorLine("cupsRasterReadPixels")},
      {"two pages of a stream that cannot be followed",
       {page, page},
       "\x0C\xFF\x0C",
       0,
       "PAGE: 1 1\nPAGE: 2 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Control("output", c.stream);
    const Result r = Filter("", Written("pages", c.pages));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  // Pages the print filter stopped taking are not counted.
  Control("refuse", "");
  const Result r =
      Filter("", Written("big", {raster_test::Patterned(raster_test::Header(1000, 400, 3), 3)}));
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err.find("PAGE:"), std::string::npos) << r.err;
}

TEST_F(RasterToVexa, APpdWithoutCombiInkGivesNoInkSetAndABrokenOneStopsTheJob) {
  const std::string base =
      "*PPD-Adobe: \"4.3\"\n*ModelName: \"VRK5120\"\n"
      "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4_AUTO\n*PageSize A4_AUTO: \"\"\n"
      "*CloseUI: *PageSize\n*OpenUI *Ink: PickOne\n*DefaultInk: COLOR\n*Ink COLOR: \"\"\n"
      "*CloseUI: *Ink\n";
  const std::string quality =
      "*OpenUI *Quality: PickOne\n*DefaultQuality: BASIC_STD360\n*Quality BASIC_STD360: \"\"\n"
      "*CloseUI: *Quality\n";
  ASSERT_TRUE(private_root::WriteFile("/tmp/plain.ppd", base + quality));
  ASSERT_TRUE(private_root::WriteFile("/tmp/broken.ppd", base));
  const std::string raster =
      Written("rgb", {raster_test::Patterned(raster_test::Header(10, 4, 3), 1)});

  Result r = Filter("", raster, false, "/tmp/plain.ppd");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Argv(1), (Names{"-f", "raw", "-p", "vrk5120", "-in", "COLOR", "-ms", "A4_AUTO", "-ql",
                            "BASIC_STD360", "10", "4"}));
  for (const char* ppd : {"/tmp/broken.ppd", "/tmp/no-such.ppd"}) {
    r = Filter("", raster, false, ppd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ErrorLine("PPD file is broken. Cannot get option of VEXA."));
  }
  // The job's quality stands in for a missing default.
  r = Filter("Quality=BASIC_DRAFT", raster, false, "/tmp/broken.ppd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Runs(), 2);
}

// Ghostscript's pages: 10 grey pixels a line are written as 12-byte lines
// whose last two bytes are zero; a second page of the same size goes into
// the same print filter.
TEST_F(RasterToVexa, LinesArePaddedToFourBytesAndAllPagesGoIntoOnePrintFilter) {
  const std::string one =
      Gs("one", 0, "<</PageSize[2 0.8]>>setpagedevice 0 setgray 0 0 0.6 0.8 rectfill showpage");
  const std::string two = Gs("two", 0,
                             "<</PageSize[2 0.8]>>setpagedevice 0.5 setgray 0.4 0 1.2 0.4 rectfill "
                             "showpage 0 setgray 0 0.4 2 0.4 rectfill showpage");
  int run = 0;
  for (const std::string& raster : {one, two}) {
    SCOPED_TRACE(raster);
    const std::vector<Page> pages = ReadRaster(raster);
    ASSERT_FALSE(pages.empty());
    ASSERT_EQ(pages[0].header.cupsBytesPerLine, 10u);
    const Result r = Filter("Ink=MONO", raster);
    ASSERT_EQ(r.status, 0) << r.err;
    ++run;
    EXPECT_EQ(Runs(), run);
    const Bytes input = Input(run);
    EXPECT_EQ(input, raster_test::Padded(pages));
    EXPECT_EQ(input.size(), 12u * 4 * pages.size());
    for (std::size_t line = 0; line < input.size() / 12; ++line) {
      EXPECT_EQ(input[line * 12 + 10], 0);
      EXPECT_EQ(input[line * 12 + 11], 0);
    }
    EXPECT_EQ(Argv(run)[10], "10");
    EXPECT_EQ(Argv(run)[11], "4");
  }
  EXPECT_EQ(ReadRaster(two).size(), 2u);
}

TEST_F(RasterToVexa, ALaterPageOfAnotherSizeIsRefused) {
  const std::string mixed =
      Gs("mixed", 1,
         "<</PageSize[2 0.8]>>setpagedevice showpage <</PageSize[4 0.8]>>setpagedevice "
         "0 0 1 setrgbcolor 0 0 4 0.8 rectfill showpage");
  const std::vector<Page> pages = ReadRaster(mixed);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_NE(pages[0].header.cupsWidth, pages[1].header.cupsWidth);
  Prints(1);
  const Result r = Filter("", mixed);
  EXPECT_EQ(r.status, 1);
  std::string pages_counted;
  EXPECT_TRUE(OneErrorLineFrom(WithoutPages(r.err, &pages_counted),
                               "Unsupported CUPS raster page: a page of 20 x 4 pixels"))
      << r.err;
  EXPECT_EQ(pages_counted, kOnePage);
  // The print filter got the first page whole and then the end of its input.
  ASSERT_EQ(Runs(), 1);
  EXPECT_EQ(Input(1), raster_test::Padded({pages[0]}));
}

TEST_F(RasterToVexa, PagesThePrintFilterCannotTakeStartNothing) {
  using raster_test::Header;
  auto page = [](cups_page_header2_t h) { return Page{h, {}}; };
  cups_page_header2_t deep = Header(10, 4, 3);
  deep.cupsBitsPerColor = 16;
  deep.cupsBitsPerPixel = 48;
  deep.cupsBytesPerLine = 60;
  cups_page_header2_t banded = Header(10, 4, 3);
  banded.cupsColorOrder = CUPS_ORDER_BANDED;
  cups_page_header2_t cmyk = Header(10, 4, 3);
  cmyk.cupsColorSpace = CUPS_CSPACE_CMYK;
  cmyk.cupsBitsPerPixel = 32;
  cmyk.cupsBytesPerLine = 40;
  cups_page_header2_t huge = Header(rastertovexa::kMaxWidth + 1, 2, 3);
  const cups_page_header2_t grey = Header(10, 4, 1);
  for (const cups_page_header2_t& h : {deep, banded, cmyk, huge, grey}) {
    SCOPED_TRACE(h.cupsWidth);
    const Result r = Filter("", Written("odd", {page(h)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLineFrom(r.err, "Unsupported CUPS raster page: ")) << r.err;
  }
  EXPECT_EQ(Runs(), 0);
  // A stream without a page prints nothing and fails the job.
  const Result none = Filter("", Written("none", {}));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, ErrorLine("No pages were found."));
  EXPECT_EQ(Runs(), 0);
  const Result empty = Filter("", "/dev/null");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, ErrorLine("Can't open CUPS raster file."));
}

TEST_F(RasterToVexa, ARasterCutShortFailsAfterTheLinesItHad) {
  Page page = raster_test::Patterned(raster_test::Header(30, 6, 3), 2);
  Page cut = page;
  cut.lines.resize(90 * 3 + 45);  // three lines and half of the fourth
  const Result r = Filter("", Written("cut", {cut}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ErrorLine("cupsRasterReadPixels"));
  ASSERT_EQ(Runs(), 1);
  page.lines.resize(90 * 3);
  page.header.cupsHeight = 3;
  EXPECT_EQ(Input(1), raster_test::Padded({page}));
}

// The raster reader refuses some headers itself, and its header read then
// fails as it does at the stream's end: the bytes that are left tell the
// two apart.
TEST_F(RasterToVexa, AHeaderThatCannotBeReadFailsTheJob) {
  using raster_test::Header;
  using raster_test::Stream;
  auto bare = [](cups_page_header2_t h) { return Page{h, {}}; };
  auto with = [](cups_page_header2_t h, auto change) {
    change(h);
    return h;
  };
  const cups_page_header2_t rgb = Header(10, 4, 3);
  const Page valid = raster_test::Patterned(rgb, 5);
  const cups_page_header2_t flat = with(rgb, [](auto& h) { h.cupsHeight = 0; });
  struct Case {
    const char* what;
    std::string stream;
    int pages_sent;
  } const cases[] = {
      {"no width and no bytes per line",
       Stream({bare(with(rgb,
                         [](auto& h) {
                           h.cupsWidth = 0;
                           h.cupsBytesPerLine = 0;
                         }))}),
       0},
      {"no height", Stream({bare(flat)}), 0},
      {"bytes per line of no whole pixels",
       Stream({Page{with(rgb, [](auto& h) { h.cupsBytesPerLine = 31; }), Bytes(31 * 4, 1)}}), 0},
      {"bytes per line that do not match the width",
       Stream({Page{with(rgb, [](auto& h) { h.cupsBytesPerLine = 33; }), Bytes(33 * 4, 1)}}), 0},
      {"every size 0xFFFFFFFF",
       Stream({bare(with(
           rgb, [](auto& h) { h.cupsWidth = h.cupsHeight = h.cupsBytesPerLine = 0xFFFFFFFFu; }))}),
       0},
      {"a header cut short", Stream({bare(rgb)}).substr(0, 4 + 100), 0},
      {"a page of no height before a valid one", Stream({bare(flat), valid}), 0},
      {"a valid page, then bytes that are no header", Stream({valid}) + "junk", 1},
  };
  int runs = 0;
  Prints(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(private_root::WriteFile("/tmp/broken.ras", c.stream));
    const Result r = Filter("", "/tmp/broken.ras");
    EXPECT_EQ(r.status, 1);
    std::string counted;
    EXPECT_TRUE(OneErrorLineFrom(WithoutPages(r.err, &counted), "Unsupported CUPS raster page: "))
        << r.err;
    EXPECT_EQ(counted, c.pages_sent > 0 ? kOnePage : "");
    runs += c.pages_sent;
    ASSERT_EQ(Runs(), runs);
    if (c.pages_sent > 0) {
      EXPECT_EQ(Input(runs), raster_test::Padded({valid}));
    }
  }
  // The stream's own end, right after its pages, is no failure.
  ASSERT_TRUE(private_root::WriteFile("/tmp/whole.ras", Stream({valid})));
  const Result whole = Filter("", "/tmp/whole.ras");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, kOnePage);
}

TEST_F(RasterToVexa, APrintFilterThatFailsOrStopsEarlyFailsTheJob) {
  // Lines enough that the print filter's end is seen while they go out.
  const std::string big =
      Written("big", {raster_test::Patterned(raster_test::Header(1000, 400, 3), 3)});
  Control("exit", "5");
  Prints(1);
  Result r = Filter("", big);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kOnePage + ErrorLine("The print filter failed with status 5."));
  // It starts with the signals of any program: none blocked, none ignored
  // that its own writes or a cancel need.
  const std::string signals = private_root::ReadFile(std::string(kRecords) + "/1.signals");
  EXPECT_NE(signals.find("SigBlk:\t0000000000000000"), std::string::npos) << signals;
  const std::size_t ignored = signals.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos);
  const unsigned long mask = std::stoul(signals.substr(ignored + 8, 16), nullptr, 16);
  EXPECT_EQ(mask & ((1ul << (SIGPIPE - 1)) | (1ul << (SIGTERM - 1))), 0ul) << signals;

  Control("refuse", "");
  r = Filter("", big);
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, ErrorLine("fwrite: Broken pipe"));
}

}  // namespace

// --- cancel -------------------------------------------------------------------

struct Process {
  pid_t pid;
  pid_t parent;
  pid_t group;
  char state;
  std::string name;
};

std::vector<Process> Processes() {
  std::vector<Process> all;
  DIR* proc = opendir("/proc");
  for (dirent* e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
    const std::string stat = private_root::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Process p{};
    p.pid = std::atoi(stat.c_str());
    p.name = stat.substr(open + 1, close - open - 1);
    if (std::sscanf(stat.c_str() + close + 2, "%c %d %d", &p.state, &p.parent, &p.group) != 3)
      continue;
    all.push_back(p);
  }
  if (proc != nullptr) closedir(proc);
  return all;
}

// Live processes (not yet ended) of the group.
std::vector<Process> Group(pid_t group) {
  std::vector<Process> members;
  for (const Process& p : Processes())
    if (p.group == group && p.state != 'Z') members.push_back(p);
  return members;
}

bool Eventually(const std::function<bool()>& ready, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (ready()) return true;
    usleep(10000);
  }
  return ready();
}

constexpr char kFilterErrors[] = "/tmp/filter.err";

// The filter started on `raster` with the job's `options`, its standard
// output a FIFO whose reader is the test's, as the daemon's is: `*printer`
// (non-blocking). Its process id, or -1.
pid_t StartIntoFifo(const std::string& options, const std::string& raster, int* printer) {
  unlink("/tmp/printer");
  if (mkfifo("/tmp/printer", 0600) != 0) return -1;
  *printer = open("/tmp/printer", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*printer < 0) return -1;
  cups_road::Program p;
  p.argv = {RASTERTOVEXA, "1", "user", "title", "1", options};
  p.in = raster;
  p.env = {std::string("PPD=") + VEXA_PPD};
  p.err = kFilterErrors;
  p.out = "/tmp/printer";
  return cups_road::Start(p);
}

// CUPS cancels a job with SIGTERM: the filter asks the daemon to cancel the
// printer's job while its print filter still writes it (a job whose writer
// had closed would be one the spooler was done with), then stops the print
// filter it started and everything in its process group, its
// "vexatoprinter" among them, but no other process of that name, and ends
// with status 0.
TEST_F(RasterToVexa, ACancelStopsThePrintFilterItStartedAndTellsTheDaemon) {
  std::string why;
  if (!fake_zutd::enter_private_network(&why)) GTEST_SKIP() << why;
  fake_zutd::FakeDaemon daemon;
  ASSERT_TRUE(daemon.start(&why)) << why;
  // The daemon answers a cancel once its pause is over.
  const fake_zutd::Bytes answer = fake_zutd::result_frame(0);
  daemon.script({fake_zutd::pieces({fake_zutd::Bytes(answer.begin(), answer.begin() + 1),
                                    fake_zutd::Bytes(answer.begin() + 1, answer.end())},
                                   1500)});
  ASSERT_EQ(cups_road::InstallBuiltPrintFilter(), "");

  // Another queue's job.
  const pid_t other = fork();
  if (other == 0) {
    prctl(PR_SET_NAME, "vexatoprinter", 0, 0, 0);
    for (;;)
      pause();
  }
  ASSERT_GT(other, 0);
  // Named before the job starts, or a filter that stops processes by name
  // would pass this test.
  ASSERT_TRUE(Eventually(
      [&] {
        for (const Process& q : Processes())
          if (q.pid == other && q.name == "vexatoprinter") return true;
        return false;
      },
      5000));

  // The top of an A4 page at 360 dpi; the printer (a pipe nobody reads)
  // takes only the first part of the stream, so the job is still printing.
  const std::string raster =
      Written("a4", {raster_test::Patterned(raster_test::Header(2976, 600, 3), 4)});
  int printer = -1;
  const pid_t filter = StartIntoFifo("PageSize=A4_EXAUTO", raster, &printer);
  ASSERT_GT(filter, 0);

  pid_t print_filter = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        for (const Process& q : Processes())
          if (q.parent == filter) print_filter = q.pid;
        if (print_filter == 0) return false;
        for (const Process& q : Group(print_filter))
          if (q.name == "vexatoprinter") return true;
        return false;
      },
      10000))
      << private_root::ReadFile(kFilterErrors);
  // Let the pipes fill.
  usleep(300 * 1000);
  ASSERT_EQ(kill(filter, SIGTERM), 0);
  ASSERT_TRUE(daemon.wait_requests(1, 5000));
  EXPECT_FALSE(Group(print_filter).empty()) << "the print filter was stopped before the cancel";
  EXPECT_EQ(cups_road::ExitOf(cups_road::Wait(filter)), 0) << private_root::ReadFile(kFilterErrors);

  EXPECT_TRUE(Eventually([&] { return Group(print_filter).empty(); }, 5000))
      << Group(print_filter).size() << " processes of the print filter are left";
  // A process killed stays until its parent reaps it: ask for its end.
  EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other queue's vexatoprinter is gone";
  EXPECT_EQ(daemon.requests()[0],
            (fake_zutd::Bytes{'p', 'c', 'p', 0x00, 0x06, 'c', 'a', 'n', 'c', 'e', 'l'}));
  kill(other, SIGKILL);
  cups_road::Wait(other);
  close(printer);
}

// A print filter that stops taking lines in the middle of a page leaves the
// printer there: the filter cancels the printer's job as it does when CUPS
// cancels it, and the job fails with status 8.
TEST_F(RasterToVexa, APrintFilterThatStopsMidPageCancelsThePrintersJob) {
  std::string why;
  if (!fake_zutd::enter_private_network(&why)) GTEST_SKIP() << why;
  fake_zutd::FakeDaemon daemon;
  ASSERT_TRUE(daemon.start(&why)) << why;
  daemon.script({fake_zutd::result(0)});
  Control("refuse", "");
  const Result r =
      Filter("", Written("big", {raster_test::Patterned(raster_test::Header(1000, 400, 3), 3)}));
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, ErrorLine("fwrite: Broken pipe"));
  ASSERT_TRUE(daemon.wait_requests(1, 5000));
  EXPECT_EQ(daemon.requests()[0],
            (fake_zutd::Bytes{'p', 'c', 'p', 0x00, 0x06, 'c', 'a', 'n', 'c', 'e', 'l'}));
}

// A filter killed outright (as cupsd kills its jobs' filters when it is
// stopped) leaves no print filter writing to the printer: nothing more of
// the job reaches the FIFO once the filter is gone, and its print filter
// ends.
TEST_F(RasterToVexa, APrintFilterEndsWithTheFilterThatStartedIt) {
  ASSERT_EQ(cups_road::InstallBuiltPrintFilter(), "");
  const std::string raster =
      Written("a4", {raster_test::Patterned(raster_test::Header(2976, 4209, 3), 4)});
  int printer = -1;
  const pid_t filter = StartIntoFifo("PageSize=A4_EXAUTO", raster, &printer);
  ASSERT_GT(filter, 0);
  pid_t print_filter = 0;
  auto waiting = [&] {
    int n = 0;
    return ioctl(printer, FIONREAD, &n) == 0 ? n : -1;
  };
  // The job is under way: the printer has its first bytes, and the print
  // filter has more to write.
  ASSERT_TRUE(Eventually(
      [&] {
        for (const Process& q : Processes())
          if (q.parent == filter) print_filter = q.pid;
        return print_filter != 0 && waiting() > 0;
      },
      10000))
      << private_root::ReadFile(kFilterErrors);
  ASSERT_EQ(kill(filter, SIGKILL), 0);
  cups_road::Wait(filter);
  const int held = waiting();
  // The FIFO ends once its last writer has gone; what it held is all that
  // may come.
  long came = 0;
  bool ended = false;
  ASSERT_TRUE(Eventually(
      [&] {
        char block[65536];
        for (;;) {
          const ssize_t n = read(printer, block, sizeof block);
          if (n > 0) came += n;
          if (n == 0) ended = true;
          if (n <= 0) return ended;
        }
      },
      10000))
      << "something still writes the printer's FIFO; " << came << " bytes came after " << held
      << " that it held";
  EXPECT_EQ(came, held) << "bytes of the job came after its filter was gone";
  EXPECT_TRUE(Eventually([&] { return Group(print_filter).empty(); }, 10000))
      << Group(print_filter).size() << " processes of the print filter are left";
  close(printer);
}

// CUPS takes a job for printed once its filters end. The filter ends once
// the reader of its FIFO, the daemon, has taken every byte, not while they
// wait there for a printer that is off; a reader that goes away first (the
// daemon stopped) leaves the job failed, to be restarted.
TEST_F(RasterToVexa, AJobEndsOnceTheDaemonHasTakenItsPrinterStream) {
  const Page page = raster_test::Patterned(raster_test::Header(30, 6, 3), 2);
  const std::string raster = Written("two", {page, page});
  Prints(2);
  const int size = static_cast<int>(PrinterStream(2).size());
  for (const bool reader_stays : {true, false}) {
    SCOPED_TRACE(reader_stays ? "the reader takes the stream" : "the reader goes away");
    int printer = -1;
    const pid_t filter = StartIntoFifo("", raster, &printer);
    ASSERT_GT(filter, 0);
    // The whole stream waits in the FIFO, and its pages have gone out of
    // the filter.
    ASSERT_TRUE(Eventually(
        [&] {
          int n = 0;
          return ioctl(printer, FIONREAD, &n) == 0 && n == size &&
                 private_root::ReadFile(kFilterErrors) == "PAGE: 1 1\nPAGE: 2 1\n";
        },
        10000))
        << private_root::ReadFile(kFilterErrors);
    usleep(200 * 1000);
    EXPECT_EQ(waitpid(filter, nullptr, WNOHANG), 0) << "the job ended while it waited in the FIFO";
    if (reader_stays) {
      std::vector<char> taken(static_cast<std::size_t>(size));
      EXPECT_EQ(read(printer, taken.data(), taken.size()), size);
      EXPECT_EQ(cups_road::ExitOf(cups_road::Wait(filter)), 0);
      EXPECT_EQ(private_root::ReadFile(kFilterErrors), "PAGE: 1 1\nPAGE: 2 1\n");
    } else {
      close(printer);
      EXPECT_EQ(cups_road::ExitOf(cups_road::Wait(filter)), 1);
      EXPECT_EQ(private_root::ReadFile(kFilterErrors),
                "PAGE: 1 1\nPAGE: 2 1\n" +
                    ErrorLine("The daemon zutd stopped before it had the whole job; restart the "
                              "job once it runs again."));
    }
    if (reader_stays) close(printer);
  }
}
