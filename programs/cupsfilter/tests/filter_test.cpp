// The CUPS filter's parts on their own: the job's texts from its options
// and a PPD, the page checks, the print filter's command line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "programs/cupsfilter/filter.h"
#include "tools/testing/cups-raster-writer.h"

namespace {

using rastertovexa::JobTexts;

// An empty result still counts as success: "PageSize=,A4" is cut at its comma to an empty text and
// returns true, as do options that name no size at all. FillFromPpd later puts the PPD's default
// in such an empty text.
TEST(JobOptions, MediaSizeIsTheFirstOfThreeOptionsUpToItsComma) {
  // The longest media size taken: 40 characters come back whole below, and one more makes
  // ReadJobOptions return false.
  const std::string forty(40, 'S');
  struct Case {
    const char* options;
    bool ok;
    const char* media_size;
  } cases[] = {
      {"PageSize=A4,x", true, "A4"},
      {"PageSize=A4_AUTO PageRegion=LT_AUTO media=A5", true, "A4_AUTO"},
      {"PageRegion=LT_AUTO media=A5", true, "LT_AUTO"},
      {"media=A5_EXAUTO,Plain", true, "A5_EXAUTO"},
      {"PageSize=,A4", true, ""},
      {"", true, ""},
      {"copies=2", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // New texts for each case, so that an expected empty size is not confused with a value left
    // over from the case before.
    JobTexts t;
    EXPECT_EQ(rastertovexa::ReadJobOptions(c.options, &t), c.ok);
    EXPECT_EQ(t.media_size, c.media_size);
  }
  JobTexts t;
  EXPECT_TRUE(rastertovexa::ReadJobOptions(("PageSize=" + forty).c_str(), &t));
  EXPECT_EQ(t.media_size, forty);
  // 41 characters, even when a comma follows later.
  EXPECT_FALSE(rastertovexa::ReadJobOptions(("PageSize=" + forty + "S,A4").c_str(), &t));
}

// Unlike the media size, these texts are not cut at a comma: "CombiInk=CMYKcm,x" keeps its ",x".
TEST(JobOptions, InkQualityAndInkSetAreTakenWhole) {
  JobTexts t;
  ASSERT_TRUE(rastertovexa::ReadJobOptions("Ink=MONO Quality=BASIC_FINE720 CombiInk=CMYKcm,x", &t));
  EXPECT_EQ(t.ink, "MONO");
  EXPECT_EQ(t.quality, "BASIC_FINE720");
  EXPECT_EQ(t.ink_set, "CMYKcm,x");
  // InputSlot and media-source are kept in two fields rather than merged, because
  // ChoosePaperSource ranks one above the other and may have to warn about both.
  ASSERT_TRUE(rastertovexa::ReadJobOptions("InputSlot=Photo media-source=photo", &t));
  EXPECT_EQ(t.input_slot, "Photo");
  EXPECT_EQ(t.media_source, "photo");
  // A text the print filter could not take is refused, not cut.
  EXPECT_FALSE(rastertovexa::ReadJobOptions(("Quality=" + std::string(256, 'Q')).c_str(), &t));
}

// Holds one PPD at a time, written to a temporary file because ppdOpenFile reads from a path. The
// fixture owns both the open PPD and the file: Open releases the previous pair and TearDown the
// last. A pointer returned by Open, and whatever was read through it, is therefore dead after the
// next Open.
class PpdFile : public ::testing::Test {
 protected:
  // The PPD of the text, in place of the one opened before.
  ppd_file_t* Open(const std::string& text) {
    if (ppd_ != nullptr) ppdClose(ppd_);
    if (!path_.empty()) unlink(path_.c_str());
    // A writable array, since mkstemp replaces the X's in place with the name it made.
    char name[] = "/tmp/rastertovexa-ppd-XXXXXX";
    const int fd = mkstemp(name);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a pointer.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Stored before the PPD is opened, so that the file is removed even if ppdOpenFile fails to
    // read it.
    path_ = name;
    ppd_ = ppdOpenFile(name);
    EXPECT_NE(ppd_, nullptr);
    return ppd_;
  }
  // Runs after a failed ASSERT too. Either member may be unset here: ppd_ is null if the PPD did
  // not open or a test closed it itself, and path_ is empty if a test never called Open.
  void TearDown() override {
    if (ppd_ != nullptr) ppdClose(ppd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  // A small PPD with two parts that can be left out: the default of Quality, whose choice stays,
  // and the whole CombiInk option. The choices carry empty code, so they set nothing on the page;
  // the settings test swaps in code by replacing these exact lines, so a change to their wording
  // must be made there as well.
  static std::string Ppd(bool quality_default, bool combi_ink) {
    std::string text =
        "*PPD-Adobe: \"4.3\"\n*ModelName: \"VRK5120\"\n"
        "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4_AUTO\n"
        "*PageSize A4_AUTO: \"\"\n*PageSize LT_AUTO: \"\"\n*CloseUI: *PageSize\n"
        "*OpenUI *Ink: PickOne\n*DefaultInk: COLOR\n*Ink COLOR: \"\"\n*Ink MONO: \"\"\n"
        "*CloseUI: *Ink\n*OpenUI *Quality: PickOne\n";
    if (quality_default) text += "*DefaultQuality: BASIC_STD360\n";
    text += "*Quality BASIC_STD360: \"\"\n*CloseUI: *Quality\n";
    if (combi_ink)
      text +=
          "*OpenUI *CombiInk: PickOne\n*DefaultCombiInk: CMYK\n*CombiInk CMYK: \"\"\n"
          "*CloseUI: *CombiInk\n";
    return text;
  }
  ppd_file_t* ppd_ = nullptr;
  std::string path_;
};

TEST_F(PpdFile, EmptyTextsTakeTheDefaultsAndThePrinterIsTheLowerCaseModel) {
  ppd_file_t* ppd = Open(Ppd(true, true));
  EXPECT_STREQ(rastertovexa::ppd_default_choice(ppd, "Ink"), "COLOR");
  // An option the PPD does not have gives null, not an empty string.
  EXPECT_EQ(rastertovexa::ppd_default_choice(ppd, "Resolution"), nullptr);
  JobTexts t;
  // MONO differs from the PPD's default COLOR, so finding it afterwards shows that a text already
  // set is kept.
  t.ink = "MONO";
  ASSERT_TRUE(rastertovexa::FillFromPpd(ppd, "", &t));
  EXPECT_EQ(t.model, "VRK5120");
  EXPECT_EQ(t.printer, "vrk5120");
  EXPECT_EQ(t.media_size, "A4_AUTO");
  EXPECT_EQ(t.ink, "MONO");
  EXPECT_EQ(t.quality, "BASIC_STD360");
  EXPECT_EQ(t.ink_set, "CMYK");
}

TEST_F(PpdFile, AMissingCombiInkLeavesItEmptyAMissingQualityDefaultFails) {
  JobTexts t;
  ASSERT_TRUE(rastertovexa::FillFromPpd(Open(Ppd(true, false)), "", &t));
  EXPECT_EQ(t.ink_set, "");
  // With no ink set the arguments end at the two numbers; no "-is" with an empty value is passed.
  EXPECT_EQ(rastertovexa::PrintFilterArgs(t, 10, 4),
            (std::vector<std::string>{"-f", "raw", "-p", "vrk5120", "-in", "COLOR", "-ms",
                                      "A4_AUTO", "-ql", "BASIC_STD360", "10", "4"}));
  // Open closes ppd_ whenever it is not null, so a test that closes the PPD itself must also clear
  // the pointer, or it would be closed twice.
  ppdClose(ppd_);
  ppd_ = nullptr;
  JobTexts u;
  EXPECT_FALSE(rastertovexa::FillFromPpd(Open(Ppd(false, true)), "", &u));
  // A quality from the job needs no default.
  JobTexts v;
  v.quality = "BASIC_STD360";
  EXPECT_TRUE(rastertovexa::FillFromPpd(ppd_, "Quality=BASIC_STD360", &v));
  // Without a PPD the call fails, even though v already has its quality.
  EXPECT_FALSE(rastertovexa::FillFromPpd(nullptr, "", &v));
}

// The page is held against what the Ink and Quality choices' code sets;
// choices without such code ask nothing of it.
TEST_F(PpdFile, ThePagesSettingsAreWhatTheChoicesCodeSets) {
  JobTexts t;
  ASSERT_TRUE(rastertovexa::FillFromPpd(Open(Ppd(true, true)), "", &t));
  rastertovexa::PageSettings none = rastertovexa::SettingsOf(ppd_, t);
  // -1 and 0 stand for "the choice sets nothing"; CheckSettings then accepts the page whatever it
  // has there. Zero could not serve for the colour space, as it is the value of CUPS_CSPACE_W,
  // which the second half of this test expects.
  EXPECT_EQ(none.color_space, -1);
  EXPECT_EQ(none.resolution[0], 0u);
  EXPECT_EQ(rastertovexa::CheckSettings(raster_test::Header(10, 4, 1), none), "");

  // The rasterizer's header needs the paper's dimensions as well.
  std::string text = Ppd(true, true) + "*PaperDimension A4_AUTO: \"595 842\"\n";
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"*Ink MONO: \"\"", "*Ink MONO/Black: \"<</cupsColorSpace 0>>setpagedevice\""},
           {"*Quality BASIC_STD360: \"\"",
            "*Quality BASIC_STD360/Normal: \"<</HWResolution[360 720]>>setpagedevice\""}})
    text.replace(text.find(from), from.size(), to);
  JobTexts u;
  // The ink is not set in u beforehand: MONO arrives through the options text and wins over the
  // PPD's default COLOR.
  ASSERT_TRUE(rastertovexa::FillFromPpd(Open(text), "Ink=MONO", &u));
  const rastertovexa::PageSettings set = rastertovexa::SettingsOf(ppd_, u);
  // A choice is named by its label with the keyword in brackets, the form in which it goes into
  // the messages.
  EXPECT_EQ(set.ink, "Black (MONO)");
  EXPECT_EQ(set.color_space, CUPS_CSPACE_W);
  EXPECT_EQ(set.quality, "Normal (BASIC_STD360)");
  EXPECT_EQ(set.resolution[0], 360u);
  EXPECT_EQ(set.resolution[1], 720u);
  cups_page_header2_t page = raster_test::Header(10, 4, 1);
  // Header already gives 360 dpi across, so changing the vertical value alone makes the page match
  // 360 x 720.
  page.HWResolution[1] = 720;
  EXPECT_EQ(rastertovexa::CheckSettings(page, set), "");
  // The choice asks for CUPS_CSPACE_W, yet sGray passes as well: the two grey spaces count as the
  // same here.
  page.cupsColorSpace = CUPS_CSPACE_SW;
  EXPECT_EQ(rastertovexa::CheckSettings(page, set), "");
  page.HWResolution[1] = 360;
  EXPECT_EQ(rastertovexa::CheckSettings(page, set),
            "the page is of 360 x 360 dpi, but the print quality Normal (BASIC_STD360) takes 360 x "
            "720 dpi");
}

// A PPD whose Quality offers `count` choices, each with a label of
// `label_length` characters.
std::string QualitiesPpd(int count, std::size_t label_length) {
  std::string text =
      "*PPD-Adobe: \"4.3\"\n*ModelName: \"VRK5120\"\n"
      "*OpenUI *Quality/Print Quality: PickOne\n*DefaultQuality: Q0\n";
  // The label is the keyword padded with x, so Q0 at length 5 becomes Q0xxx. label_length must be
  // at least the keyword's length, because the unsigned subtraction would wrap otherwise; Q199
  // with 5 is the closest case used.
  for (int i = 0; i < count; ++i) {
    const std::string name = "Q" + std::to_string(i);
    text +=
        "*Quality " + name + "/" + name + std::string(label_length - name.size(), 'x') + ": \"\"\n";
  }
  return text + "*CloseUI: *Quality\n";
}

// CUPS keeps a job's message whole only up to about 1 KB: a refused value
// names its choices by label, else by keyword, else by the command that
// lists them.
TEST_F(PpdFile, ARefusedValueNamesTheChoicesInALineCupsKeepsWhole) {
  const std::string head = "The Print Quality ULTRA is not offered; ";
  // The counts force each form in turn. 22 labels of 40 characters with their bracketed keywords
  // and separators come to 1044 characters, too many, while the bare keywords fit easily. 200
  // keywords alone take 690 characters plus 398 of separators, 1088 in all, which leaves the
  // lpoptions command.
  struct Case {
    int count;
    std::size_t label_length;
    std::string value;
    std::string said;
  } const cases[] = {
      {2, 5, "ULTRA", head + "the choices are: Q0xxx (Q0); Q1xxx (Q1)."},
      {22, 40, "ULTRA",
       head + "the choices are: Q0, Q1, Q2, Q3, Q4, Q5, Q6, Q7, Q8, Q9, Q10, Q11, Q12, Q13, "
              "Q14, Q15, Q16, Q17, Q18, Q19, Q20, Q21."},
      {200, 5, "ULTRA", head + "lpoptions -p office -l lists the choices."},
      {200, 5, std::string(255, 'U'),
       "The Print Quality " + std::string(255, 'U') +
           " is not offered; lpoptions -p office -l lists the choices."},
      // Another line of the job's own would be another message.
      {2, 5, "UL\nTRA",
       "The Print Quality UL?TRA is not offered; the choices are: Q0xxx (Q0); "
       "Q1xxx (Q1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " choices");
    Open(QualitiesPpd(c.count, c.label_length));
    JobTexts t;
    t.quality = c.value;
    // The queue's name goes into the lpoptions command that the longest lists fall back to.
    t.queue = "office";
    const std::vector<std::string> said = rastertovexa::CheckChoices(ppd_, t);
    // Fatal, because the lines below read said[0].
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], c.said);
    EXPECT_LE(said[0].size(), rastertovexa::kMessageMost);
  }
}

