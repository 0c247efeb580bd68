// Image reads against the simulated scanner: every returned line must be
// the simulated page's, whatever the plane offsets, stagger, block size,
// layout or sample depth.

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "scanner/interp/tests/scan-test-support.h"

namespace {

using namespace scantest;
using rulak::ScanWindowParams;
using scansim::Fault;
using scansim::Inquiry;
using scansim::Sense;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row of the read table. The rows are filled by position, so a field added in the middle
// shifts the values behind it in kImageCases.
struct ImageCase {
  const char* name;
  // Null leaves the simulator's profile as it is; otherwise this changes it before the scan is
  // prepared.
  std::function<void(Inquiry&)> profile;
  int data_type;
  std::uint16_t dpi;
  // The pair decides the sample format. Depths 12 and 8 give two-byte samples moved to the top
  // bits, 12 and 16 give two-byte samples as read, 8 and 16 give bytes widened to two, and 8 and 8
  // give plain bytes.
  int bit_depth, output_depth;
  std::uint8_t format;
  std::uint8_t colour_selection;
  // Lines asked for per read. The whole image is read again for each entry.
  std::vector<std::uint32_t> blocks;
};

// Works out the wanted bytes from the page and the case alone, so that the reader is checked
// against an independent model of plane order, scaling and byte order.
class ImageReadTest : public DeviceTest, public ::testing::WithParamInterface<ImageCase> {
 protected:
  // The bytes of output pixel j of image line k, as the page holds them.
  Bytes Expected(std::uint32_t k, std::uint32_t j) const {
    const ImageCase& c = GetParam();
    const scansim::Geometry& g = sim.geometry();
    const int channels = c.data_type == 2 ? 3 : 1;
    const bool wide_out = c.output_depth == 16 || c.bit_depth > 8;
    Bytes px;
    for (int i = 0; i < channels; ++i) {
      // The flipped format swaps first and third channel. With one channel the index stays 0, so
      // grey keeps its samples.
      const int ch = c.format == rulak::kFormatBgrFlip ? channels - 1 - i : i;
      std::uint32_t v = sim.PageSample(g.x0 + j, g.y0 + k, ch);
      // Moves the sample to the top of the 16-bit word: at 12 bits 0xABC becomes 0xABC0. This
      // happens although the output depth is 8, since deep samples still leave as two bytes.
      if (c.bit_depth > 8 && c.output_depth != 16) v <<= 16 - c.bit_depth;
      // Times 257 repeats the byte in both halves: 0xAB becomes 0xABAB, and 255 becomes 65535, so
      // full white stays full white.
      if (c.bit_depth <= 8 && c.output_depth == 16) v *= 257;
      if (wide_out) {
        // Low byte first, whatever the byte order of the machine running the test.
        px.push_back(static_cast<std::uint8_t>(v));
        px.push_back(static_cast<std::uint8_t>(v >> 8));
      } else {
        px.push_back(static_cast<std::uint8_t>(v));
      }
    }
    return px;
  }
};

// For each block size the scan is prepared afresh, read to its end and compared pixel by pixel
// with Expected. The profile is set once, before the first Prepare, and holds for all block sizes.
TEST_P(ImageReadTest, ReproducesThePage) {
  const ImageCase& c = GetParam();
  if (c.profile) c.profile(sim.profile());
  auto p = Params(c.data_type, c.dpi, 0.5, 0.25);
  p.left = 300;  // an origin off the edge shows in every pixel
  p.top = 120;
  p.bit_depth = static_cast<std::uint8_t>(c.bit_depth);
  p.output_depth = static_cast<std::uint8_t>(c.output_depth);
  p.colour_selection = c.colour_selection;
  for (std::uint32_t block : c.blocks) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    ASSERT_TRUE(Prepare(p));
    const std::uint32_t rows = geometry.lines;
    // Expected looks lines up through the simulator's geometry, so both sides must agree on the
    // height before any pixel is compared.
    ASSERT_EQ(rows, sim.geometry().rows);
    const std::uint32_t ppl = geometry.pixels_per_line;
    const int channels = c.data_type == 2 ? 3 : 1;
    const bool widen = c.output_depth == 16 && c.bit_depth <= 8;
    const std::uint32_t sample = (c.output_depth == 16 || c.bit_depth > 8) ? 2 : 1;
    // Widened lines are longer than the scanner's own bytes_per_line, so their stride is worked
    // out here: two bytes a sample, rounded up to a multiple of four. Three grey pixels take 6
    // bytes and get a stride of 8.
    const std::uint32_t stride = widen ? (ppl * channels * 2 + 3) & ~3u : geometry.bytes_per_line;
    const ReadResult r =
        ReadAll(scanner, geometry, block, c.format, stride,
                static_cast<std::uint32_t>(scanner.ExtraLines()), rows, widen ? 2 : 1);
    ASSERT_TRUE(r.ok) << scanner.GetLastError();
    ASSERT_EQ(r.image.size() / stride, rows);
    std::uint32_t start = 0;
    for (std::uint32_t lines : r.block_lines) {
      for (std::uint32_t i = 0; i < lines; ++i) {
        // Format 2 hands each block's lines out in reverse order.
        const std::uint32_t k =
            c.format == rulak::kFormatBgrFlip ? start + lines - 1 - i : start + i;
        const std::uint8_t* line = r.image.data() + std::size_t{start + i} * stride;
        for (std::uint32_t j = 0; j < ppl; ++j) {
          const Bytes want = Expected(k, j);
          ASSERT_EQ(Bytes(line + j * channels * sample, line + (j + 1) * channels * sample), want)
              << "line " << k << " pixel " << j;
        }
      }
      start += lines;
    }
    // The reads must fetch just the lines the device has for this window, including those needed
    // only to complete shifted planes; leaving some behind or asking for more both count as
    // failure.
    EXPECT_EQ(sim.image_lines_delivered(), sim.geometry().device_lines);
    EXPECT_EQ(scanner.EndScan(), 1);
  }
}

