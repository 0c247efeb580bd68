// The capability files this package ships, as the library reads them,
// against the driver's own keyword and print-mode tables: everything they
// offer must be something the driver accepts.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/job/driver-private.h"
#include "support/caps/tests/caps-test-support.h"

namespace {

using capstest::FileElementsOf;
using capstest::InFileOrder;
using capstest::ModeNames;
using capstest::Read;

const std::string kModelFile = std::string(VEXA_CAPFILE_DIR) + "/vrk5120.xml";
const std::string kCommonFile = std::string(VEXA_CAPFILE_DIR) + "/norda-common.xml";

// The keyword table the driver reads each option with.
const std::map<int, int> kDriverTable = {
    {1, job::kPaperSizeKeywords},  {2, job::kPaperSourceKeywords},
    {4, job::kMediaKeywords},      {5, job::kInputResolutionKeywords},
    {6, job::kQualityKeywords},    {7, job::kHalftoneKeywords},
    {8, job::kMicroWeaveKeywords}, {9, job::kHighSpeedKeywords},
    {12, job::kColorCodeKeywords}, {19, job::kImageModeKeywords},
    {27, job::kInkSetKeywords},
};

int Code(int id, const std::string& keyword) {
  return job::lookup_keyword(kDriverTable.at(id), keyword.c_str());
}

std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, '/')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

int Rows(const job::PrintMode* list) {
  int rows = 0;
  while (list[rows].media >= 0)
    ++rows;
  return rows;
}

std::string Value(const PrintModeNode* mode, int id) {
  const char* value = SearchContextListCap(mode->values, id);
  return value != nullptr ? value : "";
}

class ShippedCapFiles : public testing::Test {
 protected:
  Read view1_{kModelFile, kCommonFile, 1};
  Read view2_{kModelFile, kCommonFile, 2};
};

TEST_F(ShippedCapFiles, BothViewsParseWithoutRecordedErrors) {
  for (const Read* read : {&view1_, &view2_}) {
    ASSERT_EQ(read->result(), 0) << read->error_text();
    EXPECT_EQ(read->recorded(), 0) << read->error_text();
  }
}

TEST_F(ShippedCapFiles, OnePrintModePerRowOfTheDriversTable) {
  ASSERT_EQ(view1_.result(), 0);
  const CapDatabase* db = view1_.db();
  EXPECT_EQ(ModeNames(db->color_modes).size(),
            static_cast<std::size_t>(Rows(job::PrintModeTable.color)));
  EXPECT_EQ(ModeNames(db->mono_modes).size(),
            static_cast<std::size_t>(Rows(job::PrintModeTable.mono)));
  EXPECT_EQ(db->abwp_modes, nullptr);  // the driver takes no "ABWP" ink
  std::vector<std::string> color = ModeNames(db->color_modes);
  std::set<std::string> color_names(color.begin(), color.end());
  EXPECT_EQ(color_names.size(), color.size());
  for (const auto* group : {db->color_modes, db->mono_modes}) {
    for (const PrintModeNode* mode : InFileOrder(group)) {
      SCOPED_TRACE(mode->name);
      // The names become the choices of a PPD option.
      std::string name = mode->name;
      EXPECT_LE(name.size(), 40u);
      EXPECT_EQ(name.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-"),
                std::string::npos);
      // The print filter finds a mono mode by a colour mode's name.
      EXPECT_EQ(color_names.count(name), 1u);
    }
  }
}

