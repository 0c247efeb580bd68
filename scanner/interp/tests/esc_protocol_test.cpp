// The interpreter's exports and its protocol state machine, through the
// exports against the simulated scanner: the lazy open, the dispatch of
// reads and writes by state, the reply forms and the readiness test.

#include <cstring>

#include "scanner/interp/tests/esc-test-support.h"

namespace {

using namespace esctest;
using eschost::Hex;
using Step = EscHost::Step;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Exports : public EscTest {};

// A write of no bytes returns 0 but still opens the device, so the host can trigger the open
// without sending a command.
TEST_F(Exports, FirstWriteOpensTheDeviceEvenWithLengthZero) {
  EXPECT_EQ(int_write(nullptr, 0), 0);
  // Enumeration (51 and 148 bytes), the open's identity, the identity block.
  std::vector<std::uint32_t> inquiries;
  // Byte 4 of an INQUIRY block is its allocation length, which tells the 51-byte enumeration from
  // the 148-byte inquiries that follow.
  for (const scansim::Command& c : sim().log())
    if (c.opcode() == 0x12) inquiries.push_back(c.cdb[4]);
  EXPECT_THAT(inquiries, ElementsAre(51, 148, 148, 148));
  sim().ClearLog();
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
  // Inquiries of 148 bytes may recur with a command, so the 51-byte one is the mark of a second
  // open.
  for (const scansim::Command& c : sim().log())
    EXPECT_FALSE(c.opcode() == 0x12 && c.cdb[4] == 51) << "opened twice";
}

// Reads never trigger the lazy open: no INQUIRY is sent, in contrast to the empty write above.
TEST_F(Exports, ReadBeforeAnyWriteDeliversNothing) {
  EXPECT_THAT(host.Run({Step{false, "-", 8, 1}}), IsEmpty());
  EXPECT_EQ(sim().Count(0x12), 0u);
  EXPECT_EQ(int_read(nullptr, 0), 0);
}

class AbsentScanner : public EscTest {
 protected:
  scansim::Inquiry Profile() override { return scansim::Inquiry::Profile("absent"); }
};

TEST_F(AbsentScanner, FailedOpenIsRetriedByTheNextWrite) {
  EXPECT_EQ(host.W("1B 46"), 0);
  EXPECT_EQ(host.W("1B 46"), 0);
  // The failed opens must leave nothing behind that blocks a later one: the same write returns 1
  // as soon as the device appears.
  sim().profile().Absent(false);
  sim().ClearLog();
  EXPECT_EQ(host.W("1B 46"), 1);
  EXPECT_EQ(host.R(4), Hex("02 02 00 00"));
  EXPECT_EQ(sim().Count(0x12) > 0, true);
}

TEST_F(Exports, FiniKeepsTheDeviceOpen) {
  EXPECT_EQ(int_fini(), 1);
  Open();
  EXPECT_EQ(int_fini(), 1);
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
  // Open() leaves the log empty, so a 51-byte inquiry here would mean that int_fini had closed the
  // device.
  for (const scansim::Command& c : sim().log())
    EXPECT_FALSE(c.opcode() == 0x12 && c.cdb[4] == 51);
}

TEST_F(Exports, SecondInitReplacesTheInterpreterAndOpensAgain) {
  Open();
  ASSERT_EQ(host.Param1('C', 0x00), ACK);
  sim().ClearLog();
  ASSERT_EQ(host.Init(12345), 1);
  // The init itself sends nothing; the open waits for the query below.
  EXPECT_EQ(sim().Count(0x12), 0u);
  // The new interpreter opens the device itself, with fresh settings.
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
  bool enumerated = false;
  for (const scansim::Command& c : sim().log())
    enumerated |= c.opcode() == 0x12 && c.cdb[4] == 51;
  EXPECT_TRUE(enumerated);
}

// The middle sample becomes 130, which is 50 plus its differences from both neighbours, 40 + 40.
// The two end samples stay as they are.
TEST(ExportsSharpening, ForwardsToTheLineSharpener) {
  unsigned char src[3] = {10, 50, 10}, dst[3] = {};
  double coef[3] = {0, 1, 0};
  EXPECT_EQ(function_s_1(src, dst, 3, 0, coef), 1);
  EXPECT_THAT(dst, ElementsAre(10, 130, 10));
  unsigned char rgb[6] = {1, 2, 3, 4, 5, 6}, out[6] = {};
  // Zero coefficients leave the line unchanged, and the return of 3 instead of 1 shows that 0x101
  // was taken as 1.
  double flat[2] = {0, 0};
  // Only the low byte of the colour argument counts.
  EXPECT_EQ(function_s_1(rgb, out, 2, 0x101, flat), 3);
  EXPECT_EQ(std::memcmp(rgb, out, 6), 0);
  EXPECT_EQ(function_s_0(1, 2, 3, 4, coef), 0);
  int_power_saving_mode();
}

// ----- the state machine -----

class Protocol : public EscTest {};

TEST_F(Protocol, TranscriptsOfTheBasicDialogues) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In a four-byte header the second byte carries the status, where 82 is 02 with the failure bit
  // 0x80, and the last two give the data length, low byte first: 13 00 announces 19 bytes. Reading
  // a header clears the failure bit, so the next one is 02 again.
  const Case cases[] = {
      {"parameter command returns to the command state",
       {EscHost::Wr("1B 44"), EscHost::Rd(1, "06"), EscHost::Wr("08"), EscHost::Rd(1, "06"),
        EscHost::Wr("1B 46"), EscHost::Rd(4, "02 02 00 00")}},
      {"a refused parameter is answered NAK and the state still returns",
       {EscHost::Wr("1B 44"), EscHost::Rd(1, "06"), EscHost::Wr("07"), EscHost::Rd(1, "15"),
        EscHost::Rd(1, "-"), EscHost::Wr("1B 46"), EscHost::Rd(4, "02 02 00 00")}},
      {"an unknown command is reported by the next header",
       {EscHost::Wr("1B 51"), EscHost::Rd(1, "-"), EscHost::Wr("1B 46"),
        EscHost::Rd(4, "02 82 00 00"), EscHost::Wr("1B 46"), EscHost::Rd(4, "02 02 00 00")}},
      {"form feed is one byte, with or without a zero letter",
       {EscHost::Wr("0C"), EscHost::Rd(1, "15"), EscHost::Wr("0C 00"), EscHost::Rd(1, "15"),
        EscHost::Rd(1, "-")}},
      {"a write abandons an unread header",
       {EscHost::Wr("1B 49"), EscHost::Wr("1B 46"), EscHost::Rd(4, "02 02 00 00"),
        EscHost::Rd(4, "-")}},
      {"a write abandons unread data",
       {EscHost::Wr("1B 49"), EscHost::Rd(4, "02 02 13 00"), EscHost::Wr("1B 21"),
        EscHost::Rd(4, "02 02 01 00"), EscHost::Rd(1, "00"), EscHost::Rd(1, "-")}},
      {"FS replies come without a header; a write in their place is refused",
       {EscHost::Wr("1C 46"), EscHost::Rd(16, "01 00 00 C0 00 00 00 00 00 00 00 00 00 00 00 00"),
        EscHost::Wr("1C 46"), EscHost::Wr("1B 46"), EscHost::Rd(4, "-"), EscHost::Wr("1B 46"),
        EscHost::Rd(4, "02 82 00 00")}},
      {"zero lengths are refused", {EscHost::Wr("", 0), Step{false, "-", 0, 0}}},
      {"a read shorter than the reply is cut, the rest lost",
       {EscHost::Wr("1B 49"), EscHost::Rd(2, "02 02"), EscHost::Rd(5, "44 37 52 4B 00"),
        EscHost::Rd(4, "-")}},
  };
  // The device is opened once and the cases share one interpreter, so each dialogue has to end in
  // the command state with its failure already read, or the case after it fails.
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(host.Run(c.steps), IsEmpty());
  }
}