// A PPD whose sizes come from two paper sources, which its InputSlot
// choices name as print dialogs do.
std::string SourcesPpd(const std::string& default_slot) {
  // The vexaPaperSource lines tie an InputSlot choice to the ending of a size's keyword: Photo to
  // T4AUTO, Main to AUTO. Auto has no such line and leaves the size as it is. The sizes differ in
  // what they offer: L has both sources, A4 and ENV10 have no T4AUTO form, and L and A4 have
  // EXAUTO but no plain AUTO.
  std::string text =
      "*PPD-Adobe: \"4.3\"\n*ModelName: \"VRK5120\"\n"
      "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4_EXAUTO\n";
  for (const char* size : {"A4_EXAUTO/A4 210 x 297 mm, Sheet Feeder, 3 mm Bottom Margin",
                           "L_EXAUTO", "L_T4AUTO", "ENV10_AUTO"})
    text += std::string("*PageSize ") + size + ": \"\"\n";
  text +=
      "*CloseUI: *PageSize\n"
      "*OpenUI *InputSlot/Paper Source: PickOne\n*DefaultInputSlot: " +
      default_slot +
      "\n*InputSlot Auto/By Media Size: \"\"\n*InputSlot Main/Sheet Feeder: \"\"\n"
      "*InputSlot Photo/Photo Tray: \"\"\n*CloseUI: *InputSlot\n"
      "*vexaPaperSource Main: \"AUTO\"\n*vexaPaperSource Photo: \"T4AUTO\"\n";
  return text;
}

