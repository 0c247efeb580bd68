// The cartridge-change wizard (mode 2), which this model does not select:
// its one-second status poll on the GLib main loop, its pages, and the
// cartridge moves when it closes, against a scripted daemon.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/adjust/adjust-private.h"
#include "support/adjust/sock_client-private.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using adjust_test::hex;

// Runs the cartridge-change wizard against a fake daemon and checks the request frames it
// receives. The fixture starts the daemon before a handle is opened, because opening connects and
// starts the status poll. That poll is a GLib timer, so it fires only while Run drives the main
// loop; other tests call get_printer_status directly. The socket connection, its time-out,
// navi_mode and ink_select are process-wide and are put back after each test.
const adjust_test::Bytes kStatusFrame = hex("70 63 70 00 05 73 74 01 00 01");
const adjust_test::Bytes kMoveOut = hex("70 63 70 00 05 78 69 01 00 FF");
const adjust_test::Bytes kMoveIn = hex("70 63 70 00 05 65 69 01 00 00");

// The zero becomes part of the payload, so its length counts one byte more than the text.
std::string status(const std::string& text) {
  return text + '\0';
}

class CartridgeModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    // A connection left from an earlier test would lead to a daemon that is gone; closing it makes
    // the handle connect to this one.
    sock_close();
    // Shortens each bounded wait of the socket client, so that a missing reply costs 300 ms.
    sock_client_set_timeout_ms(300);
    navi_mode = ADJ_MODE_CARTRIDGE;
    // Removing a source that is gone is a GLib critical: it fails the test.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    daemon_.otherwise(fake_zutd::data(status("ST:0A;ER:04;INK:11013202;")));
    std::string why;
    ASSERT_TRUE(daemon_.start(&why)) << why;
  }
  void TearDown() override {
    // The handle goes first, while the daemon can still answer the moves that closing may send.
    if (h_) CloseAdj(h_);
    navi_mode = ADJ_MODE_ALIGNMENT;
    ink_select = -1;
    sock_close();
    // A value of 0 or less brings back the default time-out.
    sock_client_set_timeout_ms(0);
  }
  // Runs the default main loop for `ms`.
  static void Run(int ms) {
    // A null context is the default one, where the wizard's timer runs too, so both are served by
    // this loop.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          // The quit timer fires once, so no source is left that points at the freed loop.
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }
  // Counts the requests equal to the frame over the daemon's whole life; a test interested in one
  // step takes the difference of two counts.
  std::size_t Requests(const adjust_test::Bytes& frame) const {
    std::size_t n = 0;
    for (const auto& r : daemon_.requests())
      n += r == frame;
    return n;
  }
  fake_zutd::FakeDaemon daemon_;
  AdjHandle* h_ = nullptr;
};

TEST_F(CartridgeModeTest, OneTimerPollsTheStatusEverySecond) {
  h_ = OpenAdj("lpr -P lp1", "vrk5120");
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(h_->mode, ADJ_MODE_CARTRIDGE);
  EXPECT_GE(sock_client_fd(), 0) << "the connection opens with the handle";
  const int timer = h_->timer;
  ASSERT_NE(timer, 0);
  // Refilling the handle keeps the running poll.
  EXPECT_EQ(InitAdjHandle(h_), timer);
  EXPECT_EQ(InitAdjHandle(h_), timer);
  // 2300 ms covers the ticks at about 1000 and 2000 ms and stops well before the one at 3000.
  Run(2300);
  EXPECT_EQ(Requests(kStatusFrame), 2u);
  EXPECT_EQ(h_->printer_state, 0x0A) << "the state digits are hexadecimal";
  EXPECT_EQ(h_->printer_error, 0x04);
  // Both polls share the connection that was opened with the handle.
  EXPECT_EQ(daemon_.connections(), 1);
}

