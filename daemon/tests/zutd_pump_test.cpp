// The print-data pump end to end: jobs from the FIFO to data channel 0x40,
// cancels, the spooler queue commands and a printer that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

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
  // Connects the test's client once the daemon knows the printer's status;
  // the client stays connected for the rest of the test.
  void connect_client() {
    client_ = h().linked_client(5000);
    ASSERT_NE(client_, nullptr) << "no status over a link";
  }
  // Starts the daemon and cancels once it knows the printer's status.
  void cancel_while_printing() {
    ASSERT_TRUE(h().start());
    ASSERT_NO_FATAL_FAILURE(connect_client());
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
  // The bytes on data channel 0x40 before its first close: the first job.
  long bytes_before_first_close() {
    long bytes = 0;
    for (const sim1284::Packet& p : printer().host_packets()) {
      if (p.psid == 0 && p.code() == 0x02 && p.at(7) == 0x40) return bytes;
      if (p.psid == 0x40) bytes += static_cast<long>(p.payload_size());
    }
    return -1;
  }
  // Waits until the printer reads idle after a status reply that said it
  // was busy: what ends a job end's window.
  void make_idle(const Options& o) {
    sim1284::Config idle = o.config;
    idle.replies[0].second = idle_status();
    printer().set_config(idle);
  }
  std::string fifo() { return h().inside(h().fifo_path()); }

  std::unique_ptr<Client> client_;
};

