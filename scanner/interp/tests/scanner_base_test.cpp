// The device base: finding and identifying the scanner, waiting for it,
// the window send, the shading uploads and the colour merge.

#include <cstring>
#include <ostream>

#include "scanner/interp/tests/scan-test-support.h"
#include "tools/testing/param-names.h"

namespace {

using namespace scantest;
using rulak::ScannerBase;
using scansim::Fault;
using scansim::Inquiry;
using scansim::Sense;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using BaseTest = DeviceTest;

// Opening takes three INQUIRYs: a short one of 51 bytes, then one of 148 bytes, then a third that
// can still fail the open. The values expected here come from the flatbed600 profile, which other
// tests in this file change before they open, so a change to the profile shows up here first.
TEST_F(BaseTest, OpenFindsIdentifiesAndSizesTheScanner) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(sim.Opcodes(), "12 12 12");
  // Byte 4 of an INQUIRY block is the allocation length, so these two lines pin how much is asked
  // for and in which order.
  EXPECT_EQ(sim.log()[0].cdb[4], 51);
  EXPECT_EQ(sim.log()[1].cdb[4], 148);
  EXPECT_STREQ(info.name, "Pivot");
  EXPECT_EQ(info.type, 1);
  EXPECT_EQ(info.base_resolution, 600);
  EXPECT_FLOAT_EQ(info.document_width, 8.5f);
  EXPECT_FLOAT_EQ(info.document_height, 11.7f);
  EXPECT_FLOAT_EQ(info.option_width, 1.3f);
  EXPECT_FLOAT_EQ(info.option_height, 6.4f);
  EXPECT_STREQ(info.firmware, "1.00");
  EXPECT_STREQ(info.version, "123.45.6789");
  EXPECT_STREQ(info.manager_id, "Still Image");
  EXPECT_STREQ(info.adapter_id, "STIASPI:1.800");
  EXPECT_STREQ(info.target, "0");
  EXPECT_EQ(info.device_bits, 12);
  EXPECT_EQ(info.output_bits, 8);
  EXPECT_EQ(info.option_kind, 0);
  // 0x400000 is 4 MiB, the same limit the channel reports as its largest transfer.
  EXPECT_EQ(scanner.GetTransferLimit(), 0x400000u);
}

// The open stops after the first INQUIRY, so the single 12 in the log matters as much as the
// error: an absent unit must not be asked for its longer identity data.
TEST_F(BaseTest, AScannerThatSaysItIsAbsentIsNotCounted) {
  sim.profile() = Inquiry::Profile("absent");
  EXPECT_FALSE(Open());
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrNoScanner);
  EXPECT_EQ(sim.Opcodes(), "12");
}

// Both a small value and zero must fail the open. The error is read only after the first attempt,
// where 50 dpi counts as the wrong device and not as a missing one.
TEST_F(BaseTest, ABaseResolutionTooLowToScaleFromIsRefused) {
  sim.profile().BaseResolution(50);
  EXPECT_FALSE(Open());
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrWrongDevice);
  sim.profile().BaseResolution(0);
  EXPECT_FALSE(Open());
}

// The fault hits the third INQUIRY, so the first two have already succeeded. The 0x07 in the sense
// data lands in bits 8 to 15 of the code, giving 0xFFFF0710, and the open must hand that code on
// instead of replacing it with one of its own. Reading the error clears it, hence -1 the second
// time.
TEST_F(BaseTest, FailedIdentityInquiryKeepsTheChannelError) {
  sim.AddFault({0x12, 3, 1, Fault::kCheck, 0, 0, scansim::NotReadySense(0x07)});
  EXPECT_FALSE(Open());
  EXPECT_EQ(static_cast<std::uint32_t>(scanner.GetLastError()), 0xFFFF0710u);
  EXPECT_EQ(scanner.GetLastError(), -1);
}

// The revision has room for four characters and a terminator so that a string literal fits, but
// only the four characters go to the device. The rows with a zero byte are spelled out because a
// literal would hide where the text ends.
struct FirmwareCase {
  char revision[5];
  const char* text;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) {
  *os << "firmware " << c.text;
}

class FirmwareTest : public DeviceTest, public ::testing::WithParamInterface<FirmwareCase> {};

