// A job that the daemon cancels while BSD lpd sends it, with the marker
// file that asks the daemon to clear the queue: lpd's queue loses that job
// and sends the next one, once. Real lpd, lpr, lpq, lpc and lprm, the built
// zutd with its real timings, the simulated printer, on a machine of the
// scene's own (tools/hosts/spooler-road/machine.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/spooler-road/machine.h"
#include "tools/hosts/spooler-road/spoolers.h"
#include "tools/hosts/spooler-road/streams.h"

namespace {

using spooler_road::Bytes;

// A printer stream that no shift, loss or repeat leaves unchanged.
Bytes Stream(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<std::uint8_t>(random() >> 24);
  return out;
}

struct Cancel {
  const char* name;
  const char* request;
};

void PrintTo(const Cancel& cancel, std::ostream* os) {
  *os << cancel.request;
}

class LpdCancel : public ::testing::TestWithParam<Cancel> {};

// Two jobs in the queue, the first cancelled from the daemon's side while
// lpd sends it. Then the printer has the first job's beginning and the
// second whole: the cancelled job is gone from the queue rather than sent
// again, before or after the second, and the queue prints again.
TEST_P(LpdCancel, TheCancelledJobLeavesTheQueueAndTheNextPrintsOnceWhole) {
  spooler_road::RunScene(
      [] {
        spooler_road::Machine machine;
        ASSERT_EQ(machine.Prepare(spooler_road::SlowPrinter(), true), "");
        ASSERT_EQ(machine.StartDaemon(ZUTD_PROGRAM), "");
        spooler_road::Lpd lpd;
        ASSERT_EQ(lpd.Start(), "");
        const std::vector<Bytes> jobs = {Stream(4 << 20, 1), Stream(300 << 10, 2)};
        for (std::size_t i = 0; i < jobs.size(); ++i) {
          const std::string file = "/tmp/job-" + std::to_string(i + 1) + ".prn";
          ASSERT_TRUE(private_root::WriteFile(file, std::string(jobs[i].begin(), jobs[i].end())));
          ASSERT_EQ(lpd.Lpr(file), 0) << file;
        }
        sim1284::Printer& printer = machine.printer();
        ASSERT_TRUE(
            printer.wait_until([&] { return printer.bytes_received(0x40) >= 200000; }, 60000))
            << printer.bytes_received(0x40) << " bytes came\n"
            << lpd.Lpq();
        EXPECT_EQ(machine.Ask(GetParam().request), 0);
        // Once lpd has nothing left to send, the printer has it all.
        EXPECT_TRUE(spooler_road::Eventually([&] { return lpd.Empty(); }, 180000)) << lpd.Lpq();
        spooler_road::Account account;
        spooler_road::Eventually(
            [&] {
              account = spooler_road::AccountFor(machine.Received(), jobs);
              return account.pieces == "1 part, 2 whole";
            },
            120000, 250);
        EXPECT_EQ(account.pieces, "1 part, 2 whole") << account.detail << "\n" << lpd.Lpq();
        EXPECT_NE(lpd.Status().find("printing is enabled"), std::string::npos) << lpd.Status();
      },
      480, {"/usr/sbin/lpd", "/usr/sbin/lpc", "/usr/bin/lpr", "/usr/bin/lprm", "/usr/bin/lpq"});
}

const Cancel kCancels[] = {
    {"Cancel", "cancel"},
    {"CancelWithoutReset", "cancel_nd4"},
};

INSTANTIATE_TEST_SUITE_P(Daemon, LpdCancel, ::testing::ValuesIn(kCancels),
                         [](const ::testing::TestParamInfo<Cancel>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
