// The option unit and the device checks: reference-line blocks, the
// document check of FF and EM, the mirrored windows of the option unit's
// scans, the scan parameters read back with FS S, the status replies and
// the recovery of ESC @.

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/tests/esc-test-support.h"
#include "tools/testing/param-names.h"

namespace {

using namespace esctest;
using eschost::Hex;
using eschost::Le16;
using eschost::Le32;
using scansim::Inquiry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises reference-line reads, document checks, mirrored option-unit scans, parameter read-back
// and device recovery, judging them by the commands the simulated scanner logged and by what the
// host received. The scanner is built from Profile() during set-up, so parameterised fixtures
// shape the device there and not in the test body. Window data is taken from the whole log, which
// is why tests clear it after their preparations. Scan settings and the offsets found by a
// document check carry over to later commands, so feed, parameters and scan must keep their order.
// One group drives the interpreter class directly to read its device error.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

// The windows the scanner was sent, in order.
std::vector<Bytes> Windows(const scansim::SimScanner& sim) {
  // Opcode 0x24 is SET WINDOW. The whole log is walked, so a caller that counts windows clears the
  // log before the commands it wants to see.
  std::vector<Bytes> out;
  for (const scansim::Command& c : sim.log())
    if (c.opcode() == 0x24) out.push_back(c.out);
  return out;
}

// ----- reference lines -----

struct ReferenceCase {
  std::uint8_t letter;
  // Inquiry byte 138, which the fixture sets. It changes the colour order: with letter 0xCB, 0
  // gives the bits 08 04 0C and 2 gives 04 08 0C.
  std::uint8_t byte138;
  // The data type code expected in byte 2 of the READ command, and in the one SEND of the test.
  std::uint8_t read_type;
  // The colour bits (mask 0x0C) expected in the status of the three blocks, in the order they
  // arrive.
  std::uint8_t bits[3];
};
// GoogleTest finds this by its name when it prints a case. The unary plus turns the bytes into
// integers, which would otherwise come out as characters.
void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << "letter " << std::hex << +c.letter << " byte138 " << +c.byte138;
}

class ReferenceBlocks : public EscTest, public ::testing::WithParamInterface<ReferenceCase> {
 protected:
  Inquiry Profile() override {
    Inquiry q = Inquiry::Profile("flatbed600");
    // The byte has to be in place here, because SetUp builds the simulated scanner from this
    // inquiry before the test body runs.
    q.Set(138, GetParam().byte138);
    return q;
  }
};

TEST_P(ReferenceBlocks, ThreeColourLinesInTheDevicesOrder) {
  const ReferenceCase& c = GetParam();
  // Each plane of the reference line has its own level.
  sim().SetCalibration([](std::uint8_t, std::uint16_t, std::uint32_t offset) {
    // A reference line is three planes of 5100 bytes, 15300 in all. Offset 5100 gives 50 + 50 x 1
    // = 100 and offset 10200 gives 150, while 15300 starts over at 50. Block k must therefore be
    // filled with 50 + 50k.
    return static_cast<std::uint8_t>(50 + 50 * (offset % 15300 / 5100));
  });
  Open();
  const Transfer t = host.Scan(c.letter, false);
  ASSERT_TRUE(t.complete);
  ASSERT_EQ(t.blocks.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Le16(t.blocks[k].info, 2), 5100u);
    EXPECT_EQ(t.blocks[k].status() & 0x0C, c.bits[k]);
    // Bit 0x20 marks the last block, so it must be set on the third and clear before it.
    EXPECT_EQ(t.blocks[k].status() & 0x20, k == 2 ? 0x20 : 0);
    EXPECT_EQ(t.blocks[k].data, Bytes(5100, static_cast<std::uint8_t>(50 + 50 * k)));
  }
  // A one-inch window at the base resolution, marked for the reference.
  const std::vector<Bytes> windows = Windows(sim());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0][48], 72);
  EXPECT_EQ(Be32(windows[0], 22), 5100u);
  EXPECT_EQ(Be32(windows[0], 26), 600u);
  // The log holds other commands too, so it is searched for one READ (opcode 0x28) of the expected
  // type.
  bool read = false;
  for (const scansim::Command& cmd : sim().log())
    read |= cmd.opcode() == 0x28 && cmd.cdb[2] == c.read_type;
  EXPECT_TRUE(read);
  EXPECT_EQ(sim().Sends(c.read_type).size(), 1u);
  // The reservation must have ended with the last block, or the device would stay locked to this
  // host.
  EXPECT_FALSE(sim().reserved());
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
}