// Bytes 32 to 35 of the INQUIRY data hold the product revision. They are patched before the open,
// because the open is what turns them into text.
TEST_P(FirmwareTest, RevisionBytesGiveTheFirmwareText) {
  std::memcpy(&sim.profile().bytes()[32], GetParam().revision, 4);
  ASSERT_TRUE(Open());
  EXPECT_STREQ(info.firmware, GetParam().text);
}

// A revision with a point in second place is kept as it stands, up to a zero byte. Without one,
// the second and third bytes become the decimals: "0120" gives .12 and "1234" gives .23, while a
// zero third byte cuts them to the single digit of "5.1".
INSTANTIATE_TEST_SUITE_P(Table, FirmwareTest,
                         ::testing::Values(FirmwareCase{"1.00", "1.00"},
                                           FirmwareCase{"0120", "2.12"},
                                           FirmwareCase{"1234", "34.23"},
                                           FirmwareCase{"0100", "0.10"},
                                           FirmwareCase{{'2', '.', '1', 0, 0}, "2.1"},
                                           FirmwareCase{{'0', '1', 0, '5', 0}, "5.1"}),
                         vrk_testing::PrintedName());

// The three raw INQUIRY bytes and the values that must come out of them. The bytes are given
// whole, so a row also fixes the bits that are to have no effect.
struct BitsCase {
  std::uint8_t b37, b39, b137;
  int kind, device_bits, output_bits, max_output_bits;
};

// The unary plus promotes the bytes to int. Without it the stream would print them as characters,
// and a zero byte would put an unreadable one into the test name.
void PrintTo(const BitsCase& c, std::ostream* os) {
  *os << std::hex << "bytes " << +c.b37 << " " << +c.b39 << " " << +c.b137;
}

class InquiryBitsTest : public DeviceTest, public ::testing::WithParamInterface<BitsCase> {};

// The three bytes replace those of the profile before the open, so a row does not inherit the
// profile's 12-bit depth.
TEST_P(InquiryBitsTest, OptionKindAndDepthsFromTheirBits) {
  const BitsCase& c = GetParam();
  sim.profile().Set(37, c.b37).Set(39, c.b39).Set(137, c.b137);
  ASSERT_TRUE(Open());
  EXPECT_EQ(info.option_kind, c.kind);
  EXPECT_EQ(info.device_bits, c.device_bits);
  EXPECT_EQ(info.output_bits, c.output_bits);
  EXPECT_EQ(info.max_output_bits, c.max_output_bits);
}

// Bit 0x20 of byte 37 wins over 0x40, and bit 0x08 of byte 137 turns kind 2 into 3 but leaves kind
// 1 alone. For the depth the deepest bit wins: 0x2C in byte 39 sets the bits for 16, 14 and 12 and
// gives 16. Bit 0x40 of byte 39 lifts the output from 8 bits to the device depth. The maximum can
// still be lower: 0x4F gives 16 bits of output but a maximum of 14, because bit 0x02 goes before
// bit 0x01.
INSTANTIATE_TEST_SUITE_P(
    Table, InquiryBitsTest,
    ::testing::Values(
        BitsCase{0x00, 0x00, 0x00, 0, 8, 8, 8}, BitsCase{0x40, 0x00, 0x00, 1, 8, 8, 8},
        BitsCase{0x20, 0x00, 0x00, 2, 8, 8, 8}, BitsCase{0x60, 0x00, 0x00, 2, 8, 8, 8},
        BitsCase{0x20, 0x00, 0x08, 3, 8, 8, 8}, BitsCase{0x40, 0x00, 0x08, 1, 8, 8, 8},
        BitsCase{0x00, 0x04, 0x00, 0, 16, 8, 8}, BitsCase{0x00, 0x08, 0x00, 0, 14, 8, 8},
        BitsCase{0x00, 0x20, 0x00, 0, 12, 8, 8}, BitsCase{0x80, 0x00, 0x00, 0, 10, 8, 8},
        BitsCase{0x00, 0x2C, 0x00, 0, 16, 8, 8}, BitsCase{0x00, 0x60, 0x00, 0, 12, 12, 12},
        BitsCase{0x00, 0x4A, 0x00, 0, 14, 14, 14}, BitsCase{0x00, 0x45, 0x00, 0, 16, 16, 16},
        BitsCase{0x00, 0x4F, 0x00, 0, 16, 16, 14}, BitsCase{0x80, 0x40, 0x00, 0, 10, 10, 10}),
    vrk_testing::PrintedName());

