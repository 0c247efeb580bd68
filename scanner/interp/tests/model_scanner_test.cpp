// The model scanner's set-up and queries: windows, gamma tables, the
// geometry checks, identity, status and paper movement.

#include <cstring>
#include <sstream>

#include "scanner/interp/tests/scan-test-support.h"

namespace rulak {
// Found by argument lookup when the plans are compared and printed.
bool operator==(const GammaSend& a, const GammaSend& b) {
  return a.qualifier == b.qualifier && a.offset == b.offset && a.length == b.length;
}
void PrintTo(const GammaSend& s, std::ostream* os) {
  *os << "{0x" << std::hex << s.qualifier << std::dec << ", " << s.offset << ", " << s.length
      << "}";
}
}  // namespace rulak

namespace {

using namespace scantest;
using rulak::GammaSend;
using rulak::ScanWindowParams;
using scansim::Fault;
using scansim::Inquiry;
using scansim::Sense;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

Bytes FromHex(const std::string& hex) {
  std::istringstream in(hex);
  Bytes out;
  unsigned v;
  while (in >> std::hex >> v)
    out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

using ModelTest = DeviceTest;

// ----- windows -----

struct WindowCase {
  const char* name;
  ScanWindowParams params;
  rulak::WindowInputs in;
  const char* bytes;
};

ScanWindowParams ColourWindow() {
  ScanWindowParams p{};
  p.x_resolution = p.y_resolution = 300;
  p.width = 5100;
  p.length = 7020;
  p.data_type = 2;
  p.threshold = 0x80;
  p.bit6_flag = 1;
  p.bit7_flag = 1;
  p.bit_depth = 8;
  p.colour_selection = 2;  // not used for colour
  return p;
}

ScanWindowParams GreyDropOutWindow() {
  ScanWindowParams p{};
  p.x_resolution = 150;
  p.y_resolution = 200;
  p.left = 600;
  p.top = 1200;
  p.width = 2400;
  p.length = 3000;
  p.scan_mode = 1;
  p.data_type = 1;
  p.threshold = 0x40;
  p.bit7_flag = 0;
  p.byte49_code = 3;
  p.byte54_value = 29;
  p.bit_depth = 8;
  p.colour_selection = 1;
  return p;
}

ScanWindowParams LineArtWindow() {
  ScanWindowParams p{};
  p.x_resolution = p.y_resolution = 600;
  p.width = 8;
  p.length = 16;
  p.scan_mode = 5;
  p.data_type = 0;
  p.threshold = 0x90;
  p.bit6_flag = 1;
  p.bit7_flag = -1;
  p.bit_depth = 1;
  p.colour_selection = 4;
  p.byte56_value = 0x11;
  p.byte57_value = 0x22;
  return p;
}

const WindowCase kWindowCases[] = {
    {"Colour",
     ColourWindow(),
     {1, 0, true, false},
     "00 00 00 00 00 00 00 32 00 00  01 2C 01 2C 00 00 00 00 00 00 "
     "00 00 00 00 13 EC 00 00 1B 6C  00 80 00 05 08 00 00 07 00 00 "
     "00 00 00 00 00 00 00 00 00 01  40 00 00 00 00 00 00 00"},
    {"GreyWithDropOut",
     GreyDropOutWindow(),
     {1, 8, true, false},
     "00 00 00 00 00 00 00 32 00 00  00 96 00 C8 00 00 02 58 00 00 "
     "04 B0 00 00 09 60 00 00 0B B8  00 40 00 02 08 00 00 07 00 00 "
     "00 00 00 00 00 00 00 00 08 61  89 00 FF FF 1D 00 00 00"},
    {"LineArtOptionUnit",
     LineArtWindow(),
     {0, 0, false, false},
     "00 00 00 00 00 00 00 32 00 00  02 58 02 58 00 00 00 00 00 00 "
     "00 00 00 00 00 08 00 00 00 10  00 90 00 00 01 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 01  6C FF FF 00 00 01 11 22"},
};

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, GoldenBytes) {
  std::uint8_t w[58];
  std::memset(w, 0xCC, sizeof w);
  rulak::BuildWindow(GetParam().params, GetParam().in, w);
  EXPECT_THAT(Bytes(w, w + 58), ElementsAreArray(FromHex(GetParam().bytes)));
}

INSTANTIATE_TEST_SUITE_P(Table, WindowTest, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, PrepareReservesSendsTheWindowAndReadsTheGeometry) {
  ASSERT_TRUE(Open());
  sim.ClearLog();
  params = Params(2, 300, 8.5, 1.0);
  ASSERT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 1);
  // RESERVE, SET WINDOW, INQUIRY, then three colour gamma tables.
  EXPECT_EQ(sim.Opcodes(), "16 24 12 2A");
  std::uint8_t w[58];
  rulak::BuildWindow(params, {1, 0, true, false}, w);
  EXPECT_THAT(sim.window(), ElementsAreArray(w, 58));
  EXPECT_EQ(geometry.pixels_per_line, 2550u);
  EXPECT_EQ(geometry.bytes_per_line, 7652u);  // 3 x 2550 rounded up to 4
  EXPECT_EQ(geometry.lines, 300u);            // the offset lines are not image lines
  EXPECT_EQ(geometry.offset1, 0);
  EXPECT_EQ(geometry.offset2, 8);
  EXPECT_EQ(scanner.ExtraLines(), 8);
  EXPECT_EQ(scanner.ReservedByScan(), 1);
  EXPECT_TRUE(sim.reserved());
  // 12-bit device, identical tables: sent once.
  EXPECT_EQ(sim.Sends(3, 0x94).size(), 1u);

