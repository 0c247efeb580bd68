// The remote command streams, byte for byte, and as the virtual printer's
// decoder reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/adjust/remote_stream.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using adjust_test::Bytes;
using adjust_test::cat;
using adjust_test::command_start;
using adjust_test::hex;

const Bytes kJobStart = adjust_test::job_start();
// The 62 bytes that follow the command in every nozzle check, from the end of its remote block to
// the end of the job.
const Bytes kNozzleTail = hex(
    "1B 00 00 00 0D 0A 0D 0A 1B 28 52 08 00 00 52 45 4D 4F 54 45 31 56 49 02 00 00 00 4C 44 00 00"
    "1B 00 00 00 0C 1B 40 1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31 4A 45 01 00 00 1B 00 00 00");

// Like the two helpers below, this offers an area of the full maximum size and cuts it to the
// length returned. A refusal, which is negative, becomes an empty result, so the tests can check
// for refusal with empty().
Bytes head_cleaning() {
  Bytes out(VEXA_REMOTE_STREAM_MAX);
  const int n = remote_head_cleaning(out.data(), static_cast<int>(out.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

Bytes nozzle_check(const char* text) {
  Bytes out(VEXA_REMOTE_STREAM_MAX);
  const int n = remote_nozzle_check(text, out.data(), static_cast<int>(out.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

Bytes alignment(int id, int page, std::vector<int> values) {
  Bytes out(VEXA_REMOTE_STREAM_MAX);
  const int n = remote_alignment(id, page, values.data(), static_cast<int>(values.size()),
                                 out.data(), static_cast<int>(out.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// The commands the decoder finds, by name; problems fail the test.
std::vector<std::string> decoded(const Bytes& stream) {
  // Problems are recorded without stopping, so the caller still compares the names and a failure
  // shows both.
  dtvm2::Listing l = dtvm2::Decode(stream);
  for (const dtvm2::Problem& p : l.problems)
    ADD_FAILURE() << p.offset << ": " << p.message;
  std::vector<std::string> names;
  for (const dtvm2::Command& c : l.commands)
    names.push_back(c.name);
  return names;
}

// What the decoder reads from the 44 bytes of command_start().
const std::vector<std::string> kOpening = {"D4Off", "ResetPrinter", "ResetPrinter", "StartRemote"};

// Joins the lists in order, so that shared groups such as kOpening can stand among names written
// out in place.
std::vector<std::string> names(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RemoteStreamTest, HeadCleaningIsTheFixed58Bytes) {
  const Bytes stream = head_cleaning();
  EXPECT_EQ(stream, cat({command_start(), hex("43 48 02 00 00 00 1B 00 00 00 1B 40 1B 40")}));
  EXPECT_EQ(stream.size(), 58u);
  EXPECT_EQ(decoded(stream),
            names({kOpening, {"Remote:CH", "EndRemote", "ResetPrinter", "ResetPrinter"}}));
  // One byte less than the stream needs: it must be refused whole, not cut short.
  Bytes small(57);
  EXPECT_EQ(remote_head_cleaning(small.data(), 57), -1) << "an area too small";
}

TEST(RemoteStreamTest, NozzleCheckCarriesTheCommandOfItsText) {
  const Bytes standard = cat({command_start(), kJobStart, hex("4E 43 02 00 00 00"), kNozzleTail});
  ASSERT_EQ(standard.size(), 120u);
  struct Case {
    const char* text;
    Bytes command;  // empty: refused
  };
  // A one-character token gives its character code, so 3 becomes 33 hex, while 02 and 0x41 are
  // read as numbers. Text without any token falls back to the standard command, but a single
  // malformed number refuses the whole text.
  const Case cases[] = {
      {"N,C,0x02,0x00,0x00,0x00", hex("4E 43 02 00 00 00")},
      {"", hex("4E 43 02 00 00 00")},
      {nullptr, hex("4E 43 02 00 00 00")},
      {",,", hex("4E 43 02 00 00 00")},  // no token at all
      {"A,0x41", hex("41 41")},
      {"N, C ,02,0X1FF", hex("4E 43 02 FF")},  // blanks, low 8 bits
      {"N,C,,3", hex("4E 43 33")},             // an empty token gives nothing
      {"N,C,0xZZ", {}},
      {"N,C,0x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    const Bytes stream = nozzle_check(c.text);
    // Refused cases have to leave here, since the stream put together below would still hold its
    // fixed parts.
    if (c.command.empty()) {
      EXPECT_TRUE(stream.empty());
      continue;
    }
    EXPECT_EQ(stream, cat({command_start(), kJobStart, c.command, kNozzleTail}));
  }
  EXPECT_EQ(nozzle_check(""), standard);
  EXPECT_EQ(
      decoded(standard),
      names({kOpening,
             {"SetJobStart", "Remote:NC", "EndRemote", "CarriageReturn", "LineFeed",
              "CarriageReturn", "LineFeed", "StartRemote", "Remote:VI", "LoadDefault", "EndRemote",
              "FormFeed", "ResetPrinter", "ResetPrinter", "StartRemote", "JobEnd", "EndRemote"}}));
}

TEST(RemoteStreamTest, NozzleCheckTakesAtMost142CommandBytes) {
  // Each token gives one byte, so N and 141 zeros make 142. With 52 bytes before and 62 after,
  // that fills the maximum of 256 exactly, and one more token must be refused.
  std::string longest = "N";
  for (int i = 1; i < 142; ++i)
    longest += ",0";
  const Bytes stream = nozzle_check(longest.c_str());
  EXPECT_EQ(stream.size(), 52u + 142u + 62u);
  EXPECT_EQ(stream.size(), static_cast<std::size_t>(VEXA_REMOTE_STREAM_MAX));
  EXPECT_TRUE(nozzle_check((longest + ",0").c_str()).empty());
}

TEST(RemoteStreamTest, AlignmentStreamsCarryTheChosenValues) {
  struct Case {
    const char* name;
    int id, page;
    std::vector<int> values;
    std::vector<std::string> dd;  // data of the DD commands
  };
  // The fourth data byte is a signed offset from the middle choice. Black moves by one a step, so
  // choice 1 gives 1 - 4 = -3, or FD. The colour bands move by three: choice 1 gives -9, or F7.
  // The colour patches have uneven steps around choice 5: 8 gives 4, but 9 gives 6. An
  // introduction, a pattern page or another adjustment still gets a stream, only without DD
  // commands.
  const Case cases[] = {
      {"introduction", 8, 0, {}, {}},
      {"pattern page", 2, 1, {4}, {}},
      {"black bands", 2, 2, {4}, {"00 80 00 00 02"}},
      {"black bands low", 2, 2, {1}, {"00 80 00 FD 02"}},
      {"colour bands", 6, 2, {1}, {"00 80 01 F7 02"}},
      {"colour bands high", 6, 2, {7}, {"00 80 01 09 02"}},
      {"patches",
       8,
       2,
       {4, 1, 9, 5, 5},
       {"00 C0 00 00 03", "00 01 01 FA 02", "00 02 01 06 02", "00 03 01 00 02", "00 00 01 00 02"}},
      {"patches at the ends",
       8,
       2,
       {1, 2, 8, 3, 9},
       {"00 C0 00 FD 03", "00 01 01 FC 02", "00 02 01 04 02", "00 03 01 FE 02", "00 00 01 06 02"}},
      {"another adjustment", 1, 2, {5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = alignment(c.id, c.page, c.values);
    EXPECT_EQ(stream, adjust_test::alignment_stream(c.dd));
    // Each DD command takes 9 bytes: two for the name, two for the length and five of data. The
    // five patch choices thus make 168 + 45 = 213 bytes.
    EXPECT_EQ(stream.size(), 168u + 9u * c.dd.size());
    std::vector<std::string> dd_names(c.dd.size(), "Remote:DD");
    EXPECT_EQ(
        decoded(stream),
        names({kOpening,
               {"SetJobStart"},
               dd_names,
               {"EndRemote", "ResetPrinter", "ResetPrinter", "StartRemote", "JobEnd", "EndRemote"},
               kOpening,
               {"SetJobStart", "Remote:SV", "EndRemote", "ResetPrinter", "ResetPrinter",
                "StartRemote", "JobEnd", "EndRemote"}}));
  }
}

TEST(RemoteStreamTest, ChoicesOutsideThePagesListsGiveNoStream) {
  struct Case {
    int id;
    std::vector<int> values;
  };
  // One bad choice refuses the whole stream, even when the other four are valid, so the printer is
  // never given part of a set. Both ends of the ranges are tried, as well as a list with no
  // values.
  const Case cases[] = {
      {8, {8, 5, 5, 5, 5}},   // the black set offers 1 to 7
      {8, {4, 5, 10, 5, 5}},  // the colour sets 1 to 9
      {8, {4, 0, 5, 5, 5}},   // a set without a choice
      {8, {}},
      {2, {8}},
      {6, {0}},
      {6, {-3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(alignment(c.id, 2, c.values).empty());
  }
}

}  // namespace
