// The SCSI channel against the simulated scanner: command blocks, phase
// handling, sense decoding, transport error codes and time-outs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "scanner/interp/scsi-device.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

using rulak::ScsiDevice;
using scansim::Bytes;
using scansim::Fault;
using scansim::Sense;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ChannelTest : public ::testing::Test {
 protected:
  // The callbacks are plain functions without an instance argument, so the channel itself knows
  // nothing of the simulator object. The check is an EXPECT because the ASSERT macros return from
  // the function and cannot be used in a constructor.
  ChannelTest() : sim(scansim::Inquiry::Profile("flatbed600"), &clock) {
    EXPECT_EQ(dev.OpenDevice(scansim::SimScanner::ReadCallback, scansim::SimScanner::WriteCallback),
              1);
  }
  // The simulator collects steps that are out of turn, so a test of this fixture also fails when
  // its results are right but the protocol was broken on the way.
  void TearDown() override { EXPECT_THAT(sim.violations(), IsEmpty()); }
  // With an empty log this gives an empty block, so a command that never reached the device fails
  // the comparison and does not read past the log.
  Bytes LastCdb() const { return sim.log().empty() ? Bytes{} : sim.log().back().cdb; }

  // Members are built in this order. The clock has to come before the two that are given its
  // address, and it is destroyed after them.
  scansim::SimClock clock;
  scansim::ScopedClock scoped{&clock};
  scansim::SimScanner sim;
  ScsiDevice dev;
};

// A refused open must leave the channel usable: the same object opens once both callbacks are
// given.
TEST(Channel, OpenNeedsBothCallbacks) {
  ScsiDevice dev;
  EXPECT_EQ(dev.OpenDevice(nullptr, scansim::SimScanner::WriteCallback), 0);
  EXPECT_EQ(dev.OpenDevice(scansim::SimScanner::ReadCallback, nullptr), 0);
  EXPECT_EQ(dev.OpenDevice(scansim::SimScanner::ReadCallback, scansim::SimScanner::WriteCallback),
            1);
  EXPECT_EQ(dev.GetAdapterCount(), 1);
}

// One channel call and the block it must put on the wire. The call returns the channel's own
// result, which has to be 1 before the block is compared.
struct CdbCase {
  const char* name;
  std::function<int(ScsiDevice&, std::uint8_t*)> run;
  Bytes cdb;
};

class ChannelCdbTest : public ChannelTest, public ::testing::WithParamInterface<CdbCase> {};

TEST_P(ChannelCdbTest, SendsTheCommandBlock) {
  // 0x20000 bytes are more than the largest transfer in the table, the 0x12345 bytes of the
  // calibration read.
  std::vector<std::uint8_t> buf(0x20000, 0);
  ASSERT_EQ(GetParam().run(dev, buf.data()), 1) << dev.GetLastError();
  EXPECT_THAT(LastCdb(), ElementsAreArray(GetParam().cdb));
}

// Numbers of several bytes go out with the high byte first: a length of 0x12345 becomes 01 23 45
// in bytes 6 to 8, and 4096 becomes 00 10 00. The window commands ask for 0x3A, or 58 bytes, which
// is the 8-byte header and a descriptor of 50. For OBJECT POSITION, 255 puts 1 into byte 8, while
// 9 leaves it 0 and the count fills bytes 2 to 4.
const CdbCase kCdbCases[] = {
    {"TestUnitReady",
     [](ScsiDevice& d, std::uint8_t*) {
       std::uint8_t s;
       return d.TestUnitReady(s);
     },
     {0x00, 0, 0, 0, 0, 0}},
    {"Inquiry148",
     [](ScsiDevice& d, std::uint8_t* b) { return d.Inquiry(b, 148); },
     {0x12, 0, 0, 0, 0x94, 0}},
    {"Inquiry51",
     [](ScsiDevice& d, std::uint8_t* b) { return d.Inquiry(b, 51); },
     {0x12, 0, 0, 0, 0x33, 0}},
    {"RequestSense",
     [](ScsiDevice& d, std::uint8_t* b) { return d.RequestSense(b); },
     {0x03, 0, 0, 0, 0x14, 0}},
    {"Reserve",
     [](ScsiDevice& d, std::uint8_t*) { return d.ReserveUnit(); },
     {0x16, 0, 0, 0, 0, 0}},
    {"Release",
     [](ScsiDevice& d, std::uint8_t*) { return d.ReleaseUnit(); },
     {0x17, 0, 0, 0, 0, 0}},
    {"SetWindow",
     [](ScsiDevice& d, std::uint8_t* b) {
       // The rest of the window stays zero, because the buffer was cleared when it was made.
       b[7] = 50;
       b[11] = b[13] = 100;  // 100 dpi
       return d.SetWindow(b);
     },
     {0x24, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0}},
    {"GetWindow",
     [](ScsiDevice& d, std::uint8_t* b) { return d.GetWindow(b); },
     {0x25, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0}},
    {"ReadCalibration",
     [](ScsiDevice& d, std::uint8_t* b) { return d.ReadData(0x82, 0x1230, b, 0x12345); },
     {0x28, 0, 0x82, 0, 0x12, 0x30, 0x01, 0x23, 0x45, 0}},
    {"SendTable",
     [](ScsiDevice& d, std::uint8_t* b) { return d.SendData(3, 0x94, b, 4096); },
     {0x2A, 0, 0x03, 0, 0x00, 0x94, 0x00, 0x10, 0x00, 0}},
    {"ObjectPositionFeed",
     [](ScsiDevice& d, std::uint8_t*) { return d.ObjectPosition(255, 0); },
     {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0}},
    {"ObjectPositionCount",
     [](ScsiDevice& d, std::uint8_t*) { return d.ObjectPosition(9, 0x010203); },
     {0x31, 0x01, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0}},
    {"DataBufferStatus",
     [](ScsiDevice& d, std::uint8_t* b) { return d.GetDataBufferStatus(b, 12); },
     {0x34, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0}},
};