INSTANTIATE_TEST_SUITE_P(Orders, ReferenceBlocks,
                         ::testing::Values(ReferenceCase{0xCB, 0, 0x82, {0x08, 0x04, 0x0C}},
                                           ReferenceCase{0xD1, 1, 0x89, {0x08, 0x0C, 0x04}},
                                           ReferenceCase{0xCB, 2, 0x82, {0x04, 0x08, 0x0C}}),
                         vrk_testing::PrintedName());

// A host reading with a longer buffer than the block still gets one block
// a read, and nothing from outside the reference lines.
class ReferenceReads : public EscTest {};

TEST_F(ReferenceReads, LongReadsStayWithinTheLines) {
  Open();
  host.W("1B CB");
  // Read by hand instead of through Scan, to choose a length of 0x30000 bytes, far more than the
  // 5100 a block holds.
  for (int k = 0; k < 3; ++k) {
    const Bytes info = host.R(4);
    ASSERT_EQ(Le16(info, 2), 5100u);
    const Bytes data = host.R(0x30000);
    EXPECT_EQ(data[5099], 200);
    // Index 5100 is the first byte past the block; the fill value there shows that nothing was
    // written beyond it.
    EXPECT_EQ(data[5100], eschost::kUntouched);
    // An ACK asks for the next block. None follows the third, and the query after the loop shows
    // that the interpreter takes commands again.
    if (k < 2) host.W(Bytes{ACK});
  }
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
}

TEST_F(ReferenceReads, AFailedSetUpIsTriedOnceMore) {
  Open();
  // One conflict uses up the first try and the second succeeds. The single window counted below
  // shows that the failed try stopped before SET WINDOW.
  sim().ReserveConflicts(1);
  EXPECT_TRUE(host.Scan(0xCB, false).complete);
  EXPECT_EQ(sim().Count(0x24), 1u);
  // Two conflicts use up both tries, so the transfer fails, with 0x40 in the error bits of its
  // last status.
  sim().ReserveConflicts(2);
  const Transfer t = host.Scan(0xCB, false);
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(t.blocks.back().status() & 0xC0, 0x40);
  EXPECT_FALSE(sim().reserved());
}

// ----- the document check -----

Inquiry DocumentUnit() {
  // With half resolution the windows carry halved positions, which is why the expected values in
  // these tests are divided by 2.
  return Inquiry::Profile("optkind1").HalfResolution();
}

class DocumentCheck : public EscTest {
 protected:
  Inquiry Profile() override { return DocumentUnit(); }
  // A bright document between strip columns 65 and 625 and lines 10 to 100.
  void PutDocument() {
    // The geometry is read for each sample, not when the page is set, because the strip's window
    // does not exist yet at that point. The document thus sits relative to whichever window is
    // being scanned.
    sim().SetPage([this](std::uint32_t x, std::uint32_t y, int) -> std::uint16_t {
      const scansim::Geometry& g = sim().geometry();
      const bool in = x >= g.x0 + 65 && x <= g.x0 + 625 && y >= g.y0 + 10 && y <= g.y0 + 100;
      return in ? 200 : 20;
    });
  }
  // The OBJECT POSITION commands' position bytes.
  std::vector<int> Positions() {
    // The value 255 is this helper's own mark for a command with both byte 1 and byte 8 equal to
    // 1. It keeps a feed to the end apart from a plain position 1.
    std::vector<int> out;
    for (const scansim::Command& c : sim().log())
      if (c.opcode() == 0x31) out.push_back(c.cdb[1] == 1 && c.cdb[8] == 1 ? 255 : c.cdb[1]);
    return out;
  }
};

