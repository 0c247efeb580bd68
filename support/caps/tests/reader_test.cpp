// The capability file reader on small fixture files: results, the two views,
// the print modes and their default, texts across callbacks, recorded errors
// and hostile input.

#include <gtest/gtest.h>
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/caps/tests/caps-test-support.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

using capstest::ContextOf;
using capstest::Elements;
using capstest::ElementsOf;
using capstest::FeatureIds;
using capstest::FileElementsOf;
using capstest::ModeNamed;
using capstest::ModeNames;
using capstest::Pairs;
using capstest::Read;

// The tests expect counts and positions from this text. Features 1 and 12, constraint AUTO and the
// modes DRAFT and PHOTO carry rawfilter and pass in both views; feature 4, MANUAL and FINE do not
// and pass in view 1 only. Moving a mark or reordering the modes changes the expected lists and
// mode numbers in several tests below.
const char kModel[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<printer name="Test Printer" model_name="tst" filter_name="tf">
  <feature id="53">
    <option id="55">1</option>
    <option id="57">N,C</option>
  </feature>
  <feature id="1" param="ms" rawfilter="1">
    <option id="A4">
      <property name="name">A4 label</property>
      <property name="width">2976</property>
      <property name="length">4209</property>
    </option>
    <option id="LT"><property name="length">3960</property><property name="name">Letter</property></option>
  </feature>
  <feature id="4" param="mt">
    <option id="BASIC">Plain</option>
    <option id="QVLUXE">Glossy</option>
  </feature>
  <feature id="12" param="in" rawfilter="1">
    <option id="COLOR">Color</option>
    <option id="MONO">Black</option>
  </feature>
  <constraint id="AUTO" rawfilter="1">
    <option id="A4">
      <property name="pawidth">2892</property>
      <property name="palength">4125</property>
      <property name="leftmargin">40</property>
      <property name="rightmargin">44</property>
      <property name="topmargin">41</property>
      <property name="bottommargin">43</property>
    </option>
    <option id="ENVDL"><property name="pawidth">100</property></option>
  </constraint>
  <constraint id="MANUAL">
    <option id="LT"/>
  </constraint>
  <printmode name="COLOR">
    <mode name="DRAFT" rawfilter="1">
      <option id="2">AUTO/MANUAL</option>
      <option id="4">BASIC/QVLUXE/BASIC_BKSAVE</option>
    </mode>
    <mode name="FINE" default="1">
      <option id="4">QVLUXE</option>
    </mode>
    <mode name="PHOTO" rawfilter="1">
      <option id="4">QVLUXE</option>
    </mode>
  </printmode>
  <printmode name="MONO">
    <mode name="DRAFT" rawfilter="1" default="1">
      <option id="4">BASIC</option>
    </mode>
  </printmode>
</printer>
)";

// Feature 16 is marked with rawfilter and 14 is not, so common_caps is {16, 14} in view 1 and {16}
// in view 2.
const char kCommon[] = R"(<?xml version="1.0"?>
<printer>
  <feature id="16" param="mg" rawfilter="1"><option id="min">0</option><option id="def">0</option></feature>
  <feature id="14"><option id="min">10</option><option id="def">100</option></feature>
</printer>
)";

// A root and nothing else: the common pass succeeds and adds nothing, so a test's outcome depends
// on its model text alone.
const char kEmptyCommon[] = "<printer/>\n";

class CapReader : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/caps-reader.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    (void)std::remove(Path("model.xml").c_str());
    (void)std::remove(Path("common.xml").c_str());
    // rmdir removes an empty directory only. A test that puts another file here has to delete it
    // itself, as EntitiesAreNeverExpanded does with its "secret".
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes the files; a null text leaves the file out.
  void Files(const char* model, const char* common) {
    (void)std::remove(Path("model.xml").c_str());
    (void)std::remove(Path("common.xml").c_str());
    // Both files were removed above, so a second call within one test starts from an empty
    // directory. An empty string still creates a file, which is how Results tells an empty model
    // file (17) from a missing one (11).
    if (model != nullptr) {
      ASSERT_TRUE(capstest::WriteText(Path("model.xml"), model));
    }
    if (common != nullptr) {
      ASSERT_TRUE(capstest::WriteText(Path("common.xml"), common));
    }
  }
  std::string model() const { return Path("model.xml"); }
  std::string common() const { return Path("common.xml"); }

  std::string dir_;
};

