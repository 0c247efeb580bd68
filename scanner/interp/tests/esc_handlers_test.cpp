// The handlers of the command and parameter states: identity and status
// replies, the parameters of the scan set-up and what they leave behind,
// initialisation and the device checks at the start of every command.

#include "scanner/interp/interpreter.h"
#include "scanner/interp/tests/esc-test-support.h"

namespace {

using namespace esctest;
using eschost::Hex;
using eschost::Le16;
using eschost::Le32;
using ::testing::IsEmpty;

// Drives the interpreter with a scripted host and checks the byte layout of its replies, the
// answers to parameters and the traces that settings leave in later scans. Queries compare a
// four-byte header and the data after it. Parameter tests look at ACK or NAK, then run a scan
// where the effect shows in the returned blocks, in the window or in the gamma table sent to the
// simulated scanner. Settings stay in force between commands, so modes, resolution and area go out
// before the scan that relies on them, and the order of the steps is part of the test.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class Replies : public EscTest {};

TEST_F(Replies, IdentityStatusProductAndRegion) {
  struct Case {
    std::uint8_t letter;
    const char* header;
    Bytes data;
  };
  // The size must match the header's count, 2A 00 or 42 in little-endian order. The 16-character
  // name fills offsets 26 to 41, so a longer text would run past the end of the buffer.
  Bytes ext_status(42, 0);
  ext_status[11] = 0xC0;
  eschost::PutLe16(ext_status, 12, 5100);
  eschost::PutLe16(ext_status, 14, 7020);
  const Bytes model = Text("TW5810          ");
  std::copy(model.begin(), model.end(), ext_status.begin() + 26);
  // Nineteen characters and a NUL make the 20 bytes (14 00) of the header; the NUL is pushed by
  // hand because the string constructor stops at it.
  Bytes region = Text("World Wide         ");
  region.push_back(0);
  const Case cases[] = {
      {'I', "02 02 13 00", Hex("44 37 52 4B 00 52 96 00 52 2C 01 52 58 02 41 EC 13 6C 1B")},
      {'i', "02 02 32 00",
       Hex("58 02 55 00 00 00 00 00 00 00 00 00 00 00 "
           "4B 00 64 00 96 00 C8 00 2C 01 90 01 58 02 00 00 "
           "4B 00 64 00 96 00 C8 00 2C 01 90 01 58 02 20 03 B0 04 00 00")},
      {'f', "02 02 2A 00", ext_status},
      {'F', "02 02 00 00", {}},
      {'!', "02 02 01 00", {0}},
      {'?', "02 02 1C 00", Text("NORDA   TW5810          1.00")},
      {0xC9, "02 02 18 00",
       Hex("00 00 00 00 00 00 00 00 00 00 00 00 EA 03 EA 03 EA 03 00 00 00 00 00 00")},
      {0xCA, "02 02 0C 00", Hex("EA 03 00 00 EA 03 00 00 EA 03 00 00")},
      {0xDD, "02 02 14 00", region},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    const EscHost::Reply r = host.Query(ESC, c.letter);
    EXPECT_EQ(r.header, Hex(c.header));
    EXPECT_EQ(r.data, c.data);
  }
}

TEST_F(Replies, ExtendedIdentityAndStatusWithoutHeader) {
  const Bytes id = host.Direct('I', 80);
  EXPECT_EQ(id[0], 'D');
  EXPECT_EQ(id[1], '7');
  EXPECT_EQ(Le32(id, 4), 600u);
  EXPECT_EQ(Le32(id, 8), 75u);
  EXPECT_EQ(Le32(id, 12), 600u);
  EXPECT_EQ(Le32(id, 16), 0x7FF0u);
  EXPECT_EQ(Le32(id, 20), 5100u);
  EXPECT_EQ(Le32(id, 24), 7020u);
  EXPECT_EQ(Bytes(id.begin() + 46, id.begin() + 62), Text("TW5810          "));
  EXPECT_EQ(Bytes(id.begin() + 62, id.begin() + 66), Text("1.00"));
  EXPECT_EQ(id[66], 16);
  EXPECT_EQ(id[67], 8);
  // The OR is zero only if each of the four bytes is zero.
  EXPECT_EQ(id[2] | id[28] | id[45] | id[79], 0);
  EXPECT_EQ(host.Direct('F', 16), Hex("01 00 00 C0 00 00 00 00 00 00 00 00 00 00 00 00"));
}

class ShortFirmware : public EscTest {
 protected:
  scansim::Inquiry Profile() override {
    scansim::Inquiry q = scansim::Inquiry::Profile("flatbed600");
    q.Revision("2.1\0");
    return q;
  }
};

TEST_F(ShortFirmware, ProductTextKeepsTheBlankAfterIt) {
  // The text after offset 24 is the revision, behind 8 and 16 characters of names. With three
  // printable characters, the fourth place must come back as a blank.
  const Bytes data = host.Query(ESC, '?').data;
  EXPECT_EQ(Bytes(data.begin() + 24, data.end()), Text("2.1 "));
}

class HalfResolution : public EscTest {
 protected:
  scansim::Inquiry Profile() override { return scansim::Inquiry::Profile("halfres"); }
};

TEST_F(HalfResolution, ResolutionListFlagsTheCalibration) {
  // The same byte is 0x55 in the list of the full flatbed.
  EXPECT_EQ(host.Query(ESC, 'i').data[2], 0x2A);
}

// ----- parameters -----

class Parameters : public EscTest {};

TEST_F(Parameters, AcceptedAndRefusedValues) {
  struct Case {
    std::uint8_t letter;
    const char* params;
    std::uint8_t answer;
  };
  const std::string tone(256 * 3, ' ');
  // The cases run in order on one interpreter, so earlier settings matter. Parameter u goes back
  // to 00 before e 01, which is refused for that reason. Words are little-endian: 2C 01 is 300 and
  // F0 00 is 240. Some refusals are about length, such as the six-byte A.
  const Case cases[] = {
      {'C', "00", ACK},
      {'C', "10", ACK},
      {'C', "12", ACK},
      {'C', "13", ACK},
      {'C', "20", ACK},
      {'C', "30", ACK},
      {'C', "11", NAK},
      {'C', "13 00", NAK},
      {'D', "01", ACK},
      {'D', "08", ACK},
      {'D', "10", NAK},
      {'D', "02", NAK},
      {'Z', "03", ACK},
      {'Z', "04", ACK},
      {'Z', "01", NAK},
      {'g', "00", ACK},
      {'g', "01", ACK},
      {'g', "02", NAK},
      {'d', "FF", ACK},
      {'t', "00", ACK},
      {'u', "07", ACK},
      {'u', "00", ACK},
      {0xCC, "0F", ACK},
      {0xCC, "10", NAK},
      {'e', "00", ACK},
      {'e', "01", NAK},
      {'e', "05", NAK},
      {'N', "00", ACK},
      {'N', "01", NAK},
      {'R', "2C 01 2C 01", ACK},
      {'R', "2C 01 42 00", NAK},
      {'R', "42 00 2C 01", NAK},
      {'R', "2C 01", NAK},
      {'A', "00 00 00 00 F0 00 3C 00", ACK},
      {'A', "00 00 00 00 64 00 3C 00", NAK},
      {'A', "00 00 00 00 F0 00 00 00", NAK},
      {'A', "00 00 F0 00 3C 00", NAK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.letter)) + " " + c.params);
    EXPECT_EQ(host.Param(c.letter, Hex(c.params)), c.answer);
  }
  // The first byte selects the table and 256 entries follow.
  Bytes table(257, 7);
  table[0] = 'g';
  EXPECT_EQ(host.Param('z', table), ACK);
  table[0] = 'M';
  EXPECT_EQ(host.Param('z', table), ACK);
  table[0] = 'x';
  EXPECT_EQ(host.Param('z', table), NAK);
  table.resize(256);
  EXPECT_EQ(host.Param('z', table), NAK);
}

