// The built PPD against the shipped capability files, as CUPS reads it:
// cupstestppd passes it; every page size, ink, quality and ink set it
// offers is one the print filter settles, with the paper geometry the PPD
// gives; the ink's raster and the quality's resolution are what the print
// filter needs; only the constraints it states keep the black ink from the
// colour group's modes.

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/print-road/print-road.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

using Names = std::vector<std::string>;

class Ppd : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    cups_road::Built built;
    built.vexa_filter = "/bin/true";
    built.driver = "/dev/null";
    built.capfile_dir = VEXA_CAPFILE_DIR;
    ASSERT_EQ(cups_road::InstallPrintFilter(built), "");
    ppd_ = ppdOpenFile(VEXA_PPD);
    ASSERT_NE(ppd_, nullptr);
  }
  void TearDown() override {
    if (ppd_ != nullptr) ppdClose(ppd_);
  }
  Names Choices(const char* keyword) const {
    Names names;
    ppd_option_t* o = ppdFindOption(ppd_, keyword);
    EXPECT_NE(o, nullptr) << keyword;
    for (int i = 0; o != nullptr && i < o->num_choices; ++i)
      names.push_back(o->choices[i].choice);
    return names;
  }
  std::string Code(const char* keyword, const std::string& choice) const {
    ppd_choice_t* c = ppdFindChoice(ppdFindOption(ppd_, keyword), choice.c_str());
    return c != nullptr && c->code != nullptr ? c->code : "";
  }
  // The print filter's settings for the PPD's choices, as the CUPS filter
  // puts them on its command line.
  static int Settle(printroad::Settings* s, const std::string& size, const std::string& ink,
                    const std::string& quality, const std::string& ink_set) {
    Names args = {"-f", "raw", "-p", "vrk5120", "-in", ink, "-ms", size, "-ql", quality};
    if (!ink_set.empty()) args.insert(args.end(), {"-is", ink_set});
    return s->Settle("vrk5120", args);
  }
  ppd_file_t* ppd_ = nullptr;
};

TEST_F(Ppd, CupsTestPpdPassesItWithTheFilterInstalled) {
  ASSERT_TRUE(
      cups_road::CopyFile(RASTERTOVEXA, "/tmp/root/usr/lib/cups/filter/rastertovexa", 0755));
  cups_road::Program p;
  p.argv = {"/usr/bin/cupstestppd", "-R", "/tmp/root", VEXA_PPD};
  p.out = "/tmp/cupstestppd.out";
  EXPECT_EQ(cups_road::ExitOf(cups_road::Run(p)), 0) << private_root::ReadFile(p.out);
  // Without it the PPD names a filter that is not there.
  p.argv = {"/usr/bin/cupstestppd", "-R", "/tmp/empty-root", VEXA_PPD};
  EXPECT_NE(cups_road::ExitOf(cups_road::Run(p)), 0);
}

TEST_F(Ppd, ItNamesTheModelTheFilterAndTheCapabilityLibrarysDefaults) {
  EXPECT_STREQ(ppd_->modelname, "VRK5120");
  EXPECT_STREQ(ppd_->manufacturer, "VEXA");
  ASSERT_EQ(ppd_->num_filters, 1);
  EXPECT_STREQ(ppd_->filters[0], "application/vnd.cups-raster 0 rastertovexa");
  // The print filter's own defaults in open mode 2.
  CapHandle* h = nullptr;
  char error[256];
  ASSERT_EQ(OpenCap(&h, "vrk5120", 2, error), 0) << error;
  char ink[256], size[256], source[256], bottom[256], ink_set[256];
  GetCapOption(h, CAP_INK, ink);
  GetCapOption(h, CAP_PAPER_SIZE, size);
  GetCapOption(h, CAP_PAPER_SOURCE, source);
  GetCapOption(h, CAP_BOTTOM_MARGIN_3MM, bottom);
  GetCapOption(h, CAP_INK_SET, ink_set);
  CloseCap(h);
  EXPECT_STREQ(ppdFindOption(ppd_, "Ink")->defchoice, ink);
  EXPECT_EQ(std::string(ppdFindOption(ppd_, "PageSize")->defchoice),
            std::string(size) + "_" + (std::string(bottom) == "ON" ? "EX" : "") + source);
  EXPECT_STREQ(ppdFindOption(ppd_, "CombiInk")->defchoice, ink_set);
  EXPECT_STREQ(ppdFindOption(ppd_, "Quality")->defchoice, "BASIC_STD360");
}