TEST_F(CapReader, ViewOneTakesEverything) {
  Files(kModel, kCommon);
  Read read(model(), common(), 1);
  ASSERT_EQ(read.result(), 0);
  EXPECT_EQ(read.recorded(), 0) << read.error_text();
  const CapDatabase* db = read.db();
  // A mono default is no default: the number is the colour group's FINE.
  EXPECT_EQ(ContextOf(db->printer_context),
            (Pairs{{44, "Test Printer"}, {46, "tst"}, {45, "tf"}, {100, "2"}}));
  // Feature 53 is not listed among the caps: its options go into a context list of their own,
  // keyed by the option id as a number.
  EXPECT_EQ(ContextOf(db->printer_data), (Pairs{{55, "1"}, {57, "N,C"}}));
  EXPECT_EQ(FeatureIds(db->caps), (std::vector<int>{1, 4, 12}));
  // The label comes from the property called "name", wherever it stands in the option: LT gives
  // its length first and is still labelled "Letter".
  EXPECT_EQ(FileElementsOf(SearchCapListCap(db->caps, 1)->elements),
            (Elements{{"A4", "A4 label"}, {"LT", "Letter"}}));
  EXPECT_EQ(FileElementsOf(SearchCapListCap(db->caps, 4)->elements),
            (Elements{{"BASIC", "Plain"}, {"QVLUXE", "Glossy"}}));
  EXPECT_STREQ(SearchCapListCap(db->caps, 4)->param, "mt");

  // The options of feature 1 fill two structures: the feature's elements take the label, this list
  // takes width and length.
  auto sizes = capstest::InFileOrder(db->paper_sizes);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_STREQ(sizes[0]->name, "A4");
  EXPECT_EQ(sizes[0]->width, 2976);
  EXPECT_EQ(sizes[0]->length, 4209);
  EXPECT_EQ(sizes[1]->width, 0);  // not given
  EXPECT_EQ(sizes[1]->length, 3960);

  auto sources = capstest::InFileOrder(db->constraints);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_STREQ(sources[0]->name, "AUTO");
  EXPECT_STREQ(sources[1]->name, "MANUAL");
  // New sizes go in at the head, so ENVDL, read last, is sizes itself and A4 is the node after it.
  const ConsPaperSize* a4 = sources[0]->sizes->next;
  EXPECT_STREQ(a4->name, "A4");
  EXPECT_EQ((std::vector<int>{a4->pawidth, a4->palength, a4->leftmargin, a4->rightmargin,
                              a4->topmargin, a4->bottommargin}),
            (std::vector<int>{2892, 4125, 40, 44, 41, 43}));
  EXPECT_EQ(sources[0]->sizes->pawidth, 100);

  EXPECT_EQ(ModeNames(db->color_modes), (std::vector<std::string>{"DRAFT", "FINE", "PHOTO"}));
  EXPECT_EQ(ModeNames(db->mono_modes), (std::vector<std::string>{"DRAFT"}));
  // The model text has no print-mode group for this list, so the pointer stays null.
  EXPECT_EQ(db->abwp_modes, nullptr);
  const PrintModeNode* draft = ModeNamed(db->color_modes, "DRAFT");
  // Modes are numbered from 1 in file order within their group, and key 100 of the printer context
  // refers to these numbers.
  EXPECT_EQ(draft->number, 1);
  EXPECT_EQ(ContextOf(draft->values),
            (Pairs{{2, "AUTO/MANUAL"}, {4, "BASIC/QVLUXE/BASIC_BKSAVE"}}));

  EXPECT_EQ(FeatureIds(db->common_caps), (std::vector<int>{16, 14}));
  EXPECT_EQ(SearchCapListCap(db->caps, CAP_QUALITY_LEVEL), nullptr);
}

