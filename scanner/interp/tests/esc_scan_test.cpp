// Image transfers through the exports against the simulated scanner: the
// images equal the simulator's page in every colour layout, block sizes
// follow ESC d, cancels and abandoned transfers end the scan, failures are
// reported where the host looks for them, and resized scans stay close to
// a double-precision reference.

#include <cmath>
#include <functional>
#include <utility>

#include "scanner/interp/hermite.h"
#include "scanner/interp/platform.h"
#include "scanner/interp/tests/esc-test-support.h"

namespace {

using namespace esctest;
using eschost::Hex;
using eschost::Le16;
using eschost::Le32;
using scanref::Kind;
using ::testing::IsEmpty;

// Counts the RELEASE commands (0x17) in the log. Callers clear the log first, so the count covers
// just the step under test.
std::size_t Releases(const scansim::SimScanner& sim) {
  return sim.Count(0x17);
}

class Scans : public EscTest {};

struct ImageCase {
  // Becomes the suffix of the test's name, so it may hold letters, digits and underscores only.
  const char* name;
  std::uint8_t colour_mode, bit_depth, param_g;
  std::uint16_t dpi;
  Kind kind;
};

class ImageScans : public EscTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageScans, EqualThePage) {
  const ImageCase& c = GetParam();
  // Zero selects block information without a line count, which is why the host is told by the
  // second argument of Scan which form to read. With 10 lines a block, the 45 lines end in a short
  // block of 5.
  for (std::uint8_t block_lines : {0, 10}) {
    SCOPED_TRACE("block lines " + std::to_string(block_lines));
    ScanSettings s;
    s.colour_mode = c.colour_mode;
    s.bit_depth = c.bit_depth;
    s.param_g = c.param_g;
    s.main = s.sub = c.dpi;
    s.x = 16;
    s.y = 8;
    s.width = 240;
    s.height = 45;
    s.block_lines = block_lines;
    s.threshold = 0x70;
    Configure(s);
    const Transfer t = host.Scan('G', block_lines != 0);
    ASSERT_TRUE(t.complete);
    // The reference gets the same threshold as the scan, so line art is cut at the same level on
    // both sides.
    EXPECT_EQ(t.image, scanref::PageImage(sim(), c.kind, s.width, s.height, s.threshold));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImageScans,
                         ::testing::Values(ImageCase{"colour", 0x13, 8, 0, 300, Kind::kColour},
                                           ImageCase{"grey_from_colour", 0x00, 8, 0, 150,
                                                     Kind::kGreyFromColour},
                                           ImageCase{"grey", 0x20, 8, 1, 300, Kind::kGrey},
                                           ImageCase{"line_art", 0x13, 1, 0, 300, Kind::kLineArt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scans, FullPageColourAt300Dpi) {
  ScanSettings s;
  s.width = 2544;
  s.height = 3510;
  s.block_lines = 4;
  Configure(s);
  const Transfer t = host.Scan('G', true);
  ASSERT_TRUE(t.complete);
  // 3510 lines in blocks of 4 make 877 full blocks and one of 2 lines, 878 in all.
  EXPECT_EQ(t.blocks.size(), 3510u / 4 + 1);
  // D0 1D is 0x1DD0 = 7632 bytes, three for each of the 2544 pixels, followed by the line count of
  // 4. The last block counts 2 lines and has 0x20 set in its status, the mark of the end.
  EXPECT_EQ(t.blocks.front().info, Hex("02 0A D0 1D 04 00"));
  EXPECT_EQ(t.blocks.back().info, Hex("02 22 D0 1D 02 00"));
  EXPECT_TRUE(t.image == scanref::PageImage(sim(), Kind::kColour, 2544, 3510));
}

TEST_F(Scans, AtTheBaseResolutionGapPixelsEnterEveryLine) {
  ScanSettings s;
  s.main = s.sub = 600;
  s.width = 800;
  s.height = 6;
  Configure(s);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  Bytes want;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    // The reference takes the whole sensor line, inserts the gap pixels and only then cuts it to
    // 800 pixels, because each inserted pixel moves those behind it to the right.
    std::vector<int> row = scanref::DeviceRow(sim(), y, sim().geometry().pixels, 3);
    scanref::InsertSensorGaps(row, sim().geometry().pixels, 3);
    for (std::uint32_t i = 0; i < 3u * s.width; ++i)
      want.push_back(static_cast<std::uint8_t>(row[i]));
  }
  EXPECT_TRUE(t.image == want);
}

TEST_F(Scans, BlockSizesFollowTheBlockLines) {
  struct Case {
    std::uint8_t colour_mode;
    std::uint16_t dpi, width;
    std::uint8_t block_lines;
    std::uint32_t line_bytes, lines;
  };
  // Mode 0x12 sends one colour a line, so its line has 240 bytes and the 10 lines asked for drop
  // to 9, a multiple of three. At 7992 bytes a line, 8 lines make 63936 bytes while 9 would make
  // 71928, more than 65536, so the block is cut to 8. The line count of the first case is not
  // compared, since its information has none.
  const Case cases[] = {
      {0x13, 300, 240, 0, 720, 1},    {0x13, 300, 240, 10, 720, 10}, {0x12, 300, 240, 10, 240, 9},
      {0x13, 600, 2664, 10, 7992, 8}, {0x20, 300, 96, 255, 96, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.colour_mode) + " " + std::to_string(c.block_lines));
    ScanSettings s;
    s.colour_mode = c.colour_mode;
    s.param_g = c.colour_mode == 0x20;
    s.main = s.sub = c.dpi;
    s.width = c.width;
    s.height = 300;
    s.block_lines = c.block_lines;
    Configure(s);
    const Transfer t = host.Scan('G', c.block_lines != 0);
    ASSERT_TRUE(t.complete);
    const Block& first = t.blocks.front();
    EXPECT_EQ(Le16(first.info, 2), c.line_bytes);
    if (c.block_lines) {
      EXPECT_EQ(Le16(first.info, 4), c.lines);
    }
    // The two bytes of the line count are present only when block lines are set; a host that reads
    // the wrong length loses step with the data.
    EXPECT_EQ(first.info.size(), c.block_lines ? 6u : 4u);
  }
}

TEST_F(Scans, LineSequentialColourRotatesGreenRedBlue) {
  // A pure red page: only the blocks flagged red carry data.
  sim().SetPage([](std::uint32_t, std::uint32_t, int c) { return c == 0 ? 200 : 0; });
  ScanSettings s;
  s.colour_mode = 0x12;
  s.width = 64;
  s.height = 4;
  Configure(s);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  // Each of the 4 lines arrives as three blocks of one colour, 12 in all.
  ASSERT_EQ(t.blocks.size(), 12u);
  // Bits 0x0C of the status name the colour of the block: 04 green, 08 red, 0C blue. Red is second
  // in each group, so the blocks with k % 3 == 1 hold the 200 of the page.
  const std::uint8_t order[3] = {0x04, 0x08, 0x0C};
  for (std::size_t k = 0; k < t.blocks.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t.blocks[k].status() & 0x0C, order[k % 3]);
    ASSERT_EQ(t.blocks[k].data.size(), 64u);
    EXPECT_EQ(t.blocks[k].data[5], (k % 3 == 1) ? 200 : 0);
  }
}