// From one line at a time, where the lines held back outnumber those asked for, to 1000, more than
// a quarter inch has at 300 dpi (75 lines).
const std::vector<std::uint32_t> kBlocks = {1, 7, 64, 1000};

// The rows vary one thing at a time: plane offsets of either sign, stagger, channel order, and
// depth on the way in and out. Some lists of blocks are shorter than kBlocks to suit the row.
const ImageCase kImageCases[] = {
    {"ColourOffsets0And8", nullptr, 2, 300, 8, 8, rulak::kFormatRgb, 2, kBlocks},
    {"ColourOffsetsMinus2And4", [](Inquiry& q) { q.Offsets(-2, 4); }, 2, 300, 8, 8,
     rulak::kFormatRgb, 2, kBlocks},
    {"ColourOffsets5AndMinus3",
     [](Inquiry& q) { q.Offsets(5, -3); },
     2,
     150,
     8,
     8,
     rulak::kFormatRgb,
     2,
     {3, 50}},
    {"ColourNoOffsets",
     [](Inquiry& q) { q.Offsets(0, 0); },
     2,
     300,
     8,
     8,
     rulak::kFormatRgb,
     2,
     {1, 13}},
    {"ColourBgrFlipped", nullptr, 2, 300, 8, 8, rulak::kFormatBgrFlip, 2, {5, 64}},
    {"Grey", nullptr, 1, 300, 8, 8, rulak::kFormatRgb, 2, {1, 9, 1000}},
    {"GreyFlipped", nullptr, 1, 200, 8, 8, rulak::kFormatBgrFlip, 2, {4}},
    {"ColourStagger",
     [](Inquiry& q) { q.HalfResolution().Stagger(2); },
     2,
     600,
     8,
     8,
     rulak::kFormatRgb,
     2,
     {1, 2, 3, 11, 1000}},
    {"GreyStaggerOdd",
     [](Inquiry& q) { q.HalfResolution().Stagger(3); },
     1,
     600,
     8,
     8,
     rulak::kFormatRgb,
     2,
     {1, 5, 1000}},
    {"GreyStaggerEven",
     [](Inquiry& q) { q.HalfResolution().Stagger(2); },
     1,
     600,
     8,
     8,
     rulak::kFormatRgb,
     1,
     {2, 33}},
    {"Colour12BitTo8BitOutput", nullptr, 2, 300, 12, 8, rulak::kFormatRgb, 2, {1, 20}},
    {"Colour16BitOutput", nullptr, 2, 300, 12, 16, rulak::kFormatRgb, 2, {6, 1000}},
    {"Grey12BitScaled", nullptr, 1, 300, 12, 8, rulak::kFormatRgb, 2, {3, 1000}},
    {"Grey12BitAsIs", nullptr, 1, 300, 12, 16, rulak::kFormatRgb, 2, {1000}},
    {"ColourWidenedTo16", nullptr, 2, 300, 8, 16, rulak::kFormatRgb, 2, {4, 1000}},
    {"GreyWidenedTo16", nullptr, 1, 300, 8, 16, rulak::kFormatRgb, 2, {4, 1000}},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ImageReadTest, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ReadTest = DeviceTest;

// Follows the lines carried from one read to the next. One line of the request stays unused, so
// room for 19 brings 18; the second read puts the 8 carried lines first and therefore fetches only
// 10.
TEST_F(ReadTest, FirstBlockHoldsBackTheLinesStillMissingPlanes) {
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
  const std::uint32_t bpl = geometry.bytes_per_line;
  Bytes buf(19 * bpl);
  std::uint32_t got = 0;
  ASSERT_EQ(scanner.ReadImage(buf.data(), 19 * bpl, 19 * bpl, got, 0, 1), 1);
  EXPECT_EQ(got, 10 * bpl);  // 18 lines read, 8 of them lack a plane
  EXPECT_EQ(sim.image_lines_delivered(), 18u);
  ASSERT_EQ(scanner.ReadImage(buf.data(), 19 * bpl, 19 * bpl, got, 0, 1), 1);
  EXPECT_EQ(got, 10 * bpl);  // ten more, behind the eight carried
  EXPECT_EQ(sim.image_lines_delivered(), 28u);
  scanner.EndScan();
}

TEST_F(ReadTest, TheFirstReadStartsTheScan) {
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
  Bytes buf(0x40000);
  std::uint32_t got = 0;
  ASSERT_EQ(scanner.ReadImage(buf.data(), 0x40000, 0x40000, got, 0, 1), 1);
  // Readiness, the dummy block and its empty twin, SCAN, then image data;
  // no calibration: this unit does not ask for it.
  EXPECT_EQ(sim.Opcodes().substr(0, 17), "12 00 28 28 1B 28");
  // Opcodes are two digits and a space each, so the 17 characters above cover six commands, and
  // log entries 2 and 3 are the first two READs. Byte 2 is the type of data read, byte 8 the low
  // byte of the length.
  EXPECT_EQ(sim.log()[2].cdb[2], 0x80);
  EXPECT_EQ(sim.log()[3].cdb[2], 0x80);
  EXPECT_EQ(sim.log()[3].cdb[8], 0);
  EXPECT_TRUE(sim.Sends(0x82).empty());
  scanner.EndScan();
}

// The device's request decides whether calibration runs at all; the scan mode then decides which
// data types it reads.
struct CalibrationCase {
  const char* name;
  bool device_asks;
  int scan_mode;
  std::vector<int> read_types;  // calibration and reference READs, in order
};

class CalibrationTest : public DeviceTest, public ::testing::WithParamInterface<CalibrationCase> {};

// Calibration is part of the first image read, so one ReadImage is enough to see all of it in the
// command log.
TEST_P(CalibrationTest, UploadsOnlyWhenTheDeviceAsks) {
  sim.profile().Calibrate(GetParam().device_asks);
  auto p = Params(2, 300, 0.5, 0.25);
  p.scan_mode = GetParam().scan_mode;
  ASSERT_TRUE(Prepare(p));
  Bytes buf(0x40000);
  std::uint32_t got = 0;
  ASSERT_EQ(scanner.ReadImage(buf.data(), 0x40000, 0x40000, got, 0, 1), 1);
  std::vector<int> types;
  // A block of calibration data may take several READs in a row. Equal neighbours are folded into
  // one entry, so the result does not depend on how the data was split: 82 82 89 counts as 82, 89.
  for (const scansim::Command& c : sim.log())
    if (c.opcode() == 0x28 && (c.cdb[2] == 0x82 || c.cdb[2] == 0x89) &&
        (types.empty() || types.back() != c.cdb[2]))
      types.push_back(c.cdb[2]);
  EXPECT_EQ(types, GetParam().read_types);
  // As many uploads in total as there were kinds of data read, and none when the device did not
  // ask.
  EXPECT_EQ(sim.Sends(0x82).size() + sim.Sends(0x89).size(), types.size());
  scanner.EndScan();
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationTest,
                         ::testing::Values(CalibrationCase{"NotAsked", false, 0, {}},
                                           CalibrationCase{"Flatbed", true, 0, {0x82}},
                                           CalibrationCase{"UnitModeThree", true, 3, {0x82}},
                                           CalibrationCase{"UnitModeFour", true, 4, {0x82, 0x89}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The failure is placed on a block end. The first read fetches 24 lines; the second has 8 carried
// lines in front and fetches 16, which makes 40; the third meets the error with its first new
// line. It must report no bytes, and EndScan must still succeed and give up the reservation.
TEST_F(ReadTest, AReadFailureKeepsTheSense) {
  Sense s;
  s.key = 4;
  s.byte18 = 0x02;
  sim.FailImageReadAfter(40, s);
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
  const std::uint32_t bpl = geometry.bytes_per_line;
  Bytes buf(25 * bpl);
  std::uint32_t got = 0;
  ASSERT_EQ(scanner.ReadImage(buf.data(), 25 * bpl, 25 * bpl, got, 0, 1), 1);  // 24 lines
  ASSERT_EQ(scanner.ReadImage(buf.data(), 25 * bpl, 25 * bpl, got, 0, 1), 1);  // 40
  EXPECT_EQ(scanner.ReadImage(buf.data(), 25 * bpl, 25 * bpl, got, 0, 1), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(scanner.GetLastError()), 0xFFFF0021u);
  EXPECT_EQ(scanner.EndScan(), 1);
  EXPECT_FALSE(sim.reserved());
}

// Whichever step of the first read fails, the reason is kept for
// GetLastError.
struct FirstReadFailure {
  const char* name;
  // Runs after Prepare, so that Seen() already counts the commands sent until then, and Seen() + 1
  // picks the first one of that opcode in the read.
  std::function<void(scansim::SimScanner&)> script;
  bool no_memory;
  std::uint32_t error;
};

class FirstReadFailureTest : public DeviceTest,
                             public ::testing::WithParamInterface<FirstReadFailure> {};

TEST_P(FirstReadFailureTest, LeavesItsReason) {
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
  scanner.GetLastError();
  GetParam().script(sim);
  Bytes buf(0x40000);
  // Starts at a value other than 0, so that the check for 0 shows that the failing read wrote it.
  std::uint32_t got = 7;
  {
    // Allocation fails only inside these braces. The buffer is allocated before them, and
    // GetLastError and EndScan run after memory is back.
    std::optional<scansim::ScopedNoMemory> no_memory;
    if (GetParam().no_memory) no_memory.emplace();
    EXPECT_EQ(scanner.ReadImage(buf.data(), 0x40000, 0x40000, got, 0, 1), 0);
  }
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(scanner.GetLastError()), GetParam().error);
  EXPECT_EQ(scanner.EndScan(), 1);
  EXPECT_FALSE(sim.reserved());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstReadFailureTest,
    ::testing::Values(
        FirstReadFailure{"ReservationConflict",
                         [](scansim::SimScanner& s) {
                           // 0x18 is the SCSI status for a reservation conflict; the expected
                           // error carries it in its low byte.
                           s.AddFault({0x00, s.Seen(0x00) + 1, 1, Fault::kStatus, 0, 0x18});
                         },
                         false, 0x00010018},
        FirstReadFailure{"DummyBlockRefused",
                         [](scansim::SimScanner& s) {
                           // The first READ of a scan is the dummy block, so this fault strikes
                           // before SCAN is sent.
                           s.AddFault({0x28, s.Seen(0x28) + 1, 1, Fault::kCheck, 0, 0,
                                       scansim::HardwareErrorSense()});
                         },
                         false, 0xFFFF0022},
        FirstReadFailure{"ScanRefused",
                         [](scansim::SimScanner& s) {
                           s.AddFault({0x1B, s.Seen(0x1B) + 1, 1, Fault::kCheck, 0, 0,
                                       scansim::HardwareErrorSense()});
                         },
                         false, 0xFFFF0022},
        FirstReadFailure{"NoMemoryForTheCarriedLines", [](scansim::SimScanner&) {}, true,
                         static_cast<std::uint32_t>(rulak::kErrNoMemory)}),
    [](const auto& info) { return std::string(info.param.name); });

// The unit stays busy far beyond the limit, so only the timeout can end the wait. The clock counts
// milliseconds: the read has to give up between 60 and 61 seconds, without having sent SCAN.
TEST_F(ReadTest, AUnitThatNeverGetsReadyFailsTheFirstReadAfterAMinute) {
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
  sim.BusyFor(1u << 30);
  Bytes buf(0x40000);
  std::uint32_t got = 0;
  const std::uint64_t start = clock.now();
  EXPECT_EQ(scanner.ReadImage(buf.data(), 0x40000, 0x40000, got, 0, 1), 0);
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrReadyTimeout);
  EXPECT_GE(clock.now() - start, 60000u);
  EXPECT_LT(clock.now() - start, 61000u);
  EXPECT_EQ(sim.Count(0x1B), 0u);
  scanner.EndScan();
}

// Half an inch at 300 dpi is 150 grey pixels, so 64 bytes hold no full line. For grey this is a
// success with no bytes; a colour request too small for its offset lines is an error instead.
TEST_F(ReadTest, TooSmallARequestReadsNothing) {
  ASSERT_TRUE(Prepare(Params(1, 300, 0.5, 0.25)));
  Bytes buf(64);
  std::uint32_t got = 7;
  EXPECT_EQ(scanner.ReadImage(buf.data(), 64, 64, got, 0, 1), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(sim.Count(0x1B), 0u);  // the scan is not started for nothing
  scanner.EndScan();
}

// A colour read that follows no first read of its scan (the scan was ended,
// or its first block went through the raw block reader) has no lines
// carried over to put before its own: it fails and writes nothing.
TEST_F(ReadTest, AColourReadWithNoCarriedLinesFails) {
  // Prepare comes first in both cases, so the read fails for want of carried lines and not for
  // want of a window.
  const struct {
    const char* name;
    bool end_scan;  // else a raw block read begins the scan
  } cases[] = {{"AfterEndScan", true}, {"AfterABlockRead", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
    const std::uint32_t bpl = geometry.bytes_per_line;
    Bytes buf(19 * bpl);
    std::uint32_t got = 0;
    if (c.end_scan) {
      ASSERT_EQ(scanner.ReadImage(buf.data(), 19 * bpl, 19 * bpl, got, 0, 1), 1);
      scanner.EndScan();
    } else {
      ASSERT_EQ(scanner.ReadBlock(buf.data(), 19 * bpl, 2 * bpl, got, 0, 1), 1);
    }
    // Every byte gets a known value and is counted after the call, which shows that the failed
    // read left the whole buffer alone, not just its start.
    std::fill(buf.begin(), buf.end(), 0x5A);
    got = 7;
    EXPECT_EQ(scanner.ReadImage(buf.data(), 19 * bpl, 19 * bpl, got, 0, 1), 0);
    EXPECT_EQ(scanner.GetLastError(), rulak::kErrInvalidArgument);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x5A), static_cast<std::ptrdiff_t>(buf.size()));
    scanner.EndScan();
  }
}

// The planes lie up to 8 lines apart, so with room for two lines no line could be completed.
TEST_F(ReadTest, AColourRequestWithoutRoomForTheOffsetLinesFails) {
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.25)));
  const std::uint32_t bpl = geometry.bytes_per_line;
  Bytes buf(2 * bpl);
  std::uint32_t got = 0;
  EXPECT_EQ(scanner.ReadImage(buf.data(), 2 * bpl, 2 * bpl, got, 0, 1), 0);
  EXPECT_EQ(scanner.GetLastError(), rulak::kErrBufferTooSmall);
  scanner.EndScan();
}

