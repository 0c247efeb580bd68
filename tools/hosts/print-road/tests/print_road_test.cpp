// The print road end to end on the shipped capability files: for every
// print mode of both ink groups, the print filter's command line as the
// CUPS filter writes it becomes settings that the built driver library
// accepts, and a band of the page prints on the virtual printer, as wide as
// the paper's printable area.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tools/hosts/print-road/print-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/simulators/dtvm2/printer.h"

namespace {

using printroad::DriverLibrary;
using printroad::PageFormat;
using printroad::Settings;
using Names = std::vector<std::string>;

// Lists read from the head run backwards through the file.
template <typename Record>
std::vector<const Record*> InFileOrder(const Record* head) {
  std::vector<const Record*> records;
  for (; head != nullptr; head = head->next)
    records.insert(records.begin(), head);
  return records;
}

// What the print filter's view of the shipped files offers.
struct Offer {
  Names colour_modes, mono_modes, ink_sets;
  std::vector<std::pair<std::string, std::string>> papers;  // size, source
  bool ink_set_flag = false;
};

Offer ReadOffer() {
  Offer offer;
  CapHandle* h = nullptr;
  char error[256];
  EXPECT_EQ(OpenCap(&h, "vrk5120", 2, error), 0) << error;
  if (h == nullptr) return offer;
  const CapDatabase* db = h->database;
  // The feature "ql" already runs in the order of the file.
  for (const ElementNode* e = SearchCapListCap(db->caps, CAP_QUALITY_LEVEL)->elements; e != nullptr;
       e = e->next)
    offer.colour_modes.push_back(e->name);
  for (const PrintModeNode* m : InFileOrder(db->mono_modes))
    offer.mono_modes.push_back(m->name);
  const CapNode* ink_sets = SearchCapListCap(db->caps, CAP_INK_SET);
  offer.ink_set_flag =
      ink_sets != nullptr && ink_sets->param != nullptr && std::string(ink_sets->param) == "is";
  for (const ElementNode* e : InFileOrder(ink_sets != nullptr ? ink_sets->elements : nullptr))
    offer.ink_sets.push_back(e->name);
  for (const ConsPaperSource* c : InFileOrder(db->constraints))
    for (const ConsPaperSize* s : InFileOrder(c->sizes))
      offer.papers.emplace_back(s->name, c->name);
  CloseCap(h);
  return offer;
}

// A page with black edges and bands of colour (or grey) between them.
printroad::RowSource Pattern(const PageFormat& page) {
  return [page](int, int lines, std::uint8_t* rows) {
    static const std::uint8_t kColours[][3] = {{0, 0, 0},     {255, 0, 0},    {0, 255, 0},
                                               {0, 0, 255},   {0, 255, 255},  {255, 0, 255},
                                               {255, 255, 0}, {128, 128, 128}};
    for (int r = 0; r < lines; ++r)
      for (int x = 0; x < page.width; ++x) {
        bool edge = x < 2 || x >= page.width - 2;
        const std::uint8_t* c = kColours[edge ? 0 : (x / 48) % 8];
        std::uint8_t* p = rows + (static_cast<std::size_t>(r) * page.width + x) * page.channels;
        if (page.channels == 3) {
          p[0] = c[0], p[1] = c[1], p[2] = c[2];
        } else {
          p[0] = edge ? 0 : static_cast<std::uint8_t>((x * 7) % 256);
        }
      }
  };
}

std::vector<std::uint8_t> PrintBand(const DriverLibrary& driver, const Settings& settings,
                                    const PageFormat& page, int rows, printroad::JobResult* job) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  *job = printroad::PrintPage(driver, settings.options(), out, Pattern(page), rows, 4);
  EXPECT_EQ(std::fclose(out), 0);
  std::vector<std::uint8_t> bytes(data, data + size);
  std::free(data);
  return bytes;
}

class PrintRoad : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    const std::string dir = VEXA_CAPFILE_DIR;
    ASSERT_TRUE(private_root::WriteFile("/usr/local/Tarvo/printer/vrk5120/vrk5120.xml",
                                        private_root::ReadFile(dir + "/vrk5120.xml")));
    ASSERT_TRUE(private_root::WriteFile("/usr/local/Tarvo/core/norda-common.xml",
                                        private_root::ReadFile(dir + "/norda-common.xml")));
    std::string why;
    ASSERT_TRUE(driver_.Load(VRK_DRIVER_LIBRARY, &why)) << why;
  }
  DriverLibrary driver_;
};