  EXPECT_EQ(scanner.EndScan(), 1);
  EXPECT_FALSE(sim.reserved());
  EXPECT_EQ(scanner.ReservedByScan(), 0);
}

TEST_F(ModelTest, OffsetsReadNegativeWithBitSeven) {
  sim.profile().Offsets(-2, 4);
  ASSERT_TRUE(Prepare(Params(2, 300, 1.0, 1.0)));
  EXPECT_EQ(geometry.offset1, -2);
  EXPECT_EQ(geometry.offset2, 4);
  EXPECT_EQ(scanner.ExtraLines(), 6);
}

TEST_F(ModelTest, SubsamplingOnlyWhenEveryConditionHolds) {
  sim.profile().Set(50, 0x81);  // the device reports the option-area code
  auto p = Params(2, 300, 1.0, 0.5);
  p.bit7_flag = 0;
  p.subsampling_code = 0x80;
  ASSERT_TRUE(Prepare(p));
  EXPECT_EQ(sim.window()[40], 0x80);
  EXPECT_EQ(scanner.EndScan(), 1);

  p.x_resolution = 100;  // below 150 dpi
  p.y_resolution = 100;
  ASSERT_EQ(scanner.PrepareScan(p, geometry, 0, 0, 0), 1);
  EXPECT_EQ(sim.window()[40], 0);
}

// ----- gamma tables -----

struct GammaCase {
  const char* name;
  int device_bits, window_bits, data_type, max_output_bits;
  bool equal;
  std::vector<GammaSend> sends;
};

class GammaPlanTest : public ::testing::TestWithParam<GammaCase> {};

TEST_P(GammaPlanTest, QualifierAndTablesByDepth) {
  const GammaCase& c = GetParam();
  std::vector<std::uint8_t> tables(4 * 65536 * 2, 0);
  if (!c.equal) tables[65536 * 2 + 5] = 1;  // the third table differs somewhere
  if (!c.equal) tables[8192 + 5] = 1;
  GammaSend out[3];
  const int n = rulak::PlanGammaSends(
      static_cast<std::uint8_t>(c.device_bits), static_cast<std::uint8_t>(c.window_bits),
      c.data_type, static_cast<std::uint8_t>(c.max_output_bits), tables.data(), out);
  EXPECT_EQ(std::vector<GammaSend>(out, out + n), c.sends);
}