INSTANTIATE_TEST_SUITE_P(Commands, ChannelCdbTest, ::testing::ValuesIn(kCdbCases),
                         [](const auto& info) { return std::string(info.param.name); });

// SCAN is sent with a zero transfer length, so no list of windows follows the block. The window
// goes out first to keep to the order that the simulator checks.
TEST_F(ChannelTest, ScanBlockNeedsAWindowFirst) {
  std::uint8_t w[58] = {};
  w[7] = 50;
  w[11] = 100;
  w[13] = 100;
  ASSERT_EQ(dev.SetWindow(w), 1);
  ASSERT_EQ(dev.Scan(), 1);
  EXPECT_THAT(LastCdb(), ElementsAreArray(Bytes{0x1B, 0, 0, 0, 0, 0}));
}

struct SenseCase {
  const char* name;
  Sense sense;
  std::uint32_t code;
};

class ChannelSenseTest : public ChannelTest, public ::testing::WithParamInterface<SenseCase> {};

// The status starts at 0xFF so that the 2, CHECK CONDITION, is proved to come from the device. The
// channel fetches the sense data by itself, and a caller that sent its own REQUEST SENSE
// afterwards would find the log one command longer.
TEST_P(ChannelSenseTest, CheckConditionFetchesSenseAndDecodesIt) {
  sim.AddFault({0x00, 1, 1, Fault::kCheck, 0, 0, GetParam().sense});
  std::uint8_t status = 0xFF;
  EXPECT_EQ(dev.TestUnitReady(status), 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(dev.GetLastError()), GetParam().code);
  EXPECT_EQ(sim.Opcodes(), "00 03");  // the automatic REQUEST SENSE
}

// Bytes 18 and 19 default to zero, which for sense key 4 means that no hardware bit is set.
Sense S(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint8_t b18 = 0,
        std::uint8_t b19 = 0) {
  Sense s;
  s.key = key;
  s.asc = asc;
  s.ascq = ascq;
  s.byte18 = b18;
  s.byte19 = b19;
  return s;
}

// The transport code of a TEST UNIT READY that met CHECK CONDITION.
constexpr std::uint32_t kTurCheck = 0x00040002;

