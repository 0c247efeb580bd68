// The socket client, the status query and a maintenance stream against the
// real daemon: the built zutd with the simulated printer, in private
// namespaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/adjust/adjust-private.h"
#include "support/adjust/print_command.h"
#include "support/adjust/remote_stream.h"
#include "support/adjust/sock_client-private.h"
#include "tools/testing/adjust-test-support.h"
#include "tools/testing/zutd-e2e-fixture.h"
#include "vexa/daemon_packet.h"

namespace {

class RealDaemonTest : public e2e::ZutdTest {
 protected:
  void TearDown() override {
    sock_close();
    e2e::ZutdTest::TearDown();
  }
};

TEST_F(RealDaemonTest, StatusComesThroughTheClientAndAStreamReachesThePrinter) {
  ZUTD_LAUNCH(e2e::real_options());
  ASSERT_TRUE(h().start());
  // The client's socket belongs to the daemon's network namespace.
  ASSERT_TRUE(h().in_network_namespace([] { EXPECT_EQ(sock_open(), 0); }));
  ASSERT_GE(sock_client_fd(), 0);

  // Until the daemon has the link up and the first status, it answers 2.
  std::string status;
  ASSERT_TRUE(zutd_harness::Harness::eventually(
      [&] {
        int len = kStatusRequestSize;
        if (sock_write(VEXA_STATUS_REQUEST, &len) != 0 || len != 10) return false;
        char text[VEXA_STATUS_BUFFER];
        int size = VEXA_STATUS_BUFFER - 1;
        const int r = sock_read(text, &size);
        EXPECT_TRUE(r == 0 || r == kDaemonNoPrinter) << r;
        status.assign(text, static_cast<std::size_t>(size));
        return r == 0 && size > 0;
      },
      15000));
  EXPECT_EQ(status, e2e::default_status_text());

  // The status query reads the same text; the mode-2 poll classifies it.
  char text[VEXA_STATUS_BUFFER];
  EXPECT_EQ(get_status(text), 0);
  EXPECT_EQ(std::string(text) + '\0', e2e::default_status_text());
  EXPECT_EQ(get_inkset(), 1) << "CMYK";
  AdjHandle* handle = OpenAdj("lpr -P lp1", "vrk5120");
  ASSERT_NE(handle, nullptr);
  handle->printer_state = handle->printer_error = -7;
  EXPECT_EQ(get_printer_status(nullptr), 1);
  EXPECT_EQ(handle->printer_state, 0x04);
  EXPECT_EQ(handle->printer_error, 0x00);
  CloseAdj(handle);

  // A nozzle check through the print command into the daemon's FIFO.
  unsigned char stream[VEXA_REMOTE_STREAM_MAX];
  const int n = remote_nozzle_check("", stream, sizeof stream);
  ASSERT_EQ(n, 120);
  adjust_test::RecordDir dir;
  dir.control("spool", h().inside(h().fifo_path()));
  EXPECT_EQ(print_command_run(dir.command("-P lp1").c_str(), stream, n, nullptr), 0);
  ASSERT_TRUE(printer().wait_until([&] { return printer().bytes_received(0x40) >= n; }, 10000));
  EXPECT_EQ(printer().received(0x40), sim1284::Bytes(stream, stream + n));
}

}  // namespace