TEST_F(PrintRoad, EveryPrintModeOfTheShippedFilesPrints) {
  const Offer offer = ReadOffer();
  ASSERT_FALSE(offer.colour_modes.empty());
  ASSERT_FALSE(offer.mono_modes.empty());
  ASSERT_FALSE(offer.papers.empty());
  constexpr int kRows = 8;
  std::size_t run = 0;
  for (const auto& [ink, modes] :
       {std::make_pair("COLOR", offer.colour_modes), std::make_pair("MONO", offer.mono_modes)}) {
    for (const std::string& mode : modes) {
      const auto& [size, source] = offer.papers[run % offer.papers.size()];
      SCOPED_TRACE(std::string(ink) + " " + mode + " on " + size + "_" + source);
      std::vector<std::string> args = {"-f",  "raw", "-p",   "vrk5120",
                                       "-in", ink,   "-ms",  size + "_" + source,
                                       "-ql", mode,  "2892", "4125"};
      std::string ink_set;
      if (offer.ink_set_flag) {
        ink_set = offer.ink_sets[run % offer.ink_sets.size()];
        args.insert(args.end(), {"-is", ink_set});
      }
      ++run;
      long width, height;
      ASSERT_TRUE(printroad::TakePageSize(&args, &width, &height));
      EXPECT_EQ(width, 2892);
      EXPECT_EQ(height, 4125);

      Settings settings;
      ASSERT_EQ(settings.Settle("vrk5120", args), 0) << settings.Describe();
      EXPECT_EQ(settings.Get(CAP_QUALITY_LEVEL), mode);
      EXPECT_EQ(settings.Get(CAP_INK), ink);
      EXPECT_EQ(settings.Get(CAP_PAPER_SIZE), size);
      EXPECT_EQ(settings.Get(CAP_PAPER_SOURCE), source);
      if (!ink_set.empty()) {
        EXPECT_EQ(settings.Get(CAP_INK_SET), ink_set);
      }

      const PageFormat page = printroad::PageOf(settings.options());
      printroad::JobResult job;
      std::vector<std::uint8_t> stream = PrintBand(driver_, settings, page, kRows, &job);
      ASSERT_EQ(job.result, 0) << job.call << " refused the settings";

      dtvm2::VirtualPrinter printer;
      printer.Print(stream);
      printer.Finish();
      ASSERT_TRUE(printer.problems().empty()) << printer.problems().front().message;
      ASSERT_EQ(printer.pages().size(), 1u);
      const dtvm2::InkBox printed = dtvm2::ink_box(printer.pages()[0]);
      ASSERT_GT(printed.dots, 0);
      // The band is as wide as the printable area, at the mode's resolution.
      const double resolution = std::stod(settings.Get(CAP_INPUT_RESOLUTION));
      const double columns = printer.x_dpi() / resolution;
      const double rows = printer.y_dpi() / resolution;
      EXPECT_NEAR(printed.right - printed.left + 1, page.width * columns, columns);
      EXPECT_NEAR(printed.bottom - printed.top + 1, kRows * rows, rows);
      // The printable width of the paper in inches, whatever the resolution.
      const double inches = std::stod(settings.Get(CAP_PA_WIDTH)) / resolution;
      EXPECT_NEAR((printed.right - printed.left + 1) / double(printer.x_dpi()), inches,
                  2.0 / resolution);
    }
  }
  EXPECT_EQ(run, offer.colour_modes.size() + offer.mono_modes.size());
}

// The CUPS filter's command line carries the page size as two bare numbers:
// given to the capability library as they are, they are two input files.
TEST_F(PrintRoad, TheCupsPageSizeIsTakenOffFirst) {
  const std::vector<std::string> cups = {"-f",    "raw",  "-p",      "vrk5120", "-in",
                                         "COLOR", "-ms",  "A4_AUTO", "-ql",     "BASIC_STD360",
                                         "2892",  "4125", "-is",     "CMYK"};
  Settings whole;
  EXPECT_EQ(whole.Settle("vrk5120", cups), VEXA_ERR_TOO_MANY_INPUTS);
  EXPECT_EQ(whole.failed_step(), "SetCapList");
  EXPECT_EQ(whole.error_text(), "\"2892\" \"4125\"");

  std::vector<std::string> args = cups;
  long width, height;
  ASSERT_TRUE(printroad::TakePageSize(&args, &width, &height));
  EXPECT_EQ(args.size(), cups.size() - 2);
  Settings settled;
  EXPECT_EQ(settled.Settle("vrk5120", args), 0) << settled.Describe();
  EXPECT_EQ(settled.Get(CAP_INPUT_FILE), "");
  // A4 at 360 dpi: the geometry in pixels at the input resolution.
  EXPECT_EQ(settled.Get(CAP_PA_WIDTH), "2892");
  EXPECT_EQ(settled.Get(CAP_LEFT_MARGIN), "42");

  // Without "-ql" and its value there is no page size to take off.
  std::vector<std::string> none = {"-f", "raw", "2892", "4125"};
  EXPECT_FALSE(printroad::TakePageSize(&none, &width, &height));
  EXPECT_EQ(none.size(), 4u);
}

}  // namespace
