// The built-in rule tables: their shapes and links, the facts the job core
// relies on, and the settings and job sequences of every print mode of the
// driver interface with every ink set, paper size, paper source and bottom
// margin.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "core/port/port.h"
#include "driver/job/job-commands.h"
#include "driver/job/job-settings.h"
#include "driver/job/rule-tables.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/driver-jobs.h"

namespace {

using job::DerivedSettings;
using job::JobSettings;
using job::RuleKey;
using job::RuleTableReader;
using Words = std::vector<std::uint16_t>;

// The exact ids expected both from the walk that starts at kRoots and from the built-in table set.
// A table that is added, dropped or no longer linked from a root breaks one of the two
// comparisons.
const std::set<int> kPresentIds = {20000, 20001, 20050, 20051, 20500, 20501, 20520, 20521, 21000,
                                   21001, 21010, 21020, 21021, 21030, 21100, 21101, 21600, 21610,
                                   21620, 25000, 25001, 25010, 25020, 25021, 25040, 25041, 26000,
                                   26001, 26010, 26011, 26012, 26013, 26050, 26051};
// Each of these lookups has to give null and write one error line. The order matters, because the
// expected stderr text lists the ids in this order.
const int kAbsentIds[] = {20540, 25060, 27000, 27500};
// The chains the job settings start.
const int kRoots[] = {20000, 20050, 20500, 20520, 21000, 25000, 25020, 25040, 26000};

// Copies a rule table into a vector so that checks can use its size. A missing table comes back
// empty, which then fails the size check of whichever shape was expected.
Words table(int id) {
  std::size_t size = 0;
  const std::uint16_t* t = os_get_resource_index(id, 3000, &size);
  return t ? Words(t, t + size) : Words{};
}

bool is_reference(std::uint16_t v) {
  return job::rule::IsReference(v);
}

// Walks every table from the roots by the shape its referrer gives it and
// records the faults: a missing table, a wrong size, a loop, a table met
// under two shapes.
class ShapeWalk {
 public:
  enum Kind { kChain, kDecision, kIndex };

  // The whole walk runs in the constructor, so faults and kinds are complete as soon as the object
  // exists.
  ShapeWalk() {
    for (int root : kRoots)
      Chain(root, {});
  }
  std::vector<std::string> faults;
  // The shape under which each id was first met. Enter() records the id before the table is read,
  // so a missing table is listed here too and also gives a size fault.
  std::map<int, Kind> kinds;

 private:
  // Decides whether the walk may go into a table. The path holds only the tables leading to this
  // one, so a table shared by two branches is no loop. A clash of shapes is recorded but still
  // lets the walk go on, while a loop has to stop it or the recursion would never end.
  bool Enter(int id, Kind kind, const std::vector<int>& path) {
    for (int p : path)
      if (p == id) {
        Fault(id, "is part of a loop");
        return false;
      }
    auto [it, fresh] = kinds.emplace(id, kind);
    if (!fresh && it->second != kind) Fault(id, "is read under two shapes");
    return true;
  }
  void Fault(int id, const std::string& what) { faults.push_back(std::to_string(id) + " " + what); }

  // Follows one chain record of the form first word, second word, next id. The path is taken by
  // value, so the id pushed here is seen by the tables below and by the later records, but not by
  // the caller's other branches.
  void Chain(int id, std::vector<int> path) {
    if (!Enter(id, kChain, path)) return;
    const Words t = table(id);
    if (t.size() != 3) return Fault(id, "is no chain record of three words");
    path.push_back(id);
    // A first word of 0 marks the decision form, where the second word has to be a table id. With
    // any other first word, the second word is either a plain value or the id of an index table.
    if (t[0] == 0) {
      if (!is_reference(t[1])) return Fault(id, "names a decision table outside the id range");
      Decision(t[1], path);
    } else if (is_reference(t[1])) {
      Index(t[1], path);
    }
    if (t[2] != job::rule::kEndOfChain) Chain(t[2], path);
  }

  void Decision(int id, const std::vector<int>& path) {
    if (!Enter(id, kDecision, path)) return;
    const Words t = table(id);
    if (t.size() < 5) return Fault(id, "is too short for a decision table");
    // The five header words are followed by the key attributes, the value ids and then the rows,
    // each with its key cells before its value cells. For example 0, 0, 1, 0, 2, 200, 201, 5,
    // 31000 has one row, no keys and two values, so 5 + 0 + 2 + 1 x 2 = 9 words.
    const std::size_t rows = t[2], keys = t[3], values = t[4];
    if (values == 0) Fault(id, "gives no values");
    if (t.size() != 5 + keys + values + rows * (keys + values))
      return Fault(id, "has a size that does not match its rows");
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t v = 0; v < values; ++v) {
        // Only value cells may refer to an index table, so the offset skips the header, both id
        // lists, the earlier rows and this row's key cells. The exact size check above keeps this
        // index inside the table.
        const std::uint16_t cell = t[5 + keys + values + r * (keys + values) + keys + v];
        if (is_reference(cell)) Index(cell, path);
      }
  }

