// Shared pieces of the interpreter's device tests: a model scanner with its
// inner state open to the tests, a fixture that puts it behind the
// simulated scanner on a simulated clock, and readers of whole images.
#ifndef VRK_SCANNER_INTERP_TESTS_SCAN_TEST_SUPPORT_H
#define VRK_SCANNER_INTERP_TESTS_SCAN_TEST_SUPPORT_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/interp/model-scanner.h"
#include "tools/simulators/scansim/scansim.h"

namespace scantest {

using scansim::Bytes;

class ProbeScanner : public rulak::ModelScanner {
 public:
  using ModelScanner::colour_selection_;
  using ModelScanner::output_depth_;
  using ModelScanner::stagger_lines_;
  using ScannerBase::base_resolution_;
  using ScannerBase::bytes_per_line_;
  using ScannerBase::data_type_;
  using ScannerBase::image_format_;
  using ScannerBase::offset1_;
  using ScannerBase::offset2_;
  using ScannerBase::option_kind_;
  using ScannerBase::pixels_per_line_;
  using ScannerBase::scan_mode_;
  using ScannerBase::window_bits_;
  using ScannerBase::x_resolution_;
};

// Gamma tables big enough for any device depth, all zero.
inline std::uint8_t* GammaTables() {
  static std::vector<std::uint8_t> tables(4 * 65536 * 2, 0);
  return tables.data();
}

// Scan parameters for a window of `width` x `length` inches at `dpi`, in
// window units of `unit` per inch.
inline rulak::ScanWindowParams Params(int data_type, std::uint16_t dpi, double width, double length,
                                      std::uint32_t unit = 600) {
  rulak::ScanWindowParams p{};
  p.x_resolution = p.y_resolution = dpi;
  p.width = static_cast<std::uint32_t>(width * unit);
  p.length = static_cast<std::uint32_t>(length * unit);
  p.data_type = data_type;
  p.threshold = 0x80;
  p.bit6_flag = 1;
  p.bit7_flag = 1;
  p.gamma_tables = GammaTables();
  p.bit_depth = 8;
  p.output_depth = 8;
  p.colour_selection = 2;
  return p;
}

// The device tests' fixture: the scanner behind the simulated scanner; no
// test may leave the scanner a step out of turn.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : sim(scansim::Inquiry::Profile("flatbed600"), &clock) {
    scanner.SetCallbacks(scansim::SimScanner::ReadCallback, scansim::SimScanner::WriteCallback);
  }
  void TearDown() override { EXPECT_THAT(sim.violations(), ::testing::IsEmpty()); }

  bool Open() { return scanner.OpenDevice(info) == 1; }
  // Opens, sets the scan up and clears the log, so that what follows is the read.
  bool Prepare(rulak::ScanWindowParams p) {
    params = p;
    if (!Open() || !scanner.PrepareScan(params, geometry, 0, 0, 0)) return false;
    sim.ClearLog();
    return true;
  }

  scansim::SimClock clock;
  scansim::ScopedClock scoped{&clock};
  scansim::SimScanner sim;
  ProbeScanner scanner;
  rulak::ScannerInfo info{};
  rulak::ScanWindowParams params{};
  rulak::ScanGeometry geometry{};
};

// Reads the whole image with blocks of `block_lines` output lines: the
// concatenated lines, and the lines each call returned.
struct ReadResult {
  bool ok = true;
  Bytes image;
  std::vector<std::uint32_t> block_lines;
  std::uint32_t stride = 0;
};

// `scale` multiplies the request for reads that widen samples in place.
inline ReadResult ReadAll(rulak::ModelScanner& s, const rulak::ScanGeometry& g,
                          std::uint32_t block_lines, std::uint8_t format, std::uint32_t stride,
                          std::uint32_t extra_lines, std::uint32_t lines_wanted,
                          std::uint32_t scale = 1) {
  ReadResult r;
  r.stride = stride;
  const std::uint32_t cap = (block_lines + 1 + extra_lines) * g.bytes_per_line * scale;
  Bytes buf(std::max(cap, 2u * block_lines * stride) + 64);
  std::uint32_t lines = 0;
  for (int guard = 0; lines < lines_wanted && guard < 100000; ++guard) {
    std::uint32_t got = 0;
    if (!s.ReadImage(buf.data(), cap, cap, got, 0, format)) {
      r.ok = false;
      break;
    }
    if (got == 0 && lines > 0) break;
    r.block_lines.push_back(got / stride);
    r.image.insert(r.image.end(), buf.begin(), buf.begin() + got);
    lines += got / stride;
  }
  return r;
}

}  // namespace scantest

#endif  // VRK_SCANNER_INTERP_TESTS_SCAN_TEST_SUPPORT_H