// A writer that holds the FIFO from the start and writes when told, as
// cupsd's device does: opened as the job starts, its first byte once the
// filters give one.
class HeldWriter {
 public:
  // Opens without waiting for a reader: not opened when there is none.
  explicit HeldWriter(const std::string& fifo) {
    fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    error_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) fcntl(fd_, F_SETFL, 0);
  }
  ~HeldWriter() {
    if (fd_ >= 0) close(fd_);
  }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;
  bool opened() const { return fd_ >= 0; }
  int error() const { return error_; }
  int fd() const { return fd_; }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ino_t inode() const {
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_ino : 0;
  }
  // Writes all of `data` and closes: the count, or -errno of the failed
  // write, after which `on_failure` runs at once.
  long write_all(const Bytes& data, const std::function<void()>& on_failure = {}) {
    long done = 0;
    while (fd_ >= 0 && done < static_cast<long>(data.size())) {
      const ssize_t n =
          ::write(fd_, data.data() + done, data.size() - static_cast<std::size_t>(done));
      if (n < 0) {
        done = -errno;
        if (on_failure) on_failure();
        break;
      }
      done += n;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return done;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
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

// A writer that opened the FIFO while no daemon ran waits in its open for a
// reader. The daemon that starts takes a FIFO of its own as it is; one of
// another mode (an older install's) it replaces, but not before it has
// let the writers waiting on it in: either way the job prints.
class WaitingWriter : public PumpTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(WaitingWriter, IsServedWhenTheDaemonStarts) {
  ZUTD_LAUNCH(quick_options());
  const std::string path = fifo();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(chmod(path.c_str(), GetParam()), 0);
  // Kept, to release the writer should the daemon forget this FIFO.
  const int held = open(path.c_str(), O_PATH | O_CLOEXEC);
  const Bytes data = job(30000, 18);
  auto writer = std::async(std::launch::async, [&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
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
  // The FIFO at the path is the daemon's own from here on.
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0622u);
}

INSTANTIATE_TEST_SUITE_P(OnAFifoOfMode, WaitingWriter, ::testing::Values(0622, 0666),
                         [](const auto& info) {
                           return info.param == 0622 ? std::string("TheDaemonsOwn")
                                                     : std::string("AnOlderInstalls");
                         });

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
// idle) waits unread, the FIFO keeping its reader, and prints whole once
// the printer reads idle: a cancel costs only the job it stops. A second
// cancel a moment later (the CUPS filter's, whose write failed) does not
// cost the waiting job either.
struct WindowCase {
  const char* name;
  const char* cancels[2];
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelWindow : public PumpTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(CancelWindow, AJobThatComesInItWaitsAndThenPrintsWhole) {
  const Options o = printing_options();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(connect_client());
  EXPECT_EQ(client_->ask(zutd_harness::bytes(GetParam().cancels[0])).result(), 0);
  const Bytes data = job(30000, 15);
  EXPECT_EQ(write_without_waiting(data), 30000) << "no reader, or the job was refused";
  if (GetParam().cancels[1] != nullptr) {
    EXPECT_EQ(client_->ask(zutd_harness::bytes(GetParam().cancels[1])).result(), 0);
  }
  // Polls that still find the printer busy hold the job.
  const std::size_t polls = commands("st");
  ASSERT_TRUE(Harness::eventually([&] { return commands("st") >= polls + 2; }, 10000));
  EXPECT_EQ(received(), 0) << "the job went before the cancel was over";
  make_idle(o);
  ASSERT_TRUE(receives(30000, 10000)) << "the job in the cancel's window was lost";
  EXPECT_TRUE(printer().received(0x40) == data);
}

INSTANTIATE_TEST_SUITE_P(
    Cancels, CancelWindow,
    ::testing::Values(WindowCase{"Cancel", {"cancel", nullptr}},
                      WindowCase{"CancelWithoutReset", {"cancel_nd4", nullptr}},
                      WindowCase{"CancelAndTheFiltersCancel", {"cancel", "cancel"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A job held in a window that only the window kept the link for goes over
// that link once the window ends: the link is not closed as the job is
// about to go.
TEST_F(PumpTest, AJobHeldWithNoClientGoesOverTheWindowsLink) {
  const Options o = printing_options();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(connect_client());
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel")).result(), 0);
  client_.reset();
  const Bytes data = job(30000, 16);
  EXPECT_EQ(write_without_waiting(data), 30000) << "no reader, or the job was refused";
  const std::size_t polls = commands("st");
  ASSERT_TRUE(Harness::eventually([&] { return commands("st") >= polls + 1; }, 10000));
  make_idle(o);
  ASSERT_TRUE(receives(30000, 10000)) << "the job held in the window was lost";
  EXPECT_TRUE(printer().received(0x40) == data);
  EXPECT_EQ(printer().count(0, 0x08), 0) << "the link was closed as the window ended";
  EXPECT_EQ(printer().entries(), 1);
}

// A cancel that the printer never ends (it stays busy) holds later jobs
// only for a while: after the limit they print. The end of the limit shows
// in the status, whose state digits read "CN" no more.
TEST_F(PumpTest, ACancelThePrinterNeverEndsHoldsJobsOnlyForAWhile) {
  const Options o = printing_options();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  client_ = h().connect();
  ASSERT_NE(client_, nullptr);
  auto status = [&] { return client_->ask(zutd_harness::status_request()).text(); };
  ASSERT_TRUE(Harness::eventually([&] { return status().rfind("ST:02;", 0) == 0; }, 5000));
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel_nd4")).result(), 0);
  const Bytes held = job(30000, 14);
  EXPECT_EQ(h().write_job(held), 30000);
  ASSERT_TRUE(Harness::eventually([&] { return status().rfind("ST:CN;", 0) == 0; }, 5000));
  ASSERT_TRUE(Harness::eventually([&] { return status().rfind("ST:02;", 0) == 0; }, 10000))
      << "the cancel never ended";
  const Bytes next = job(40000, 17);
  EXPECT_EQ(h().write_job(next), 40000);
  ASSERT_TRUE(receives(70000, 10000)) << "a job held in the cancel's window was lost";
  Bytes both = held;
  both.insert(both.end(), next.begin(), next.end());
  EXPECT_TRUE(printer().received(0x40) == both);
}

// Whatever the pump waits for, a writer finds a reader at once and its job
// prints whole: between two jobs, after a job the printer's loss
// interrupted, and after a cancel, once the printer reads idle again.
enum class Before { kAJob, kAnInterruptedJob, kACancel };

class AWriterFindsAReader : public PumpTest, public ::testing::WithParamInterface<Before> {};

TEST_P(AWriterFindsAReader, AndItsJobPrintsWhole) {
  const Options o = GetParam() == Before::kACancel ? printing_options() : quick_options();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  long before = 0;
  switch (GetParam()) {
    case Before::kAJob:
      ASSERT_EQ(h().write_job(job(10000, 41)), 10000);
      ASSERT_TRUE(Harness::eventually([&] { return channel_closed(0x40); }, 10000));
      before = 10000;
      break;
    case Before::kAnInterruptedJob: {
      auto writer = write_async(job(10 * 1024 * 1024, 42));
      ASSERT_TRUE(receives(512 * 1024, 10000));
      h().kill_printer();
      ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(writer.get(), -EPIPE);
      break;
    }
    case Before::kACancel:
      ASSERT_NO_FATAL_FAILURE(cancel_while_printing());
      break;
  }
  const Bytes next = job(60000, 43);
  EXPECT_EQ(write_without_waiting(next), 60000) << "no reader, or the job was refused";
  if (GetParam() == Before::kAnInterruptedJob) h().restart_printer();
  if (GetParam() == Before::kACancel) make_idle(o);
  ASSERT_TRUE(receives(before + 60000, 15000)) << "the job was lost";
  const Bytes all = printer().received(0x40);
  EXPECT_EQ(static_cast<long>(all.size()), before + 60000);
  EXPECT_TRUE(Bytes(all.end() - 60000, all.end()) == next);
}

INSTANTIATE_TEST_SUITE_P(WhateverThePumpWaitsFor, AWriterFindsAReader,
                         ::testing::Values(Before::kAJob, Before::kAnInterruptedJob,
                                           Before::kACancel),
                         [](const auto& info) {
                           switch (info.param) {
                             case Before::kAJob:
                               return std::string("BetweenTwoJobs");
                             case Before::kAnInterruptedJob:
                               return std::string("AfterAnInterruptedJob");
                             case Before::kACancel:
                               return std::string("AfterACancel");
                           }
                           return std::string();
                         });

// A cancel while nothing printed, and later a job that the printer's loss
// interrupted: the job after it prints once the printer is back. The first
// cancel's end must leave nothing behind that treats the later job end as
// a cancel's.
TEST_F(PumpTest, AJobAfterAnInterruptedJobPrintsThoughACancelCameLongBefore) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(connect_client());
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel")).result(), 0);
  client_.reset();
  ASSERT_NO_FATAL_FAILURE(wait_window_end());
  auto a = write_async(job(2 * 1024 * 1024, 50));
  ASSERT_TRUE(receives(600 * 1024, 10000));
  h().kill_printer();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(a.get(), 0) << "the interrupted job's writer was not told";
  h().restart_printer();
  const Bytes b = job(64 * 1024, 51);
  EXPECT_EQ(h().write_job(b), 64 * 1024);
  ASSERT_TRUE(receives(64 * 1024, 15000)) << "the job after the interrupted one was lost";
  EXPECT_TRUE(printer().received(0x40) == b);
}

// cupsd opens its device as a job starts, long before the filters give the
// first byte: a writer that holds the FIFO and is silent is a job that
// waits, even right after another job.
TEST_F(PumpTest, AWriterWhoseFirstByteComesLateIsServed) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  const Bytes a = job(200000, 52);
  ASSERT_EQ(h().write_job(a), 200000);
  usleep(100 * 1000);  // within the first job's idle end
  HeldWriter b(fifo());
  ASSERT_TRUE(b.opened()) << std::strerror(b.error());
  usleep(2000 * 1000);  // many idle ends of the quick daemon
  const Bytes data = job(64 * 1024, 53);
  EXPECT_EQ(b.write_all(data), 64 * 1024) << "the silent writer's FIFO was closed";
  ASSERT_TRUE(receives(200000 + 64 * 1024, 15000)) << "the late job was lost";
  Bytes both = a;
  both.insert(both.end(), data.begin(), data.end());
  EXPECT_TRUE(printer().received(0x40) == both);
}

// A cancel after the last byte of a job has gone ends that job; the writer
// that has opened the FIFO for the next job is not cut, its job waits for
// the cancel's end and prints whole.
TEST_F(PumpTest, ACancelAfterAJobsLastByteSparesTheWriterThatOpenedNext) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(connect_client());
  const Bytes a = job(200000, 54);
  ASSERT_EQ(h().write_job(a), 200000);
  ASSERT_TRUE(receives(200000, 10000));
  HeldWriter b(fifo());
  ASSERT_TRUE(b.opened()) << std::strerror(b.error());
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel")).result(), 0);
  const Bytes data = job(64 * 1024, 55);
  EXPECT_EQ(b.write_all(data), 64 * 1024) << "the cancel cut a job that had not begun";
  ASSERT_TRUE(receives(200000 + 64 * 1024, 15000)) << "the next job was lost";
  Bytes both = a;
  both.insert(both.end(), data.begin(), data.end());
  EXPECT_TRUE(printer().received(0x40) == both);
}

// With the marker file the spooler's queue is stopped and the cancelled
// job removed while its writer still holds the FIFO, and only then is the
// writer told: lpd's child that a closed FIFO kills first leaves the job in
// the queue, to be sent again from its start.
class QueueCommands : public PumpTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QueueCommands, RemoveTheCancelledJobBeforeItsWriterIsTold) {
  Options o = quick_options();
  o.config = slow_printer();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(make_marker());
  HeldWriter w(fifo());
  ASSERT_TRUE(w.opened()) << std::strerror(w.error());
  std::vector<std::string> log_when_told;
  const Bytes data = job(1024 * 1024, 56);
  auto writer = std::async(std::launch::async, [&] {
    return w.write_all(data, [&] { log_when_told = h().spooler_log(); });
  });
  ASSERT_TRUE(receives(20000, 10000));
  EXPECT_EQ(ask(GetParam()).result(), 0);
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_LT(writer.get(), 0) << "the cancelled job's writer was not told";
  EXPECT_EQ(log_when_told, (std::vector<std::string>{"lpc [stop] [lp1]", "lprm [-Plp1]"}))
      << "the writer was told before the queue was stopped and its job removed";
}

INSTANTIATE_TEST_SUITE_P(Cancels, QueueCommands, ::testing::Values("cancel", "cancel_nd4"),
                         [](const auto& info) {
                           return std::string(info.param) == "cancel" ? std::string("Cancel")
                                                                      : std::string("WithoutReset");
                         });

// lpd sends its next job as soon as the last one's writer closes. One that
// closes while `lpc stop` runs has finished its job, and lprm would remove
// the next: the cancelled job's writer is looked at again once the queue
// is stopped, and only one that still holds the FIFO has its job removed.
TEST_F(PumpTest, AWriterThatClosesWhileTheQueueStopsLeavesTheNextJobToPrint) {
  Options o = quick_options();
  o.config = slow_printer();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(make_marker());
  // lpc holds its stop until the test has let the writer go.
  const std::string stopping = h().scratch() + "/stopping";
  const std::string go = h().scratch() + "/go";
  ASSERT_TRUE(zutd_harness::write_file(
      h().inside("/usr/sbin/lpc"),
      "#!/bin/sh\n"
      "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
          h().scratch() + "/spooler.log\n" + "if [ \"$1\" = stop ]; then\n  : > " + stopping +
          "\n  i=0\n  while [ ! -e " + go +
          " ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n" + "fi\n"));
  HeldWriter a(fifo());
  ASSERT_TRUE(a.opened()) << std::strerror(a.error());
  // Less than the pipe holds: written at once, and the writer holds on.
  const Bytes first = job(30000, 57);
  ASSERT_EQ(::write(a.fd(), first.data(), first.size()), 30000);
  ASSERT_TRUE(receives(8192, 10000));
  EXPECT_EQ(ask("cancel").result(), 0);
  struct stat st;
  ASSERT_TRUE(Harness::eventually([&] { return stat(stopping.c_str(), &st) == 0; }, 10000))
      << "the queue was not stopped";
  // The writer finishes, and the spooler sends its next job.
  a.close_now();
  const Bytes next = job(5000, 58);
  EXPECT_EQ(write_without_waiting(next), 5000);
  ASSERT_TRUE(zutd_harness::write_file(go, ""));
  ASSERT_TRUE(Harness::eventually([&] { return h().spooler_log().size() >= 2; }, 10000));
  EXPECT_EQ(h().spooler_log(), (std::vector<std::string>{"lpc [stop] [lp1]", "lpc [start] [lp1]"}))
      << "lprm would have removed the job after the cancelled one";
  EXPECT_TRUE(Harness::eventually(
      [&] {
        const Bytes all = printer().received(0x40);
        return all.size() >= next.size() && Bytes(all.end() - 5000, all.end()) == next;
      },
      10000))
      << "the next job did not print whole";
}

// Each job has a FIFO of its own: as soon as a job's first bytes have come
// the FIFO is made anew, so the next writer never adds to a job whose
// bytes still wait in the pipe, and the two stay two jobs.
TEST_F(PumpTest, TheNextWriterGetsAFifoOfItsOwnAsSoonAsAJobsFirstBytesCome) {
  Options o = quick_options();
  o.config.channel_credit_grant[0x40] = 0;  // the printer takes no print data for now
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  const ino_t first = h().fifo_inode();
  // Held, so that the new FIFO cannot get the old one's inode number.
  const int old_fifo = open(fifo().c_str(), O_PATH | O_CLOEXEC);
  const Bytes a = job(60000, 57);
  ASSERT_EQ(h().write_job(a), 60000);  // it fits in the pipe
  const bool anew = h().wait_fifo(first, 10000);
  close(old_fifo);
  ASSERT_TRUE(anew) << "the next writer would add to the first job's FIFO";
  HeldWriter b(fifo());
  ASSERT_TRUE(b.opened()) << std::strerror(b.error());
  const Bytes data = job(30000, 58);
  EXPECT_EQ(b.write_all(data), 30000);
  printer().set_config(zutd_harness::printer_config());
  ASSERT_TRUE(receives(90000, 15000));
  Bytes both = a;
  both.insert(both.end(), data.begin(), data.end());
  EXPECT_TRUE(printer().received(0x40) == both);
  EXPECT_EQ(bytes_before_first_close(), 60000) << "the two jobs went as one";
}

// A cancel that comes before any byte of the job in front has gone (the
// printer takes no print data yet) stops that job while its writer still
// writes. A job whose writer has finished, told that it went, is not what
// the cancel meant (the spooler is done with it): it waits for the
// cancel's end and prints whole.
struct UnsentCase {
  const char* name;
  long size;
  bool cut;
};

void PrintTo(const UnsentCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelBeforeAnyByteWent : public PumpTest,
                                public ::testing::WithParamInterface<UnsentCase> {};

TEST_P(CancelBeforeAnyByteWent, StopsTheJobInFrontOnlyWhileItsWriterWrites) {
  const UnsentCase& c = GetParam();
  Options o = quick_options();
  o.config.channel_credit_grant[0x40] = 0;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  ASSERT_NO_FATAL_FAILURE(connect_client());
  const Bytes data = job(c.size, 60);
  auto writer = write_async(data);
  if (!c.cut) {
    EXPECT_EQ(writer.get(), c.size) << "it fits in the pipe";
  }
  // The pump asks for credit to send the job.
  ASSERT_TRUE(Harness::eventually(
      [&] {
        for (const sim1284::Packet& p : printer().host_packets()) {
          if (p.psid == 0 && p.code() == 0x04 && p.at(7) == 0x40) return true;
        }
        return false;
      },
      10000));
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel")).result(), 0);
  if (c.cut) {
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(writer.get(), 0) << "the cancelled job's writer was not told";
  }
  printer().set_config(zutd_harness::printer_config());
  if (c.cut) {
    const Bytes next = job(20000, 61);
    EXPECT_EQ(h().write_job(next), 20000);
    ASSERT_TRUE(receives(20000, 15000));
    EXPECT_TRUE(printer().received(0x40) == next) << "the cancelled job went after all";
  } else {
    ASSERT_TRUE(receives(c.size, 15000)) << "a job whose writer was told it went was lost";
    EXPECT_TRUE(printer().received(0x40) == data);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, CancelBeforeAnyByteWent,
                         ::testing::Values(UnsentCase{"StillWriting", 1024 * 1024, true},
                                           UnsentCase{"Finished", 30000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs that wait in line go one after another over one link, with no
// client to keep it: the link is not closed between two jobs, where the
// next job, started as it closed, could be cut.
TEST_F(PumpTest, JobsWaitingInLineGoOverOneLink) {
  Options o = quick_options();
  o.config = slow_printer();
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  Bytes all;
  for (unsigned n = 0; n < 8; ++n) {
    // Each fits in the pipe: its writer is done while the one before prints.
    const Bytes data = job(20000, 70 + n);
    ASSERT_EQ(h().write_job(data), 20000);
    all.insert(all.end(), data.begin(), data.end());
  }
  ASSERT_TRUE(receives(static_cast<long>(all.size()), 30000));
  EXPECT_TRUE(printer().received(0x40) == all);
  EXPECT_EQ(printer().count(0, 0x08), 0) << "the link was closed between the jobs";
  EXPECT_EQ(printer().entries(), 1);
}

// A job that comes after the link was closed for lack of work waits for
// the printer instead of being dropped.
TEST_F(PumpTest, AJobAfterAnIdleCloseWaitsForThePrinter) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  {
    auto client = h().linked_client(5000);
    ASSERT_NE(client, nullptr) << "no status over a link";
  }
  ASSERT_TRUE(Harness::eventually([&] { return printer().count(0, 0x08) == 1; }, 5000));
  Bytes data = job(60000, 13);
  EXPECT_EQ(h().write_job(data), 60000);
  ASSERT_TRUE(receives(60000, 10000));
  EXPECT_TRUE(printer().received(0x40) == data);
}

}  // namespace
}  // namespace e2e