  // Checks an index table: a default, the number of dimensions, then for each dimension its
  // attribute, its count and its values, and last the data. Data entries may refer to further
  // index tables, so the id joins the path before the walk goes down.
  void Index(int id, std::vector<int> path) {
    if (!Enter(id, kIndex, path)) return;
    const Words t = table(id);
    if (t.size() < 2) return Fault(id, "is too short for an index table");
    if (t[1] != 1 && t[1] != 2) return Fault(id, "has neither one nor two dimensions");
    if (t[0] == job::rule::kNotFound || is_reference(t[0])) Fault(id, "has no plain default");
    // pos moves over the dimensions and ends at the first data word, while entries becomes the
    // product of the counts. With dimensions of 3 and 2 values, pos ends at 2 + 5 + 4 = 11 and
    // entries at 6, so the table needs 17 words.
    std::size_t pos = 2, entries = 1;
    for (unsigned d = 0; d < t[1]; ++d) {
      // Both the attribute and the count have to be present before the count at pos + 1 is read. A
      // count that runs past the end is caught by the next pass or by the size check after the
      // loop.
      if (pos + 2 > t.size()) return Fault(id, "ends inside a dimension");
      entries *= t[pos + 1];
      pos += 2 + t[pos + 1];
    }
    if (t.size() != pos + entries) return Fault(id, "has a size that does not match its data");
    path.push_back(id);
    for (std::size_t i = pos; i < t.size(); ++i)
      if (is_reference(t[i])) Index(t[i], path);
  }
};

TEST(RuleData, ShapesLinksAndIds) {
  const ShapeWalk walk;
  // The message is evaluated only when the expectation fails, so faults[0] is not read from an
  // empty list.
  EXPECT_TRUE(walk.faults.empty()) << walk.faults[0];
  std::set<int> reached;
  for (const auto& [id, kind] : walk.kinds)
    reached.insert(id);
  // Equality works both ways: it catches a listed table that no root leads to and a linked table
  // that is not listed.
  EXPECT_EQ(reached, kPresentIds);

  const port::TableSet& builtin = port::builtin_tables();
  std::set<int> present;
  for (std::size_t i = 0; i < builtin.rule_count; ++i)
    present.insert(builtin.rule[i].id);
  EXPECT_EQ(present, kPresentIds);

  testing::internal::CaptureStderr();
  for (int id : kAbsentIds)
    EXPECT_EQ(os_get_resource_index(id, 3000), nullptr) << id;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ 20540 ]---ERROR\n[ 25060 ]---ERROR\n[ 27000 ]---ERROR\n[ 27500 ]---ERROR\n");
}

TEST(RuleData, TablesTheJobCoreNames) {
  EXPECT_EQ(table(20000), (Words{0, 20001, 65535}));
  // The first word is not 0, so 20001 is a parameter id here, and its value comes from index table
  // 25021. In the record above, the same number is the id of a decision table.
  EXPECT_EQ(table(25020), (Words{20001, 25021, 65535}));
  const Words media = table(20001);
  ASSERT_GE(media.size(), 11u);
  // Words 3 and 4 count three keys and three values. The key attributes 1, 2 and 5 follow, then
  // the value ids 10000 to 10002, which is why at least 11 words are required first.
  EXPECT_EQ(Words(media.begin() + 3, media.begin() + 11),
            (Words{3, 3, 1, 2, 5, 10000, 10001, 10002}));
  const Words feed = table(25021);
  // The size follows from the dimensions checked below: 2 header words, 2 + 48 for the first
  // dimension, 2 + 55 for the second and 48 x 55 = 2640 data words make 2749.
  EXPECT_EQ(feed.size(), 2749u);
  EXPECT_EQ(feed[1], 2);
  EXPECT_EQ(feed[2], 10002);
  EXPECT_EQ(feed[3], 48);
  // The second dimension starts after the two header words, the first dimension's attribute and
  // count, and its 48 values, which is word 52.
  EXPECT_EQ(feed[2 + 2 + 48], 20000);
  EXPECT_EQ(feed[2 + 2 + 48 + 1], 55);
  const Words layout = table(21001);
  ASSERT_GE(layout.size(), 6u);
  EXPECT_EQ(layout[3], 1);  // one key column
  EXPECT_EQ(layout[5], 50);
}