// Decoded sense gives codes that begin with 0xFFFF. Without a key, or while becoming ready, byte
// 18 goes into bits 8 to 15, so 0x40 gives 0xFFFF4010. For hardware errors bytes 18 and 19 act as
// 16 bits and the lowest set bit wins: 0x01 in byte 19 is bit 8, while bit 0 hides bit 15. The
// vendor codes need both asc and ascq to match. Sense that matches no rule keeps the transport
// code.
const SenseCase kSenseCases[] = {
    {"NoSense", S(0, 0, 0), 0xFFFF0010},
    {"NoSenseDetail", S(0, 0, 0, 0x05), 0xFFFF0510},
    {"BecomingReady", S(2, 0x04, 0x01, 0x40), 0xFFFF4010},
    {"OtherNotReady", S(2, 0x04, 0x02), kTurCheck},
    {"HardwareBit3", S(4, 0x44, 0, 0x08, 0x00), 0xFFFF0023},
    {"HardwareBit8", S(4, 0, 0, 0x00, 0x01), 0xFFFF0028},
    {"HardwareBit0", S(4, 0, 0, 0x01, 0x80), 0xFFFF0020},
    {"HardwareNoBits", S(4, 0, 0, 0, 0), kTurCheck},
    {"IllegalRequest", S(5, 0x25, 0), 0xFFFF0030},
    {"IllegalOther", S(5, 0x24, 0), kTurCheck},
    {"Vendor40", S(9, 0x00, 0x05), 0xFFFF0040},
    {"Vendor41", S(9, 0x3B, 0x05), 0xFFFF0041},
    {"Vendor42", S(9, 0x04, 0x03), 0xFFFF0042},
    {"Vendor43", S(9, 0x3B, 0x09), 0xFFFF0043},
    {"VendorOther", S(9, 0x3B, 0x06), kTurCheck},
    {"Aborted", S(0x0B, 0x2C, 0), 0xFFFF0050},
    {"UnitAttention", S(6, 0x29, 0), kTurCheck},
};