// The profile is changed behind an open scanner and the same info is filled again. Depth and
// firmware must follow the device, while the area code and the half-resolution flag keep their
// first values although the device now reports zero for both. Code that needs those two afresh has
// to open again.
TEST_F(BaseTest, RefreshedInfoFollowsTheDeviceButKeepsWhatOnlyTheOpenSets) {
  sim.profile().Set(50, 0x82).HalfResolution();
  ASSERT_TRUE(Open());
  EXPECT_EQ(info.option_area_code, 0x82);
  EXPECT_EQ(info.half_res_calibration, 1);
  sim.profile().Set(50, 0).HalfResolution(false).DeviceBits(14).Revision("2.50");
  ASSERT_EQ(scanner.GetScannerInfo(info), 1);
  EXPECT_EQ(info.device_bits, 14);
  EXPECT_STREQ(info.firmware, "2.50");
  EXPECT_EQ(info.option_area_code, 0x82);
  EXPECT_EQ(info.half_res_calibration, 1);
}

// An unknown kind still returns 1 and leaves both sizes untouched, which the odd start values -1
// and -2 make visible. A caller therefore has to set its defaults before the call, since the
// result does not tell it that the kind was unknown.
TEST(BaseArea, AreaKindsAndTheUnknownOnes) {
  struct Row {
    std::uint32_t kind;
    float w, h;
  } rows[] = {{24, 8.5f, 11.7f},  {26, 1.3f, 6.4f},  {28, 4.45f, 6.3f},  {30, 1.15f, 1.75f},
              {31, 1.15f, 1.75f}, {32, 1.15f, 9.3f}, {25, -1.0f, -2.0f}, {0, -1.0f, -2.0f}};
  for (const Row& r : rows) {
    float w = -1.0f, h = -2.0f;
    EXPECT_EQ(ScannerBase::GetAreaSize(w, h, r.kind), 1);
    EXPECT_FLOAT_EQ(w, r.w) << r.kind;
    EXPECT_FLOAT_EQ(h, r.h) << r.kind;
  }
}

// ----- readiness -----

struct WaitCase {
  // One scripted wait. The script runs after the open, the timeout is unused when timed is false,
  // and an error of 0 means that the error is not checked.
  const char* name;
  std::function<void(scansim::SimScanner&)> script;
  bool timed;
  std::uint32_t timeout;
  int result;
  std::int32_t error;
  std::uint64_t min_ms, max_ms;  // simulated time the wait took
  bool conflict = false;
};

class WaitTest : public DeviceTest, public ::testing::WithParamInterface<WaitCase> {};

// The channel error is read and dropped before the script runs, so that a code found afterwards
// belongs to the wait. Time is taken from the simulated clock, which lets a one-minute wait be
// tested without spending a minute.
TEST_P(WaitTest, PollsUntilReadyOrGivesUp) {
  const WaitCase& c = GetParam();
  ASSERT_TRUE(Open());
  scanner.GetLastError();
  c.script(sim);
  const std::uint64_t start = clock.now();
  const int result = c.timed ? scanner.WaitReady(c.timeout) : scanner.WaitReady();
  EXPECT_EQ(result, c.result);
  if (c.error != 0) {
    EXPECT_EQ(scanner.GetLastError(), c.error);
  }
  // The upper bounds leave 250 ms over the nominal time, because a wait that polls can notice
  // readiness or its own deadline a little late but must not notice it early.
  const std::uint64_t took = clock.now() - start;
  EXPECT_GE(took, c.min_ms);
  EXPECT_LE(took, c.max_ms);
  EXPECT_EQ(scanner.HasReservationConflict(), c.conflict ? 1 : 0);
}