TEST(RuleData, MediaChainAnswers) {
  const RuleTableReader reader;
  for (int size : testjobs::PaperSizeCodes())
    for (int source : {testjobs::kSourceAuto, testjobs::kSourceT4Auto}) {
      RuleKey key;
      key.Set(1, 352);
      key.Set(2, static_cast<std::int16_t>(size));
      key.Set(5, static_cast<std::int16_t>(source));
      // One key is reused for both lookups. The answers 60, 17 and 38 for media 352 are the class,
      // print kind and media id that kMedia expects for the same code.
      job::ParamListPtr l = reader.Evaluate(20000, key);
      ASSERT_TRUE(l);
      ASSERT_EQ(l->count(), 3);
      EXPECT_EQ(l->IdAt(0), 10000);
      EXPECT_EQ(l->ValueAt(0), 60);
      EXPECT_EQ(l->IdAt(1), 10001);
      EXPECT_EQ(l->ValueAt(1), 17);
      EXPECT_EQ(l->IdAt(2), 10002);
      EXPECT_EQ(l->ValueAt(2), 38);

      key.Set(1, 324);  // MISC_SHT: no row, and no failure
      l = reader.Evaluate(20000, key);
      ASSERT_TRUE(l);
      EXPECT_EQ(l->count(), 0);
    }

  // Evaluates the table directly, without a chain, with a key that still has its reset values.
  // Even then a row has to match and give 12000 = 1.
  job::ParamListPtr l = reader.EvaluateDecisionTable(21001, RuleKey());
  ASSERT_TRUE(l);
  ASSERT_EQ(l->count(), 1);
  EXPECT_EQ(l->Get(12000), 1);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.Evaluate(20540, RuleKey()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ 20540 ]---ERROR\n");
}

// --- every job of the driver interface -------------------------------------

// Media class, print kind and the media id of the remote block, by media
// code (docs/built-in-data.md); surface 1 for the coated media.
struct MediaValues {
  int mediaClass, printKind, mediaId, surface;
};
const std::map<int, MediaValues> kMedia = {
    {1, {0, 1, 0, 0}},      {353, {0, 1, 1, 0}},    {271, {20, 17, 11, 1}}, {275, {60, 17, 40, 1}},
    {272, {60, 17, 37, 1}}, {359, {60, 17, 41, 1}}, {352, {60, 17, 38, 1}}};
const std::map<int, int> kPaperIds = {
    {260, 12}, {11, 5},   {9, 3},   {13, 4},  {5, 10},  {1, 8},    {281, 49}, {284, 50}, {266, 9},
    {267, 47}, {268, 48}, {20, 35}, {27, 39}, {31, 43}, {271, 53}, {285, 54}, {306, 0}};

// Names every choice that makes up a job, because one test case runs through many jobs and the
// case name gives only the print-mode row.
std::string describe(const testjobs::JobChoice& c) {
  std::ostringstream o;
  o << (c.colorInk ? "COLOR" : "MONO") << (c.bkSave ? " BKSAVE" : "") << " media " << c.media
    << " input " << c.inputRes << " quality " << c.quality << " speed " << c.highSpeed << " weave "
    << c.microWeave << " ink set " << c.inkSet << " size " << c.paperSize << " source "
    << c.paperSource << (c.bottomMargin ? " margin" : "");
  return o.str();
}