// Counts the image READs of a large scan. A READ carries whole lines in at most 0x20000 bytes,
// here 8 lines of 15300 bytes, or 122400.
TEST_F(ReadTest, ReadsAsFewCommandsAsTheTransferSizeAllows) {
  ASSERT_TRUE(Prepare(Params(2, 600, 8.5, 1.0)));
  const std::uint32_t bpl = geometry.bytes_per_line;  // 15300
  const std::uint32_t cap = 0x100000;
  Bytes buf(cap);
  std::uint32_t total = 0, got = 0;
  while (total < geometry.lines) {
    ASSERT_EQ(scanner.ReadImage(buf.data(), cap, cap, got, 0, 1), 1);
    // A read that succeeds without bringing anything would keep this loop going for ever.
    ASSERT_GT(got, 0u);
    total += got / bpl;
  }
  std::size_t reads = 0;
  for (const scansim::Command& c : sim.log()) {
    // Data type 0 is image data; the dummy block and other READs do not count.
    if (c.opcode() != 0x28 || c.cdb[2] != 0) continue;
    ++reads;
    // The transfer length is three bytes, highest first.
    const std::uint32_t len = static_cast<std::uint32_t>(c.cdb[6] << 16 | c.cdb[7] << 8 | c.cdb[8]);
    EXPECT_EQ(len % bpl, 0u);
    EXPECT_LE(len, 0x20000u);
  }
  const std::size_t bytes = std::size_t{sim.geometry().device_lines} * bpl;
  // The first part is the number of full READs, rounded up. The second allows one shorter READ for
  // each request, since a request seldom ends on a multiple of the largest READ.
  EXPECT_LE(reads, bytes / (0x20000 / bpl * bpl) + 1 + bytes / cap + 1);
  scanner.EndScan();
}