// A unit that is not ready gets the caller's 5000 ms, or a minute in the untimed form. A conflict,
// a hardware error or an absent unit ends the wait with no simulated time spent, hence bounds of 0
// and 0. The span of 1u << 30 ms is more than twelve days and stands for a state that outlasts the
// wait.
const WaitCase kWaitCases[] = {
    {"Ready", [](scansim::SimScanner&) {}, true, 5000, 1, 0, 0, 0},
    {"NotReadyForThreeSeconds", [](scansim::SimScanner& s) { s.NotReadyFor(3000); }, true, 5000, 1,
     0, 3000, 3250},
    {"NotReadyForever", [](scansim::SimScanner& s) { s.NotReadyFor(1u << 30); }, true, 5000, 0,
     rulak::kErrReadyTimeout, 5000, 5250},
    // A busy unit gets a minute whatever the time-out.
    {"BusyForever", [](scansim::SimScanner& s) { s.BusyFor(1u << 30); }, true, 5000, 0,
     rulak::kErrReadyTimeout, 60000, 60250},
    {"BusyForTwentySeconds", [](scansim::SimScanner& s) { s.BusyFor(20000); }, true, 5000, 1, 0,
     20000, 20250},
    {"Conflict",
     [](scansim::SimScanner& s) {
       // 0x18 is the SCSI status RESERVATION CONFLICT. It is reported through
       // HasReservationConflict, so the result 0 alone does not tell a caller why the wait ended.
       s.AddFault({0x00, 1, 1, Fault::kStatus, 0, 0x18});
     },
     true, 5000, 0, 0, 0, 0, true},
    {"HardwareError",
     [](scansim::SimScanner& s) {
       // With sense key 4 the last digits of the code give the number of the bit that is set: 0x04
       // is bit 2, so the code is 0xFFFF0022. Waiting longer would not help, so the poll stops at
       // the first such answer.
       Sense hw;
       hw.key = 4;
       hw.byte18 = 0x04;
       s.AddFault({0x00, 1, 1, Fault::kCheck, 0, 0, hw});
     },
     true, 5000, 0, static_cast<std::int32_t>(0xFFFF0022), 0, 0},
    {"AbsentUnit", [](scansim::SimScanner& s) { s.profile().Absent(); }, true, 5000, 0, -1, 0, 0},
    {"UntimedReady", [](scansim::SimScanner& s) { s.NotReadyFor(10000); }, false, 0, 1, 0, 10000,
     10250},
    // The untimed wait is bounded too, by the minute a busy unit gets.
    {"UntimedBusyForever", [](scansim::SimScanner& s) { s.BusyFor(1u << 30); }, false, 0, 0,
     rulak::kErrReadyTimeout, 60000, 60250},
    {"UntimedNotReadyForever", [](scansim::SimScanner& s) { s.NotReadyFor(1u << 30); }, false, 0, 0,
     rulak::kErrReadyTimeout, 60000, 60250},
    {"UntimedConflict",
     [](scansim::SimScanner& s) {
       // The untimed form must give up at once on the same status, without using its minute.
       s.AddFault({0x00, 1, 1, Fault::kStatus, 0, 0x18});
     },
     false, 0, 0, 0, 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Table, WaitTest, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait has to measure with a clock that wall time cannot move, or a step back of an hour would
// keep it polling and a step forward would end it too soon.
TEST_F(BaseTest, WaitsIgnoreWallClockSteps) {
  ASSERT_TRUE(Open());
  // The wall clock is set back an hour at every reading, and its 32-bit
  // tick count wraps on the way: neither may stretch or cut the wait.
  for (std::int64_t step : {-3600000LL, 3600000LL}) {
    clock.SetWallStep(step);
    // The not-ready state is armed again in each round, so both directions of the step meet the
    // same device. The bounds are taken from the simulated time, which the wall steps leave alone.
    sim.NotReadyFor(1u << 30);
    const std::uint64_t start = clock.now();
    EXPECT_EQ(scanner.WaitReady(5000), 0);
    EXPECT_GE(clock.now() - start, 5000u);
    EXPECT_LE(clock.now() - start, 5250u);
  }
}

// ----- window -----

TEST_F(BaseTest, WindowFailureClassifiesTheErrorAndMarksTheUnitReserved) {
  // The window is 58 bytes long: a header of 8, whose last byte gives the descriptor length of 50,
  // and the descriptor. Bytes 11 and 13 are the low bytes of the two resolutions, here 100 dpi.
  ASSERT_TRUE(Open());
  std::uint8_t w[58] = {};
  w[7] = 50;
  w[11] = w[13] = 100;
  // Sense key 9 with 3B/05 is the combination that the channel reports as code 0x41, so just one
  // of the three flags may rise.
  Sense s;
  s.key = 9;
  s.asc = 0x3B;
  s.ascq = 0x05;
  sim.AddFault({0x24, 1, 1, Fault::kCheck, 0, 0, s});
  // The vendor byte is set to a value other than zero so that the check below proves that the
  // failed send cleared it.
  scanner.SetVendorByte(8);
  EXPECT_EQ(scanner.SendWindow(w), 0);
  EXPECT_EQ(scanner.ErrorFlag40(), 0);
  EXPECT_EQ(scanner.ErrorFlag41(), 1);
  EXPECT_EQ(scanner.ErrorFlag42(), 0);
  EXPECT_EQ(scanner.GetVendorByte(), 0);
  EXPECT_EQ(scanner.Channel()->IsReserved(), 1);  // so that the end of the scan releases it
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrUnit41);

  // A unit that is only becoming ready keeps its flags and is not reserved.
  sim.AddFault({0x24, 2, 1, Fault::kCheck, 0, 0, scansim::NotReadySense()});
  // The flag from the first failure survives and the mark as reserved does not. The fault covers
  // just the second SET WINDOW, so the send after it goes through and shows that the failure left
  // nothing behind that blocks the next window.
  EXPECT_EQ(scanner.SendWindow(w), 0);
  EXPECT_EQ(scanner.ErrorFlag41(), 1);
  EXPECT_EQ(scanner.Channel()->IsReserved(), 0);
  EXPECT_EQ(scanner.SendWindow(w), 1);
}

// ----- shading -----

// Shading tests run on a prepared colour scan at 600 dpi: W = 5100, K = 3.
class ShadingTest : public DeviceTest {
 protected:
  // 8.5 inches at 600 dpi make 5100 columns, so a colour line of one byte per sample is 15300
  // bytes.
  static constexpr std::uint32_t kW = 5100;
  static constexpr std::uint32_t kLine = 3 * kW;

  // The scan mode has to be in the parameters before Prepare, which sets the scan up with them.
  // Prepare also clears the log, so the opcodes a test sees afterwards belong to the shading call.
  void PrepareColour(int scan_mode = 0) {
    auto p = Params(2, 600, 8.5, 0.1);
    p.scan_mode = scan_mode;
    ASSERT_TRUE(Prepare(p));
  }
  // The line a SEND carried, decoded back from its interleaved deltas.
  static Bytes Decode(const Bytes& sent, std::uint32_t width, std::uint32_t channels) {
    // This undoes EncodeDeltas: interleaved deltas go in and whole planes come out. With two
    // columns and three channels, 10 15 20 2 5 5 becomes 10 12, 15 20, 20 25. Padding after width
    // x channels bytes is not looked at.
    Bytes line(width * channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint8_t v = 0;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t d = sent[x * channels + c];
        // The first column holds the value itself and the later ones a difference modulo 256, so a
        // fall from 15 to 11 arrives as 0xFC and the cast brings it back to 11.
        v = x == 0 ? d : static_cast<std::uint8_t>(v + d);
        line[c * width + x] = v;
      }
    }
    return line;
  }
  // Room for 48 lines of 8-bit colour, which is what the peak method reads. The trimmed methods
  // need 16 lines and fit as well.
  Bytes buf = Bytes(kLine * 48);
};

