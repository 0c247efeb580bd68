// The print-data pump end to end: jobs from the FIFO to data channel 0x40,
// cancels, the spooler queue commands and a printer that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

Bytes printing_status() {
  return sim1284::status_reply({{0x01, {0x02}}, {0x02, {0x00}}});
}

Bytes idle_status() {
  return sim1284::status_reply({{0x01, {0x04}}, {0x02, {0x00}}});
}

class PumpTest : public ZutdTest {
 protected:
  // The client goes before the daemon, as it would at the end of a test.
  void TearDown() override {
    client_.reset();
    ZutdTest::TearDown();
  }
  long received() { return printer().bytes_received(0x40); }
  bool receives(long count, int timeout_ms) {
    return Harness::eventually([&] { return received() >= count; }, timeout_ms);
  }
  // A job written by another thread: its result is the count written or
  // -errno.
  std::future<long> write_async(Bytes data) {
    return std::async(std::launch::async,
                      [this, data = std::move(data)] { return h().write_job(data); });
  }
  void make_marker() {
    ASSERT_TRUE(zutd_harness::write_file(h().inside("/var/zutd/lpr_lock"), ""));
  }
  Reply ask(const std::string& request) {
    auto client = h().connect();
    return client ? client->ask(zutd_harness::bytes(request)) : Reply{};
  }
  // The daemon of a printer that reports it is printing.
  static Options printing_options() {
    Options o = quick_options();
    o.config.replies[0].second = printing_status();
    return o;
  }
  // Starts the daemon and cancels once it knows the printer's status; the
  // client stays connected for the rest of the test.
  void cancel_while_printing() {
    ASSERT_TRUE(h().start());
    client_ = h().connect();
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(Harness::eventually(
        [&] { return client_->ask(zutd_harness::status_request()).length > 0; }, 5000));
    EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel")).result(), 0);
  }
  // The printer's commands on channel 2 that begin with `prefix`.
  std::size_t commands(const std::string& prefix) { return printer().commands(2, prefix); }
  // Waits until a cancel's window is over for a printer that reads idle:
  // the poll after the one that found it idle has gone. A client keeps the
  // link up for the polls meanwhile.
  void wait_window_end() {
    auto keeper = h().connect();
    ASSERT_NE(keeper, nullptr);
    const std::size_t polls = commands("st");
    ASSERT_TRUE(Harness::eventually([&] { return commands("st") >= polls + 2; }, 10000));
  }
  // Writes `data` (less than a pipe holds) through a writer whose open does
  // not wait: -ENXIO when no reader has the FIFO, else the count written or
  // -errno of the failed write.
  long write_without_waiting() { return write_without_waiting(job(60000, 40)); }
  long write_without_waiting(const Bytes& data) {
    const int fd = open(h().inside(h().fifo_path()).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    long done = 0;
    while (done < static_cast<long>(data.size())) {
      const ssize_t n =
          ::write(fd, data.data() + done, data.size() - static_cast<std::size_t>(done));
      if (n < 0) {
        done = -errno;
        break;
      }
      done += n;
    }
    close(fd);
    return done;
  }
  bool channel_closed(int socket) {
    for (const sim1284::Packet& p : printer().host_packets()) {
      if (p.code() == 0x02 && p.at(7) == socket) return true;
    }
    return false;
  }

  std::unique_ptr<Client> client_;
};

TEST_F(PumpTest, TenThousandBytesGoAsBlocksAndTheChannelClosesWhenTheJobEnds) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  Bytes data = job(10000);
  ASSERT_EQ(h().write_job(data, 10000), 10000);
  ASSERT_TRUE(receives(10000, 5000));
  std::vector<std::size_t> sizes;
  for (const sim1284::DataRecord& r : printer().data_packets(0x40)) {
    sizes.push_back(r.payload.size());
    EXPECT_EQ(r.control, 1) << "each block is one message";
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
  EXPECT_EQ(printer().received(0x40), data);
  // The job ends once the FIFO stays empty, and then nothing holds the link.
  EXPECT_TRUE(Harness::eventually([&] { return channel_closed(0x40); }, 5000));
  EXPECT_TRUE(Harness::eventually([&] { return printer().count(0, 0x08) == 1; }, 5000));
}

TEST_F(PumpTest, TenMegabytesArriveByteIdentical) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  Bytes data = job(10 * 1024 * 1024, 7);
  auto writer = write_async(data);
  EXPECT_EQ(writer.get(), static_cast<long>(data.size()));
  ASSERT_TRUE(receives(static_cast<long>(data.size()), 30000));
  EXPECT_TRUE(printer().received(0x40) == data);
  EXPECT_TRUE(printer().violations().empty());
}