TEST_F(Scans, CancelAfterABlockEndsTheScan) {
  for (std::uint8_t answer : {CAN, NAK}) {
    SCOPED_TRACE(answer);
    ScanSettings s;
    Configure(s);
    sim().ClearLog();
    // Blocks 0 and 1 are acknowledged and the third is refused, which gives the three blocks
    // expected below. NAK has to end the scan just as CAN does.
    const Transfer t = host.Scan('G', false, [&](std::size_t k) { return k == 2 ? answer : ACK; });
    EXPECT_TRUE(t.cancelled);
    EXPECT_EQ(t.blocks.size(), 3u);
    EXPECT_EQ(t.after_cancel, ACK);
    EXPECT_EQ(Releases(sim()), 1u);
    EXPECT_FALSE(sim().reserved());
    // EE is a byte that the read left untouched: after the ACK to the cancel there is nothing more
    // to fetch.
    EXPECT_EQ(host.R(1), Hex("EE"));
    EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
  }
}

// Leaving a transfer in the middle, by any new command, ends the scan; the
// next scan starts from the beginning.
TEST_F(Scans, AbandonedTransferIsEndedAndNeverContinued) {
  ScanSettings s;
  Configure(s);
  const Transfer whole = host.Scan('G', false);
  ASSERT_TRUE(whole.complete);
  for (const char* leave : {"1B 40", "1B 46", "1B 47"}) {
    SCOPED_TRACE(leave);
    // Stops in the middle of a transfer: one line of 720 bytes is read and acknowledged, then the
    // second block's information is read and its data left waiting.
    host.W("1B 47");
    host.R(4);
    host.R(720);
    host.W(Bytes{ACK});
    host.R(4);
    sim().ClearLog();
    host.W(leave);
    // The log was cleared just before the write, so this one release belongs to the abandoned
    // scan. That holds for 1B 47 too: the old scan is ended, and the unit is not yet reserved
    // again when the write returns.
    EXPECT_EQ(Releases(sim()), 1u);
    EXPECT_FALSE(sim().reserved());
    if (std::string(leave) == "1B 40") {
      EXPECT_EQ(host.R(1), Hex("06"));
      // ESC @ has reset the settings, so they must be set again before the image can match.
      Configure(s);
    } else if (std::string(leave) == "1B 46") {
      EXPECT_EQ(host.R(4), Hex("02 02 00 00"));
    } else {
      // The new ESC G is the start of a scan of its own.
      Transfer t;
      // The transfer is read by hand because host.Scan would send another ESC G and abandon the
      // scan that is being checked.
      for (;;) {
        Block b{host.R(4), {}};
        b.data = host.R(Le16(b.info, 2));
        t.image.insert(t.image.end(), b.data.begin(), b.data.end());
        // Either the end (0x20) or a failure (0x80) stops the loop, before an answer is sent to
        // the last block.
        if (b.status() & 0xA0) break;
        host.W(Bytes{ACK});
      }
      EXPECT_TRUE(t.image == whole.image);
      // This scan was itself the repeat, so the common one below is skipped.
      continue;
    }
    const Transfer again = host.Scan('G', false);
    ASSERT_TRUE(again.complete);
    EXPECT_TRUE(again.image == whole.image);
  }
}