const GammaCase kGammaCases[] = {
    {"Colour12Same", 12, 8, 2, 8, true, {{0x94, 0, 4096}}},
    {"Colour12Different",
     12,
     8,
     2,
     8,
     false,
     {{0x91, 0, 4096}, {0x92, 4096, 4096}, {0x93, 8192, 4096}}},
    {"Colour12Doubled", 12, 16, 2, 8, true, {{0xA4, 0, 8192}}},
    {"Colour14DoubledDifferent",
     14,
     16,
     2,
     14,
     false,
     {{0xA6, 0, 32768}, {0xA7, 32768, 32768}, {0xA8, 65536, 32768}}},
    {"Colour16EmptyTables", 16, 8, 2, 16, false, {{0x9E, 0, 0}}},
    {"Colour16DoubledEmpty", 16, 16, 2, 16, false, {{0xAE, 0, 0}}},
    {"Colour10AlwaysThree",
     10,
     16,
     2,
     8,
     true,
     {{0x81, 0, 1024}, {0x82, 1024, 1024}, {0x83, 2048, 1024}}},
    {"Colour8AlwaysThree", 8, 8, 2, 8, true, {{0x01, 0, 256}, {0x02, 256, 256}, {0x03, 512, 256}}},
    {"Grey12", 12, 8, 1, 8, true, {{0x90, 3 * 4096, 4096}}},
    {"Grey12Doubled", 12, 16, 1, 8, true, {{0xA0, 3 * 8192, 8192}}},
    {"Grey14DoubledMax14", 14, 16, 1, 14, true, {{0xA5, 3 * 32768, 32768}}},
    {"Grey14DoubledMax16", 14, 16, 1, 16, true, {{0xA0, 3 * 32768, 32768}}},
    {"Grey16DoubledMax14", 16, 16, 1, 14, true, {{0xAA, 0, 0}}},
    {"Grey16DoubledMax8", 16, 16, 1, 8, true, {{0xA0, 0, 0}}},
    {"LineArt8", 8, 1, 0, 8, true, {{0x00, 768, 256}}},
    {"Grey10", 10, 8, 1, 8, true, {{0x80, 3072, 1024}}},
    {"OtherDataType", 12, 8, 3, 8, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, GammaPlanTest, ::testing::ValuesIn(kGammaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, GammaTablesAreSentTwiceWhenTheDeviceAsks) {
  sim.profile().LutRepeat();
  ASSERT_TRUE(Open());
  sim.ClearLog();
  params = Params(1, 300, 1.0, 1.0);
  ASSERT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 1);
  EXPECT_EQ(sim.Sends(3, 0x90).size(), 2u);
}

TEST_F(ModelTest, SixteenBitDeviceGetsEmptyTables) {
  sim.profile() = Inquiry::Profile("dev16");
  ASSERT_TRUE(Open());
  sim.ClearLog();
  params = Params(2, 300, 1.0, 1.0);
  ASSERT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 1);
  const auto sends = sim.Sends(3);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_THAT(sends[0]->cdb, ElementsAre(0x2A, 0, 3, 0, 0, 0x9E, 0, 0, 0, 0));
}

TEST_F(ModelTest, GammaSendIsRetriedThenFails) {
  ASSERT_TRUE(Open());
  sim.RefuseSends(3, 2);
  params = Params(2, 300, 1.0, 1.0);
  ASSERT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 1);
  EXPECT_EQ(sim.Sends(3, 0x94).size(), 3u);
  EXPECT_EQ(scanner.EndScan(), 1);
  sim.ClearLog();
  sim.RefuseSends(3, 3);
  EXPECT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 0);
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrRetrySend);
  EXPECT_EQ(scanner.EndScan(), 1);
  EXPECT_FALSE(sim.reserved());
}

TEST_F(ModelTest, NoGammaFlagSendsNoTable) {
  auto p = Params(2, 300, 1.0, 1.0);
  p.no_gamma = 1;
  ASSERT_TRUE(Open());
  sim.ClearLog();
  ASSERT_EQ(scanner.PrepareScan(p, geometry, 0, 0, 0), 1);
  EXPECT_EQ(sim.Opcodes(), "16 24 12");
}

