// The handlers of the command and parameter states: identity and status
// replies, the parameters of the scan set-up and what they leave behind,
// initialisation and the device checks at the start of every command.

#include "scanner/interp/tests/esc-test-support.h"

namespace {

using namespace esctest;
using eschost::Hex;
using eschost::Le16;
using eschost::Le32;
using ::testing::IsEmpty;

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
  Bytes ext_status(42, 0);
  ext_status[11] = 0xC0;
  eschost::PutLe16(ext_status, 12, 5100);
  eschost::PutLe16(ext_status, 14, 7020);
  const Bytes model = Text("TW5810          ");
  std::copy(model.begin(), model.end(), ext_status.begin() + 26);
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
  const Bytes data = host.Query(ESC, '?').data;
  EXPECT_EQ(Bytes(data.begin() + 24, data.end()), Text("2.1 "));
}

class HalfResolution : public EscTest {
 protected:
  scansim::Inquiry Profile() override { return scansim::Inquiry::Profile("halfres"); }
};

TEST_F(HalfResolution, ResolutionListFlagsTheCalibration) {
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

TEST_F(Parameters, OptionUnitNeedsParameterUWithoutAnOptionKind) {
  ASSERT_EQ(host.Param1('u', 4), ACK);
  EXPECT_EQ(host.Param1('e', 1), ACK);
  EXPECT_EQ(host.Param1('N', 0), NAK);
}

TEST_F(Parameters, ToneTablesReadBackAsThreeBlocks) {
  Bytes green(257);
  green[0] = 'g';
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

}  // namespace