TEST_F(Parameters, ARefusedColourModeKeepsTheOneBefore) {
  ASSERT_EQ(host.Param1('D', 8), ACK);
  ASSERT_EQ(host.Param1('C', 0x20), ACK);
  // With g at 1 the grey mode 0x20 has a single plane; had the refused mode replaced it, the line
  // length or the colour bits below could differ.
  ASSERT_EQ(host.Param1('g', 1), ACK);
  EXPECT_EQ(host.Param1('C', 0x11), NAK);
  ASSERT_EQ(host.Resolution(300, 300), ACK);
  ASSERT_EQ(host.Area(0, 0, 48, 4), ACK);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  // Grey with green dropped out: one byte a pixel, flagged green.
  EXPECT_EQ(Le16(t.blocks[0].info, 2), 48u);
  EXPECT_EQ(t.blocks[0].status() & 0x0C, 0x04);
}

TEST_F(Parameters, OptionUnitNeedsParameterUWithoutAnOptionKind) {
  // Without u set, the same e 01 is refused. N 00 turns the other way: accepted with u at 0,
  // refused here.
  ASSERT_EQ(host.Param1('u', 4), ACK);
  EXPECT_EQ(host.Param1('e', 1), ACK);
  EXPECT_EQ(host.Param1('N', 0), NAK);
}

TEST_F(Parameters, ToneTablesReadBackAsThreeBlocks) {
  Bytes green(257);
  green[0] = 'g';
  // Inverting green makes its block recognisable: entry 10 becomes 245, while red and blue still
  // hold 10.
  for (int i = 0; i < 256; ++i)
    green[1 + i] = static_cast<std::uint8_t>(255 - i);
  ASSERT_EQ(host.Param('z', green), ACK);
  const Transfer t = host.Scan(0xD2, false);
  ASSERT_TRUE(t.complete);
  ASSERT_EQ(t.blocks.size(), 3u);
  // Red, green and blue, the last flagged.
  const char* infos[3] = {"02 0A 00 01", "02 06 00 01", "02 2E 00 01"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t.blocks[k].info, Hex(infos[k])) << k;
    ASSERT_EQ(t.blocks[k].data.size(), 256u);
    EXPECT_EQ(t.blocks[k].data[10], k == 1 ? 245 : 10);
  }
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
}