// The averages of the three groups are 100, 200 and 150, so 200 must win, and 180 in channel 2. A
// mean over the 48 lines would give 150, and a wrong grouping would mix the levels.
TEST_F(ShadingTest, PeakTakesTheBrightestSixteenLineAverage) {
  PrepareColour();
  // Lines 0-15 at 100, 16-31 at 200, 32-47 at 150; channel 2 a little darker.
  sim.SetCalibration([](std::uint8_t, std::uint16_t q, std::uint32_t off) -> std::uint8_t {
    // The qualifier of the read is 48, the number of lines wanted. The offset runs on through the
    // pieces of 8 lines, which is why the lambda can work out the line and the plane from it.
    EXPECT_EQ(q, 0x30);
    const std::uint32_t line = off / kLine, c = off % kLine / kW;
    const std::uint8_t v = line < 16 ? 100 : line < 32 ? 200 : 150;
    return static_cast<std::uint8_t>(c == 2 ? v - 20 : v);
  });
  ASSERT_EQ(scanner.SendCalibration(buf.data(), static_cast<std::uint32_t>(buf.size()), 12), 1);
  EXPECT_EQ(sim.Opcodes(), "12 28 28 28 28 28 28 2A");  // 48 lines in pieces of 8
  const auto sends = sim.Sends(0x82, 0);
  ASSERT_EQ(sends.size(), 1u);
  const Bytes& sent = sends[0]->out;
  // 15300 bytes are sent as 15360, the next multiple of 512.
  EXPECT_EQ(sent.size(), (kLine + 511) / 512 * 512);
  const Bytes line = Decode(sent, kW, 3);
  for (std::uint32_t x = 0; x < kW; ++x) {
    ASSERT_EQ(line[x], 200);
    ASSERT_EQ(line[kW + x], 200);
    ASSERT_EQ(line[2 * kW + x], 180);
  }
}