// The daemon writes its fields only as far as it has them: the poll goes
// on while the text has a state, and only the timer's poll ends without
// one; the poll for a page ("INIT") always answers 1.
TEST_F(CartridgeModeTest, ThePollEndsOnlyWhenTheDaemonGivesNoState) {
  h_ = OpenAdj("lpr -P lp1", "vrk5120");
  ASSERT_NE(h_, nullptr);
  struct Case {
    const char* name;
    fake_zutd::Step reply;
    int timer_result;  // the INIT poll's is 1
    int state;
    int error;
  };
  // In "ST:CN;" the N is no hexadecimal digit, so the state is unknown, -1, but the field is there
  // and the poll goes on. "ER:00;" has no state field at all, and the timer's poll ends even
  // though the error is readable.
  const Case cases[] = {
      {"state and error", fake_zutd::data(status("ST:04;ER:00;")), 1, 0x04, 0x00},
      {"cancel in progress", fake_zutd::data(status("ST:CN;ER:02;")), 1, -1, 0x02},
      {"no error field", fake_zutd::data(status("ST:05;IQ:6432;")), 1, 0x05, -1},
      {"no state field", fake_zutd::data(status("ER:00;")), 0, -1, 0x00},
      {"printer link down", fake_zutd::result(2), 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char* arg : {const_cast<char*>("INIT"), static_cast<char*>(nullptr)}) {
      SCOPED_TRACE(arg != nullptr ? "INIT" : "timer");
      // 99 is a value no case expects, so a field the poll failed to set shows up.
      h_->printer_state = h_->printer_error = 99;
      daemon_.script({c.reply});
      testing::internal::CaptureStderr();
      const int result = get_printer_status(arg);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(result, arg != nullptr ? 1 : c.timer_result);
      // The message goes out without a line end, and only when the answer is 0; the "INIT" poll
      // stays quiet even with the printer link down.
      EXPECT_EQ(said, result == 0 ? "No connect" : "");
      if (result == 1) {
        EXPECT_EQ(h_->printer_state, c.state) << "-1: not known";
        EXPECT_EQ(h_->printer_error, c.error);
      }
    }
  }
  // The timer's own poll says so once and ends itself; closing the handle
  // then removes no source.
  daemon_.otherwise(fake_zutd::result(2));
  testing::internal::CaptureStderr();
  // Long enough for two ticks: the message appearing once shows that the first tick ended the
  // timer.
  Run(2300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No connect");
  EXPECT_EQ(h_->timer, 0);
  EXPECT_EQ(CloseAdj(h_), 1);
  h_ = nullptr;
}

TEST_F(CartridgeModeTest, EachPollShowsTheNextPictureOfThePage) {
  h_ = OpenAdj("lpr -P lp1", "vrk5120");
  ASSERT_NE(h_, nullptr);
  SetInkCartridge(h_, 0);
  SetPage(h_, 1);
  char message[ADJ_MESSAGE_BUFFER];
  int choices, def;
  AdjActNode head{};
  ASSERT_EQ(ReferAdjPage(h_, 0, message, &choices, &def, &head), 1);
  ASSERT_EQ(h_->picture_count, 3);
  std::vector<int> shown;
  for (int i = 0; i < 4; ++i) {
    // Called directly, without the main loop, so exactly four polls happen.
    get_printer_status(const_cast<char*>("INIT"));
    shown.push_back(h_->picture_index);
  }
  // With three pictures the index starts at 0 and wraps after 2, so the four polls give 1, 2, 0,
  // 1.
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1}));
}

TEST_F(CartridgeModeTest, PagesFollowTheCartridgeChosen) {
  // The preset is read when the handle is opened, so it is set before that.
  ink_select = 2;
  h_ = OpenAdj("lpr -P lp1", "vrk5120");
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(h_->cartridge, 2) << "the preset choice";
  struct Case {
    int cartridge, page;
    int result;
    const char* message;  // its beginning
    std::vector<int> actions;
    int picture_count;
    std::vector<std::string> pictures;
  };
  // Cartridge 2 stands for both, and pages 0 and 1 are the same for it as for a single one. Its
  // page 5 is refused, while cartridges 0 and 1 each have their own text or pictures there.
  const Case cases[] = {
      {2, 0, 1, "This utility guides you", {1, 5}, 1, {"R01B01", "", "", "", ""}},
      {2, 1, 1, "Open the printer cover.", {5}, 3, {"R0201", "R0202", "R0203", "", ""}},
      {0, 1, 1, "Open the printer cover.", {5}, 3, {"R0201", "R0202", "R0203", "", ""}},
      {1, 1, 1, "Open the printer cover.", {5}, 3, {"R0201", "R0202", "R0203", "", ""}},
      {0, 2, 1, "Lift up the clamp over the black", {5}, 3, {"R0301", "R0302", "R0303", "", ""}},
      {1, 2, 1, "Lift up the clamp over the color", {5}, 3, {"R0701", "R0702", "R0703", "", ""}},
      {0, 3, 1, "Remove a new black", {4, 5}, 4, {"R0401", "R0402", "R0403", "R0404", ""}},
      {1, 3, 1, "Remove a new color", {4, 5}, 4, {"R0801", "R0802", "R0803", "R0804", ""}},
      {0, 4, 1, "Place the cartridge", {1, 3}, 5, {"R0905", "R0502", "R0503", "R0904", ""}},
      {1, 4, 1, "Place the cartridge", {1, 3}, 5, {"R0901", "R0902", "R0903", "R0904", "R0905"}},
      // No buttons: a head node with code 0.
      {0, 5, 1, "Please wait.", {0}, 1, {"R01K01", "", "", "", ""}},
      {1, 5, 1, "Please wait.", {0}, 1, {"R01C01", "", "", "", ""}},
      {0, 6, 1, "Ink charging in progress.", {0}, 1, {"R1001", "", "", "", ""}},
      {0, 7, 0, "", {}, 0, {}},
      {2, 5, 0, "", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cartridge) + " page " + std::to_string(c.page));
    SetInkCartridge(h_, c.cartridge);
    SetPage(h_, c.page);
    char message[ADJ_MESSAGE_BUFFER] = "";
    int choices = -7, def = -7;
    // -7 tells an untouched head from the code 0 that a page without buttons writes.
    AdjActNode head{-7, nullptr};
    // Earlier rows have polled already, so only the difference belongs to this page.
    const std::size_t polls = Requests(kStatusFrame);
    EXPECT_EQ(ReferAdjPage(h_, 0, message, &choices, &def, &head), c.result);
    // Page 0 asks for the printer's status, twice when both cartridges go.
    EXPECT_EQ(Requests(kStatusFrame) - polls, c.page != 0 ? 0u : c.cartridge == 2 ? 2u : 1u);
    if (!c.result) continue;
    // rfind from position 0 can match only at the beginning, which makes it a prefix test.
    EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(choices, -1);
    EXPECT_EQ(def, -1);
    std::vector<int> actions = {head.code};
    for (AdjActNode* n = head.next; n;) {
      actions.push_back(n->code);
      AdjActNode* next = n->next;
      std::free(n);
      n = next;
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(h_->picture_count, c.picture_count);
    std::vector<std::string> pics;
    pics.reserve(ADJ_PICTURES_MAX);
    for (int i = 0; i < ADJ_PICTURES_MAX; ++i)
      pics.push_back(GetPixName(h_, i));
    EXPECT_EQ(pics, c.pictures);
  }
}