// The raw block reader on a grey scan, where device lines are image lines. The five spare bytes
// show that a partial line is not handed out.
TEST_F(ReadTest, BlockReadHandsOnTheDeviceLines) {
  ASSERT_TRUE(Prepare(Params(1, 300, 0.5, 0.25)));
  const std::uint32_t bpl = geometry.bytes_per_line;
  Bytes buf(10 * bpl + 5);
  Bytes all;
  // The limit of 100 rounds makes a reader that stops delivering fail at the size check below
  // instead of hanging.
  for (int i = 0; i < 100 && all.size() < std::size_t{geometry.lines} * bpl; ++i) {
    std::uint32_t got = 0;
    ASSERT_EQ(scanner.ReadBlock(buf.data(), static_cast<std::uint32_t>(buf.size()),
                                static_cast<std::uint32_t>(buf.size()), got, 0, 1),
              1);
    EXPECT_EQ(got % bpl, 0u);
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
  ASSERT_EQ(all.size(), std::size_t{geometry.lines} * bpl);
  const scansim::Geometry& g = sim.geometry();
  for (std::uint32_t k = 0; k < geometry.lines; ++k)
    for (std::uint32_t j = 0; j < g.pixels; ++j)
      ASSERT_EQ(all[k * bpl + j], sim.PageSample(g.x0 + j, g.y0 + k, 0));
  scanner.EndScan();
}

// Room for 20 lines gives 11: one line stays unused and 8 still lack a plane. The check takes the
// middle channel of the first line.
TEST_F(ReadTest, LineReaderMatchesTheImageReader) {
  auto p = Params(2, 300, 0.5, 0.25);
  ASSERT_TRUE(Prepare(p));
  const std::uint32_t bpl = geometry.bytes_per_line;
  const std::uint32_t cap = 20 * bpl;
  Bytes buf(cap);
  std::uint32_t got = 0;
  ASSERT_EQ(scanner.ReadLines(buf.data(), cap, cap, got, 0, 1), 1);
  EXPECT_EQ(got, 11 * bpl);
  const scansim::Geometry& g = sim.geometry();
  for (std::uint32_t j = 0; j < g.pixels; ++j)
    ASSERT_EQ(buf[3 * j + 1], sim.PageSample(g.x0 + j, g.y0, 1));
  // The dummy block comes before anything else is read.
  EXPECT_EQ(sim.Opcodes().substr(0, 11), "12 00 28 28");
  scanner.EndScan();
}

// Without offsets the three planes of a device line belong to the same page line. They lie one
// after the other, so sample j of plane c is at c * ppl + j: with 150 pixels, sample 2 of the
// second plane is byte 152.
TEST_F(ReadTest, DeviceFormatHandsOutThePlanesAsRead) {
  sim.profile().Offsets(0, 0);
  ASSERT_TRUE(Prepare(Params(2, 300, 0.5, 0.1)));
  const std::uint32_t bpl = geometry.bytes_per_line, ppl = geometry.pixels_per_line;
  const ReadResult r = ReadAll(scanner, geometry, 4, rulak::kFormatDevice, bpl, 0, geometry.lines);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.size(), std::size_t{geometry.lines} * bpl);
  const scansim::Geometry& g = sim.geometry();
  for (std::uint32_t k = 0; k < geometry.lines; ++k)
    for (std::uint32_t c = 0; c < 3; ++c)
      for (std::uint32_t j = 0; j < ppl; ++j)
        ASSERT_EQ(r.image[k * bpl + c * ppl + j],
                  sim.PageSample(g.x0 + j, g.y0 + k, static_cast<int>(c)));
  scanner.EndScan();
}