TEST_F(DocumentCheck, FormFeedFindsTheDocumentFirst) {
  PutDocument();
  Open();
  EXPECT_EQ(host.Command(FF, 0), ACK);
  const std::vector<Bytes> windows = Windows(sim());
  ASSERT_EQ(windows.size(), 1u);
  // The strip: 150 dpi, in half units, with the document-check markers.
  const Bytes& w = windows[0];
  EXPECT_EQ(w[10] << 8 | w[11], 150);
  EXPECT_EQ(Be32(w, 14), 578u);
  // In half units there are 300 to the inch, so 1381 is about 690 columns at 150 dpi, and the
  // document's columns 65 to 625 fit in the strip.
  EXPECT_EQ(Be32(w, 22), 1381u);
  EXPECT_EQ(w[48], 8);
  EXPECT_EQ(w[54], 29);
  EXPECT_THAT(Positions(), ElementsAre(0));
  EXPECT_FALSE(sim().reserved());

  // The option unit's next scan is moved by the document's offsets.
  ASSERT_EQ(host.Param1('e', 1), ACK);
  ScanSettings s;
  s.width = 240;
  s.height = 20;
  Configure(s);
  // Drops the strip's window from the log, so that the one window counted next belongs to the
  // scan.
  sim().ClearLog();
  ASSERT_TRUE(host.Scan('G', false).complete);
  const std::vector<Bytes> scan = Windows(sim());
  ASSERT_EQ(scan.size(), 1u);
  // 2670 - 2 x 240 + 234, then halved for the half-resolution unit.
  EXPECT_EQ(Be32(scan[0], 14), (2670u - 480 + 234) / 2);
  // The measured offsets, 234 and 63, stand where WindowIsMirroredOncePerScan finds the fixed
  // margins 236 and 71. Integer division makes this 31.
  EXPECT_EQ(Be32(scan[0], 18), 63u / 2);
}

TEST_F(DocumentCheck, WithoutADocumentTheFeedIsToTheEnd) {
  // A page of one dark level has no edge to find, so both feeds fall back to the end position.
  sim().SetPage([](std::uint32_t, std::uint32_t, int) { return 20; });
  Open();
  EXPECT_EQ(host.Command(FF, 0), ACK);
  EXPECT_EQ(host.Command(EM, 0), ACK);
  EXPECT_THAT(Positions(), ElementsAre(255, 255));
}

TEST_F(DocumentCheck, RightAfterAScanOfTheUnitNoCheckIsMade) {
  PutDocument();
  ASSERT_EQ(host.Param1('e', 1), ACK);
  ScanSettings s;
  s.width = 240;
  s.height = 20;
  Configure(s);
  ASSERT_TRUE(host.Scan('G', false).complete);
  sim().ClearLog();
  // The simulated clock counts milliseconds. Ten seconds after the scan, EM feeds without a new
  // check; 20 seconds later the check is made again.
  clock.Advance(10000);
  EXPECT_EQ(host.Command(EM, 0), ACK);
  EXPECT_THAT(Windows(sim()), IsEmpty());
  EXPECT_THAT(Positions(), ElementsAre(1));
  clock.Advance(20000);
  EXPECT_EQ(host.Command(EM, 0), ACK);
  // The log was not cleared between the two feeds, so a count of 1 means that the second feed
  // alone sent a window.
  EXPECT_EQ(Windows(sim()).size(), 1u);
}

// A document check that cannot be made refuses the feed and leaves the
// reason with the interpreter, whichever of its steps failed.
struct DocumentFailure {
  const char* name;
  // Runs on the simulator after the interpreter has opened, so that the fault strikes the document
  // check and not the opening.
  std::function<void(scansim::SimScanner&)> script;
  // A flag and not part of the script, because the shortage must last just as long as the write of
  // the command.
  bool no_memory;
  // Kept unsigned, since values such as 0xFFFF0022 would be negative as a signed 32-bit number.
  std::uint32_t error;
};