// Writers need only write: the FIFO is open to everyone for writing and to
// root alone for reading, the first one and each one made anew.
TEST_F(PumpTest, OthersMayWriteTheFifoAndOnlyRootReadIt) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  auto mode = [&] {
    struct stat st;
    if (lstat(h().inside(h().fifo_path()).c_str(), &st) != 0) return std::string("none");
    char text[64];
    (void)std::snprintf(text, sizeof text, "%s %o uid %u", S_ISFIFO(st.st_mode) ? "FIFO" : "other",
                        st.st_mode & 07777, st.st_uid);
    return std::string(text);
  };
  EXPECT_EQ(mode(), "FIFO 622 uid 0");
  const ino_t first = h().fifo_inode();
  const int held = open(h().inside(h().fifo_path()).c_str(), O_PATH | O_CLOEXEC);
  ASSERT_EQ(h().write_job(job(5000)), 5000);
  ASSERT_TRUE(receives(5000, 5000));
  ASSERT_TRUE(h().wait_fifo(first, 5000));
  close(held);
  EXPECT_EQ(mode(), "FIFO 622 uid 0");
}

// A job written while the one before it is ending goes to the printer: it
// is never left in a FIFO that is about to be closed.
TEST_F(PumpTest, AJobWrittenAsThePreviousOneEndsIsPrinted) {
  ZUTD_LAUNCH(quick_options());
  // The printer never answers the first CloseChannel, the end of job A, so
  // that the daemon is busy ending A for a while.
  sim1284::Fault lost_close;
  lost_close.socket = 0;
  lost_close.code = 0x02;
  lost_close.action = sim1284::Fault::kInstead;
  printer().add_fault(lost_close);
  ASSERT_TRUE(h().start());
  ASSERT_EQ(h().write_job(job(10000, 16)), 10000);
  ASSERT_TRUE(receives(10000, 5000));
  // A ends 0.6 s after its writer closed; its CloseChannel waits 4 s.
  usleep(2000 * 1000);
  const Bytes b = job(20000, 17);
  ASSERT_EQ(h().write_job(b), 20000) << "B's writer must have succeeded";
  ASSERT_TRUE(receives(10000 + 20000, 15000)) << "B was lost";
  const Bytes all = printer().received(0x40);
  EXPECT_TRUE(Bytes(all.end() - 20000, all.end()) == b);
}