// Every value a mode allows is a keyword of the driver, and every choice
// among them (with every ink set the files offer) selects a print mode of
// the driver that takes the mode's halftone.
TEST_F(ShippedCapFiles, EveryModeIsOneTheDriverPrints) {
  ASSERT_EQ(view1_.result(), 0);
  const CapDatabase* db = view1_.db();
  std::vector<std::string> ink_sets;
  for (const auto& [name, label] : FileElementsOf(SearchCapListCap(db->caps, 27)->elements))
    ink_sets.push_back(name);
  ASSERT_FALSE(ink_sets.empty());
  for (bool mono : {false, true}) {
    for (const PrintModeNode* mode : InFileOrder(mono ? db->mono_modes : db->color_modes)) {
      SCOPED_TRACE(std::string(mono ? "MONO " : "COLOR ") + mode->name);
      for (const ContextNode* v = mode->values; v != nullptr; v = v->next) {
        ASSERT_EQ(kDriverTable.count(v->id), 1u) << "option " << v->id;
        ASSERT_LE(Items(v->value).size(), 9u);
        for (const std::string& item : Items(v->value))
          EXPECT_GE(Code(v->id, item), 0) << v->id << " " << item;
      }
      int combinations = 0;
      for (const std::string& media : Items(Value(mode, 4)))
        for (const std::string& input : Items(Value(mode, 5)))
          for (const std::string& weave : Items(Value(mode, 8)))
            for (const std::string& speed : Items(Value(mode, 9)))
              for (const std::string& ink_set : ink_sets) {
                bool color = !mono || media == "BASIC_BKSAVE";
                std::int32_t ink = Code(27, ink_set);
                const job::PrintMode* row = job::select_print_mode(
                    color ? job::PrintModeTable.color : job::PrintModeTable.mono, Code(4, media),
                    Code(5, input), Code(6, Value(mode, 6)), Code(8, weave), Code(9, speed), &ink);
                ASSERT_NE(row, nullptr) << media << " " << input << " " << weave << " " << speed;
                for (const std::string& halftone : Items(Value(mode, 7)))
                  EXPECT_TRUE((row->pageFlags >> Code(7, halftone)) & 1) << halftone;
                ++combinations;
              }
      EXPECT_GT(combinations, 0);
    }
  }
}

// The print filter sees the first items only; they too are keywords.
TEST_F(ShippedCapFiles, ThePrintFiltersViewKeepsDriverKeywords) {
  ASSERT_EQ(view2_.result(), 0);
  const CapDatabase* db = view2_.db();
  for (const auto* group : {db->color_modes, db->mono_modes}) {
    for (const PrintModeNode* mode : InFileOrder(group)) {
      for (const ContextNode* v = mode->values; v != nullptr; v = v->next) {
        SCOPED_TRACE(std::string(mode->name) + " " + std::to_string(v->id));
        std::vector<std::string> items = Items(v->value);
        if (v->id != CAP_PAPER_SOURCE) {
          EXPECT_EQ(items.size(), 1u);
        }
        for (const std::string& item : items)
          EXPECT_GE(Code(v->id, item), 0) << item;
      }
    }
  }
  // "ql" lists the colour modes in the order of the file; the CUPS filter's
  // flags are all there.
  const CapNode* ql = SearchCapListCap(db->caps, CAP_QUALITY_LEVEL);
  ASSERT_NE(ql, nullptr);
  std::vector<std::string> names;
  for (const ElementNode* e = ql->elements; e != nullptr; e = e->next)
    names.push_back(e->name);
  EXPECT_EQ(names, ModeNames(db->color_modes));
  std::set<std::string> flags;
  for (const CapNode* f = db->caps; f != nullptr; f = f->next) {
    if (f->param != nullptr) flags.insert(f->param);
  }
  for (const char* flag : {"ms", "in", "ql", "is"})
    EXPECT_EQ(flags.count(flag), 1u) << flag;
  // The options the driver reads and no mode sets have defaults here too.
  for (int id : {7, 16, 17, 19, 20, 21, 22, 24, 25, 26}) {
    const CapNode* f = SearchCapListCap(db->common_caps, id);
    ASSERT_NE(f, nullptr) << id;
    EXPECT_NE(SearchElementListCap(f->elements, "def"), nullptr) << id;
  }
}