TEST_F(CartridgeModeTest, ClosingDuringAChangeSendsTheCartridgeHome) {
  struct Case {
    int page;
    bool moves;
  };
  // Pages 1, 4, 6 and 9 expect both moves; 0, 5 and 10 expect none. Page 5 is the exception in the
  // middle, so one range check over the pages would not do.
  const Case cases[] = {{0, false}, {1, true}, {4, true},  {5, false},
                        {6, true},  {9, true}, {10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    h_ = OpenAdj("lpr -P lp1", "vrk5120");
    ASSERT_NE(h_, nullptr);
    SetPage(h_, c.page);
    // The daemon's list keeps growing over the loop; this count marks where the requests of this
    // close begin.
    const std::size_t before = daemon_.requests().size();
    daemon_.script({fake_zutd::data("xi:OK;"), fake_zutd::data("ei:OK;")});
    EXPECT_EQ(CloseAdj(h_), 1);
    h_ = nullptr;
    EXPECT_EQ(sock_client_fd(), -1) << "no connection stays behind";
    const auto requests = daemon_.requests();
    const std::vector<adjust_test::Bytes> sent(requests.begin() + before, requests.end());
    if (c.moves) {
      // The order matters: the move out has to come before the move in.
      EXPECT_EQ(sent, (std::vector<adjust_test::Bytes>{kMoveOut, kMoveIn}));
    } else {
      EXPECT_TRUE(sent.empty());
    }
    // A case without moves leaves its two replies unused; they must not answer the next handle's
    // requests.
    daemon_.script({});
  }
  // The daemon notices a close later than the client makes it, so the test waits for the count to
  // reach 0.
  EXPECT_TRUE(daemon_.wait_open_connections(0, 2000));
}

// Stands outside the fixture because no daemon may run here, so it sets and restores the shared
// settings itself.
TEST(CartridgeModeWithoutDaemonTest, ClosingStillFreesTheHandle) {
  REQUIRE_PRIVATE_NETWORK();
  sock_client_set_timeout_ms(300);
  navi_mode = ADJ_MODE_CARTRIDGE;
  AdjHandle* h = OpenAdj("lpr -P lp1", "vrk5120");
  // Put back before the ASSERT, which would leave the test on failure; the handle keeps its own
  // mode.
  navi_mode = ADJ_MODE_ALIGNMENT;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sock_client_fd(), -1);
  // Page 2 lies between pages 1 and 4, where closing sends moves, so the close is tried in the
  // middle of a change with nobody to answer.
  SetPage(h, 2);
  EXPECT_EQ(CloseAdj(h), 1);
  EXPECT_EQ(sock_client_fd(), -1);
  sock_client_set_timeout_ms(0);
}

}  // namespace