// An image READ that fails, by the device's CHECK CONDITION or by the
// front-end's read callback (returning 0 with half the data delivered),
// is reported by the next block information; the unit is released and
// the next scan is whole.
TEST_F(Scans, ReadFailureIsReportedByTheNextBlockInformation) {
  const std::pair<const char*, std::function<void()>> failures[] = {
      {"check condition",
       [&] {
         sim().FailImageReadAfter(60, scansim::Sense{4, 0x44, 0, 0, 0});
       }},
      {"read callback", [&] { sim().FailImageReadCallbackAfter(60); }},
  };
  for (const auto& [name, fail] : failures) {
    SCOPED_TRACE(name);
    ScanSettings s;
    s.width = 2400;
    s.height = 200;
    s.block_lines = 8;
    Configure(s);
    const std::uint32_t line = 3 * s.width;
    fail();
    const Transfer t = host.Scan('G', true);
    EXPECT_TRUE(t.failed);
    // With three blocks or more, the failing block, which is the last but one, cannot be block 0.
    // That is what allows the first 8 lines to be compared with the page below.
    ASSERT_GE(t.blocks.size(), 3u);
    // The failure is told in information of its own, with no bytes and no lines, so the block that
    // met it comes just before.
    EXPECT_EQ(t.blocks.back().info, Hex("02 80 00 00 00 00"));
    // The lines the device did deliver are the page's; the rest of the
    // block that met the failure is zeros, not what the host's buffer held.
    const Bytes page = scanref::PageImage(sim(), Kind::kColour, s.width, s.height);
    const Bytes& failing = t.blocks[t.blocks.size() - 2].data;
    // The failing block keeps its announced size of 8 lines, 57600 bytes, since its information
    // had already gone to the host.
    ASSERT_EQ(failing.size(), 8u * line);
    EXPECT_EQ(failing.back(), 0);
    EXPECT_TRUE(std::equal(t.image.begin(), t.image.begin() + 8 * line, page.begin()));
    EXPECT_FALSE(sim().reserved());
    // The failure shows a second time in the next command's header, although the block information
    // has already told it.
    EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 82 00 00"));
    // Moves the point of failure so far off that the next scan runs to its end.
    sim().FailImageReadAfter(100000, {});
    const Transfer again = host.Scan('G', true);
    ASSERT_TRUE(again.complete);
    EXPECT_TRUE(again.image == page);
  }
}