class DocumentCheckFailure : public DocumentCheck,
                             public ::testing::WithParamInterface<DocumentFailure> {};

TEST_P(DocumentCheckFailure, TheFeedIsRefusedWithTheReasonKept) {
  PutDocument();
  // The exports behind the scripted host offer init, write, read and fini, so the stored device
  // error has to be read from an interpreter object.
  rulak::CommandInterpreter interpreter;
  ASSERT_EQ(interpreter.Open(scansim::SimScanner::ReadCallback, scansim::SimScanner::WriteCallback),
            1);
  GetParam().script(sim());
  {
    // The optional starts the shortage in the one case that wants it, and the closing brace ends
    // it before the answer is read.
    std::optional<scansim::ScopedNoMemory> no_memory;
    if (GetParam().no_memory) no_memory.emplace();
    unsigned char command = FF;
    // The write itself succeeds even when the check fails; the refusal comes as the NAK that is
    // read afterwards.
    EXPECT_EQ(interpreter.Write(&command, 1), 1);
  }
  unsigned char answer = 0;
  EXPECT_EQ(interpreter.Read(&answer, 1), 1);
  EXPECT_EQ(answer, NAK);
  EXPECT_EQ(static_cast<std::uint32_t>(interpreter.DeviceError()), GetParam().error);
  // No OBJECT POSITION may go out after a failed check, and the reservation must be given back on
  // each of the failing paths.
  EXPECT_EQ(sim().Count(0x31), 0u);
  EXPECT_FALSE(sim().reserved());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentCheckFailure,
    ::testing::Values(DocumentFailure{"ReservationConflict",
                                      [](scansim::SimScanner& s) { s.ReserveConflicts(1); }, false,
                                      0x16010018},
                      DocumentFailure{"WindowRefused",
                                      [](scansim::SimScanner& s) {
                                        // Seen counts the windows sent so far, so adding 1 aims
                                        // the fault at the next one, the strip's.
                                        s.AddFault({0x24, s.Seen(0x24) + 1, 1,
                                                    scansim::Fault::kCheck, 0, 0,
                                                    scansim::HardwareErrorSense()});
                                      },
                                      false, 0xFFFF0022},
                      DocumentFailure{"StripReadFails",
                                      [](scansim::SimScanner& s) {
                                        s.FailImageReadAfter(0, scansim::HardwareErrorSense());
                                      },
                                      false, 0xFFFF0022},
                      DocumentFailure{"NoMemoryForTheStrip", [](scansim::SimScanner&) {}, true,
                                      static_cast<std::uint32_t>(rulak::kErrNoMemory)}),
    [](const auto& info) { return std::string(info.param.name); });

class OptionKindThree : public EscTest {
 protected:
  Inquiry Profile() override { return Inquiry::Profile("optkind3"); }
};

TEST_F(OptionKindThree, FormFeedWithoutTheDocumentOptionIsRefused) {
  Open();
  // This unit has the film option and not the document one, so both feeds are refused before any
  // OBJECT POSITION reaches the device.
  EXPECT_EQ(host.Command(FF, 0), NAK);
  EXPECT_EQ(host.Command(EM, 0), NAK);
  EXPECT_EQ(sim().Count(0x31), 0u);
}

// ----- the option unit's scans -----

class OptionUnitScans : public EscTest {
 protected:
  Inquiry Profile() override { return Inquiry::Profile("optkind1"); }
};