// One bit a pixel, highest bit first, set where the page is above 0x80. Output depth 16 must not
// widen the bits. Lines are padded to four bytes: 150 pixels need 19 bytes and take 20.
TEST_F(ReadTest, LineArtComesAsTheDeviceBitsAtEitherOutputDepth) {
  for (std::uint8_t depth : {8, 16}) {
    auto p = Params(0, 300, 0.5, 0.1);
    p.output_depth = depth;
    ASSERT_TRUE(Prepare(p));
    const std::uint32_t bpl = geometry.bytes_per_line;
    EXPECT_EQ(bpl, ((geometry.pixels_per_line + 7) / 8 + 3) & ~3u);
    const ReadResult r = ReadAll(scanner, geometry, 8, 1, bpl, 0, geometry.lines);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.image.size(), std::size_t{geometry.lines} * bpl);
    const scansim::Geometry& g = sim.geometry();
    for (std::uint32_t k = 0; k < geometry.lines; ++k)
      for (std::uint32_t j = 0; j < g.pixels; ++j) {
        // Pixel 10 is in byte 1, bit 5.
        const bool set = (r.image[k * bpl + j / 8] >> (7 - j % 8)) & 1;
        ASSERT_EQ(set, sim.PageSample(g.x0 + j, g.y0 + k, 0) > 0x80) << k << "," << j;
      }
    scanner.EndScan();
  }
}

