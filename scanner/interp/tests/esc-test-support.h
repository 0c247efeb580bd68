// The interpreter's protocol tests: the scripted front-end over the
// library's exports (linked in), the simulated scanner behind them on a
// simulated clock, and no step out of turn at the device in any test.
#ifndef VRK_SCANNER_INTERP_TESTS_ESC_TEST_SUPPORT_H
#define VRK_SCANNER_INTERP_TESTS_ESC_TEST_SUPPORT_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scanner/interp/rulak2w.h"
#include "tools/hosts/esc-host/esc-host.h"
#include "tools/hosts/esc-host/scan-reference.h"
#include "tools/simulators/scansim/scansim.h"

namespace esctest {

using eschost::ACK;
using eschost::Block;
using eschost::Bytes;
using eschost::CAN;
using eschost::EM;
using eschost::ESC;
using eschost::EscHost;
using eschost::FF;
using eschost::FS;
using eschost::NAK;
using eschost::Transfer;

inline eschost::Api LinkedApi() {
  eschost::Api api;
  api.init = &int_init;
  api.write = &int_write;
  api.read = &int_read;
  api.fini = &int_fini;
  return api;
}

class EscTest : public ::testing::Test {
 protected:
  // The scanner the test talks to; a fixture may pick another.
  virtual scansim::Inquiry Profile() { return scansim::Inquiry::Profile("flatbed600"); }

  void SetUp() override {
    sim_ = std::make_unique<scansim::SimScanner>(Profile(), &clock);
    ASSERT_EQ(host.Init(), 1);
  }
  void TearDown() override { EXPECT_THAT(sim().violations(), ::testing::IsEmpty()); }

  scansim::SimScanner& sim() { return *sim_; }

  // Opens the device with a harmless command and clears the log.
  void Open() {
    const Bytes header = host.Query(ESC, 'F').header;
    ASSERT_EQ(header[0], 0x02);
    ASSERT_EQ(header[1] & 0x80, 0);
    sim().ClearLog();
  }
  // A fault on the k-th command of `opcode` from now on.
  void FaultAhead(std::uint8_t opcode, int k, scansim::Fault::Action action,
                  std::uint8_t status = 0) {
    sim().AddFault(
        {opcode, sim().Seen(opcode) + k, 1, action, 0, status, scansim::Sense{4, 0x44, 0, 0, 0}});
  }

  // The settings of a scan: each parameter must be accepted.
  struct ScanSettings {
    std::uint8_t colour_mode = 0x13;
    std::uint8_t bit_depth = 8;
    std::uint16_t main = 300, sub = 300;
    std::uint16_t x = 0, y = 0, width = 240, height = 60;
    std::uint8_t block_lines = 0;
    std::uint8_t param_g = 0;
    std::uint8_t threshold = 0x80;
  };
  void Configure(const ScanSettings& s) {
    ASSERT_EQ(host.Param1('C', s.colour_mode), ACK);
    ASSERT_EQ(host.Param1('D', s.bit_depth), ACK);
    ASSERT_EQ(host.Param1('g', s.param_g), ACK);
    ASSERT_EQ(host.Resolution(s.main, s.sub), ACK);
    ASSERT_EQ(host.Area(s.x, s.y, s.width, s.height), ACK);
    ASSERT_EQ(host.Param1('d', s.block_lines), ACK);
    ASSERT_EQ(host.Param1('t', s.threshold), ACK);
  }

  scansim::SimClock clock;
  scansim::ScopedClock scoped{&clock};
  std::unique_ptr<scansim::SimScanner> sim_;
  EscHost host{LinkedApi()};
};

// Fixtures on other scanners.
template <const char* kName>
class EscTestOn : public EscTest {
 protected:
  scansim::Inquiry Profile() override { return scansim::Inquiry::Profile(kName); }
};

}  // namespace esctest

#endif  // VRK_SCANNER_INTERP_TESTS_ESC_TEST_SUPPORT_H