TEST_F(CapReader, ViewTwoTakesWhatIsMarkedForThePrintFilter) {
  Files(kModel, kCommon);
  Read read(model(), common(), 2);
  ASSERT_EQ(read.result(), 0);
  EXPECT_EQ(read.recorded(), 0) << read.error_text();
  const CapDatabase* db = read.db();
  // The features without rawfilter are gone, "ql" heads the list.
  EXPECT_EQ(FeatureIds(db->caps), (std::vector<int>{1, 12, 54}));
  // FeatureIds lists the tail of the list first, so the node at the head, 54, is the last entry of
  // the vector above.
  const CapNode* ql = db->caps;
  EXPECT_EQ(ql->id, 54);
  EXPECT_STREQ(ql->param, "ql");
  // There is one element for each mode name taken, with an empty value. DRAFT occurs in the colour
  // and the mono group but stands here once; FINE carries no rawfilter and is missing.
  EXPECT_EQ(ElementsOf(ql->elements), (Elements{{"DRAFT", ""}, {"PHOTO", ""}}));
  EXPECT_EQ(FeatureIds(db->common_caps), (std::vector<int>{16}));
  // Printer data are read whatever the view.
  EXPECT_EQ(ContextOf(db->printer_data), (Pairs{{55, "1"}, {57, "N,C"}}));

  ASSERT_NE(db->constraints, nullptr);
  EXPECT_STREQ(db->constraints->name, "AUTO");
  // MANUAL carries no rawfilter, so AUTO is the whole list.
  EXPECT_EQ(db->constraints->next, nullptr);

  EXPECT_EQ(ModeNames(db->color_modes), (std::vector<std::string>{"DRAFT", "PHOTO"}));
  // FINE is not taken, yet its default stands: the number the next colour
  // mode gets.
  EXPECT_EQ(SearchContextListCap(db->printer_context, CAP_PRINT_MODE), std::string("2"));
  // Only modes that are taken use up a number: DRAFT is 1, FINE gets none, PHOTO is 2. The default
  // "2" therefore means PHOTO here, while in view 1 it means FINE.
  EXPECT_EQ(ModeNamed(db->color_modes, "PHOTO")->number, 2);
  // A value list keeps its first item only, except the paper source's.
  EXPECT_EQ(ContextOf(ModeNamed(db->color_modes, "DRAFT")->values),
            (Pairs{{2, "AUTO/MANUAL"}, {4, "BASIC"}}));
}

// The read itself succeeds with view 0 and yields a database; the lists that depend on the view
// stay null while the printer data are filled as usual.
TEST_F(CapReader, OtherViewsTakeNoFeaturesConstraintsOrModes) {
  Files(kModel, kCommon);
  Read read(model(), common(), 0);
  ASSERT_EQ(read.result(), 0);
  const CapDatabase* db = read.db();
  EXPECT_EQ(db->caps, nullptr);
  EXPECT_EQ(db->common_caps, nullptr);
  EXPECT_EQ(db->constraints, nullptr);
  EXPECT_EQ(db->color_modes, nullptr);
  EXPECT_EQ(ContextOf(db->printer_data), (Pairs{{55, "1"}, {57, "N,C"}}));
}