// ----- packers on their own -----

TEST(ReadPack, SubsampledChromaBetweenFullGreenSamples) {
  ProbeScanner s;
  s.pixels_per_line_ = 4;
  s.bytes_per_line_ = 12;
  s.image_format_ = rulak::kFormatRgb;
  // One device line: half-width first channel, full green, half-width third.
  const Bytes src = {40, 60, 10, 20, 30, 40, 70, 90};
  Bytes dst(12, 0);
  // The 8 is the length of the device line: 2 + 4 + 2 samples for 4 pixels.
  s.MergeSubsampled80(src.data(), dst.data(), 8);
  // Pixel 1: 20 + (40 + 60 - 10 - 30) / 2 = 50 and 20 + (70 + 90 - 10 - 30) / 2 = 80;
  // the last pixel takes its missing right neighbours from the nearest samples.
  EXPECT_THAT(dst, ElementsAre(40, 10, 70, 50, 20, 80, 60, 30, 90, 65, 40, 95));
}

// A sharp step in green can push the interpolated value out of the byte range at either end. It
// has to stop at 255 or 0, not wrap: 355 would become 99.
TEST(ReadPack, SubsampledInterpolationIsClamped) {
  ProbeScanner s;
  s.pixels_per_line_ = 4;
  s.bytes_per_line_ = 12;
  s.image_format_ = rulak::kFormatRgb;
  const Bytes bright = {255, 255, 0, 100, 0, 0, 0, 0};    // 100 + 510 / 2
  const Bytes dark = {255, 255, 200, 100, 200, 0, 0, 0};  // 100 - 400 / 2 for the third
  Bytes dst(12, 0);
  s.MergeSubsampled80(bright.data(), dst.data(), 8);
  EXPECT_EQ(dst[3], 255);
  s.MergeSubsampled80(dark.data(), dst.data(), 8);
  // The same line gives a value in range for the first channel: 100 + (510 - 400) / 2 = 155.
  EXPECT_EQ(dst[3], 155);
  EXPECT_EQ(dst[5], 0);
}