// A writer that opened the FIFO while no daemon ran waits for a reader; the
// daemon that starts takes that FIFO as it is, so the job prints.
TEST_F(PumpTest, AWriterWaitingWhileTheDaemonWasDownIsServed) {
  ZUTD_LAUNCH(quick_options());
  const std::string fifo = h().inside(h().fifo_path());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(chmod(fifo.c_str(), 0622), 0);
  // Kept, to release the writer should the daemon forget this FIFO.
  const int held = open(fifo.c_str(), O_PATH | O_CLOEXEC);
  const Bytes data = job(30000, 18);
  auto writer = std::async(std::launch::async, [&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -static_cast<long>(errno);
    long done = 0;
    while (done < static_cast<long>(data.size())) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - static_cast<std::size_t>(done));
      if (n <= 0) break;
      done += n;
    }
    close(fd);
    return done;
  });
  usleep(200 * 1000);  // the writer waits in its open
  // No assertion ends the test before the writer is let go.
  const bool started = h().start();
  const bool served =
      started && writer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!served) {
    const int reader =
        open(("/proc/self/fd/" + std::to_string(held)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.wait();
    close(reader);
  }
  close(held);
  ASSERT_TRUE(started);
  ASSERT_TRUE(served) << "the writer still waits on the FIFO the daemon replaced";
  EXPECT_EQ(writer.get(), 30000);
  ASSERT_TRUE(receives(30000, 10000));
  EXPECT_TRUE(printer().received(0x40) == data);
}

// The printer takes one packet per credit request and answers late, so
// that the job is still running when the cancel comes.
sim1284::Config slow_printer() {
  sim1284::Config c = zutd_harness::printer_config();
  c.credit_grant = 1;
  c.reply_delay_ms = 10;
  return c;
}

TEST_F(PumpTest, CancelStopsWithinABlockAndTheNextJobPrintsWhole) {
  Options o = quick_options();
  o.config = slow_printer();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ino_t first_fifo = h().fifo_inode();
  // Held, so that the new FIFO cannot get the old one's inode number.
  int old_fifo = open(h().inside(h().fifo_path()).c_str(), O_PATH | O_CLOEXEC);
  auto writer = write_async(job(2 * 1024 * 1024, 3));
  ASSERT_TRUE(receives(20000, 10000));
  // Counted from the daemon's answer: the pump may still finish the block
  // it is writing and the one the printer has not yet taken, no more.
  EXPECT_EQ(ask("cancel").result(), 0);
  long before = received();
  EXPECT_LT(writer.get(), 0) << "the cancelled job's writer must see it";
  long after = received();
  EXPECT_LE(after - before, 2 * 4096) << "more than the block under way went out";
  EXPECT_TRUE(h().wait_fifo(first_fifo, 5000)) << "the FIFO was not made anew";
  close(old_fifo);

  // The next job after the cancel is over is neither dropped nor mixed
  // into the cancelled one.
  ASSERT_NO_FATAL_FAILURE(wait_window_end());
  Bytes second = job(50000, 4);
  EXPECT_EQ(h().write_job(second), 50000);
  ASSERT_TRUE(receives(after + 50000, 15000));
  Bytes all = printer().received(0x40);
  EXPECT_EQ(static_cast<long>(all.size()), after + 50000);
  EXPECT_TRUE(Bytes(all.end() - 50000, all.end()) == second);
  EXPECT_TRUE(h().spooler_log().empty()) << "no marker file, no queue commands";
}

TEST_F(PumpTest, MarkerFileRestartsTheQueueOnlyAfterAnInterruptedJob) {
  Options o = quick_options();
  o.config = slow_printer();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(make_marker());
  const ino_t first_fifo = h().fifo_inode();
  // Held, so that the new FIFO cannot get the old one's inode number.
  const int old_fifo = open(h().inside(h().fifo_path()).c_str(), O_PATH | O_CLOEXEC);
  ASSERT_EQ(h().write_job(job(9000)), 9000);
  ASSERT_TRUE(receives(9000, 5000));
  ASSERT_TRUE(Harness::eventually([&] { return channel_closed(0x40); }, 5000));
  EXPECT_TRUE(h().spooler_log().empty()) << "a job that ended normally runs nothing";
  // The next job goes into the FIFO made for it, not the old one.
  ASSERT_TRUE(h().wait_fifo(first_fifo, 5000));
  close(old_fifo);

  auto writer = write_async(job(1024 * 1024, 5));
  ASSERT_TRUE(receives(9000 + 20000, 10000));
  EXPECT_EQ(ask("cancel").result(), 0);
  writer.get();
  // The start may follow at once, as soon as the printer reads idle.
  ASSERT_TRUE(Harness::eventually([&] { return h().spooler_log().size() >= 2; }, 5000));
  const std::vector<std::string> stopped = h().spooler_log();
  EXPECT_EQ(std::vector<std::string>(stopped.begin(), stopped.begin() + 2),
            (std::vector<std::string>{"lpc [stop] [lp1]", "lprm [-Plp1]"}));

  // The queue starts again once the cancel is over, before the next job is
  // read.
  ASSERT_TRUE(Harness::eventually([&] { return h().spooler_log().size() >= 3; }, 5000));
  EXPECT_EQ(h().spooler_log(),
            (std::vector<std::string>{"lpc [stop] [lp1]", "lprm [-Plp1]", "lpc [start] [lp1]"}));
  const long before = received();
  ASSERT_EQ(h().write_job(job(100, 6)), 100);
  EXPECT_TRUE(receives(before + 100, 5000));
  // The commands inherit none of the daemon's device, FIFO or sockets.
  std::string inherited = h().inherited_log();
  EXPECT_NE(inherited.find("/dev/null"), std::string::npos) << inherited;
  for (const char* leak : {"socket:", "/dev/pts", "zutlp0", "pipe:"}) {
    EXPECT_EQ(inherited.find(leak), std::string::npos) << leak << " in\n" << inherited;
  }
}

TEST_F(PumpTest, CancelWithoutResetWaitsForTheIdlePrinterBeforeTheQueueCommands) {
  Options o = quick_options();
  o.config = slow_printer();
  o.config.replies[0].second = printing_status();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(make_marker());
  auto writer = write_async(job(1024 * 1024, 8));
  ASSERT_TRUE(receives(20000, 10000));
  EXPECT_EQ(ask("cancel_nd4").result(), 0);
  long stopped = 0;
  ASSERT_TRUE(Harness::eventually(
      [&] {
        long now = received();
        usleep(50 * 1000);
        stopped = received();
        return now == stopped;
      },
      5000));
  usleep(1500 * 1000);  // polls that still see the printer busy
  EXPECT_TRUE(h().spooler_log().empty());
  printer().set_config([] {
    sim1284::Config c = slow_printer();
    c.replies[0].second = idle_status();
    return c;
  }());
  ASSERT_TRUE(Harness::eventually([&] { return h().spooler_log().size() >= 2; }, 5000));
  const std::vector<std::string> log = h().spooler_log();
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
            (std::vector<std::string>{"lpc [stop] [lp1]", "lprm [-Plp1]"}));
  EXPECT_LT(writer.get(), 0);
}