TEST_F(CapReader, TheLaterOfTwoDefaultsStands) {
  Files(R"(<printer><printmode name="COLOR/MONO">
      <mode name="a" default="1"/><mode name="b"/><mode name="c" default="1"/><mode name="d"/>
      </printmode></printer>)",
        kEmptyCommon);
  Read read(model(), common(), 1);
  ASSERT_EQ(read.result(), 0);
  // Modes a and c both claim the default and are the first and third of the group. The context
  // ends up with the single pair 100, "3"; the printer element has no attributes, so nothing else
  // is in it.
  EXPECT_EQ(ContextOf(read.db()->printer_context), (Pairs{{100, "3"}}));
  // A group named COLOR/MONO is accepted and its modes are found in the colour list.
  EXPECT_EQ(ModeNames(read.db()->color_modes), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A missing model file gives 11 and a missing common file 10. A document that is empty, cut short
// or has another root gives 17, and so does a broken common file after a good model. Whatever
// follows the closed root does not change the result.
TEST_F(CapReader, Results) {
  struct Case {
    const char* what;
    const char* model;   // null: no file
    const char* common;  // null: no file
    int result;
  } const cases[] = {
      {"well-formed", kModel, kCommon, 0},
      {"content after the root", "<printer></printer><printer>", kEmptyCommon, 0},
      {"garbage after the root", "<printer/>\n\x01\x02 junk", kEmptyCommon, 0},
      {"no model file", nullptr, kEmptyCommon, 11},
      {"an empty model file", "", kEmptyCommon, 17},
      {"cut short", "<printer><feature id=\"4\"><option id=\"a\">x", kEmptyCommon, 17},
      {"another root", "<vexarc/>", kEmptyCommon, 17},
      {"no common file", kModel, nullptr, 10},
      {"a broken common file", kModel, "<printer><feature>", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files(c.model, c.common);
    for (int view : {1, 2}) {
      std::string out;
      testing::internal::CaptureStderr();
      {
        // The reader lives in a block of its own, so that its destructor also runs while stderr is
        // being captured.
        Read read(model(), common(), view);
        EXPECT_EQ(read.result(), c.result) << "view " << view;
        // A database exists exactly when the result is 0: a failed read hands out no partial one,
        // even when the model was read and only the common file failed.
        EXPECT_EQ(read.db() == nullptr, c.result != 0);
      }
      // The library prints nothing, libxml2's reports included.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
}

TEST_F(CapReader, UnknownNamesAreRecordedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    const char* model;
    int recorded;
    const char* error_text;
    std::vector<int> features;
  } const cases[] = {
      {"unknown element, read in its place",
       R"(<printer><group><feature id="5"><option id="x">X</option></feature></group></printer>)",
       13,
       "group",
       {5}},
      {"unknown feature attribute: the feature is dropped with its options",
       R"(<printer><feature id="4"><option id="a">A</option></feature>
          <feature id="5" colour="red"><option id="b">B</option></feature></printer>)",
       15,
       "colour",
       {4}},
      {"unknown printer attribute", R"(<printer name="n" size="9"/>)", 15, "size", {}},
      {"unknown print-mode group",
       R"(<printer><printmode name="GREY"><mode name="m"/></printmode></printer>)",
       14,
       "GREY",
       {}},
      {"element in a property",
       R"(<printer><feature id="1"><option id="A4"><property name="width">1<b/></property></option></feature></printer>)",
       13,
       "b",
       {1}},
      {"feature without a number",
       R"(<printer><feature id="four"><option id="a">A</option></feature></printer>)",
       15,
       "id",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files(c.model, kEmptyCommon);
    Read read(model(), common(), 1);
    ASSERT_EQ(read.result(), 0);
    // The code tells what was not known: 13 an element, 14 the name of a print-mode group, 15 an
    // attribute, including a feature id that is no number. It is still there after the pass over
    // the common file, which has nothing to complain about.
    EXPECT_EQ(read.recorded(), c.recorded);
    EXPECT_EQ(FeatureIds(read.db()->caps), c.features);
    // The file's own pass leaves the code and the offending name.
    CapParserState state = {};
    state.view = 1;
    state.pass = 1;
    // The return value and state.error are separate: the pass returns 0 because the run went on,
    // and the complaint is found in the state only.
    EXPECT_EQ(vexacap_parser_file(&state, model().c_str()), 0);
    EXPECT_EQ(state.error, c.recorded);
    EXPECT_STREQ(state.error_text, c.error_text);
    // After a direct pass the caller owns the database and the error text. The first goes back
    // through the library, the second through free.
    caps::free_database(state.database);
    std::free(state.error_text);
  }
}

// libxml2 hands text over in pieces (around entity references, at buffer
// ends); the value is the whole text, cut only at the end.
TEST_F(CapReader, TextIsCollectedWholeBeforeItIsCut) {
  std::string long_label(200, 'x');
  // Option A has a reference in the middle of its text, B mixes a CDATA section with references,
  // and C is 200 bytes long, which is still below the limit of 255.
  std::string model = R"(<printer><feature id="4" rawfilter="1"><option id="A">a &amp; b</option>
      <option id="B"><![CDATA[c<d]]> &lt;e&gt;</option><option id="C">)" +
                      long_label + R"(</option></feature>
      <printmode name="COLOR"><mode name="m" rawfilter="1"><option id="4">x&amp;y/z</option>
      <option id="2">A&amp;B/C</option></mode></printmode></printer>)";
  Files(model.c_str(), kEmptyCommon);
  for (int view : {1, 2}) {
    SCOPED_TRACE(view);
    // The local string hides the member function of the same name, hence the explicit this.
    Read read(this->model(), common(), view);
    ASSERT_EQ(read.result(), 0);
    EXPECT_EQ(FileElementsOf(SearchCapListCap(read.db()->caps, 4)->elements),
              (Elements{{"A", "a & b"}, {"B", "c<d <e>"}, {"C", long_label}}));
    // The value must be joined before it is cut: "x&y/z" becomes "x&y" in view 2. Keeping only the
    // first piece would leave "x". Id 2 is exempt from the cut and stays "A&B/C" in both views.
    EXPECT_EQ(ContextOf(read.db()->color_modes->values),
              (Pairs{{4, view == 1 ? "x&y/z" : "x&y"}, {2, "A&B/C"}}));
  }
}

// A feature the view does not take, after the printer data, is skipped
// whole: its options never join the printer data.
TEST_F(CapReader, ASkippedFeatureLeavesNothingBehind) {
  // Option 60 has a numeric id on purpose: it would pass for printer data if the reader still
  // filed options under feature 53. Feature 12 shows that reading resumes after the skipped
  // feature.
  Files(R"(<printer>
      <feature id="53"><option id="55">1</option></feature>
      <feature id="4"><option id="BASIC">Plain</option><option id="60">x</option></feature>
      <feature id="12" rawfilter="1"><option id="COLOR">Color</option></feature>
      </printer>)",
        kEmptyCommon);
  Read read(model(), common(), 2);
  ASSERT_EQ(read.result(), 0);
  EXPECT_EQ(read.recorded(), 0) << read.error_text();
  EXPECT_EQ(ContextOf(read.db()->printer_data), (Pairs{{55, "1"}}));
  // Feature 54 is present although this file has no print modes, so view 2 adds it even when there
  // is no mode to list.
  EXPECT_EQ(FeatureIds(read.db()->caps), (std::vector<int>{12, 54}));
}