TEST_F(OptionUnitScans, WindowIsMirroredOncePerScan) {
  ASSERT_EQ(host.Param1('e', 1), ACK);
  ScanSettings s;
  s.width = 240;
  s.height = 20;
  Configure(s);
  sim().ClearLog();
  // Two scans with no parameter in between: if mirroring wrote its result back into the settings,
  // the second window would start elsewhere than the first.
  const Transfer first = host.Scan('G', false);
  const Transfer second = host.Scan('G', false);
  ASSERT_TRUE(first.complete && second.complete);
  const std::vector<Bytes> windows = Windows(sim());
  ASSERT_EQ(windows.size(), 2u);
  // From the area's far edge: 2670 - 2 x 240, and 10 mm and 3 mm beyond.
  EXPECT_EQ(Be32(windows[0], 14), 2670u - 480 + 236);
  EXPECT_EQ(Be32(windows[0], 18), 71u);
  EXPECT_EQ(windows[0], windows[1]);
  EXPECT_EQ(first.image, second.image);
  // The image comes mirrored.
  const scansim::Geometry& g = sim().geometry();
  // Host column x shows device column 239 - x, so column 0 is compared with 239. Three columns of
  // the first line are sampled, in all three colours.
  for (std::uint32_t x : {0u, 100u, 239u})
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(first.image[3 * x + c], sim().PageSample(g.x0 + 239 - x, g.y0, c));
}

TEST_F(OptionKindThree, FilmUnitThroughAllParameters) {
  Bytes block(64, 0);
  eschost::PutLe32(block, 0, 300);
  eschost::PutLe32(block, 4, 100);
  eschost::PutLe32(block, 16, 160);
  eschost::PutLe32(block, 20, 40);
  block[24] = 0x13;
  block[25] = 8;
  block[26] = 5;
  block[29] = 3;
  block[33] = 0x80;
  // One FS W block replaces the separate ESC parameters: resolutions, area, colour mode, depth and
  // option unit arrive together.
  ASSERT_EQ(host.Param('W', block, FS), ACK);
  sim().ClearLog();
  const Transfer t = host.Scan('G', true);
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(t.image.size(), 160u * 3 * 40);
  const std::vector<Bytes> windows = Windows(sim());
  ASSERT_EQ(windows.size(), 1u);
  // Scan mode 4 from the film area's far edge and the margin, at no less
  // than 200 dpi down the film, reduced to the host's 100.
  EXPECT_EQ(windows[0][12] << 8 | windows[0][13], 200);
  EXPECT_EQ(windows[0][55], 1);
  EXPECT_EQ(windows[0][50] & 0x1C, 0x08);
  // Host pixels at 300 dpi count double at 600, so this is 690 - 2 x 160 + 472 = 842.
  EXPECT_EQ(Be32(windows[0], 14), 690u - 320 + 472);
}

// The parameter block of FS W and FS S.
Bytes ParameterBlock(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                     std::uint8_t colour_mode, std::uint8_t bit_depth, std::uint8_t unit,
                     std::uint8_t option_mode = 0, std::uint32_t main = 300,
                     std::uint32_t sub = 300) {
  // Six little-endian words fill bytes 0 to 23 and single-byte settings follow. FS S returns the
  // same 64 bytes, so a block read back can be sent again as it is.
  Bytes block(64, 0);
  eschost::PutLe32(block, 0, main);
  eschost::PutLe32(block, 4, sub);
  eschost::PutLe32(block, 8, x);
  eschost::PutLe32(block, 12, y);
  eschost::PutLe32(block, 16, width);
  eschost::PutLe32(block, 20, height);
  block[24] = colour_mode;
  block[25] = bit_depth;
  block[26] = unit;
  block[29] = 3;
  block[33] = 0x80;
  block[37] = option_mode;
  return block;
}

// An option-unit image whose device line is rounded up (to 4 pixels, 32
// for line art) is still the host's area, mirrored: its first pixel is
// the last of the device's window.
struct MirrorCase {
  const char* name;
  const char* profile;
  // The unit goes to byte 26 of the block: the cases use 1 with the document profile and 5 with
  // the film profile.
  std::uint8_t unit, colour_mode, bit_depth;
  std::uint32_t width;
  scanref::Kind kind;
};

class MirroredScans : public EscTest, public ::testing::WithParamInterface<MirrorCase> {
 protected:
  Inquiry Profile() override { return Inquiry::Profile(GetParam().profile); }
};