TEST_F(PumpTest, AnAliasThatReadsAsAnOptionIsNeverGivenToTheSpooler) {
  Options o = quick_options();
  o.config = slow_printer();
  ZUTD_LAUNCH(o);
  // The registry names the printer's link only once the harness knows it.
  ASSERT_TRUE(zutd_harness::write_file(
      h().inside("/etc/zutdrc"),
      zutd_harness::zutdrc("-a", h().device_link(), "/var/zutd/zutlp0", "35586")));
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(make_marker());
  auto writer = write_async(job(1024 * 1024, 9));
  ASSERT_TRUE(receives(20000, 10000));
  EXPECT_EQ(ask("cancel").result(), 0);
  writer.get();
  usleep(500 * 1000);
  EXPECT_TRUE(h().spooler_log().empty());
}

TEST_F(PumpTest, AnEmptyAliasGivesAnEmptyQueueArgument) {
  Options o = quick_options();
  o.config = slow_printer();
  o.dev_usb = true;  // no alias: the registry is invalid and the defaults serve
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(zutd_harness::write_file(
      h().inside("/etc/zutdrc"),
      zutd_harness::zutdrc("", h().device_link(), "/var/zutd/zutlp0", "35586")));
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(make_marker());
  auto writer = write_async(job(1024 * 1024, 10));
  ASSERT_TRUE(receives(20000, 10000));
  EXPECT_EQ(ask("cancel").result(), 0);
  writer.get();
  ASSERT_TRUE(Harness::eventually([&] { return h().spooler_log().size() >= 2; }, 5000));
  const std::vector<std::string> log = h().spooler_log();
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
            (std::vector<std::string>{"lpc [stop] []", "lprm [-P]"}));
}

// The printer is switched off in the middle of a job and on again: the
// job's writer learns of the loss, the daemon connects anew, and the next
// job prints whole.
TEST_F(PumpTest, PrinterLostMidJobIsReportedAndTheDaemonReconnects) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  auto writer = write_async(job(10 * 1024 * 1024, 11));
  ASSERT_TRUE(receives(512 * 1024, 10000));
  h().kill_printer();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(writer.get(), -EPIPE);
  h().restart_printer();
  Bytes next = job(100000, 12);
  EXPECT_EQ(h().write_job(next), 100000);
  ASSERT_TRUE(receives(100000, 15000));
  EXPECT_TRUE(printer().received(0x40) == next);
  EXPECT_GE(printer().entries(), 1);
}

// A job that comes while a cancel is still under way (the printer not yet
// idle) is dropped unread, as the cancel meant; the FIFO is made anew, and
// a job after the printer reads idle prints whole.
TEST_F(PumpTest, AJobInACancelsWindowIsDroppedAndTheNextPrints) {
  const Options o = printing_options();
  ZUTD_LAUNCH(o);
  ASSERT_NO_FATAL_FAILURE(cancel_while_printing());
  const ino_t fifo = h().fifo_inode();
  const int held = open(h().inside(h().fifo_path()).c_str(), O_PATH | O_CLOEXEC);
  EXPECT_EQ(h().write_job(job(30000, 15)), 30000);
  EXPECT_TRUE(h().wait_fifo(fifo, 5000)) << "the FIFO was not made anew";
  close(held);
  sim1284::Config idle = o.config;
  idle.replies[0].second = idle_status();
  printer().set_config(idle);
  ASSERT_NO_FATAL_FAILURE(wait_window_end());
  EXPECT_EQ(received(), 0) << "the job in the cancel's window was printed";
  const Bytes next = job(40000, 16);
  EXPECT_EQ(h().write_job(next), 40000);
  ASSERT_TRUE(receives(40000, 10000));
  EXPECT_TRUE(printer().received(0x40) == next);
}