// Every text must fit the 256-byte buffers the callers read values into.
TEST_F(CapReader, TextsOf256BytesAreRefused) {
  // 255 bytes and the terminating zero fill a 256-byte buffer exactly; one byte more is refused.
  std::string fits(255, 'v');
  std::string too_long(256, 'v');
  struct Case {
    std::string model;
    int result;
    const char* error_text;
  } const cases[] = {
      {"<printer><feature id=\"53\"><option id=\"57\">" + fits + "</option></feature></printer>", 0,
       "(null)"},
      {"<printer><feature id=\"53\"><option id=\"57\">" + too_long +
           "</option></feature></printer>",
       14, "57"},
      {"<printer name=\"" + too_long + "\"/>", 14, "name"},
      {"<printer><feature id=\"4\"><option id=\"" + too_long + "\">x</option></feature></printer>",
       14, "id"},
      {"<printer><feature id=\"1\"><option id=\"A4\"><property name=\"name\">" + too_long +
           "</property></option></feature></printer>",
       14, "name"},
      {"<printer><printmode name=\"COLOR\"><mode name=\"m\" rawfilter=\"1\"><option id=\"4\">" +
           too_long + "</option></mode></printmode></printer>",
       14, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.substr(0, 60));
    Files(c.model.c_str(), kEmptyCommon);
    Read read(model(), common(), 1);
    EXPECT_EQ(read.result(), c.result);
    // The error text names the place and not the value: the option id, the attribute or the
    // property whose text was too long. "(null)" is what the helper returns when there is no
    // error.
    EXPECT_EQ(read.error_text(), c.error_text);
  }
  // Cut to its first item in view 2, the value fits.
  Files(("<printer><printmode name=\"COLOR\"><mode name=\"m\" rawfilter=\"1\"><option id=\"4\">a/" +
         too_long + "</option></mode></printmode></printer>")
            .c_str(),
        kEmptyCommon);
  // The limit applies to what is stored. The text is 258 bytes long, "a/" and 256 more, but view 2
  // keeps just "a".
  Read read(model(), common(), 2);
  EXPECT_EQ(read.result(), 0);
}