// A front-end that answers every block, the last one too: the lone answer
// right after a transfer's last block is taken quietly, with no failure
// to report; a second one is a command no table row knows.
TEST_F(Scans, AnAnswerToTheLastBlockIsTakenQuietly) {
  ScanSettings s;
  s.height = 4;
  Configure(s);
  const std::pair<const char*, std::function<Transfer()>> transfers[] = {
      {"ESC G", [&] { return host.Scan('G', false); }},
      {"FS G", [&] { return host.ScanExt(); }},
      {"ESC 0xCB", [&] { return host.Scan(0xCB, false); }},
      {"ESC 0xD2", [&] { return host.Scan(0xD2, false); }},
  };
  for (const auto& [name, transfer] : transfers)
    for (std::uint8_t answer : {ACK, NAK, CAN}) {
      SCOPED_TRACE(std::string(name) + " answered " + std::to_string(answer));
      Configure(s);  // a reference scan resets the settings
      ASSERT_TRUE(transfer().complete);
      // Cleared after the transfer, so the empty log below proves that the answer alone sends
      // nothing to the device.
      sim().ClearLog();
      EXPECT_EQ(host.W(Bytes{answer}), 1);
      EXPECT_EQ(host.R(1), Hex("EE"));
      EXPECT_EQ(sim().log().size(), 0u);
      EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 02 00 00"));
    }
  Configure(s);
  ASSERT_TRUE(host.Scan('G', false).complete);
  host.W(Bytes{ACK});
  host.W(Bytes{ACK});
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 82 00 00"));
}

// A new scan command clears a failure the host never read.
TEST_F(Scans, NewScanAfterAnUnreportedFailureStartsCleanly) {
  ScanSettings s;
  s.width = 2400;
  s.height = 200;
  Configure(s);
  sim().FailImageReadAfter(60, scansim::Sense{4, 0x44, 0, 0, 0});
  const Transfer t = host.Scan('G', false, [](std::size_t) { return ACK; });
  ASSERT_TRUE(t.failed);
  sim().FailImageReadAfter(100000, {});
  // No header was read since the failed scan, so its failure is still pending when this ESC G
  // arrives.
  host.W("1B 47");
  host.R(4);
  // The body runs once: it reads one line of 7200 bytes, cancels, and expects the cancel to be
  // acknowledged as in a healthy scan.
  for (;;) {
    const Bytes data = host.R(3 * s.width);
    host.W(Bytes{CAN});
    EXPECT_EQ(host.R(1), Hex("06"));
    break;
  }
  EXPECT_TRUE(host.Scan('G', false).complete);
}