// One rule for sizes in inches: the float sizes are taken at their decimal
// value, so the flatbed is 7020 lines at 600 dpi.
TEST(InchPixels, FloatSizesAtTheirDecimalValue) {
  struct Case {
    std::uint32_t dpi;
    float inches;
    std::uint32_t pixels;
  };
  // 11.7f lies just below 11.7, so plain truncation at 600 dpi would give 7019. True fractions are
  // still cut off: 300 times 4.6063 is 1381.89 and gives 1381.
  const Case cases[] = {{600, 11.7f, 7020}, {600, 8.5f, 5100},    {600, 1.15f, 690},
                        {600, 1.3f, 780},   {600, 4.45f, 2670},   {400, 4.45f, 1780},
                        {200, 4.45f, 890},  {1200, 11.7f, 14040}, {300, 4.6063, 1381}};
  for (const Case& c : cases)
    EXPECT_EQ(rulak::InchPixels(c.dpi, c.inches), c.pixels) << c.dpi << " " << c.inches;
}

class Resolutions : public EscTest {};

// What the device is asked for, by the host's resolutions and colour mode.
TEST_F(Resolutions, ReplacedWhereTheDeviceCannotScanThem) {
  struct Case {
    std::uint8_t colour_mode, param_g;
    std::uint16_t main, sub, device_main, device_sub;
  };
  const Case cases[] = {
      {0x13, 0, 300, 1200, 600, 1200}, {0x13, 0, 600, 1200, 600, 1200},
      {0x00, 1, 300, 100, 300, 150},   {0x13, 0, 300, 100, 300, 100},
      {0x10, 1, 150, 75, 150, 150},    {0x13, 0, 150, 300, 150, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.main) + "/" + std::to_string(c.sub));
    ASSERT_EQ(host.Param1('C', c.colour_mode), ACK);
    ASSERT_EQ(host.Param1('g', c.param_g), ACK);
    ASSERT_EQ(host.Resolution(c.main, c.sub), ACK);
    ASSERT_EQ(host.Area(0, 0, 48, 8), ACK);
    const Transfer t = host.Scan('G', false);
    ASSERT_TRUE(t.complete);
    // The count follows the host's area of 8 lines even where the device scans at another
    // resolution.
    EXPECT_EQ(t.count, 8u);
    const Bytes& w = sim().window();
    // Window words are big-endian, so 600 arrives as 02 58.
    EXPECT_EQ(w[10] << 8 | w[11], c.device_main);
    EXPECT_EQ(w[12] << 8 | w[13], c.device_sub);
  }
}

class DeviceTables : public EscTest {
 protected:
  // The table of the last gamma SEND.
  Bytes LastTable() {
    const auto sends = sim().Sends(0x03);
    // A scan without a gamma SEND gives a table of size 0 here, instead of a back() on an empty
    // list.
    return sends.empty() ? Bytes{} : sends.back()->out;
  }
  // Parameter Z is left alone, so the gamma mode chosen before the call applies to this scan.
  void ScanWith(std::uint8_t colour_mode, std::uint8_t param_g) {
    ASSERT_EQ(host.Param1('D', 8), ACK);
    ASSERT_EQ(host.Param1('C', colour_mode), ACK);
    ASSERT_EQ(host.Param1('g', param_g), ACK);
    ASSERT_EQ(host.Resolution(300, 300), ACK);
    ASSERT_EQ(host.Area(0, 0, 48, 4), ACK);
    ASSERT_TRUE(host.Scan('G', false).complete);
  }
};

TEST_F(DeviceTables, GammaModeFourBrightensTheMiddleTones) {
  ASSERT_EQ(host.Param1('Z', 3), ACK);
  ScanWith(0x13, 0);
  const Bytes linear = LastTable();
  ASSERT_EQ(linear.size(), 4096u);
  // A straight line over 4096 entries gives 2048 x 255 / 4095, about 127.5, at the middle; the
  // tolerance of 1 allows either rounding.
  EXPECT_NEAR(linear[2048], 128, 1);
  EXPECT_EQ(sim().Sends(0x03).back()->cdb[5], 0x94);
  ASSERT_EQ(host.Param1('Z', 4), ACK);
  ScanWith(0x13, 0);
  const Bytes curve = LastTable();
  ASSERT_EQ(curve.size(), 4096u);
  EXPECT_GE(curve[2048], 165);
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[4095], 255);
}

TEST_F(DeviceTables, GreyScansSendTheDropOutColoursTable) {
  Bytes red(257, 0x40);
  red[0] = 'R';
  ASSERT_EQ(host.Param('z', red), ACK);
  // Mode 0x10 must pick the red table just loaded, its 256 entries spread over 4096. Mode 0x20
  // then picks green, which was not loaded and still ends in 255.
  ScanWith(0x10, 1);
  EXPECT_EQ(LastTable(), Bytes(4096, 0x40));
  ScanWith(0x20, 1);
  EXPECT_EQ(LastTable().back(), 255);
}

}  // namespace