// A cancel that the printer never ends (it stays busy) drops later jobs
// only for a while: after the limit they print. The end of the limit shows
// in the status, whose state digits read "CN" no more.
TEST_F(PumpTest, ACancelThePrinterNeverEndsDropsJobsOnlyForAWhile) {
  const Options o = printing_options();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  client_ = h().connect();
  ASSERT_NE(client_, nullptr);
  auto status = [&] { return client_->ask(zutd_harness::status_request()).text(); };
  ASSERT_TRUE(Harness::eventually([&] { return status().rfind("ST:02;", 0) == 0; }, 5000));
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel_nd4")).result(), 0);
  EXPECT_EQ(h().write_job(job(30000, 14)), 30000);
  ASSERT_TRUE(Harness::eventually([&] { return status().rfind("ST:CN;", 0) == 0; }, 5000));
  ASSERT_TRUE(Harness::eventually([&] { return status().rfind("ST:02;", 0) == 0; }, 10000))
      << "the cancel never ended";
  const Bytes next = job(40000, 17);
  EXPECT_EQ(h().write_job(next), 40000);
  ASSERT_TRUE(receives(40000, 10000));
  EXPECT_TRUE(printer().received(0x40) == next) << "the job in the cancel's window was printed";
}

// Whatever the pump waits for, a writer finds a reader at once and its job
// is printed whole, or dropped only in a cancel's window: between two
// jobs, after a job the printer's loss interrupted, and after a cancel.
TEST_F(PumpTest, AWriterFindsAReaderWhateverThePumpWaitsFor) {
  struct Scene {
    const char* name;
    enum { kBetweenJobs, kAfterAnInterruptedJob, kAfterACancel } kind;
  };
  const Scene scenes[] = {{"between two jobs", Scene::kBetweenJobs},
                          {"after an interrupted job", Scene::kAfterAnInterruptedJob},
                          {"after a cancel", Scene::kAfterACancel}};
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const Options o = scene.kind == Scene::kAfterACancel ? printing_options() : quick_options();
    ZUTD_LAUNCH(o);
    ASSERT_TRUE(h().start());
    long before = 0;
    switch (scene.kind) {
      case Scene::kBetweenJobs:
        ASSERT_EQ(h().write_job(job(10000, 41)), 10000);
        ASSERT_TRUE(Harness::eventually([&] { return channel_closed(0x40); }, 10000));
        before = 10000;
        break;
      case Scene::kAfterAnInterruptedJob: {
        auto writer = write_async(job(10 * 1024 * 1024, 42));
        ASSERT_TRUE(receives(512 * 1024, 10000));
        h().kill_printer();
        ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(writer.get(), -EPIPE);
        break;
      }
      case Scene::kAfterACancel:
        ASSERT_NO_FATAL_FAILURE(cancel_while_printing());
        break;
    }
    const Bytes next = job(60000, 43);
    EXPECT_EQ(write_without_waiting(next), 60000) << "no reader, or the job was refused";
    if (scene.kind == Scene::kAfterAnInterruptedJob) h().restart_printer();
    if (scene.kind != Scene::kAfterACancel) {
      ASSERT_TRUE(receives(before + 60000, 15000));
      const Bytes all = printer().received(0x40);
      EXPECT_TRUE(Bytes(all.end() - 60000, all.end()) == next);
    }
    client_.reset();
    h_->stop();
    EXPECT_EQ(h_->sanitizer_reports(), "");
    h_.reset();
  }
}

// A job that comes after the link was closed for lack of work waits for
// the printer instead of being dropped.
TEST_F(PumpTest, AJobAfterAnIdleCloseWaitsForThePrinter) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  {
    auto client = h().connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(Harness::eventually(
        [&] { return client->ask(zutd_harness::status_request()).length > 0; }, 5000));
  }
  ASSERT_TRUE(Harness::eventually([&] { return printer().count(0, 0x08) == 1; }, 5000));
  Bytes data = job(60000, 13);
  EXPECT_EQ(h().write_job(data), 60000);
  ASSERT_TRUE(receives(60000, 10000));
  EXPECT_TRUE(printer().received(0x40) == data);
}

}  // namespace
}  // namespace e2e
