// DTVM2 decoder: a hand-made stream, damaged streams, PackBits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/simulators/dtvm2/dtvm2.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The left operand is taken by value, so the shared constants stay unchanged when they begin a
// chain, and a chain of temporaries keeps growing one buffer.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives the characters alone, with no terminating zero, so lengths counted from a literal match
// the stream.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kD4Off = Bytes{0, 0, 0, 0x1B, 0x01} + text("@KVR 1284.4\n@KVR     \n");
// The 8, 0 is a low-byte-first count of what follows: one zero byte and the seven letters. The
// whole constant is 13 bytes long, which is where the offset 13 in later tests comes from.
const Bytes kStartRemote = Bytes{0x1B, '(', 'R', 8, 0, 0} + text("REMOTE1");
const Bytes kEndRemote = {0x1B, 0, 0, 0};

// A stream touching every kind of construct the decoder knows.
Bytes sample_stream() {
  // Order matters here: TI and XY are read as remote commands only between kStartRemote and
  // kEndRemote. kEndRemote closes with three zeros of its own, so 27 zeros stand in a row and the
  // decoder must leave exactly 24 for the run. Bytes(n, v) with parentheses repeats a value, while
  // braces list the bytes.
  return Bytes(16384, 0x11) + kD4Off + Bytes{0x1B, '@', 0x1B, '@'} + kStartRemote + text("TI") +
         Bytes{8, 0, 0, 0x07, 0xE9, 12, 18, 9, 58, 7} +  // 2025-12-18 09:58:07
         text("XY") + Bytes{2, 0, 0xAA, 0xBB} +          // not in the table
         kEndRemote + Bytes(24, 0) + Bytes{0x1B, '(', 'U', 5, 0, 2, 2, 1, 0xA0, 0x05} +
         // ESC i, colour 2, uncompressed, 2 bits, 3 bytes x 2 lines
         Bytes{0x1B, 'i', 2, 0, 2, 3, 0, 2, 0, 1, 2, 3, 4, 5, 6} +
         // ESC i, compressed: 4 bytes x 2 lines as FE 41 00 42 | FD 00
         Bytes{0x1B, 'i', 1, 1, 2, 4, 0, 2, 0, 0xFE, 0x41, 0x00, 0x42, 0xFD, 0x00} +
         Bytes{0x1B, '(', 'f', 3, 0, 1, 0xAA, 0xBB} + Bytes{0x0D, 0x0C};
}