TEST_F(ShippedCapFiles, FeaturesOfferDriverKeywords) {
  ASSERT_EQ(view1_.result(), 0);
  const CapDatabase* db = view1_.db();
  for (const CapNode* list : {db->caps, db->common_caps}) {
    for (const CapNode* f = list; f != nullptr; f = f->next) {
      for (const auto& [name, label] : FileElementsOf(f->elements)) {
        SCOPED_TRACE(std::to_string(f->id) + " " + name);
        // A "/" would cut a label in the print filter's view.
        EXPECT_EQ(label.find('/'), std::string::npos);
        bool key = name == "def" || name == "min" || name == "max";
        if (kDriverTable.count(f->id) == 0) continue;
        if (!key) {
          EXPECT_GE(Code(f->id, name), 0);
        }
        if (name == "def") {
          EXPECT_GE(Code(f->id, label), 0);
        }
      }
    }
  }
}

TEST_F(ShippedCapFiles, EverySizeHasItsConstraint) {
  ASSERT_EQ(view1_.result(), 0);
  const CapDatabase* db = view1_.db();
  std::map<std::string, const PaperSizeNode*> sizes;
  for (const PaperSizeNode* s = db->paper_sizes; s != nullptr; s = s->next)
    sizes[s->name] = s;
  std::set<std::string> constrained;
  const CapNode* sources = SearchCapListCap(db->caps, CAP_PAPER_SOURCE);
  for (const ConsPaperSource* c = db->constraints; c != nullptr; c = c->next) {
    EXPECT_NE(SearchElementListCap(sources->elements, c->name), nullptr) << c->name;
    EXPECT_GE(Code(2, c->name), 0) << c->name;
    for (const ConsPaperSize* s = c->sizes; s != nullptr; s = s->next) {
      SCOPED_TRACE(std::string(c->name) + " " + s->name);
      ASSERT_EQ(sizes.count(s->name), 1u);
      const PaperSizeNode* paper = sizes[s->name];
      EXPECT_EQ(s->pawidth, paper->width - s->leftmargin - s->rightmargin);
      EXPECT_EQ(s->palength, paper->length - s->topmargin - s->bottommargin);
      EXPECT_GT(s->pawidth, 0);
      EXPECT_GT(s->palength, 0);
      constrained.insert(s->name);
    }
  }
  for (const auto& [name, paper] : sizes) {
    EXPECT_EQ(constrained.count(name), 1u) << name;
    EXPECT_GE(Code(1, name), 0) << name;
  }
  // The one dimension the settings program's help names.
  ASSERT_EQ(sizes.count("A4"), 1u);
  EXPECT_EQ(sizes["A4"]->length, 4209);
  // The first size of the file is the default size.
  EXPECT_STREQ(InFileOrder(db->paper_sizes).front()->name, "A4");
}

TEST_F(ShippedCapFiles, DefaultModeAndPrinterData) {
  for (const Read* read : {&view1_, &view2_}) {
    ASSERT_EQ(read->result(), 0);
    const CapDatabase* db = read->db();
    const char* number = SearchContextListCap(db->printer_context, CAP_PRINT_MODE);
    ASSERT_NE(number, nullptr);
    const PrintModeNode* mode = db->color_modes;
    while (mode != nullptr && std::to_string(mode->number) != number)
      mode = mode->next;
    ASSERT_NE(mode, nullptr) << number;
    EXPECT_STREQ(mode->name, "BASIC_STD360");
    // The defaults take the paper source from the default mode.
    EXPECT_NE(SearchContextListCap(mode->values, CAP_PAPER_SOURCE), nullptr);
    EXPECT_STREQ(SearchContextListCap(db->printer_context, CAP_MODEL_NAME), "vrk5120");
    EXPECT_STREQ(SearchContextListCap(db->printer_data, CAP_INK_DISPLAY), "1");
    EXPECT_STREQ(SearchContextListCap(db->printer_data, CAP_NOZZLE_CHECK_DATA),
                 "N,C,0x02,0x00,0x00,0x00");
    // With exchangeable ink sets, the last ink set of the file is the
    // default one: a set the driver takes.
    EXPECT_STREQ(SearchContextListCap(db->printer_data, CAP_INK_CHANGE_SYSTEM), "1");
    const CapNode* ink_sets = SearchCapListCap(db->caps, CAP_INK_SET);
    ASSERT_NE(ink_sets, nullptr);
    EXPECT_STREQ(ink_sets->elements->name, "CMYK");
  }
}

}  // namespace