TEST_F(Ppd, EveryPageSizeSettlesWithTheGeometryThePpdGives) {
  const Names sizes = Choices("PageSize");
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(Choices("PageRegion"), sizes);
  for (const std::string& size : sizes) {
    SCOPED_TRACE(size);
    printroad::Settings s;
    ASSERT_EQ(Settle(&s, size, "COLOR", "BASIC_STD360", ""), 0) << s.Describe();
    EXPECT_EQ(s.Get(CAP_BOTTOM_MARGIN_3MM), size.find("_EX") != std::string::npos ? "ON" : "OFF");
    ppd_size_t* paper = ppdPageSize(ppd_, size.c_str());
    ASSERT_NE(paper, nullptr);
    // At 360 dpi a pixel is a fifth of a point.
    EXPECT_NEAR(paper->width * 5, std::stod(s.Get(CAP_PAPER_WIDTH)), 0.5);
    EXPECT_NEAR(paper->length * 5, std::stod(s.Get(CAP_PAPER_LENGTH)), 0.5);
    EXPECT_NEAR((paper->right - paper->left) * 5, std::stod(s.Get(CAP_PA_WIDTH)), 0.5);
    EXPECT_NEAR((paper->top - paper->bottom) * 5, std::stod(s.Get(CAP_PA_LENGTH)), 0.5);
    EXPECT_NEAR(paper->left * 5, std::stod(s.Get(CAP_LEFT_MARGIN)), 0.5);
    EXPECT_NEAR((paper->length - paper->top) * 5, std::stod(s.Get(CAP_TOP_MARGIN)), 0.5);
    double width = 0, length = 0;
    ASSERT_EQ(std::sscanf(Code("PageSize", size).c_str(), "<</PageSize[%lf %lf]", &width, &length),
              2);
    EXPECT_NEAR(width, paper->width, 0.01);
    EXPECT_NEAR(length, paper->length, 0.01);
  }
}

// Every size under every source is offered as far as the print filter takes
// it with its bottom margin as asked; what is left out is what it refuses
// or changes.
TEST_F(Ppd, ThePageSizesLeftOutAreTheOnesThePrintFilterChanges) {
  const Names offered = Choices("PageSize");
  CapHandle* h = nullptr;
  char error[256];
  ASSERT_EQ(OpenCap(&h, "vrk5120", 2, error), 0) << error;
  Names candidates;
  for (const ConsPaperSource* source = h->database->constraints; source != nullptr;
       source = source->next)
    for (const ConsPaperSize* size = source->sizes; size != nullptr; size = size->next)
      for (const char* prefix : {"", "EX"})
        candidates.push_back(std::string(size->name) + "_" + prefix + source->name);
  CloseCap(h);
  int left_out = 0, with_margin = 0, without = 0;
  for (const std::string& size : candidates) {
    SCOPED_TRACE(size);
    const bool ex = size.find("_EX") != std::string::npos;
    const bool is_offered = std::find(offered.begin(), offered.end(), size) != offered.end();
    printroad::Settings s;
    const bool kept = Settle(&s, size, "COLOR", "BASIC_STD360", "") == 0 &&
                      s.Get(CAP_BOTTOM_MARGIN_3MM) == (ex ? "ON" : "OFF");
    EXPECT_EQ(is_offered, kept) << s.Describe();
    left_out += !is_offered;
    with_margin += is_offered && ex;
    without += is_offered && !ex;
  }
  EXPECT_EQ(offered.size(), candidates.size() - left_out);
  EXPECT_GT(left_out, 0);
  EXPECT_GT(with_margin, 0);
  EXPECT_GT(without, 0);
}