// ----- reservation -----

TEST_F(ModelTest, ReservationConflictStopsTheSetUp) {
  ASSERT_TRUE(Open());
  sim.ClearLog();
  sim.ReserveConflicts(1);
  params = Params(2, 300, 1.0, 1.0);
  EXPECT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 0);
  EXPECT_EQ(sim.Opcodes(), "16");
  EXPECT_EQ(scanner.HasReservationConflict(), 1);
  EXPECT_EQ(scanner.Channel()->IsReserved(), 0);
  scanner.ClearReservationConflict();
  EXPECT_EQ(scanner.HasReservationConflict(), 0);
}

TEST_F(ModelTest, ReserveFailureSetsTheMatchingErrorFlag) {
  ASSERT_TRUE(Open());
  Sense s;
  s.key = 9;
  s.asc = 0x04;
  s.ascq = 0x03;
  sim.AddFault({0x16, 1, 1, Fault::kCheck, 0, 0, s});
  scanner.SetVendorByte(8);
  params = Params(2, 300, 1.0, 1.0);
  EXPECT_EQ(scanner.PrepareScan(params, geometry, 0, 0, 0), 0);
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrUnit42);
  EXPECT_EQ(scanner.ErrorFlag42(), 1);
  EXPECT_EQ(scanner.ErrorFlag40() + scanner.ErrorFlag41(), 0);
  EXPECT_EQ(scanner.GetVendorByte(), 0);
  EXPECT_EQ(scanner.ReservedByScan(), 0);
}

// Whichever step of the set-up fails, the reason is kept for GetLastError.
struct SetUpFailure {
  const char* name;
  std::function<void(scansim::SimScanner&, ScanWindowParams&)> setup;
  std::uint32_t error;
};