// A failure with the last block: the block is delivered, the failure shows
// in the next header, and the next scan is not failed for it.
TEST_F(Scans, FailureAtTheEndIsReportedOnceAndDataKept) {
  ScanSettings s;
  Configure(s);
  const Transfer whole = host.Scan('G', false);
  // The first RELEASE ahead is the one that ends the scan, so the fault strikes when the image
  // data has already been read.
  FaultAhead(0x17, 1, scansim::Fault::kCheck);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  EXPECT_TRUE(t.image == whole.image);
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 82 00 00"));
  EXPECT_TRUE(host.Scan('G', false).complete);
}

TEST_F(Scans, DeviceShortOfLinesFailsAfterSixteenTries) {
  ScanSettings s;
  Configure(s);
  sim().OverrideInquiry(46, 0);
  sim().OverrideInquiry(47, 30);
  sim().ClearLog();
  const std::uint64_t start = clock.now();
  const Transfer t = host.Scan('G', false);
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(t.blocks.back().status() & 0x80, 0x80);
  // Each try sends one SET WINDOW (0x24), so their number is the number of tries.
  EXPECT_EQ(sim().Count(0x24), 16u);
  // Every try asks for a taller window.
  std::vector<std::uint32_t> lengths;
  // Bytes 26 to 29 of the window data hold the window length, high byte first; they are turned
  // round here for Le32.
  for (const scansim::Command& c : sim().log())
    if (c.opcode() == 0x24)
      lengths.push_back(Le32(Bytes{c.out[29], c.out[28], c.out[27], c.out[26]}, 0));
  EXPECT_LT(lengths.front(), lengths.back());
  // Measured on the test's clock: the tries together must stay bounded, so that a host is not left
  // waiting.
  EXPECT_LT(clock.now() - start, 60000u);
  EXPECT_FALSE(sim().reserved());
}

TEST_F(Scans, FailedStartReportsInItsOwnInformation) {
  ScanSettings s;
  Configure(s);
  // The device check of the scan command meets a hardware error.
  FaultAhead(0x00, 2, scansim::Fault::kCheck);
  host.W("1B 47");
  // A scan that cannot start still answers with block information, flagged 0x80 and with a line
  // size of 0. No data follows, so the second read leaves its buffer at EE.
  EXPECT_EQ(host.R(4), Hex("02 80 00 00"));
  EXPECT_EQ(host.R(4), Hex("EE EE EE EE"));
}

// ----- resizing -----

TEST_F(Scans, ResizedScanHasTheRequestedSizeAndFollowsTheReference) {
  // The page varies slowly and stays between 38 and 218, so no sample is clipped and a deviation
  // comes from the resizing itself.
  sim().SetPage([](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint16_t>(128 + 90 * std::sin(x * 0.004 * (c + 1) + y * 0.002));
  });
  ScanSettings s;
  s.main = 300;
  s.sub = 1200;
  s.x = 40;
  s.width = 400;
  s.height = 48;
  Configure(s);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  ASSERT_EQ(t.image.size(), 3u * 400 * 48);
  // The device scanned the main direction at the base resolution.
  const Bytes& w = sim().window();
  // At 600 dpi across, 800 device pixels are reduced to the 400 requested. Down the page the
  // device delivers the 1200 dpi asked for, so output line y is compared with device line y alone.
  EXPECT_EQ(w[10] << 8 | w[11], 600);
  EXPECT_EQ(w[12] << 8 | w[13], 1200);
  const std::uint32_t pixels = sim().geometry().pixels;
  int worst = 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    std::vector<int> row = scanref::DeviceRow(sim(), y, pixels, 3);
    scanref::InsertSensorGaps(row, pixels, 3);
    const std::vector<double> ref = scanref::ReduceRow(row, 2 * s.width, s.width, 3);
    for (std::size_t i = 0; i < ref.size(); ++i) {
      const int got = t.image[std::size_t{y} * 3 * s.width + i];
      worst = std::max(worst, std::abs(got - static_cast<int>(std::lround(ref[i]))));
    }
  }
  // One level of difference is allowed for rounding against the double-precision reference; the
  // worst sample of the image decides.
  EXPECT_LE(worst, 1);
}