TEST_P(MirroredScans, KeepTheAreaWhenTheLineIsRoundedUp) {
  const MirrorCase& c = GetParam();
  ASSERT_EQ(
      host.Param('W', ParameterBlock(24, 10, c.width, 20, c.colour_mode, c.bit_depth, c.unit), FS),
      ACK);
  const Transfer t = host.Scan('G', true);
  ASSERT_TRUE(t.complete);
  // Guards the case itself: without rounding, the comparison below would prove nothing about it. A
  // width of 242 becomes 244, and 240 in line art becomes 256.
  EXPECT_GT(sim().geometry().pixels, c.width) << "the device line was rounded up";
  EXPECT_EQ(t.image, scanref::PageImage(sim(), c.kind, c.width, 20, 0x80, true));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, MirroredScans,
    ::testing::Values(
        MirrorCase{"line_art_240", "optkind1", 1, 0x13, 1, 240, scanref::Kind::kLineArt},
        MirrorCase{"colour_242", "optkind1", 1, 0x13, 8, 242, scanref::Kind::kColour},
        MirrorCase{"grey_250", "optkind1", 1, 0x20, 8, 250, scanref::Kind::kGrey},
        MirrorCase{"film_colour_242", "optkind3", 5, 0x13, 8, 242, scanref::Kind::kColour},
        MirrorCase{"film_line_art_100", "optkind3", 5, 0x13, 1, 100, scanref::Kind::kLineArt}),
    [](const auto& info) { return std::string(info.param.name); });

// ----- scan parameters read back -----

struct ReadBackCase {
  const char* profile;
  // The height FS S should report for a scan of 60 lines; it differs from 60 on the
  // half-resolution unit.
  std::uint32_t height;
};

class ScanParametersReadBack : public EscTest, public ::testing::WithParamInterface<ReadBackCase> {
 protected:
  Inquiry Profile() override { return Inquiry::Profile(GetParam().profile); }
};

TEST_P(ScanParametersReadBack, ReportTheHostsAreaAndGoBackUnchanged) {
  ScanSettings s;
  s.x = 40;
  s.y = 20;
  s.width = 240;
  s.height = 60;
  Configure(s);
  ASSERT_TRUE(host.Scan('G', false).complete);
  const Bytes block = host.Direct('S', 64);
  EXPECT_EQ(Le32(block, 0), 300u);
  EXPECT_EQ(Le32(block, 4), 300u);
  EXPECT_EQ(Le32(block, 8), 40u);
  EXPECT_EQ(Le32(block, 12), 20u);
  EXPECT_EQ(Le32(block, 16), 240u);
  EXPECT_EQ(Le32(block, 20), GetParam().height);
  EXPECT_EQ(block[24], 0x13);
  EXPECT_EQ(block[25], 8);
  EXPECT_EQ(block[28], 0);
  EXPECT_EQ(block[29], 1);
  EXPECT_EQ(host.Param('W', block, FS), ACK);
  // Byte 28 was 0 after settings made by single parameters and turns to 1 once a block has been
  // taken through FS W.
  EXPECT_EQ(host.Direct('S', 64)[28], 1);
}

// The half-resolution unit's window is in half units; the device counts its
// stagger lines out of the lines it reports, so the window was made taller.
INSTANTIATE_TEST_SUITE_P(Units, ScanParametersReadBack,
                         ::testing::Values(ReadBackCase{"flatbed600", 60},
                                           ReadBackCase{"halfres", 62}),
                         [](const auto& info) { return std::string(info.param.profile); });

// The option unit's windows are mirrored and moved by the document's
// offsets or the film margin; FS S reads the host's area back all the
// same, and FS W with that block scans the same window again.
struct OptionReadBackCase {
  const char* name;
  const char* profile;
  // The option mode travels in byte 37 of the block and must come back unchanged, like the unit in
  // byte 26.
  std::uint8_t unit, option_mode;
  bool half_resolution;
  std::uint32_t main, sub, width;
};

class OptionUnitReadBack : public EscTest,
                           public ::testing::WithParamInterface<OptionReadBackCase> {
 protected:
  Inquiry Profile() override {
    return Inquiry::Profile(GetParam().profile).HalfResolution(GetParam().half_resolution);
  }
};