class SetUpFailureTest : public DeviceTest, public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(SetUpFailureTest, LeavesItsReason) {
  ASSERT_TRUE(Open());
  scanner.GetLastError();
  auto p = Params(2, 300, 1.0, 1.0);
  GetParam().setup(sim, p);
  EXPECT_EQ(scanner.PrepareScan(p, geometry, 0, 0, 0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(scanner.GetLastError()), GetParam().error);
  scanner.EndScan();
}

// A fault on the next command of `opcode`.
void FailNext(scansim::SimScanner& s, std::uint8_t opcode) {
  s.AddFault({opcode, s.Seen(opcode) + 1, 1, Fault::kCheck, 0, 0, scansim::HardwareErrorSense()});
}

const SetUpFailure kSetUpFailures[] = {
    {"ReserveRefused", [](scansim::SimScanner& s, ScanWindowParams&) { FailNext(s, 0x16); },
     0xFFFF0022},
    {"ReservationConflict",
     [](scansim::SimScanner& s, ScanWindowParams&) { s.ReserveConflicts(1); }, 0x16010018},
    {"WindowRefused", [](scansim::SimScanner& s, ScanWindowParams&) { FailNext(s, 0x24); },
     0xFFFF0022},
    {"GeometryNotAnswered", [](scansim::SimScanner& s, ScanWindowParams&) { FailNext(s, 0x12); },
     0xFFFF0022},
    {"NoLines",
     [](scansim::SimScanner&, ScanWindowParams& p) {
       p.data_type = 1;
       p.length = 0;
     },
     static_cast<std::uint32_t>(rulak::kErrInvalidArgument)},
    {"NoLineWithAllThreePlanes",
     [](scansim::SimScanner& s, ScanWindowParams& p) {
       s.profile().Offsets(0, 8);
       p.length = 0;
     },
     static_cast<std::uint32_t>(rulak::kErrInvalidArgument)},
    {"GammaRefused", [](scansim::SimScanner& s, ScanWindowParams&) { s.RefuseSends(3, 3); },
     static_cast<std::uint32_t>(rulak::kErrRetrySend)},
};

INSTANTIATE_TEST_SUITE_P(Table, SetUpFailureTest, ::testing::ValuesIn(kSetUpFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- what the device reports about its window -----

struct GeometryCase {
  const char* name;
  std::function<void(scansim::SimScanner&, ScanWindowParams&)> setup;
  std::int32_t error;  // 0: accepted
};

class GeometryCheckTest : public DeviceTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryCheckTest, SizesFromTheDeviceAreCheckedBeforeUse) {
  ASSERT_TRUE(Open());
  auto p = Params(2, 300, 1.0, 1.0);
  GetParam().setup(sim, p);
  const int ok = scanner.PrepareScan(p, geometry, 0, 0, 0);
  EXPECT_EQ(ok, GetParam().error == 0 ? 1 : 0);
  if (!ok) {
    EXPECT_EQ(scanner.GetLastError(), GetParam().error);
  }
  scanner.EndScan();
}

const GeometryCase kGeometryCases[] = {
    {"Plain", [](scansim::SimScanner&, ScanWindowParams&) {}, 0},
    {"MainAboveBase", [](scansim::SimScanner&, ScanWindowParams& p) { p.x_resolution = 1200; },
     rulak::kErrInvalidArgument},
    {"ZeroPixels", [](scansim::SimScanner&, ScanWindowParams& p) { p.width = 0; },
     rulak::kErrInvalidArgument},
    {"LineShorterThanItsPixels",
     [](scansim::SimScanner& s, ScanWindowParams&) {
       s.OverrideInquiry(44, 0);
       s.OverrideInquiry(45, 1);
     },
     rulak::kErrInvalidArgument},
    {"LineBeyondTheStagingBuffer",
     [](scansim::SimScanner& s, ScanWindowParams&) { s.OverrideInquiry(132, 0x0A); },
     rulak::kErrInvalidArgument},
    {"OffsetSpanOfAWholeByte",
     [](scansim::SimScanner& s, ScanWindowParams&) { s.profile().Offsets(-100, 155); }, 0},
    {"OffsetSpanBeyondAByte",
     [](scansim::SimScanner& s, ScanWindowParams&) { s.profile().Offsets(0, 300); },
     rulak::kErrBufferTooSmall},
    {"OffsetSpanWrappingAByte",
     [](scansim::SimScanner& s, ScanWindowParams&) { s.profile().Offsets(-200, 200); },
     rulak::kErrBufferTooSmall},
    {"NoImageLines", [](scansim::SimScanner&, ScanWindowParams& p) { p.length = 0; },
     rulak::kErrInvalidArgument},
};

INSTANTIATE_TEST_SUITE_P(Table, GeometryCheckTest, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, ABadResolutionIsRefusedBeforeAnythingIsSent) {
  ASSERT_TRUE(Open());
  sim.ClearLog();
  auto p = Params(2, 1200, 1.0, 1.0);
  EXPECT_EQ(scanner.PrepareScan(p, geometry, 0, 0, 0), 0);
  EXPECT_THAT(sim.log(), IsEmpty());
}

// ----- window read-back and options -----

TEST_F(ModelTest, WindowReadsBack) {
  ASSERT_TRUE(Open());
  rulak::ScanOptions o{};
  o.calibrate = 1;
  o.window_flag = 0;
  o.option_value = 7;
  o.transfer_limit = 0x20000;
  scanner.SetScanParams(o);
  ScanWindowParams p = GreyDropOutWindow();
  p.gamma_tables = GammaTables();
  p.output_depth = 8;
  ASSERT_EQ(scanner.PrepareScan(p, geometry, 0, 0, 0), 1);
  EXPECT_EQ(sim.window()[50] & 0xA0, 0xA0);  // window flag 0 and bit-7 flag 0

  ScanWindowParams back{};
  back.scan_mode = -1;
  ASSERT_EQ(scanner.GetWindowParams(back), 1);
  EXPECT_EQ(back.x_resolution, 150);
  EXPECT_EQ(back.y_resolution, 200);
  EXPECT_EQ(back.left, 600u);
  EXPECT_EQ(back.top, 1200u);
  EXPECT_EQ(back.width, 2400u);
  EXPECT_EQ(back.length, 3000u);
  EXPECT_EQ(back.threshold, 0x40);
  EXPECT_EQ(back.data_type, 1);
  EXPECT_EQ(back.bit_depth, 8);
  EXPECT_EQ(back.scan_mode, 1);
  EXPECT_EQ(back.bit6_flag, 0);
  EXPECT_EQ(back.bit7_flag, 1);  // the bit itself
  EXPECT_EQ(back.byte49_code, 3);
  EXPECT_EQ(back.colour_selection, 1);
  EXPECT_EQ(back.byte54_value, 29);

  rulak::ScanOptions got{};
  scanner.GetScanParams(got);
  EXPECT_EQ(got.window_flag, 0);
  EXPECT_EQ(got.option_value, 7);
  EXPECT_EQ(got.transfer_limit, 0x20000u);
  EXPECT_EQ(got.option_area_flag, 0);
  scanner.EndScan();
}

TEST_F(ModelTest, WindowScanModesReadBack) {
  ASSERT_TRUE(Open());
  for (int mode = 0; mode <= 5; ++mode) {
    auto p = Params(1, 300, 1.0, 1.0);
    p.scan_mode = mode;
    ASSERT_EQ(scanner.PrepareScan(p, geometry, 0, 0, 0), 1);
    ScanWindowParams back{};
    ASSERT_EQ(scanner.GetWindowParams(back), 1);
    EXPECT_EQ(back.scan_mode, mode);
    scanner.EndScan();
  }
}

// ----- identity and status -----

TEST_F(ModelTest, IdentityListsAndTexts) {
  sim.profile().Set(54, 10).Set(55, 7).Set(138, 2);
  ASSERT_TRUE(Open());
  rulak::IdentityBlock id{};
  ASSERT_EQ(scanner.BuildIdentity(id), 1);
  EXPECT_EQ(id.byte54_value, 10);
  EXPECT_EQ(id.byte55_difference, 253);
  EXPECT_THAT(id.main_resolutions.v,
              ::testing::ElementsAreArray(
                  {7, 75, 100, 150, 200, 300, 400, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(id.sub_resolutions.count(), 9);
  EXPECT_EQ(id.sub_resolutions.at(7), 800);
  EXPECT_EQ(id.sub_resolutions.at(8), 1200);
  EXPECT_EQ(id.main_substitutions.count(), 1);
  EXPECT_EQ(id.main_substitutions.at(0), 66);
  EXPECT_EQ(id.sub_substitutions.at(0), 3200);
  EXPECT_EQ(std::string(id.vendor, 8), "NORDA   ");
  EXPECT_EQ(std::string(id.model, 16), "TW5810          ");
  EXPECT_FLOAT_EQ(id.kind28_width, 4.45f);
  EXPECT_FLOAT_EQ(id.option_width, 1.3f);
  EXPECT_FLOAT_EQ(id.option_height, 6.4f);
  EXPECT_FLOAT_EQ(id.kind31_width, 0.0f);
  EXPECT_EQ(id.byte138_value, 2);
}

TEST_F(ModelTest, IdentityWithTheThirdOptionUnitAreas) {
  sim.profile().OptionKind(3);
  ASSERT_TRUE(Open());
  rulak::IdentityBlock id{};
  ASSERT_EQ(scanner.BuildIdentity(id), 1);
  EXPECT_FLOAT_EQ(id.option_width, 1.15f);
  EXPECT_FLOAT_EQ(id.option_height, 1.75f);
  EXPECT_FLOAT_EQ(id.kind31_height, 1.75f);
  EXPECT_FLOAT_EQ(id.kind32_height, 9.3f);
}

TEST_F(ModelTest, DeviceCharacteristics) {
  sim.profile().Set(51, 2).Set(52, 1).Set(53, 3).Set(123, 239).Set(124, 0).Set(125, 255);
  sim.profile().Set(126, 0x26).Set(127, 0x27).Set(128, 0x28);
  ASSERT_TRUE(Open());
  sim.ClearLog();
  std::uint8_t out[24];
  EXPECT_EQ(scanner.GetDeviceCharacteristics(out, 23), 0);
  EXPECT_THAT(sim.log(), IsEmpty());
  ASSERT_EQ(scanner.GetDeviceCharacteristics(out, 24), 1);
  // v = 1 x 500 + 3 x 50 = 650; 340000 / (339 - b) for b = 0, 239, 255.
  EXPECT_THAT(Bytes(out, out + 24),
              ElementsAre(0x14, 0x05, 0, 0x8A, 0x02, 0, 0x8A, 0x02, 0, 0x8A, 0x02, 0, 0xEA, 0x03,
                          0x48, 0x0D, 0xCF, 0x0F, 0x27, 0, 0x26, 0, 0x28, 0));
}

TEST_F(ModelTest, DeviceReadyTestTellsOnlyAnUnwrittenBlock) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(scanner.TestDeviceReady(), 0);
  sim.BusyFor(1000);
  EXPECT_EQ(scanner.TestDeviceReady(), 0);
  sim.AddFault({0x00, 1, -1, Fault::kFailCdbWrite});
  EXPECT_EQ(scanner.TestDeviceReady(), -1);
  EXPECT_EQ(scanner.GetLastError(), 266504);
}

TEST_F(ModelTest, OptionStatusIsTheReadinessStatus) {
  sim.profile().Set(137, 0x30);
  ASSERT_TRUE(Open());
  EXPECT_EQ(scanner.GetOptionStatus(), 0);
  EXPECT_EQ(scanner.UnitFlag(), 1);
  EXPECT_EQ(scanner.ErrorFlag40(), 1);
  sim.BusyFor(1000);
  EXPECT_EQ(scanner.GetOptionStatus(), 8);
  clock.Advance(1000);
  sim.NotReadyFor(1000);
  EXPECT_EQ(scanner.GetOptionStatus(), 2);
  EXPECT_TRUE(rulak::IsNotReadyFamily(scanner.GetLastError()));
  sim.profile().Absent();
  EXPECT_EQ(scanner.GetOptionStatus(), -1);
}

TEST_F(ModelTest, DeviceStatusFromTheSense) {
  ASSERT_TRUE(Open());
  struct Row {
    std::uint8_t key, b18;
    int status;
  } rows[] = {{6, 0x80, 1}, {6, 0x40, 2}, {6, 0x20, 3}, {6, 0x10, 4}, {6, 0x08, 0}, {2, 0x80, 0}};
  for (const Row& r : rows) {
    Sense s;
    s.key = r.key;
    s.byte18 = r.b18;
    sim.SetPendingSense(s);
    EXPECT_EQ(scanner.ReadDeviceStatus(), r.status) << int{r.key} << " " << int{r.b18};
  }
  sim.AddFault({0x03, 1, -1, Fault::kFailCdbWrite});
  EXPECT_EQ(scanner.ReadDeviceStatus(), 0);
}

TEST_F(ModelTest, FormFeedCountsANotReadyUnitAsDone) {
  ASSERT_TRUE(Open());
  sim.ClearLog();
  EXPECT_EQ(scanner.FormFeed(0), 1);
  EXPECT_EQ(scanner.EndOfMedium(1), 1);
  EXPECT_THAT(sim.log()[0].cdb, ElementsAre(0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(sim.log()[1].cdb, ElementsAre(0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0));
  sim.AddFault({0x31, 3, 1, Fault::kCheck, 0, 0, scansim::NotReadySense(0x20)});
  EXPECT_EQ(scanner.FormFeed(255), 1);
  Sense jam;
  jam.key = 4;
  jam.byte18 = 0x10;
  sim.AddFault({0x31, 4, 1, Fault::kCheck, 0, 0, jam});
  EXPECT_EQ(scanner.FormFeed(0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(scanner.GetLastError()), 0xFFFF0024u);
}

}  // namespace