// Two refusals are survived because the third attempt succeeds. Three refusals use up the
// attempts, and the error then names the failed retries. The refused sends count in the log, so
// both runs show three.
TEST_F(ShadingTest, PeakSendIsTriedThreeTimes) {
  PrepareColour();
  sim.RefuseSends(0x82, 2);
  EXPECT_EQ(scanner.SendCalibration(buf.data(), static_cast<std::uint32_t>(buf.size()), 12), 1);
  EXPECT_EQ(sim.Sends(0x82).size(), 3u);
  sim.ClearLog();
  sim.RefuseSends(0x82, 3);
  EXPECT_EQ(scanner.SendCalibration(buf.data(), static_cast<std::uint32_t>(buf.size()), 12), 0);
  EXPECT_EQ(sim.Sends(0x82).size(), 3u);
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrRetrySend);
}

// Sixteen bytes cannot hold the calibration lines. The call must neither fail nor write to the
// caller's buffer, which the 0xAB pattern would show.
TEST_F(ShadingTest, PeakWithASmallBufferUsesItsOwn) {
  PrepareColour();
  Bytes small(16, 0xAB);
  EXPECT_EQ(scanner.SendCalibration(small.data(), 16, 12), 1);
  for (std::uint8_t b : small)
    EXPECT_EQ(b, 0xAB);
}

// The result must equal that of 8-bit samples, so the shift has to follow the 12-bit device depth:
// 3200 gives 200 and 1600 gives 100. Taking the upper byte of the 16-bit word would give 12.
TEST_F(ShadingTest, PeakFromSixteenBitSamplesKeepsTheTopByte) {
  PrepareColour();
  // 12-bit samples of 3200 in lines 16-31 (3200 >> 4 = 200), 1600 elsewhere.
  sim.SetCalibration([](std::uint8_t, std::uint16_t, std::uint32_t off) -> std::uint8_t {
    const std::uint32_t line = off / (2 * kLine);
    const std::uint16_t v = line >= 16 && line < 32 ? 3200 : 1600;
    // The low byte of a sample comes first: 3200 is 0x0C80, sent as 0x80 and then 0x0C.
    return static_cast<std::uint8_t>(off % 2 ? v >> 8 : v);
  });
  Bytes wide(2 * kLine * 48);
  ASSERT_EQ(scanner.SendCalibration16(reinterpret_cast<std::uint16_t*>(wide.data()),
                                      static_cast<std::uint32_t>(wide.size())),
            1);
  const auto sends = sim.Sends(0x82, 0);
  ASSERT_EQ(sends.size(), 1u);
  const Bytes line = Decode(sends[0]->out, kW, 3);
  for (std::uint32_t i = 0; i < kLine; ++i)
    ASSERT_EQ(line[i], 200);
}

// The third highest of the 16 samples sets the level of a column. With two bright samples the
// third highest is 50 and the bright ones fall away. With three it is 250, and the samples of 50
// lie too far below to count.
TEST_F(ShadingTest, TrimmedMeanKeepsTheTopOfEachColumn) {
  PrepareColour();
  for (int bright : {2, 3}) {
    sim.ClearLog();
    // 16 - bright samples of 50, then `bright` of 250: two bright ones are
    // outliers, three are the level.
    sim.SetCalibration([bright](std::uint8_t, std::uint16_t q, std::uint32_t off) -> std::uint8_t {
      EXPECT_EQ(q, 16);
      return off / kLine < 16u - bright ? 50 : 250;
    });
    ASSERT_EQ(scanner.SendCalibrationTrimmed(buf.data(), static_cast<std::uint32_t>(buf.size())),
              1);
    const auto sends = sim.Sends(0x82, 0);
    ASSERT_EQ(sends.size(), 1u);
    ASSERT_EQ(sends[0]->out.size(), kLine);  // neither encoded nor rounded
    for (std::uint8_t v : sends[0]->out)
      ASSERT_EQ(v, bright == 2 ? 50 : 250);
  }
}