INSTANTIATE_TEST_SUITE_P(Table, ChannelSenseTest, ::testing::ValuesIn(kSenseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TransportCase {
  const char* name;
  Fault fault;
  std::uint32_t code;
};

class ChannelTransportTest : public ChannelTest,
                             public ::testing::WithParamInterface<TransportCase> {};

// The opcode of the fault chooses the command to run. The result starts at 1, so a new row with an
// opcode that the switch lacks fails instead of passing without a command.
TEST_P(ChannelTransportTest, FailureBecomesTheTransportCode) {
  sim.AddFault(GetParam().fault);
  std::uint8_t status = 0;
  std::uint8_t buf[148];
  std::uint8_t w[58] = {};
  w[7] = 50;
  int ok = 1;
  switch (GetParam().fault.opcode) {
    case 0x00:
      ok = dev.TestUnitReady(status);
      break;
    case 0x12:
      ok = dev.Inquiry(buf, 148);
      break;
    case 0x24:
      ok = dev.SetWindow(w);
      break;
  }
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(dev.GetLastError()), GetParam().code);
}

// The top byte of a transport code is the opcode, so one kind of failure reads 0x00041108,
// 0x12041108 or 0x24041108 depending on the command. A bad target status goes into the low byte,
// as 08 for busy. An end phase without completion has a code of its own, without an opcode.
const TransportCase kTransportCases[] = {
    // The command block could not be written: 266504.
    {"BlockWriteFails", {0x00, 1, 1, Fault::kFailCdbWrite}, 0x00041108},
    {"DataWriteFails", {0x24, 1, 1, Fault::kFailDataWrite}, 0x24041108},
    {"UnknownPhase", {0x00, 1, 1, Fault::kPhase, 0x55}, 0x00041108},
    {"EndWithoutCompletion", {0x00, 1, 1, Fault::kPhase, 0x10}, 0xFFFF0072},
    {"SecondDataPhase", {0x12, 1, 1, Fault::kExtraDataPhase}, 0x12021300},
    {"Busy", {0x00, 1, 1, Fault::kStatus, 0, 0x08}, 0x00040008},
    // The read callback failed (returned 0), as a failed write does.
    {"ReplyReadFails", {0x00, 1, 1, Fault::kFailReplyRead}, 0x00041108},
    {"DataReadFails", {0x12, 1, 1, Fault::kFailDataRead}, 0x12041108},
};

INSTANTIATE_TEST_SUITE_P(Table, ChannelTransportTest, ::testing::ValuesIn(kTransportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 0xF9 announces a data phase, but TEST UNIT READY has no buffer to take the data. The code
// matches that of a second data phase in an INQUIRY, apart from the opcode in the top byte.
TEST_F(ChannelTest, DataPhaseForARequestWithoutData) {
  sim.AddFault({0x00, 1, 1, Fault::kPhase, 0xF9});
  std::uint8_t status = 0;
  EXPECT_EQ(dev.TestUnitReady(status), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(dev.GetLastError()), 0x00021300u);
}

// Reading the error clears it, and -1 then means that there is none. Code that needs the value
// twice has to keep it.
TEST_F(ChannelTest, LastErrorIsHandedOutOnce) {
  sim.AddFault({0x00, 1, 1, Fault::kFailCdbWrite});
  std::uint8_t status = 0;
  dev.TestUnitReady(status);
  EXPECT_EQ(dev.GetLastError(), 266504);
  EXPECT_EQ(dev.GetLastError(), -1);
}

// Requests about the host adapter are answered by the channel from its own data. Adapter 0 is the
// only one there is, so asking for adapter 1 returns 0x81 both as the result and in the block,
// with the names left empty. Device type 6 is the SCSI type for scanners.
TEST_F(ChannelTest, HostAdapterAnswersLocally) {
  rulak::SrbHaInquiry inquiry;
  inquiry.command = rulak::kSrbHaInquiry;
  EXPECT_EQ(dev.ExecuteSrb(&inquiry), 1u);
  EXPECT_EQ(inquiry.status, 1);
  EXPECT_STREQ(inquiry.manager_id, "Still Image");
  EXPECT_STREQ(inquiry.adapter_id, "STIASPI:1.800");
  EXPECT_EQ(inquiry.adapter_count, 1);

  rulak::SrbHaInquiry other;
  other.command = rulak::kSrbHaInquiry;
  other.adapter = 1;
  EXPECT_EQ(dev.ExecuteSrb(&other), 0x81u);
  EXPECT_EQ(other.status, 0x81);
  EXPECT_EQ(other.adapter_count, 0);
  EXPECT_EQ(other.manager_id[0], 0);

  rulak::SrbGetDeviceType type;
  type.command = rulak::kSrbGetDeviceType;
  EXPECT_EQ(dev.ExecuteSrb(&type), 1u);
  EXPECT_EQ(type.device_type, 6);

  EXPECT_EQ(dev.GetMaxTransfer(), 0x400000u);
  char text[17];
  dev.GetAdapterId(text, sizeof text);
  EXPECT_STREQ(text, "STIASPI:1.800");
  EXPECT_THAT(sim.log(), IsEmpty());  // nothing of this reaches the device
}

// The second argument is the target. For a target other than 0 the command fails inside the
// channel, before a block is written.
TEST_F(ChannelTest, OnlyTargetZeroReachesTheDevice) {
  dev.SetAddress(0, 1);
  std::uint8_t buf[51];
  EXPECT_EQ(dev.Inquiry(buf, 51), 0);
  EXPECT_THAT(sim.log(), IsEmpty());
}

// Releasing without a reservation counts as success, sends nothing and costs no time. A real
// release clears the flag and then pauses for 1000 ms. The conditional form gives the device 100
// ms to answer, the direct one 25000 ms.
TEST_F(ChannelTest, ReleaseOnlyWhenReserved) {
  EXPECT_EQ(dev.ReleaseIfReserved(), 1);
  EXPECT_THAT(sim.log(), IsEmpty());
  EXPECT_EQ(clock.now(), 0u);

  ASSERT_EQ(dev.ReserveUnit(), 1);
  EXPECT_EQ(dev.IsReserved(), 1);
  EXPECT_TRUE(sim.reserved());
  EXPECT_EQ(dev.ReleaseIfReserved(), 1);
  EXPECT_EQ(dev.LastTimeoutMs(), 100u);
  EXPECT_EQ(dev.IsReserved(), 0);
  EXPECT_FALSE(sim.reserved());
  EXPECT_EQ(clock.now(), 1000u);  // the pause after every release

  EXPECT_EQ(dev.ReleaseUnit(), 1);  // sent whether reserved or not
  EXPECT_EQ(dev.LastTimeoutMs(), 25000u);
  EXPECT_EQ(sim.Opcodes(), "16 17 17");
  EXPECT_EQ(clock.now(), 2000u);
}

// The flag may follow only a reservation that succeeded. If it were set here, ReleaseIfReserved
// would send a release for a unit that was never reserved.
TEST_F(ChannelTest, ReserveFailureLeavesTheFlagClear) {
  sim.AddFault({0x16, 1, 1, Fault::kFailCdbWrite});
  EXPECT_EQ(dev.ReserveUnit(), 0);
  EXPECT_EQ(dev.IsReserved(), 0);
}

// The time doubles from 0x40000 bytes, which is 256 KiB, and is five times as long for the 1200
// device: 50000 and 100000 ms become 250000 and 500000. The rows lie on both sides of the length
// limit.
TEST(ChannelTimeout, ReadTimeoutByLengthAndDevice) {
  struct Row {
    std::uint32_t length;
    std::uint16_t slow;
    std::uint32_t ms;
  } rows[] = {{0x3FFFF, 600, 50000},
              {0x40000, 600, 100000},
              {0, 600, 50000},
              {0x3FFFF, 1200, 250000},
              {0x40000, 1200, 500000}};
  for (const Row& r : rows)
    EXPECT_EQ(rulak::ReadTimeoutMs(r.length, r.slow), r.ms) << r.length;
}

TEST_F(ChannelTest, ReadCarriesTheTimeoutOfTheDevice) {
  std::vector<std::uint8_t> buf(0x40000);
  ASSERT_EQ(dev.ReadData(0x82, 0, buf.data(), 0x40000), 1);
  EXPECT_EQ(dev.LastTimeoutMs(), 100000u);
  sim.profile().BaseResolution(1200);
  // The channel learns the device's resolution from the INQUIRY reply, so the changed profile has
  // no effect until this call. The read before it still got the time of a fast device.
  ASSERT_EQ(dev.Inquiry(buf.data(), 148), 1);
  EXPECT_EQ(dev.SlowDeviceWord(), 1200);
  ASSERT_EQ(dev.ReadData(0x82, 0, buf.data(), 0x3FFFF), 1);
  EXPECT_EQ(dev.LastTimeoutMs(), 250000u);
}

TEST_F(ChannelTest, ReadsLargerThanTheStagingBufferArriveWhole) {
  // off * 7 alone repeats every 256 bytes, so a shifted or repeated piece could go unnoticed. The
  // second term changes the pattern every 2048 bytes: offset 0 gives 0 and offset 2048 gives 1.
  sim.SetCalibration([](std::uint8_t, std::uint16_t, std::uint32_t off) {
    return static_cast<std::uint8_t>(off * 7 + (off >> 11));
  });
  // The three sizes lie below the staging buffer, exactly on it and above it, so the last one
  // needs more than one filling.
  for (std::uint32_t n : {1000u, rulak::kStagingSize, rulak::kStagingSize + 12345}) {
    std::vector<std::uint8_t> buf(n + 16, 0xAB);
    ASSERT_EQ(dev.ReadData(0x89, static_cast<std::uint16_t>(n & 0xFF), buf.data(), n), 1);
    for (std::uint32_t i = 0; i < n; ++i)
      ASSERT_EQ(buf[i], static_cast<std::uint8_t>(i * 7 + (i >> 11))) << n << " at " << i;
    // Sixteen guard bytes behind the request show a last piece that is copied at full size instead
    // of being cut to what remains.
    for (std::uint32_t i = n; i < n + 16; ++i)
      ASSERT_EQ(buf[i], 0xAB) << "past the request";
  }
}

// A transport that delivers nothing for data phases: a front-end whose
// read callback says so (0), or one that claims the bytes arrived.
struct SilentDevice {
  static int calls;
  static int result;
  static int Write(void*, unsigned) { return 1; }
  static int Read(void* buf, unsigned len) {
    auto* b = static_cast<std::uint8_t*>(buf);
    ++calls;
    // The length tells the two kinds of read apart: 8 bytes are a phase reply, another length is
    // data. A test on this device must therefore not ask for exactly 8 bytes of data.
    if (len != 8) return result;  // data phases are left as they are
    std::memset(b, 0, 8);
    // The first reply announces a data phase and later ones report completion. The zeroed rest of
    // the reply carries a good status.
    b[0] = calls == 1 ? 0xF9 : 0xFB;
    return 1;
  }
};
int SilentDevice::calls = 0;
int SilentDevice::result = 0;

// What the buffer held before never passes as data: a read that failed
// fails the command as a failed transfer, one that claimed to succeed
// leaves zeros.
TEST(ChannelShortRead, StaleBufferContentNeverPassesAsData) {
  // The value the read callback returns is also the expected result of the INQUIRY: 0 must fail
  // the command, and 1 must pass with a buffer of zeros.
  for (int result : {0, 1}) {
    SCOPED_TRACE(result);
    ScsiDevice dev;
    dev.OpenDevice(SilentDevice::Read, SilentDevice::Write);
    std::uint8_t buf[148];
    // The pattern stands for old content. Finding 0xAB after a command that succeeded would mean
    // that bytes nobody delivered were passed on as device data.
    std::memset(buf, 0xAB, sizeof buf);
    // The count has to start from zero for each command, or the first reply would report
    // completion and the data phase would never be entered.
    SilentDevice::calls = 0;
    SilentDevice::result = result;
    EXPECT_EQ(dev.Inquiry(buf, 148), result);
    if (result) {
      for (std::uint8_t b : buf)
        ASSERT_EQ(b, 0);
    } else {
      // This is the transport code of a failed data read, with the INQUIRY opcode 0x12 in the top
      // byte.
      EXPECT_EQ(static_cast<std::uint32_t>(dev.GetLastError()), 0x12041108u);
    }
  }
}

}  // namespace