// The first fault of one job's settings, "" when there is none.
std::string check_settings(const testjobs::DriverJob& d, const JobSettings& s) {
  const DerivedSettings& v = s.derived();
  const job::JobParams& j = d.job;
  const MediaValues& m = kMedia.at(j.mediaCode);
  auto fault = [](const char* what, long got) {
    return std::string(what) + " is " + std::to_string(got);
  };
  if (v.flagsA != 0x1805 || v.flagsB != 0x542C || v.flagsC != 0x0504u)
    return fault("flag word A", v.flagsA);
  if (v.dotSize != (j.printResY == 120 ? 21 : 17)) return fault("the dot size", v.dotSize);
  if (v.mediaClass != m.mediaClass) return fault("the media class", v.mediaClass);
  if (v.printKind != m.printKind) return fault("the print kind", v.printKind);
  if (v.dotConfig != j.bitsPerDot) return fault("the dot configuration", v.dotConfig);
  // These fields have to keep the value that means nothing was given: -1 for the first four and 0
  // for the rest.
  if (v.printerWeave != -1 || v.selector != -1 || v.dotMode != -1 || v.colorMode != -1 ||
      v.doubleUnitX != 0 || v.rasterExtraOn != 0 || v.marginArea != 0)
    return "a print-mode value the shared values leave out is given";
  if (v.axisSwitch != 1 || v.weaveSwitch != 0) return fault("the weave switch", v.weaveSwitch);
  if (v.inkCommand != (j.colorCode ? 2 : 1)) return fault("the ink command", v.inkCommand);
  if (v.engineLayout != 1 || v.regionKind != 0 || v.regionFlags != 0)
    return fault("the engine layout", v.engineLayout);
  if (v.regionLeft || v.regionTop || v.regionRight || v.regionBottom) return "a region is given";
  if (v.firstPrintedRow != 0) return fault("the first printed row", v.firstPrintedRow);
  if (v.inkSetCommand < 0) return fault("the ink-set command", v.inkSetCommand);
  if (v.remoteModes[0].code != -1 || v.dryTimes[0].code != -1 || v.paperPath.code != -1 ||
      v.customCount != 0 || v.trimValue != 0)
    return "a remote entry is given";
  if (v.blockKind != 1 || v.blockLength != 12 || v.blockCount != -1)
    return fault("the block kind", v.blockKind);
  if (v.mediaId != m.mediaId || v.paperId != kPaperIds.at(j.paperSize) || v.p20001 != m.surface ||
      v.p20002 != (j.colorCode ? 1 : 0) || v.p20003 != 0)
    return fault("the media id", v.mediaId);

  const std::uint8_t* b = v.blocks[0];
  // Bit 16 of the job flags takes precedence and gives 3. Otherwise bit 4 decides between 1 and 0.
  const int margin = (j.jobFlags >> 16) & 1 ? 3 : (j.jobFlags >> 4) & 1;
  const std::uint8_t want[10] = {255,
                                 static_cast<std::uint8_t>(m.mediaId),
                                 static_cast<std::uint8_t>(v.paperId),
                                 static_cast<std::uint8_t>(m.surface),
                                 static_cast<std::uint8_t>(v.p20002),
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(m.surface ? 2 : 1),
                                 static_cast<std::uint8_t>(margin),
                                 0};
  // The sum covers the first ten bytes and is stored low byte first in bytes 10 and 11. A colour
  // job on media 352 with paper size 9 and neither margin bit set gives 255 + 38 + 3 + 1 + 1 + 2 =
  // 300, stored as 0x2C, 0x01.
  unsigned sum = 0;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != want[i]) return fault("remote block byte", i);
    sum += b[i];
  }
  if ((b[10] | b[11] << 8) != static_cast<int>(sum)) return "the block checksum is wrong";
  return "";
}

// The command names in the order they have to be sent, compared as a whole list. The same list
// applies to colour and mono jobs, and ResetPrinter is expected twice in a row.
const std::vector<std::string>& start_commands() {
  static const std::vector<std::string> names = {
      "D4Off",         "ResetPrinter",    "ResetPrinter",    "StartRemote",     "SetJobStart",
      "SelectDTVM2",   "TimeStamp",       "SetInkRest",      "SetSNxxH",        "SetTrimBanner",
      "EndRemote",     "SetGraphicsMode", "SetUnitEx",       "SelectUnidir",    "SelectPrinterMW",
      "SelectBin",     "SelectDotsize",   "SetPageLengthEx", "SetPageFormatEx", "SetPaperDimension",
      "SelectMonoMode"};
  return names;
}

// Output callback for the spoolers. The context is the byte vector to append to, so everything one
// spooler writes piles up until the caller clears it.
int record(void* context, const std::uint8_t* data, unsigned length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), data, data + length);
  return 1;
}