// Widening works in place and doubles the length, so 33000 bytes need 66000; one byte less must be
// refused.
TEST(ReadPack, WideningFailsWhenTheResultWouldNotFit) {
  ProbeScanner s;
  s.pixels_per_line_ = 11000;  // a 16-bit stride would wrap here
  s.bytes_per_line_ = 33000;
  s.output_depth_ = 16;
  s.window_bits_ = 8;
  Bytes buf(66000, 0);
  for (std::uint32_t i = 0; i < 33000; ++i)
    buf[i] = static_cast<std::uint8_t>(i);
  std::uint32_t len = 33000;
  EXPECT_EQ(s.ExpandTo16Color(buf.data(), len, 65999), 0);
  EXPECT_EQ(s.GetLastError(), rulak::kErrBufferTooSmall);
  // The length is both input and result, so it is set again before the next call.
  len = 33000;
  ASSERT_EQ(s.ExpandTo16Color(buf.data(), len, 66000), 1);
  EXPECT_EQ(len, 66000u);
  // The last sample is 32999 & 0xFF = 231, and both its bytes must hold it. It shows that the
  // samples were not overwritten before they were read, and that positions beyond 65535 are
  // reached.
  EXPECT_EQ(buf[65998], static_cast<std::uint8_t>(32999 & 0xFF));
  EXPECT_EQ(buf[65999], static_cast<std::uint8_t>(32999 & 0xFF));
  s.window_bits_ = 16;
  EXPECT_EQ(s.ExpandTo16Color(buf.data(), len, 66000), 0);  // nothing to widen
}

// Samples are low byte first: 0x0234 moves up four bits to 0x2340, stored as 40 23, and 0x0FFF
// becomes 0xFFF0. Source and target are the same buffer in both calls.
TEST(ReadPack, GreySixteenBitSamplesScaledUnlessSixteenBitOutput) {
  ProbeScanner s;
  s.pixels_per_line_ = 2;
  s.bytes_per_line_ = 4;
  s.output_depth_ = 8;
  Bytes line = {0x34, 0x02, 0xFF, 0x0F};
  s.PackGray16(line.data(), line.data(), 4);
  EXPECT_THAT(line, ElementsAre(0x40, 0x23, 0xF0, 0xFF));
  s.output_depth_ = 16;
  Bytes same = {0x34, 0x02, 0xFF, 0x0F};
  s.PackGray16(same.data(), same.data(), 4);
  EXPECT_THAT(same, ElementsAre(0x34, 0x02, 0xFF, 0x0F));
}

}  // namespace