// A print mode, and the printer data, hold at most 1024 ids: the one too
// many stops the run. An id given again replaces its value and counts once.
TEST_F(CapReader, AModeOrThePrinterDataHoldsAtMost1024Ids) {
  // Writes count options whose ids run from 1 to distinct over and over, each with its running
  // number as the value. The value found later thus tells which of the repeated options was kept.
  auto options = [](int count, int distinct) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += "<option id=\"" + std::to_string(1 + i % distinct) + "\">" + std::to_string(i) +
              "</option>";
    return text;
  };
  // The same options go into a colour and a mono mode. With 1024 ids in each the file is accepted,
  // which shows that the limit holds per mode and not for the whole file.
  auto mode = [](const std::string& values) {
    return "<printer><printmode name=\"COLOR\"><mode name=\"m\" rawfilter=\"1\">" + values +
           "</mode></printmode><printmode name=\"MONO\"><mode name=\"n\" rawfilter=\"1\">" +
           values + "</mode></printmode></printer>";
  };
  auto data = [](const std::string& values) {
    return "<printer><feature id=\"53\">" + values + "</feature></printer>";
  };
  // The unary plus turns each captureless lambda into a plain function pointer. The lambdas have
  // different types, and a braced list needs one common type.
  for (auto* file : {+mode, +data}) {
    Files(file(options(1025, 1025)).c_str(), kEmptyCommon);
    Read refused(model(), common(), 1);
    EXPECT_EQ(refused.result(), VEXA_ERR_RESOURCE_VALUE);
    // Ids 1 to 1024 are accepted, and the error names the first one beyond them.
    EXPECT_EQ(refused.error_text(), "1025");

    Files(file(options(4096, 1024)).c_str(), kEmptyCommon);
    Read read(model(), common(), 1);
    ASSERT_EQ(read.result(), 0);
    for (const ContextNode* values :
         {read.db()->printer_data,
          read.db()->color_modes ? read.db()->color_modes->values : nullptr,
          read.db()->mono_modes ? read.db()->mono_modes->values : nullptr}) {
      // Each of the two files fills only its own lists: the mode file has no printer data and the
      // data file has no modes.
      if (values == nullptr) continue;
      Pairs pairs = ContextOf(values);
      ASSERT_EQ(pairs.size(), 1024u);
      // Id 1 is written at 0, 1024, 2048 and 3072, id 1024 at 1023, 2047, 3071 and 4095; the last
      // value of each stands.
      EXPECT_EQ(pairs.front(), (Pairs::value_type{1, "3072"}));
      EXPECT_EQ(pairs.back(), (Pairs::value_type{1024, "4095"}));
    }
  }
}