// 115 and 114 are dropped as the two highest. The nine samples from 105 to 113 add up to 981, and
// 981 / 9 is 109, so a window one sample wider or narrower would change the result.
TEST_F(ShadingTest, TrimmedMeanRoundsTheMeanOfItsWindow) {
  PrepareColour();
  // Samples 100..115, one a line: v = 113, the mean of 105..113 is 109.
  sim.SetCalibration([](std::uint8_t, std::uint16_t, std::uint32_t off) {
    return static_cast<std::uint8_t>(100 + off / kLine);
  });
  ASSERT_EQ(scanner.SendCalibrationTrimmed(buf.data(), static_cast<std::uint32_t>(buf.size())), 1);
  EXPECT_EQ(sim.Sends(0x82, 0)[0]->out[77], 109);
}

// The last argument picks the width. With 1 the line has 566 columns, since 566.7 is cut and not
// rounded, and three channels make 1698 bytes. With 0 the full line of 15300 bytes is sent.
TEST_F(ShadingTest, NarrowTrimmedMeanUsesTheNarrowWidth) {
  PrepareColour();
  ASSERT_EQ(scanner.SendCalibrationNarrow(buf.data(), static_cast<std::uint32_t>(buf.size()), 1),
            1);
  EXPECT_EQ(sim.Sends(0x82, 0)[0]->out.size(), 3u * 566);  // trunc(600 x 0.9445)
  sim.ClearLog();
  ASSERT_EQ(scanner.SendCalibrationNarrow(buf.data(), static_cast<std::uint32_t>(buf.size()), 0),
            1);
  EXPECT_EQ(sim.Sends(0x82, 0)[0]->out.size(), kLine);
}

// The option kind and the scan mode together decide whether dark edges are whitened, and the edge
// value is chosen to lie on the threshold or one above it.
struct WhitenCase {
  const char* name;
  int option_kind;
  int scan_mode;
  std::uint8_t edge;  // value of the 10 dark columns at each end
  bool whitened;
};

class WhiteningTest : public ShadingTest, public ::testing::WithParamInterface<WhitenCase> {};

// The option kind goes into the profile before the open that PrepareColour performs, because it is
// read from the INQUIRY data.
TEST_P(WhiteningTest, DarkEdgesTurnWhiteOnlyWhereTheModeAsks) {
  const WhitenCase& c = GetParam();
  sim.profile().OptionKind(c.option_kind);
  PrepareColour(c.scan_mode);
  const std::uint8_t edge = c.edge;
  sim.SetCalibration([edge](std::uint8_t, std::uint16_t, std::uint32_t off) -> std::uint8_t {
    // The column is the same for every plane and line, so averaging leaves the edge value
    // unchanged and the threshold is tested exactly.
    const std::uint32_t x = off % kW;
    return x < 10 || x >= kW - 10 ? edge : 180;
  });
  ASSERT_EQ(scanner.SendCalibration(buf.data(), static_cast<std::uint32_t>(buf.size()), 12), 1);
  const Bytes line = Decode(sim.Sends(0x82, 0)[0]->out, kW, 3);
  for (std::uint32_t ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(line[ch * kW + 0], c.whitened ? 255 : edge);
    EXPECT_EQ(line[ch * kW + 9], c.whitened ? 255 : edge);
    EXPECT_EQ(line[ch * kW + kW - 1], c.whitened ? 255 : edge);
    EXPECT_EQ(line[ch * kW + 10], 180);  // the walk stops at the first bright column
    EXPECT_EQ(line[ch * kW + kW - 11], 180);
  }
}