// The warning expected for a source the PPD does not know: the name as the job wrote it, then the
// choices in the PPD's order.
std::string Unknown(const std::string& source) {
  return "The Paper Source " + source +
         " is not offered; the choices are: By Media Size (Auto); Sheet Feeder (Main); Photo Tray "
         "(Photo).";
}

TEST_F(PpdFile, TheInputSlotOrMediaSourcePutsItsSourceInTheMediaSize) {
  // The sources are tried in turn: media-source, InputSlot, the queue's default. An unknown name
  // gives a warning and passes the decision on, so by-pass-tray and Tray9 end at the default Photo
  // and turn L_EXAUTO into L_T4AUTO. A known "auto" ends the search and keeps the size.
  // media-source values match the PPD's choices despite their lower case.
  struct Case {
    const char* default_slot;
    const char* input_slot;
    const char* media_source;
    const char* media_size;
    const char* chosen;
    std::vector<std::string> warnings;
  } const cases[] = {
      {"Auto", "", "", "L_EXAUTO", "L_EXAUTO", {}},
      {"Auto", "Photo", "", "L_EXAUTO", "L_T4AUTO", {}},
      {"Auto", "", "photo", "L_EXAUTO", "L_T4AUTO", {}},
      // Without the 3 mm margin where the source has no size with it, and
      // the other way round.
      {"Auto", "Main", "", "L_T4AUTO", "L_EXAUTO", {}},
      {"Auto", "Main", "", "ENV10_AUTO", "ENV10_AUTO", {}},
      {"Auto", "", "", "L", "L", {}},
      {"Auto", "Photo", "", "L", "L_T4AUTO", {}},
      // The media-source before the InputSlot choice, which cupsd guesses
      // by the paper's size (the photo tray up to 5x7) where the job names
      // none; that before the queue's default.
      {"Auto", "Photo", "main", "L_EXAUTO", "L_EXAUTO", {}},
      {"Auto", "Photo", "main", "L_T4AUTO", "L_EXAUTO", {}},
      {"Auto", "Main", "photo", "L_EXAUTO", "L_T4AUTO", {}},
      {"Auto", "Photo", "auto", "L_EXAUTO", "L_EXAUTO", {}},
      {"Auto", "Auto", "photo", "L_EXAUTO", "L_T4AUTO", {}},
      {"Photo", "", "", "L_EXAUTO", "L_T4AUTO", {}},
      {"Photo", "", "main", "L_T4AUTO", "L_EXAUTO", {}},
      {"Photo", "Auto", "", "L_EXAUTO", "L_EXAUTO", {}},
      // Names the PPD does not know are no choice, and are said.
      {"Auto", "Tray9", "", "L_EXAUTO", "L_EXAUTO", {Unknown("Tray9")}},
      {"Auto", "", "by-pass-tray", "L_EXAUTO", "L_EXAUTO", {Unknown("by-pass-tray")}},
      {"Auto", "Photo", "by-pass-tray", "L_EXAUTO", "L_T4AUTO", {Unknown("by-pass-tray")}},
      // An InputSlot that the media-source overrules is not looked at.
      {"Auto", "Tray9", "photo", "L_EXAUTO", "L_T4AUTO", {}},
      {"Photo",
       "Tray9",
       "by-pass-tray",
       "L_EXAUTO",
       "L_T4AUTO",
       {Unknown("by-pass-tray"), Unknown("Tray9")}},
      // The paper by its label.
      {"Auto",
       "",
       "photo",
       "A4_EXAUTO",
       "A4_EXAUTO",
       {"The Photo Tray does not take A4 210 x 297 mm paper: it is printed as A4 210 x 297 mm, "
        "Sheet Feeder, 3 mm Bottom Margin."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.default_slot) + " " + c.input_slot + " " + c.media_source + " " +
                 c.media_size);
    // The queue's default is part of the PPD's text, so each case needs a PPD of its own.
    Open(SourcesPpd(c.default_slot));
    JobTexts t;
    t.media_size = c.media_size;
    t.input_slot = c.input_slot;
    t.media_source = c.media_source;
    // The size is changed in place and the warnings are returned; the comparison covers their
    // order too, media-source before InputSlot.
    EXPECT_EQ(rastertovexa::ChoosePaperSource(ppd_, &t), c.warnings);
    EXPECT_EQ(t.media_size, c.chosen);
  }
  // A PPD without paper sources leaves the media size.
  JobTexts t;
  t.media_size = "L_EXAUTO";
  t.media_source = "photo";
  // This PPD has no InputSlot at all, so "photo" is passed over without a warning instead of being
  // reported as unknown.
  EXPECT_TRUE(rastertovexa::ChoosePaperSource(Open(Ppd(true, true)), &t).empty());
  EXPECT_EQ(t.media_size, "L_EXAUTO");
}