TEST_P(OptionUnitReadBack, KeepsTheArea) {
  const OptionReadBackCase& c = GetParam();
  const Bytes sent =
      ParameterBlock(40, 20, c.width, 60, 0x13, 8, c.unit, c.option_mode, c.main, c.sub);
  ASSERT_EQ(host.Param('W', sent, FS), ACK);
  // Cleared once before both scans, so that the log ends up with exactly the two windows to
  // compare.
  sim().ClearLog();
  ASSERT_TRUE(host.Scan('G', true).complete);
  const Bytes block = host.Direct('S', 64);
  EXPECT_EQ(Le32(block, 8), 40u);
  EXPECT_EQ(Le32(block, 12), 20u);
  EXPECT_EQ(Le32(block, 16), c.width);
  EXPECT_EQ(block[26], c.unit);
  EXPECT_EQ(block[37], c.option_mode);
  ASSERT_EQ(host.Param('W', block, FS), ACK);
  ASSERT_TRUE(host.Scan('G', true).complete);
  const std::vector<Bytes> windows = Windows(sim());
  ASSERT_EQ(windows.size(), 2u);
  // Equal windows show that reading back took the mirroring and the offset out again. Had they
  // stayed in the block, the second scan would have been moved twice.
  EXPECT_EQ(windows[0], windows[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Units, OptionUnitReadBack,
    ::testing::Values(
        OptionReadBackCase{"document", "optkind1", 1, 0, false, 300, 300, 240},
        OptionReadBackCase{"document_150", "optkind1", 1, 0, false, 150, 150, 240},
        OptionReadBackCase{"document_75", "optkind1", 1, 0, false, 75, 75, 240},
        OptionReadBackCase{"document_half_resolution", "optkind1", 1, 0, true, 300, 300, 240},
        OptionReadBackCase{"document_half_resolution_150", "optkind1", 1, 0, true, 150, 150, 240},
        OptionReadBackCase{"film", "optkind3", 5, 0, false, 300, 300, 240},
        OptionReadBackCase{"film_150_by_300", "optkind3", 5, 0, false, 150, 300, 120},
        OptionReadBackCase{"film_mode_1", "optkind3", 5, 1, false, 300, 300, 240}),
    [](const auto& info) { return std::string(info.param.name); });

class ScanParameters : public EscTest {};

TEST_F(ScanParameters, RefusedBlocksChangeNothing) {
  ScanSettings s;
  Configure(s);
  Bytes block(64, 0);
  eschost::PutLe32(block, 0, 300);
  eschost::PutLe32(block, 4, 300);
  // The refused block differs from the settings in force, 480 by 30 against 240 by 60, so a partly
  // applied block would show in the scan.
  eschost::PutLe32(block, 16, 480);
  eschost::PutLe32(block, 20, 30);
  block[24] = 0x11;  // no such colour mode
  block[25] = 8;
  block[29] = 3;
  EXPECT_EQ(host.Param('W', block, FS), NAK);
  EXPECT_EQ(host.Area(0, 0, 100, 30), NAK);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(t.blocks.size(), 60u);
  // A line is 240 x 3 = 720 bytes; the refused width would have given 1440.
  EXPECT_EQ(Le16(t.blocks[0].info, 2), 720u);
  // FS W takes a width an ESC A refuses.
  block[24] = 0x13;
  eschost::PutLe32(block, 16, 100);
  EXPECT_EQ(host.Param('W', block, FS), ACK);
  EXPECT_EQ(Le16(host.Scan('G', true).blocks[0].info, 2), 300u);
}

TEST_F(ScanParameters, FailedReadBackIsZeros) {
  ScanSettings s;
  Configure(s);
  ASSERT_TRUE(host.Scan('G', false).complete);
  // Shows that the read-back works at first, so the zeros below can come from the fault alone.
  ASSERT_NE(Le32(host.Direct('S', 64), 0), 0u);
  // Opcode 0x25 is GET WINDOW, with which the settings are read back from the device.
  FaultAhead(0x25, 1, scansim::Fault::kCheck);
  EXPECT_EQ(host.Direct('S', 64), Bytes(64, 0));
}

// ----- status replies and recovery -----

class DeviceChecks : public EscTest {
 protected:
  // The second TEST UNIT READY of a command is its device check.
  void FailNextDeviceCheck() { FaultAhead(0x00, 2, scansim::Fault::kCheck); }
};

TEST_F(DeviceChecks, AStrayCommandIsNoDeviceFailure) {
  Open();
  host.W("1B 51");
  // The stray command sets the error bit 0x80 in this header, but data byte 0 stays 0; a failed
  // device would put 0x80 there. The query after it shows the bit cleared again.
  const EscHost::Reply r = host.Query(ESC, 'f');
  EXPECT_EQ(r.header, Hex("02 82 2A 00"));
  EXPECT_EQ(r.data[0], 0);
  EXPECT_EQ(sim().Count(0x17), 0u);
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
}

TEST_F(DeviceChecks, AFailedCheckShowsInTheCommandsOwnHeader) {
  Open();
  FailNextDeviceCheck();
  // A failed check leaves no data to announce, so the count is 00 00 instead of the usual 13 00,
  // and the 19 bytes read next stay untouched.
  EXPECT_EQ(host.Query(ESC, 'I').header, Hex("02 82 00 00"));
  EXPECT_EQ(host.R(19), Bytes(19, eschost::kUntouched));
  FailNextDeviceCheck();
  // Colour mode 0x00 is a valid value, so the NAK comes from the device check.
  EXPECT_EQ(host.Param1('C', 0x00), NAK);
  EXPECT_EQ(host.R(1), Hex("EE"));
}

TEST_F(DeviceChecks, StatusReplyOfAFailedDeviceAndTheRecovery) {
  Open();
  FailNextDeviceCheck();
  const EscHost::Reply r = host.Query(ESC, 'f');
  EXPECT_EQ(r.header, Hex("02 82 2A 00"));
  EXPECT_EQ(r.data[0], 0x80);
  sim().ClearLog();
  // ESC @ releases the unit after a device error and waits for it.
  EXPECT_EQ(host.Command(ESC, '@'), ACK);
  // One RELEASE (opcode 0x17) is expected here, whereas the stray command above led to none.
  EXPECT_EQ(sim().Count(0x17), 1u);
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
}

TEST_F(DeviceChecks, ExtendedStatusReportsAReservationConflict) {
  Open();
  // The third TEST UNIT READY follows the device check, which is the second. Status 0x18 is the
  // SCSI reservation conflict, and it turns the usual first byte 0x01 into 0x41.
  FaultAhead(0x00, 3, scansim::Fault::kStatus, 0x18);
  EXPECT_EQ(host.Direct('F', 16)[0], 0x41);
}

TEST_F(DeviceChecks, BusyUnitIsWaitedForAtMostThirtySeconds) {
  Open();
  sim().BusyFor(10000);
  std::uint64_t start = clock.now();
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
  EXPECT_GE(clock.now() - start, 10000u);
  // A busy time of 100 seconds outlasts the limit, so the query must give up between 30 and 31
  // seconds and report the error in its header.
  sim().BusyFor(100000);
  start = clock.now();
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 82 00 00"));
  EXPECT_GE(clock.now() - start, 30000u);
  EXPECT_LT(clock.now() - start, 31000u);
}

TEST_F(DeviceChecks, ReleaseAndCalibrationSwitch) {
  Open();
  EXPECT_EQ(host.Command(ESC, 'w'), ACK);
  // Bit 0 of ESC 0xCC marks the next window and skips the calibration.
  EXPECT_EQ(host.Param1(0xCC, 1), ACK);
  ScanSettings s;
  Configure(s);
  sim().ClearLog();
  ASSERT_TRUE(host.Scan('G', false).complete);
  // Using at(0) makes a scan that sent no window fail with an exception instead of reading past an
  // empty list.
  EXPECT_EQ(Windows(sim()).at(0)[48], 8);
}

}  // namespace