TEST_F(Scans, SubResolutionBelowTheDeviceIsReduced) {
  // An even page must stay even through the reduction from 150 to 100 lines an inch, so wrong
  // weights or a badly joined line would show as a value other than 77.
  sim().SetPage([](std::uint32_t, std::uint32_t, int) { return 77; });
  ScanSettings s;
  s.colour_mode = 0x00;
  s.param_g = 1;
  s.main = 300;
  s.sub = 100;
  s.width = 120;
  s.height = 40;
  Configure(s);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  const Bytes& w = sim().window();
  EXPECT_EQ(w[12] << 8 | w[13], 150);
  EXPECT_EQ(t.image, Bytes(120u * 40, 77));
}

// A page ruled every 16 lines on a grain that changes from line to line,
// scanned in grey or line art below 150 dpi: the device scans 150 lines
// an inch and the interpreter reduces them as they arrive. However the
// spool's fills fall (its size follows the block lines), the image is the
// device's lines reduced at once.
TEST_F(Scans, ReductionDownThePageDoesNotDependOnTheFills) {
  sim().SetPage([](std::uint32_t x, std::uint32_t y, int) -> std::uint16_t {
    if (y % 16 == 1) return 10;
    // The grain runs from 134 to 213, so it lies on both sides of the threshold 0xB0 (176) and the
    // line art case gets black and white pixels outside the rules too.
    return static_cast<std::uint16_t>(150 + y * 37 % 64 - x % 17);
  });
  struct Case {
    std::uint16_t dpi;
    std::uint16_t width, height;  // A4
    std::uint8_t bit_depth;
  };
  for (const Case& c : {Case{75, 616, 877, 8}, Case{100, 824, 1169, 8}, Case{75, 616, 877, 1}}) {
    for (std::uint8_t block_lines : {0, 100, 255}) {
      SCOPED_TRACE(std::to_string(c.dpi) + " dpi, depth " + std::to_string(c.bit_depth) +
                   ", block lines " + std::to_string(block_lines));
      ScanSettings s;
      s.colour_mode = 0x20;
      s.param_g = 1;
      s.bit_depth = c.bit_depth;
      s.main = s.sub = c.dpi;
      s.width = c.width;
      s.height = c.height;
      s.block_lines = block_lines;
      s.threshold = 0xB0;
      Configure(s);
      const Transfer t = host.Scan('G', block_lines != 0);
      ASSERT_TRUE(t.complete);
      const Bytes& w = sim().window();
      ASSERT_EQ(w[12] << 8 | w[13], 150);

      // Rounded up, so that the last output line has its source: 1169 lines at 100 dpi need 1753.5
      // device lines, hence 1754.
      const std::uint32_t device_lines = (c.height * 150u + c.dpi - 1) / c.dpi;
      Bytes want;
      for (std::uint32_t y = 0; y < device_lines; ++y)
        for (int v : scanref::DeviceRow(sim(), y, c.width, 1))
          want.push_back(static_cast<std::uint8_t>(v));
      rulak::HermiteResizer whole;
      // The reference reduces all device lines in one call, in place, while the interpreter works
      // through them fill by fill. The result takes the front of the buffer, which is then cut to
      // the output size.
      ASSERT_EQ(whole.ResizeImage(want.data(), want.data(), c.width, c.width, device_lines,
                                  device_lines, c.width, c.width, c.height, 1, 0, 0),
                c.height);
      want.resize(std::size_t{c.width} * c.height);
      // Line art is derived from the reduced grey values; applying the threshold before the
      // reduction would give other pixels.
      if (c.bit_depth == 1) {
        // The bits run on from line to line without padding, which is right only because the width
        // is a multiple of 8: 616 pixels fill 77 bytes.
        Bytes bits(std::size_t{c.width} / 8 * c.height, 0);
        for (std::size_t i = 0; i < want.size(); ++i)
          if (want[i] > s.threshold) bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        want = bits;
      }
      ASSERT_EQ(t.image.size(), want.size());
      // Mismatches are counted, so a failure shows how many bytes differ without a report for
      // each.
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < want.size(); ++i)
        wrong += t.image[i] != want[i];
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// ----- line art and line sizes -----

TEST_F(Scans, LineArtLinesStartOnAByte) {
  // FS W takes widths that are not a multiple of 8.
  ASSERT_EQ(host.Param1('D', 1), ACK);
  ASSERT_EQ(host.Resolution(300, 300), ACK);
  ASSERT_EQ(host.Area(0, 0, 104, 20), ACK);
  host.W("1C 53");
  // The current parameter block is read back and edited, so the bytes not set below keep the
  // values the interpreter gave them.
  Bytes block = host.R(64);
  eschost::PutLe32(block, 0, 300);
  eschost::PutLe32(block, 4, 300);
  eschost::PutLe32(block, 8, 8);
  eschost::PutLe32(block, 12, 0);
  // The width of 100 replaces the 104 set through the area command above.
  eschost::PutLe32(block, 16, 100);
  eschost::PutLe32(block, 20, 20);
  block[24] = 0x13;
  block[25] = 1;
  block[29] = 3;
  block[33] = 0x80;
  ASSERT_EQ(host.Param('W', block, FS), ACK);
  const Transfer t = host.Scan('G', true);
  ASSERT_TRUE(t.complete);
  // 100 pixels need 12.5 bytes, rounded up to 13. The next line starts on a new byte, so four bits
  // at the end of each line carry no pixel.
  EXPECT_EQ(Le16(t.blocks[0].info, 2), 13u);
  EXPECT_EQ(t.image, scanref::PageImage(sim(), Kind::kLineArt, 100, 20, 0x80));
}

TEST_F(Scans, AfterInitialisationTheLineSizeIsThatOfLineArt) {
  ASSERT_EQ(host.Command(ESC, '@'), ACK);
  ASSERT_EQ(host.Resolution(300, 300), ACK);
  ASSERT_EQ(host.Area(0, 0, 240, 10), ACK);
  const Transfer t = host.Scan('G', false);
  ASSERT_TRUE(t.complete);
  // No colour mode or depth is sent after ESC @, so the line is 240 / 8 = 30 bytes, and 10 lines
  // make 300.
  EXPECT_EQ(Le16(t.blocks[0].info, 2), 30u);
  EXPECT_EQ(t.image.size(), 300u);
}

TEST_F(Scans, TheFlatbedIsSevenThousandTwentyLinesAt600Dpi) {
  ASSERT_EQ(host.Resolution(600, 600), ACK);
  EXPECT_EQ(host.Area(0, 0, 5096, 7020), ACK);
  EXPECT_EQ(host.Area(0, 0, 5096, 7021), NAK);
  // The limit applies to the offset plus the height: 1 + 7020 is one line too many, just like a
  // height of 7021.
  EXPECT_EQ(host.Area(0, 1, 5096, 7020), NAK);
}

// ----- FS G -----

TEST_F(Scans, ExtendedScanHandsOutBlocksWithAStatusByte) {
  ScanSettings s;
  s.block_lines = 7;
  Configure(s);
  const Transfer t = host.ScanExt();
  ASSERT_TRUE(t.complete);
  const Bytes& info = t.blocks.front().info;
  // The information gives the size of a full block at offset 4 (7 lines, 5040 bytes), the number
  // of full blocks at 8 and the size of the last one at 12. For 60 lines, 59 / 7 = 8 full blocks
  // leave 4 lines, 2880 bytes. Dividing the height less one keeps the last block from being empty
  // when the height is a multiple of 7.
  EXPECT_EQ(Le32(info, 4), 7u * 720);
  EXPECT_EQ(Le32(info, 8), 59u / 7);
  EXPECT_EQ(Le16(info, 12), 720u * (60 - 8 * 7));
  // The first entry holds the scan's information, so the status bytes are checked from the second
  // on.
  for (std::size_t k = 1; k < t.blocks.size(); ++k)
    EXPECT_EQ(t.blocks[k].status(), 0);
  EXPECT_TRUE(t.image == scanref::PageImage(sim(), Kind::kColour, s.width, s.height));
}

TEST_F(Scans, ExtendedBlocksFitTheReplyArea) {
  ScanSettings s;
  s.main = s.sub = 600;
  s.width = 2664;
  s.block_lines = 255;
  s.height = 20;
  Configure(s);
  const Transfer t = host.ScanExt();
  ASSERT_TRUE(t.complete);
  // The status byte shares the reply area with the data, hence the + 1. The 255 lines asked for
  // would need 2037960 bytes, so the block has to be cut.
  EXPECT_LE(Le32(t.blocks.front().info, 4) + 1, 65536u);
  EXPECT_EQ(t.image.size(), 7992u * 20);
}

TEST_F(Scans, ExtendedReadFailureShowsInTheStatusByte) {
  ScanSettings s;
  s.block_lines = 10;
  Configure(s);
  sim().FailImageReadAfter(15, scansim::Sense{4, 0x44, 0, 0, 0});
  const Transfer t = host.ScanExt();
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(t.blocks.back().status(), 0x80);
  // The unit is released as soon as the failure is reported, before the host answers; the CAN that
  // follows is still acknowledged.
  EXPECT_FALSE(sim().reserved());
  host.W(Bytes{CAN});
  EXPECT_EQ(host.R(1), Hex("06"));
  EXPECT_EQ(host.Query(ESC, 'F').header, Hex("02 82 00 00"));
}

// ----- the spool -----

class CountingAllocator : public rulak::PlatformAllocator {
 public:
  void* Allocate(std::size_t size) override {
    // The size is stored in front of the block and the caller gets the address behind it, so
    // Release can subtract the right amount. It therefore takes only pointers that came from
    // Allocate.
    auto* p = static_cast<std::size_t*>(std::calloc(1, size + sizeof(std::size_t)));
    if (!p) return nullptr;
    *p = size;
    now += size;
    // The peak never falls, while `now` follows the blocks in use; memory that is released and
    // taken again does not count twice.
    peak = std::max(peak, now);
    return p + 1;
  }
  void Release(void* block) override {
    auto* p = static_cast<std::size_t*>(block) - 1;
    now -= *p;
    std::free(p);
  }
  std::size_t now = 0, peak = 0;
};

TEST_F(Scans, SpoolDoesNotGrowWithThePage) {
  std::size_t peaks[2] = {};
  for (int i = 0; i < 2; ++i) {
    CountingAllocator counting;
    rulak::PlatformAllocator* old = rulak::SetPlatformAllocator(&counting);
    ScanSettings s;
    s.width = 2400;
    // The second page is twenty times as tall, 21.6 million bytes of image, yet it must reach
    // exactly the same peak and stay below 1 MiB.
    s.height = i ? 3000 : 150;
    s.block_lines = 16;
    Configure(s);
    // An EXPECT lets the loop go on to restore the old allocator. An ASSERT would return from here
    // and leave the library with a pointer to `counting`, which ends with this pass.
    EXPECT_TRUE(host.Scan('G', true).complete);
    peaks[i] = counting.peak;
    rulak::SetPlatformAllocator(old);
  }
  EXPECT_EQ(peaks[0], peaks[1]);
  EXPECT_LT(peaks[1], 1u << 20);
}

}  // namespace