TEST_F(Ppd, EachInkAsksForItsRasterAndEachQualityForItsResolution) {
  EXPECT_EQ(Choices("Ink"), (Names{"COLOR", "MONO"}));
  EXPECT_EQ(Code("Ink", "COLOR"),
            "<</cupsColorSpace 1/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice");
  EXPECT_EQ(Code("Ink", "MONO"),
            "<</cupsColorSpace 0/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice");
  const Names qualities = Choices("Quality");
  ASSERT_FALSE(qualities.empty());
  int mono = 0;
  for (const std::string& quality : qualities) {
    SCOPED_TRACE(quality);
    printroad::Settings colour;
    ASSERT_EQ(Settle(&colour, "A4_AUTO", "COLOR", quality, ""), 0) << colour.Describe();
    const std::string dpi = colour.Get(CAP_INPUT_RESOLUTION);
    EXPECT_EQ(Code("Quality", quality), "<</HWResolution[" + dpi + " " + dpi + "]>>setpagedevice");
    // The black ink is kept from exactly the modes it cannot print.
    printroad::Settings black;
    const bool settles = Settle(&black, "A4_AUTO", "MONO", quality, "") == 0;
    mono += settles;
    EXPECT_EQ(ppdInstallableConflict(ppd_, "Quality", quality.c_str()), 0);
    ppdMarkDefaults(ppd_);
    ppdMarkOption(ppd_, "Ink", "MONO");
    ppdMarkOption(ppd_, "Quality", quality.c_str());
    EXPECT_EQ(ppdConflicts(ppd_) == 0, settles) << black.Describe();
    if (settles) {
      EXPECT_EQ(black.Get(CAP_INPUT_RESOLUTION), dpi);
    }
  }
  EXPECT_GT(mono, 0);
  EXPECT_LT(mono, static_cast<int>(qualities.size()));
  ppdMarkDefaults(ppd_);
  EXPECT_EQ(ppdConflicts(ppd_), 0);
}

TEST_F(Ppd, QualitiesAreShownByTheNamesOfTheirPaperAndQuality) {
  const struct {
    const char* keyword;
    const char* text;
  } shown[] = {
      {"BASIC_DRAFT", "Plain Paper, Draft"},
      {"BASIC_STD360", "Plain Paper, Normal"},
      {"QVSHINE_SPHOTO5760", "Glossy Photo Paper, Best Photo"},
      {"QVDULL_PHOTO1440", "Matte Paper, Photo"},
      {"MAILER_FINE720", "Envelope, Fine"},
  };
  for (const auto& q : shown) {
    ppd_choice_t* c = ppdFindChoice(ppdFindOption(ppd_, "Quality"), q.keyword);
    ASSERT_NE(c, nullptr) << q.keyword;
    EXPECT_STREQ(c->text, q.text);
  }
  ppd_option_t* qualities = ppdFindOption(ppd_, "Quality");
  for (int i = 0; i < qualities->num_choices; ++i)
    EXPECT_STRNE(qualities->choices[i].text, qualities->choices[i].choice);
}

// An ink set is shown by its inks, whole: a PPD's label holds 80
// characters.
TEST_F(Ppd, InkSetsAreShownByTheirInks) {
  const struct {
    const char* keyword;
    const char* text;
  } shown[] = {
      {"CMYK", "Cyan, Magenta, Yellow, Black"},
      {"CMYKcmDY", "Cyan, Magenta, Yellow, Black, Light Cyan, Light Magenta, Dark Yellow"},
      {"CMYcmMkLk", "Cyan, Magenta, Yellow, Light Cyan, Light Magenta, Matte Black, Light Black"},
  };
  for (const auto& set : shown) {
    ppd_choice_t* c = ppdFindChoice(ppdFindOption(ppd_, "CombiInk"), set.keyword);
    ASSERT_NE(c, nullptr) << set.keyword;
    EXPECT_STREQ(c->text, set.text);
  }
  ppd_option_t* sets = ppdFindOption(ppd_, "CombiInk");
  ASSERT_NE(sets, nullptr);
  EXPECT_STREQ(sets->text, "Ink Set");
  for (int i = 0; i < sets->num_choices; ++i)
    EXPECT_STRNE(sets->choices[i].text, sets->choices[i].choice);
}