// No DTD is loaded and no entity expanded: neither a file named in the
// document nor a text defined in it ends up in a label.
TEST_F(CapReader, EntitiesAreNeverExpanded) {
  // The file has to exist with known content. Otherwise a label without "SECRET" would prove
  // nothing, as there would be nothing to load.
  ASSERT_TRUE(capstest::WriteText(Path("secret"), "SECRET"));
  std::string model = "<?xml version=\"1.0\"?>\n<!DOCTYPE printer [\n<!ENTITY ext SYSTEM \"" +
                      Path("secret") +
                      "\">\n<!ENTITY big \"BIGBIGBIG\">\n]>\n"
                      "<printer><feature id=\"4\"><option id=\"a\">x&big;y</option>"
                      "<option id=\"b\">&ext;</option></feature></printer>\n";
  Files(model.c_str(), kEmptyCommon);
  testing::internal::CaptureStderr();
  {
    Read read(this->model(), common(), 1);
    // Refusing such a document is as acceptable as reading it; what counts is that a label, where
    // there is one, holds neither text.
    if (read.result() == 0) {
      for (const auto& [name, value] : ElementsOf(SearchCapListCap(read.db()->caps, 4)->elements)) {
        EXPECT_EQ(value.find("SECRET"), std::string::npos);
        EXPECT_EQ(value.find("BIG"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  (void)std::remove(Path("secret").c_str());
}

// One pass alone, as the print filter may run it.
TEST_F(CapReader, OnePassOverOneFile) {
  Files(kModel, nullptr);
  CapParserState state = {};
  state.view = 1;
  state.pass = 1;
  ASSERT_EQ(vexacap_parser_file(&state, model().c_str()), 0);
  ASSERT_NE(state.database, nullptr);
  EXPECT_EQ(state.state, caps::kAfterRoot);
  EXPECT_EQ(FeatureIds(state.database->caps), (std::vector<int>{1, 4, 12}));
  // The buffer that collects text is gone once the pass is over, so there is nothing here for the
  // caller to free.
  EXPECT_EQ(state.text, nullptr);
  caps::free_database(state.database);
  // The state is used again with its old database already freed. A path without a file gives this
  // code; error_text may be set or null afterwards, and free accepts both.
  EXPECT_EQ(vexacap_parser_file(&state, Path("none.xml").c_str()), VEXA_ERR_NOT_WELL_FORMED);
  std::free(state.error_text);
}

// Labels are translated in the current text domain; the values of "def",
// "min" and "max" and empty texts are not.
TEST_F(CapReader, OnlyLabelsAreTranslated) {
  // gettext ignores LANGUAGE while the locale is plain "C", so a locale of another name has to be
  // set before the lookup can find the test catalogue.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  setenv("LANGUAGE", "xx", 1);
  bindtextdomain("vexa-test", VEXA_TEST_LOCALE_DIR);
  textdomain("vexa-test");
  // A trial lookup: where the system does not deliver the test catalogue, the text domain is put
  // back and the test is skipped.
  if (std::string(dcgettext(nullptr, "Plain", LC_MESSAGES)) != "Normal") {
    textdomain("messages");
    GTEST_SKIP() << "no translations in this locale";
  }
  Files(R"(<printer><feature id="4"><option id="BASIC">Plain</option><option id="def">OFF</option>
      <option id="min">100</option><option id="OFF">OFF</option><option id="X"></option></feature>
      <feature id="1"><option id="A4"><property name="name">Plain</property></option></feature>
      <printmode name="COLOR"><mode name="m"><option id="4">Plain</option></mode></printmode>
      </printer>)",
        kEmptyCommon);
  Read read(model(), common(), 1);
  // Labels are translated during the read, so the domain, the variable and the locale can be reset
  // before the checks. A failing check then leaves no changed settings to the tests that follow.
  textdomain("messages");
  unsetenv("LANGUAGE");
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  ASSERT_EQ(read.result(), 0);
  // The id decides, not the text: "OFF" stays as it is under "def" and becomes "AUS" under the id
  // "OFF". The empty text needs its exemption because gettext answers an empty string with the
  // catalogue's header.
  EXPECT_EQ(
      FileElementsOf(SearchCapListCap(read.db()->caps, 4)->elements),
      (Elements{{"BASIC", "Normal"}, {"def", "OFF"}, {"min", "100"}, {"OFF", "AUS"}, {"X", ""}}));
  EXPECT_EQ(FileElementsOf(SearchCapListCap(read.db()->caps, 1)->elements),
            (Elements{{"A4", "Normal"}}));
  // A mode's values are keywords, never labels.
  EXPECT_EQ(ContextOf(read.db()->color_modes->values), (Pairs{{4, "Plain"}}));
}

// GetDatabase receives no path for the common file, so these tests need a fixture in which they
// can write under /usr/local.
class CapDatabaseFiles : public private_root::Test {};

// The common file is read from its installed place, and the caller's path
// buffer names it afterwards.
TEST_F(CapDatabaseFiles, GetDatabaseReadsTheInstalledCommonFile) {
  const std::string model_path = "/usr/local/Tarvo/printer/tst/tst.xml";
  ASSERT_TRUE(private_root::WriteFile(model_path, kModel));
  // The buffer is input and output: it holds the model's path on entry and the common file's on
  // return. That is why it is filled again before the second call.
  char path[256];
  std::strcpy(path, model_path.c_str());
  CapParserState state = {};
  state.view = 2;
  // The model file is there and the common file is not. The call fails, yet the path has already
  // been replaced, and no database is left in the state.
  EXPECT_EQ(GetDatabase(path, &state), VEXA_ERR_NO_RESOURCE_FILE);
  EXPECT_STREQ(path, "/usr/local/Tarvo/core/norda-common.xml");
  EXPECT_EQ(state.database, nullptr);
  std::free(state.error_text);

  ASSERT_TRUE(private_root::WriteFile("/usr/local/Tarvo/core/norda-common.xml", kCommon));
  std::strcpy(path, model_path.c_str());
  // Clears the pointer to the error text freed above, so that the second call starts from a state
  // with no leftovers.
  state = {};
  state.view = 2;
  ASSERT_EQ(GetDatabase(path, &state), 0);
  EXPECT_STREQ(path, "/usr/local/Tarvo/core/norda-common.xml");
  ASSERT_NE(state.database, nullptr);
  EXPECT_EQ(FeatureIds(state.database->caps), (std::vector<int>{1, 12, 54}));
  EXPECT_EQ(FeatureIds(state.database->common_caps), (std::vector<int>{16}));
  caps::free_database(state.database);
  std::free(state.error_text);
}

}  // namespace