// The threshold itself still counts as dark: 0x40 is whitened and 0x41 is not for kind 3 in modes
// 4 and 5, and likewise 0x80 and 0x81 for kind 2 in modes 1 and 2. Kind 3 in mode 1 and the plain
// flatbed keep even an edge of 0x20.
INSTANTIATE_TEST_SUITE_P(
    Table, WhiteningTest,
    ::testing::Values(WhitenCase{"Flatbed", 0, 0, 0x20, false},
                      WhitenCase{"UnitFiveDark", 3, 4, 0x40, true},
                      WhitenCase{"UnitFiveNotDarkEnough", 3, 5, 0x41, false},
                      WhitenCase{"KindTwoUnitHigherThreshold", 2, 1, 0x80, true},
                      WhitenCase{"KindTwoUnitAboveThreshold", 2, 2, 0x81, false},
                      WhitenCase{"KindThreeUnitOne", 3, 1, 0x20, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShadingTest, WhiteningNeverWalksOffTheLine) {
  // The device reports far more pixels than the calibration line has (and
  // lines long enough to hold them).
  sim.OverrideInquiry(130, 0x01);
  sim.OverrideInquiry(132, 0x04);
  // Kind 3 with mode 4 is a pairing that whitens, as the table above shows, so the walk does run
  // here.
  sim.profile().OptionKind(3);
  PrepareColour(4);
  // With a line that is dark throughout, no bright column stops the walk from either end, and only
  // the width of the calibration line can. If the reported pixel count were used as the limit, the
  // walk would run past the data.
  sim.SetCalibration([](std::uint8_t, std::uint16_t, std::uint32_t) -> std::uint8_t { return 0; });
  ASSERT_EQ(scanner.SendCalibration(buf.data(), static_cast<std::uint32_t>(buf.size()), 12), 1);
  const Bytes line = Decode(sim.Sends(0x82, 0)[0]->out, kW, 3);
  for (std::uint8_t v : line)
    ASSERT_EQ(v, 255);
}

// The encoding works in place: planes go in, and interleaved differences to the previous pixel of
// the same channel come out. The fall from 15 to 11 is -4, kept as 0xFC. The length counts the
// samples of all channels together, so 6 with three channels means two pixels.
TEST(BaseEncode, DeltasPerChannelInterleaved) {
  std::uint8_t one[] = {10, 12, 15, 11};
  ScannerBase::EncodeDeltas(one, 4, 1);
  EXPECT_THAT(one, ElementsAre(10, 2, 3, 0xFC));
  std::uint8_t three[] = {10, 12, 15, 20, 20, 25};
  ScannerBase::EncodeDeltas(three, 6, 3);
  EXPECT_THAT(three, ElementsAre(10, 15, 20, 2, 5, 5));
}

// ----- colour merge -----

TEST(BaseMerge, PlanesArriveOffsetLinesLater) {
  // The scanner is never opened. The merge is driven by the fields that ProbeScanner makes
  // reachable, so the geometry has to be set by hand.
  ProbeScanner s;
  s.pixels_per_line_ = 2;
  s.bytes_per_line_ = 8;  // three planes of two pixels, padded
  s.image_format_ = rulak::kFormatRgb;
  struct Case {
    int o1, o2;
  } cases[] = {{0, 8}, {-2, 4}, {3, -1}};
  for (const Case& c : cases) {
    s.offset1_ = static_cast<std::int16_t>(c.o1);
    s.offset2_ = static_cast<std::int16_t>(c.o2);
    // Device line t holds plane c of image line t - start - offset_c.
    const int start = -std::min({c.o1, c.o2, 0});
    const int extra = std::max({c.o1, c.o2, 0}) + start;
    const int out_lines = 3;
    Bytes src((out_lines + extra) * 8, 0);
    const int off[3] = {0, c.o1, c.o2};
    for (int t = 0; t < out_lines + extra; ++t)
      for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 2; ++j) {
          const int line = t - start - off[p];
          src[t * 8 + p * 2 + j] =
              static_cast<std::uint8_t>(line < 0 ? 0xEE : line * 16 + p * 4 + j);
        }
    Bytes dst(out_lines * 8, 0);
    s.MergeColorLines(src.data(), dst.data(), out_lines * 8);
    for (int k = 0; k < out_lines; ++k)
      for (int j = 0; j < 2; ++j)
        for (int p = 0; p < 3; ++p)
          EXPECT_EQ(dst[k * 8 + j * 3 + p], k * 16 + p * 4 + j) << c.o1 << "," << c.o2;
  }
}

// One pixel whose three planes are 1, 2 and 3 comes out as 3, 2, 1. The middle plane stays where
// it is, so a mere copy and a rotation would both fail.
TEST(BaseMerge, FormatTwoSwapsTheOuterPlanes) {
  ProbeScanner s;
  s.pixels_per_line_ = 1;
  s.bytes_per_line_ = 3;
  s.image_format_ = rulak::kFormatBgrFlip;
  const Bytes src = {1, 2, 3};
  Bytes dst(3);
  s.MergeColorLines(src.data(), dst.data(), 3);
  EXPECT_THAT(dst, ElementsAre(3, 2, 1));
}

}  // namespace