TEST(Dtvm2Decoder, ReadsEveryConstruct) {
  const dtvm2::Listing l = dtvm2::Decode(sample_stream());
  // The message is evaluated only when the check fails, so indexing the list is fine while it is
  // empty.
  EXPECT_TRUE(l.problems.empty()) << l.problems[0].message;
  std::vector<std::string> names;
  for (const auto& c : l.commands)
    names.push_back(c.name);
  const std::vector<std::string> want = {"Run",          "D4Off",          "ResetPrinter",
                                         "ResetPrinter", "StartRemote",    "TimeStamp",
                                         "Remote:XY",    "EndRemote",      "Run",
                                         "SetUnitEx",    "PrintRasterI",   "PrintRasterI",
                                         "SendFirmMask", "CarriageReturn", "FormFeed"};
  // Must stop the test on a mismatch, because the checks below pick commands by their index in
  // this list.
  ASSERT_EQ(names, want);

  EXPECT_EQ(l.commands[0].param("byte"), 0x11);
  EXPECT_EQ(l.commands[0].param("count"), 16384);
  EXPECT_EQ(l.commands[5].param("year"), 2025);
  EXPECT_TRUE(l.commands[5].remote);
  EXPECT_EQ(l.commands[6].bytes, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(l.commands[8].param("byte"), 0);
  EXPECT_EQ(l.commands[8].param("count"), 24);
  EXPECT_EQ(l.commands[10].raster, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(l.commands[10].param("colour"), 2);
  // In the first row FE repeats 41 three times (257 - 254) and 00 copies the single byte 42. In
  // the second, FD repeats zero four times. Each row thus fills its 4 bytes.
  EXPECT_EQ(l.commands[11].raster, (Bytes{0x41, 0x41, 0x41, 0x42, 0, 0, 0, 0}));
  // Counts the bytes as they stood in the stream, not the 8 they unpack to.
  EXPECT_EQ(l.commands[11].packed, 6u);
  EXPECT_EQ(l.commands[12].bytes, (Bytes{0xAA, 0xBB}));

  // The lengths tile the stream.
  std::size_t at = 0;
  for (const auto& c : l.commands) {
    EXPECT_EQ(c.offset, at) << c.name;
    at += c.length;
  }
  // The loop compares only where commands start, so this is what catches a wrong length on the
  // last command or bytes left over after it.
  EXPECT_EQ(at, sample_stream().size());
}

// Cut anywhere: no crash, no read past the end, and a cut inside a command
// is reported at or before the cut.
TEST(Dtvm2Decoder, EveryCutIsReportedNotTrusted) {
  const Bytes full = sample_stream();
  const dtvm2::Listing whole = dtvm2::Decode(full);
  std::vector<std::size_t> boundaries;
  for (const auto& c : whole.commands)
    boundaries.push_back(c.offset);
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
    const dtvm2::Listing l = dtvm2::Decode(part);
    // Boundaries are the starts of commands, 0 among them, so the empty stream is exempt from the
    // check below. Nothing is demanded at a boundary: a cut there may read cleanly or, inside
    // remote mode, still be a problem.
    const bool at_boundary =
        std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    // Only a run of filler bytes, or a job-language sequence cut at a line
    // end, can stop anywhere and still read cleanly.
    if (!at_boundary && l.problems.empty()) {
      // Calling back() on an empty list is undefined, so this has to come first.
      ASSERT_FALSE(l.commands.empty()) << "cut " << cut;
      const std::string& last = l.commands.back().name;
      EXPECT_TRUE(last == "Run" || last == "JobLanguage") << "cut " << cut << " " << last;
    }
    for (const auto& p : l.problems)
      EXPECT_LE(p.offset, cut);
  }
}

// Each problem at its offset; those where the stream ends inside a command
// (as a job cut short does) say that it ran out.
TEST(Dtvm2Decoder, StrayBytesAreReportedWithTheirOffset) {
  struct Case {
    Bytes stream;
    std::size_t offset;
    std::string message;
    bool ran_out;
  };
  // Matching goes by length as well as letter: ESC ( U with 3 parameter bytes is unknown, with 5
  // it is known. In the packed rows, FD 00 makes 4 bytes for a row of 2, an overrun with all its
  // input present, so ran_out stays false. 03 01 wants four literal bytes and finds one, and a
  // final FF lacks the byte it repeats, so both ran out.
  const std::vector<Case> cases = {
      {Bytes{0x1B, '@'} + text("hello") + Bytes{0x0C}, 2, "5 unknown bytes", false},
      {Bytes{0x1B, 'Q', 0x1B, '@'}, 0, "unknown escape command ESC 0x51", false},
      {Bytes{0x1B, '(', 'Z', 1, 0, 7}, 0, "unknown extended command ESC ( Z with 1 parameter bytes",
       false},
      {Bytes{0x1B, '(', 'U', 3, 0, 1, 2, 3}, 0,
       "unknown extended command ESC ( U with 3 parameter bytes", false},
      {Bytes{0x1B, '(', 'U', 5, 0, 1, 2}, 0, "truncated ESC ( U", true},
      {Bytes{0x1B, 'i', 0, 1}, 0, "truncated PrintRasterI", true},
      {kStartRemote + text("TI") + Bytes{3, 0, 0, 0, 0} + kEndRemote, 13,
       "unexpected parameters for remote command TI", false},
      {kStartRemote + text("TI"), 13, "truncated remote command", true},
      {kStartRemote, 13, "stream ends inside remote mode", true},
      {kStartRemote + Bytes{0x01, 0x02, 0x03, 0x04}, 13,
       "remote mode holds a byte that starts no command", false},
      {kEndRemote, 0, "EndRemote outside remote mode", false},
      {Bytes{0x1B, 'i', 0, 2, 2, 1, 0, 1, 0, 0}, 0, "unknown raster compression 2", false},
      // Packed rows that run past their size, and packed rows cut short.
      {Bytes{0x1B, 'i', 0, 1, 2, 2, 0, 1, 0, 0xFD, 0x00}, 0, "raster data truncated or overrunning",
       false},
      {Bytes{0x1B, 'i', 0, 1, 2, 4, 0, 1, 0, 0x03, 0x01}, 0, "raster data truncated or overrunning",
       true},
      {Bytes{0x1B, 'i', 0, 1, 2, 4, 0, 1, 0, 0x01, 0x01, 0x02, 0xFF}, 0,
       "raster data truncated or overrunning", true},
      {Bytes{0x1B, 'i', 0, 0, 2, 4, 0, 1, 0, 0x01}, 0, "truncated raster data", true},
      {Bytes{0, 0, 0, 0x1B, 0x01} + text("@KVR"), 0, "truncated job-language sequence", true},
  };
  for (const Case& c : cases) {
    dtvm2::Decoder d(c.stream.data(), c.stream.size());
    dtvm2::Command command;
    // Problems collect while commands are read, so the decoder is drained before they are
    // examined.
    while (d.Next(&command)) {
    }
    ASSERT_FALSE(d.problems().empty()) << c.message;
    EXPECT_EQ(d.problems()[0].offset, c.offset) << c.message;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may go on with further detail.
    EXPECT_EQ(d.problems()[0].message.rfind(c.message, 0), 0u) << d.problems()[0].message;
    EXPECT_EQ(d.ran_out(), c.ran_out) << c.message;
  }
}

TEST(Dtvm2Decoder, ZeroRunBeforeJobLanguageKeepsItsThreeZeros) {
  // Five zeros precede the escape. A run that took them all would leave the job-language sequence
  // without its opening three, so it must stop at two.
  const dtvm2::Listing l = dtvm2::Decode(Bytes{0, 0} + kD4Off);
  ASSERT_EQ(l.commands.size(), 2u);
  EXPECT_EQ(l.commands[0].param("count"), 2);
  EXPECT_EQ(l.commands[1].name, "D4Off");

  // The daemon's own entry sequence is a job-language sequence too.
  const dtvm2::Listing entry =
      dtvm2::Decode(Bytes{0, 0, 0, 0x1B, 0x01} + text("@KVR 1284.4\n@KVR\n@KVR\n"));
  ASSERT_EQ(entry.commands.size(), 1u);
  EXPECT_EQ(entry.commands[0].name, "JobLanguage");
  // The bytes hold only the text, without the three zeros and the two bytes after them.
  EXPECT_EQ(entry.commands[0].bytes, text("@KVR 1284.4\n@KVR\n@KVR\n"));
}

TEST(Dtvm2Decoder, UnpackBits) {
  struct Case {
    Bytes in;
    std::size_t want;
    std::size_t used;
    Bytes out;
  };
  // The return value is the input consumed, including no-ops: 80 01 07 08 uses four bytes to yield
  // two. 81 repeats its byte 128 times (257 - 129). Zero marks a failure, but also comes back when
  // nothing was wanted.
  const std::vector<Case> cases = {
      {{0xFE, 0x41, 0x00, 0x42}, 4, 4, {0x41, 0x41, 0x41, 0x42}},
      {{0x80, 0x01, 0x07, 0x08}, 2, 4, {0x07, 0x08}},  // 0x80 is a no-op
      {{0x81, 0x00}, 128, 2, Bytes(128, 0)},
      {{0x02, 0x01}, 3, 0, {}},  // literal cut short
      {{0xFD, 0x00}, 3, 0, {}},  // run overshoots
      {{}, 1, 0, {}},
      {{}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(dtvm2::UnpackBits(c.in.data(), c.in.size(), c.want, &out), c.used);
    // After a zero return the output is left unchecked, so callers should not infer from this test
    // what it holds.
    if (c.used) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(Dtvm2Decoder, FormatShowsNameParametersAndText) {
  const dtvm2::Listing l =
      dtvm2::Decode(kStartRemote + text("JS") + Bytes{5, 0, 0, 'a', 'b', 'c', 0} + kEndRemote);
  ASSERT_EQ(l.commands.size(), 3u);
  const std::string line = dtvm2::Format(l.commands[1]);
  EXPECT_NE(line.find("SetJobStart"), std::string::npos) << line;
  // The closing quote directly after the c shows that the zeros around the letters are kept out of
  // the text.
  EXPECT_NE(line.find("text=\"abc\""), std::string::npos) << line;
  // The line opens with the offset in eight decimal digits: 13 is the length of kStartRemote, and
  // hexadecimal would end in 0D.
  EXPECT_EQ(line.rfind("00000013", 0), 0u) << line;
}

}  // namespace