// The first fault of one job's sequences, "" when there is none.
std::string check_sequences(const JobSettings& s) {
  std::vector<std::uint8_t> start, page, end;
  job::Spooler spooler(false, record, &start);
  job::JobCommandWriter w(s.job(), s.derived(), &spooler, &s.ext());
  // The pipeline values are set before JobStart(), and the start is decoded right after it, so its
  // bytes have to be in the buffer by the time the call returns.
  w.SetPipelineValues(103, 0);
  w.JobStart();
  const dtvm2::Listing l = dtvm2::Decode(start);
  if (!l.problems.empty()) return "the job start does not decode: " + l.problems[0].message;
  std::vector<std::string> names;
  for (const auto& c : l.commands)
    names.push_back(c.name);
  if (names != start_commands()) return "the job start has other commands";

  job::Spooler page_spooler(false, record, &page);
  job::JobCommandWriter pw(s.job(), s.derived(), &page_spooler, &s.ext());
  // The page end has to be the single byte 0x0C for both values of the first page fact. The buffer
  // is cleared on each pass because one writer serves both.
  for (int flag : {0, 1}) {
    page.clear();
    pw.SetPageFacts(flag, 1, 1, 0);
    pw.PageEnd();
    if (page != std::vector<std::uint8_t>{0x0C}) return "the page end is not a form feed";
  }
  job::Spooler end_spooler(false, record, &end);
  job::JobCommandWriter ew(s.job(), s.derived(), &end_spooler, &s.ext());
  ew.JobEnd();
  // Only the length of the job end is checked here, not its content.
  if (end.size() != 34) return "the job end is " + std::to_string(end.size()) + " bytes";
  return "";
}

// One print-mode row of either list.
struct ModeRow {
  bool colorList;
  int index;
  // Returns a reference into the mode list, not a copy. The test compares its address with the
  // mode a job was built from, so the list has to stay in one place between calls.
  const testjobs::PrintMode& mode() const {
    return (colorList ? testjobs::ColorModes()
                      : testjobs::MonoModes())[static_cast<std::size_t>(index)];
  }
};

std::vector<ModeRow> all_rows() {
  std::vector<ModeRow> rows;
  for (bool colorList : {true, false}) {
    const auto& modes = colorList ? testjobs::ColorModes() : testjobs::MonoModes();
    for (std::size_t i = 0; i < modes.size(); ++i)
      rows.push_back({colorList, static_cast<int>(i)});
  }
  return rows;
}

class EveryDriverJob : public testing::TestWithParam<ModeRow> {};

// Every choice that selects the row, with every ink set, paper size, paper
// source and bottom margin.
TEST_P(EveryDriverJob, GetsItsSettingsAndSequences) {
  const testjobs::PrintMode& mode = GetParam().mode();
  int jobs = 0, failures = 0;
  // The choice is a copy: the inner loops overwrite its ink set, paper size, source and margin and
  // leave the fields that select the row alone.
  for (testjobs::JobChoice c : testjobs::ChoicesOf(mode, GetParam().colorList))
    for (int inkSet : testjobs::InkSetCodes())
      for (int size : testjobs::PaperSizeCodes())
        for (int source : {testjobs::kSourceAuto, testjobs::kSourceT4Auto})
          for (bool margin : {false, true}) {
            // Five faults are enough to show a pattern. Returning here also skips the job count
            // below, which would otherwise fail as well.
            if (failures >= 5) return;
            c.inkSet = inkSet;
            c.paperSize = size;
            c.paperSource = source;
            c.bottomMargin = margin;
            testjobs::DriverJob d;
            ASSERT_TRUE(testjobs::BuildDriverJob(c, &d)) << describe(c);
            // Compares addresses, not contents. If the job came from an earlier row that matches
            // the same choice, this row could not be reached by that choice.
            ASSERT_EQ(d.mode, &mode) << describe(c) << ": an earlier row shadows this one";
            std::string fault;
            try {
              const JobSettings s(d.job);
              fault = check_settings(d, s);
              // The sequences depend on the job's geometry, not on the ink
              // set: once per size, source and margin is enough.
              if (fault.empty() && inkSet == 1) fault = check_sequences(s);
            } catch (const job::JobError& e) {
              // A job the settings or the writer reject by throwing counts as a normal fault, so
              // the loop goes on to the next combination.
              fault = e.what();
            }
            if (!fault.empty()) {
              ADD_FAILURE() << describe(c) << ": " << fault;
              ++failures;
            }
            ++jobs;
          }
  // Guards against loops that run empty and pass without testing anything. The 17 sizes in
  // kPaperIds with two sources and two margins make 68 jobs, and 408 is six times that.
  EXPECT_GE(jobs, 408);
}

INSTANTIATE_TEST_SUITE_P(RuleData, EveryDriverJob, testing::ValuesIn(all_rows()),
                         [](const testing::TestParamInfo<ModeRow>& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores. The list name and row index keep rows apart even when
                           // they share media and resolution.
                           const testjobs::PrintMode& m = info.param.mode();
                           return std::string(info.param.colorList ? "Colour" : "Mono") +
                                  std::to_string(info.param.index) + "_media" +
                                  std::to_string(m.media) + "_" + std::to_string(m.printResX) +
                                  "x" + std::to_string(m.printResY);
                         });

}  // namespace
