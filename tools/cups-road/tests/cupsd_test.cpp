// The whole road with a print server: a private cupsd (its own
// configuration and spool) with a queue made by lpadmin from
// the built PPD, whose device is the FIFO of the built zutd, which runs in
// its namespaces against the simulated printer. lp prints a PDF, and the
// printer receives byte for byte the stream that cupsfilter gives for the
// same file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/cups-road/built-filter.h"
#include "tools/cups-road/cups-road.h"
#include "tools/private-root/private-root.h"
#include "tools/zutd-harness/harness.h"

namespace {

constexpr char kDir[] = "/tmp/cupsd";
constexpr char kSocket[] = "/tmp/cupsd/cups.sock";
// One job time for both roads, so that their streams can be compared whole.
constexpr char kJobTime[] = "1766059200";

std::string CupsdConf() {
  return std::string("LogLevel debug\nListen ") + kSocket +
         "\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
         "</Policy>\n";
}

int Client(const std::vector<std::string>& argv, const std::string& err) {
  cups_road::Program p;
  p.argv = argv;
  p.env = {std::string("CUPS_SERVER=") + kSocket};
  p.err = err;
  p.out = err + ".out";
  return cups_road::ExitOf(cups_road::Run(p));
}

class Cupsd : public private_root::Test {};

TEST_F(Cupsd, LpPrintsThroughTheDaemonWhatCupsfilterGives) {
  ASSERT_EQ(cups_road::InstallBuiltPrintFilter(kJobTime), "");
  const std::string dir = kDir;
  ASSERT_EQ(cups_road::MakeServerBin(dir + "/bin", RASTERTOVEXA), "");
  ASSERT_TRUE(private_root::WriteFile(dir + "/cups-files.conf",
                                      cups_road::CupsFilesConf(dir, dir + "/bin")));
  ASSERT_TRUE(private_root::WriteFile(dir + "/cupsd.conf", CupsdConf()));
  ASSERT_EQ(cups_road::MakePdf("/tmp/job.pdf", 595, 842,
                               "0 0 1 setrgbcolor 100 500 200 100 rectfill 0 setgray 300 100 100 "
                               "200 rectfill"),
            "");

  // What cupsfilter gives for the file, with the queue's defaults.
  ASSERT_EQ(cups_road::CupsFilter(dir + "/cups-files.conf", VEXA_PPD, "/tmp/job.pdf", {},
                                  "/tmp/expected.prn", "/tmp/cupsfilter.err"),
            0)
      << private_root::ReadFile("/tmp/cupsfilter.err");
  const std::string expected = private_root::ReadFile("/tmp/expected.prn");
  ASSERT_GT(expected.size(), 1000u);

  zutd_harness::Options o;
  o.zutd = ZUTD_PROGRAM;
  zutd_harness::Harness daemon(o);
  std::string why;
  if (!daemon.launch(&why)) GTEST_SKIP() << "no namespaces: " << why;
  ASSERT_TRUE(daemon.start());
  cups_road::Program server;
  server.argv = {"/usr/sbin/cupsd",   "-f", "-c",
                 dir + "/cupsd.conf", "-s", dir + "/cups-files.conf"};
  server.err = dir + "/cupsd.err";
  const pid_t cupsd = cups_road::Start(server);
  ASSERT_GT(cupsd, 0);
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = access(kSocket, F_OK) == 0;
    if (!listening) usleep(50 * 1000);
  }
  auto log = [&] {
    return private_root::ReadFile(server.err) + private_root::ReadFile(dir + "/log/error_log");
  };
  ASSERT_TRUE(listening) << log();

  // The daemon's FIFO, as the print server reaches it from outside the
  // daemon's namespaces.
  const std::string device = "file://" + daemon.inside(daemon.fifo_path());
  EXPECT_EQ(Client({"/usr/sbin/lpadmin", "-p", "vrk5120", "-E", "-v", device, "-P", VEXA_PPD},
                   "/tmp/lpadmin.err"),
            0)
      << private_root::ReadFile("/tmp/lpadmin.err") << log();
  EXPECT_EQ(Client({"/usr/bin/lp", "-d", "vrk5120", "/tmp/job.pdf"}, "/tmp/lp.err"), 0)
      << private_root::ReadFile("/tmp/lp.err") << log();

  sim1284::Printer& printer = daemon.printer();
  const bool whole = printer.wait_until(
      [&] { return printer.bytes_received(0x40) >= static_cast<long>(expected.size()); }, 120000);
  const zutd_harness::Bytes received = printer.received(0x40);
  EXPECT_TRUE(whole) << received.size() << " of " << expected.size() << " bytes\n" << log();
  EXPECT_TRUE(received == zutd_harness::Bytes(expected.begin(), expected.end()))
      << "the printer received another stream (" << received.size() << " bytes)";

  kill(cupsd, SIGTERM);
  cups_road::Wait(cupsd);
  daemon.stop();
}

}  // namespace