TEST(PrintFilterLine, TheInkSetFollowsThePageSizeAndNoValueIsAFlag) {
  // Filled by position, so a field added to or moved within JobTexts shifts these values.
  JobTexts t{"VRK5120", "vrk5120", "A4_EXAUTO", "COLOR", "QVLUXE_PHOTO1440", "CMYKcm", "", ""};
  EXPECT_EQ(
      rastertovexa::PrintFilterArgs(t, 2976, 4209),
      (std::vector<std::string>{"-f", "raw", "-p", "vrk5120", "-in", "COLOR", "-ms", "A4_EXAUTO",
                                "-ql", "QVLUXE_PHOTO1440", "2976", "4209", "-is", "CMYKcm"}));
  EXPECT_TRUE(rastertovexa::TextsAreValues(t));
  // Spoils one field at a time in a fresh copy, so each refusal is owed to that field alone. A
  // value with a leading dash could be read as a flag on the print filter's command line.
  for (std::string JobTexts::*field : {&JobTexts::printer, &JobTexts::media_size, &JobTexts::ink,
                                       &JobTexts::quality, &JobTexts::ink_set}) {
    JobTexts bad = t;
    bad.*field = "-r";
    EXPECT_FALSE(rastertovexa::TextsAreValues(bad));
  }
  // Line sizes are rounded up to a multiple of 4: ten grey pixels take 10 bytes and become 12, ten
  // RGB pixels take 30 and become 32, and 12 stays.
  EXPECT_EQ(rastertovexa::LineSize(10), 12u);
  EXPECT_EQ(rastertovexa::LineSize(12), 12u);
  EXPECT_EQ(rastertovexa::LineSize(30), 32u);
}