// CUPS sets the options of a preset for a job's print-color-mode and
// print-quality: the default's paper at its lowest and highest quality,
// in black with the black ink. The colour mode's normal quality has none,
// so that the queue's own defaults stand for every job that asks for
// nothing (CUPS gives each print-color-mode=color).
TEST_F(Ppd, PresetsSetInkAndQualityForThePrintDialogsColourModeAndQuality) {
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> presets;
  for (ppd_attr_t* a = ppdFindAttr(ppd_, "APPrinterPreset", nullptr); a != nullptr;
       a = ppdFindNextAttr(ppd_, "APPrinterPreset", nullptr)) {
    std::istringstream words(a->value);
    std::map<std::string, std::string> options;
    for (std::string name, value; words >> name >> value;)
      options[name] = value;
    const std::pair<std::string, std::string> key = {options["com.apple.print.preset.output-mode"],
                                                     options["com.apple.print.preset.quality"]};
    options.erase("com.apple.print.preset.output-mode");
    options.erase("com.apple.print.preset.quality");
    EXPECT_TRUE(presets.emplace(key, options).second) << a->spec;
  }
  using Options = std::map<std::string, std::string>;
  const std::map<std::pair<std::string, std::string>, Options> expected = {
      {{"color", "low"}, Options{{"*Quality", "BASIC_DRAFT"}}},
      {{"color", "high"}, Options{{"*Quality", "BASIC_SFINE720"}}},
      {{"monochrome", "low"}, Options{{"*Ink", "MONO"}, {"*Quality", "BASIC_DRAFT"}}},
      {{"monochrome", "normal"}, Options{{"*Ink", "MONO"}, {"*Quality", "BASIC_STD360"}}},
      {{"monochrome", "high"}, Options{{"*Ink", "MONO"}, {"*Quality", "BASIC_SFINE720"}}},
  };
  EXPECT_EQ(presets, expected);
  // Each one prints, and the higher the quality, the finer the raster.
  for (const char* ink : {"COLOR", "MONO"}) {
    SCOPED_TRACE(ink);
    int last = 0;
    for (const char* quality : {"BASIC_DRAFT", "BASIC_STD360", "BASIC_SFINE720"}) {
      ppdMarkDefaults(ppd_);
      ppdMarkOption(ppd_, "Ink", ink);
      ppdMarkOption(ppd_, "Quality", quality);
      EXPECT_EQ(ppdConflicts(ppd_), 0) << quality;
      printroad::Settings s;
      ASSERT_EQ(Settle(&s, "A4_EXAUTO", ink, quality, ""), 0) << s.Describe();
      const int dpi = std::stoi(s.Get(CAP_INPUT_RESOLUTION));
      EXPECT_GT(dpi, last) << quality;
      last = dpi;
    }
  }
}

TEST_F(Ppd, TheInputSlotNamesEveryPaperSourceAsPrintDialogsDo) {
  ppd_option_t* slots = ppdFindOption(ppd_, "InputSlot");
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(Choices("InputSlot"), (Names{"Auto", "Main", "Photo"}));
  EXPECT_STREQ(slots->defchoice, "Auto");
  std::map<std::string, std::string> sources;
  for (const std::string& slot : Choices("InputSlot")) {
    ppd_attr_t* a = ppdFindAttr(ppd_, "vexaPaperSource", slot.c_str());
    if (a != nullptr) sources[a->value] = slot;
  }
  EXPECT_EQ(sources, (std::map<std::string, std::string>{{"AUTO", "Main"}, {"T4AUTO", "Photo"}}));
  // Every size's source has its slot.
  for (const std::string& size : Choices("PageSize")) {
    std::string source = size.substr(size.find('_') + 1);
    if (source.rfind("EX", 0) == 0) source = source.substr(2);
    EXPECT_EQ(sources.count(source), 1u) << size;
  }
}

TEST_F(Ppd, EveryInkSetSettles) {
  const Names sets = Choices("CombiInk");
  ASSERT_FALSE(sets.empty());
  for (const std::string& set : sets) {
    SCOPED_TRACE(set);
    printroad::Settings s;
    ASSERT_EQ(Settle(&s, "A4_AUTO", "COLOR", "BASIC_STD360", set), 0) << s.Describe();
    EXPECT_EQ(s.Get(CAP_INK_SET), set);
  }
}

}  // namespace