TEST_F(Protocol, OnlyTheQuickStatusSkipsTheDevice) {
  Open();
  EXPECT_THAT(host.Run({EscHost::Wr("1B 21"), EscHost::Rd(4, "02 02 01 00"), EscHost::Rd(1, "00")}),
              IsEmpty());
  // The quick status is answered without a single device command, not even TEST UNIT READY.
  EXPECT_EQ(sim().Opcodes(), "");
  host.Query(ESC, 'F');
  // The busy check, the device check and the readiness test after the command.
  EXPECT_EQ(sim().Opcodes(), "12 00 12 00 00");
}

TEST_F(Protocol, AnUnreachableDeviceFailsTheWriteOnce) {
  // An ordinary command sends 12 00 12 00 00, so the third 00 ahead is the readiness test that
  // follows the command.
  Open();
  // The readiness test after the command cannot write its command block.
  FaultAhead(0x00, 3, scansim::Fault::kFailCdbWrite);
  // The write returns 0 although the command was carried out: its header can still be read, and
  // the next write succeeds because the fault strikes once.
  EXPECT_EQ(host.W("1B 46"), 0);
  EXPECT_EQ(host.R(4), Hex("02 02 00 00"));
  EXPECT_EQ(host.W("1B 46"), 1);
}

class OptionKindOne : public EscTest {
 protected:
  scansim::Inquiry Profile() override { return scansim::Inquiry::Profile("optkind1"); }
};

// The option unit adds 0x10 to the status byte, 02 becoming 12, and the quick status must agree
// with the ordinary header.
TEST_F(OptionKindOne, HeadersReportTheOptionUnit) {
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 12 00 00"));
  EXPECT_EQ(host.Query(ESC, '!').header, Hex("02 12 01 00"));
}

}  // namespace