TEST(PageCheck, OnlyEightBitChunkyRgbOrGreyOfAConsistentBoundedSizePasses) {
  using raster_test::Header;
  struct Case {
    const char* what;
    cups_page_header2_t header;
    const char* ink;
    bool ok;
  };
  // Takes the header by value, so a case's change does not reach the shared rgb and grey headers.
  auto with = [](cups_page_header2_t h, auto change) {
    change(h);
    return h;
  };
  const cups_page_header2_t rgb = Header(10, 4, 3), grey = Header(10, 4, 1);
  const Case cases[] = {
      {"RGB for colour", rgb, "COLOR", true},
      {"grey for mono", grey, "MONO", true},
      {"sRGB", with(rgb, [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_SRGB; }), "COLOR", true},
      {"sGray", with(grey, [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_SW; }), "MONO", true},
      {"grey for colour", grey, "COLOR", false},
      {"RGB for mono", rgb, "MONO", false},
      {"16 bits",
       with(rgb,
            [](auto& h) {
              // Depth, pixel size and line size change together (10 pixels x 48 bits = 60 bytes),
              // so the header agrees with itself and the refusal comes from the depth, not from a
              // mismatch.
              h.cupsBitsPerColor = 16;
              h.cupsBitsPerPixel = 48;
              h.cupsBytesPerLine = 60;
            }),
       "COLOR", false},
      {"banded", with(rgb, [](auto& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }), "COLOR", false},
      {"CMYK",
       with(rgb,
            [](auto& h) {
              // Consistent again, 10 pixels x 32 bits = 40 bytes, which leaves the colour space as
              // the reason.
              h.cupsColorSpace = CUPS_CSPACE_CMYK;
              h.cupsBitsPerPixel = 32;
              h.cupsBytesPerLine = 40;
            }),
       "COLOR", false},
      {"black", with(grey, [](auto& h) { h.cupsColorSpace = CUPS_CSPACE_K; }), "MONO", false},
      // Values no enumerator has, as a stream may carry them.
      {"unknown order",
       with(rgb, [](auto& h) { std::memset(&h.cupsColorOrder, 0x7f, sizeof h.cupsColorOrder); }),
       "COLOR", false},
      {"unknown space",
       with(rgb, [](auto& h) { std::memset(&h.cupsColorSpace, 0x7f, sizeof h.cupsColorSpace); }),
       "COLOR", false},
      {"bits per pixel", with(rgb, [](auto& h) { h.cupsBitsPerPixel = 32; }), "COLOR", false},
      {"bytes per line", with(grey, [](auto& h) { h.cupsBytesPerLine = 12; }), "MONO", false},
      {"zero width",
       with(grey,
            [](auto& h) {
              h.cupsWidth = 0;
              h.cupsBytesPerLine = 0;
            }),
       "MONO", false},
      {"zero height", with(grey, [](auto& h) { h.cupsHeight = 0; }), "MONO", false},
      {"too wide", Header(rastertovexa::kMaxWidth + 1, 1, 1), "MONO", false},
      {"widest", Header(rastertovexa::kMaxWidth, 1, 3), "COLOR", true},
      {"too long", Header(1, rastertovexa::kMaxHeight + 1, 1), "MONO", false},
      // Bytes per line that would wrap around 32 bits.
      {"wrapping", with(Header(0x55555556u, 1, 3), [](auto& h) { h.cupsBytesPerLine = 2; }),
       "COLOR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CheckPage returns the reason for refusing, empty for a page that passes. In the wrapping
    // case 0x55555556 pixels x 3 bytes is 0x100000002, which cut to 32 bits equals the 2 bytes the
    // header declares, so a 32-bit product would seem to agree.
    const std::string wrong = rastertovexa::CheckPage(c.header, c.ink);
    EXPECT_EQ(wrong.empty(), c.ok) << wrong;
  }
}

TEST(PageCheck, ALaterPageKeepsTheFirstPagesGeometry) {
  using raster_test::Header;
  const cups_page_header2_t first = Header(10, 4, 1);
  EXPECT_EQ(rastertovexa::CheckSameGeometry(first, Header(10, 4, 1)), "");
  EXPECT_NE(rastertovexa::CheckSameGeometry(first, Header(20, 4, 1)), "");
  EXPECT_NE(rastertovexa::CheckSameGeometry(first, Header(10, 5, 1)), "");
  cups_page_header2_t padded = first;
  // Same width and height, but lines of 12 bytes instead of 10: the line size is compared as well.
  padded.cupsBytesPerLine = 12;
  EXPECT_NE(rastertovexa::CheckSameGeometry(first, padded), "");
}

}  // namespace
