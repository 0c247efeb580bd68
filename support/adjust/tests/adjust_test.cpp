// The adjustment handle and its pages in the model's wizard kind, and the
// cut-position kind: tables looked up, chosen values, pictures, titles.
#include <gtest/gtest.h>
#include <libintl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/adjust/adjust-private.h"
#include "support/adjust/sock_client-private.h"
#include "tools/testing/adjust-test-support.h"

namespace {

// Tests the adjustment handle through its C interface, in the alignment and the cut mode. The
// fixture holds the open handle in h_, closes it after the test and puts back the process-wide
// navi_mode and ex_bits that tests change. Page checks go through SetPage and then refer, which
// gathers the outputs of ReferAdjPage in a Page. Those outputs start as -7 and "untouched", so a
// test can tell a value the library wrote from one it left alone.
struct Page {
  int result = -7;
  std::string message;
  int choices = -7;
  int default_choice = -7;
  std::vector<int> actions;
};

// ReferAdjPage with fresh outputs; the action nodes are freed.
Page refer(AdjHandle* h, int id) {
  Page p;
  char message[ADJ_MESSAGE_BUFFER] = "untouched";
  AdjActNode head{-7, nullptr};
  p.result = ReferAdjPage(h, id, message, &p.choices, &p.default_choice, &head);
  p.message = message;
  // The first action sits in the caller's own head node, and only the nodes after it are on the
  // heap. A head still at -7 means that no action was written.
  if (head.code != -7) p.actions.push_back(head.code);
  for (AdjActNode* n = head.next; n;) {
    p.actions.push_back(n->code);
    // The link is read before the node is freed.
    AdjActNode* next = n->next;
    std::free(n);
    n = next;
  }
  return p;
}

// Copies the names into strings, so that a list taken before a page change can be compared with
// one taken after it. Unset slots must give "" and not null, since a std::string cannot be built
// from null.
std::vector<std::string> pictures(AdjHandle* h) {
  std::vector<std::string> out;
  out.reserve(ADJ_PICTURES_MAX);
  for (int i = 0; i < ADJ_PICTURES_MAX; ++i)
    out.push_back(GetPixName(h, i));
  return out;
}

// compare cuts the range to the text's length, so a text shorter than the prefix is unequal and
// nothing throws.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class AdjustTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a handle left open by one test does not reach the next.
  // A test that closes the handle itself must set h_ to null first.
  void TearDown() override {
    if (h_) CloseAdj(h_);
    navi_mode = ADJ_MODE_ALIGNMENT;
    ex_bits = 12;
  }
  // Overwrites h_ without closing what it held, so a test opens one handle at a time through it.
  // navi_mode must be set before the call, because the handle takes its mode when it is opened.
  AdjHandle* Open(const char* command = "lpr -P lp1", const char* printer = "vrk5120") {
    h_ = OpenAdj(command, printer);
    return h_;
  }
  AdjHandle* h_ = nullptr;
};

TEST_F(AdjustTest, OpeningFillsTheHandleFromTheModelsTables) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(global_adj_handle, h_);
  EXPECT_EQ(h_->mode, ADJ_MODE_ALIGNMENT);
  EXPECT_STREQ(h_->print_command, "lpr -P lp1");
  EXPECT_STREQ(h_->printer, "vrk5120");
  EXPECT_STREQ(h_->pattern_paths[8], "/usr/local/Tarvo/printer/vrk5120/PATCH.PRN.COLOR");
  EXPECT_STREQ(h_->pattern_paths[2], "/usr/local/Tarvo/printer/vrk5120/BAND.PRN");
  EXPECT_STREQ(h_->pattern_paths[6], "/usr/local/Tarvo/printer/vrk5120/BAND.PRN.COLOR");
  EXPECT_STREQ(h_->pattern_paths[0], "");
  EXPECT_EQ(h_->sn_flag, 0);
  EXPECT_EQ(h_->ex_bits, 12);
  // The alignment wizard needs no daemon.
  EXPECT_EQ(h_->timer, 0);
  EXPECT_EQ(sock_client_fd(), -1);
  const struct {
    // Adjustments 8, 2 and 6 have pattern sets; the other ids, with -1 and 10 as out-of-range
    // ones, must answer 0 and not fail.
    int id, sets;
  } counts[] = {{8, 5}, {2, 1}, {6, 1}, {0, 0}, {7, 0}, {9, 0}, {-1, 0}, {10, 0}};
  for (const auto& c : counts)
    EXPECT_EQ(GetAlignValue(h_, c.id), c.sets) << c.id;

  AdjIdNode* ids = ReferAdjID(h_);
  std::vector<int> order;
  while (ids) {
    order.push_back(ids->id);
    // The caller owns the list of ids and frees it node by node, taking the link first.
    AdjIdNode* next = ids->next;
    std::free(ids);
    ids = next;
  }
  // The order is that of the wizard's steps, not a sorted one.
  EXPECT_EQ(order, (std::vector<int>{8, 2, 6}));
  EXPECT_EQ(CloseAdj(h_), 1);
  // Cleared so that TearDown does not close the handle a second time.
  h_ = nullptr;
  EXPECT_EQ(global_adj_handle, nullptr);
}

// The limit for both texts is 255 characters: 256 are refused, and the command cut by one is
// accepted. A printer name of 220 fits its own field, but the longest pattern path then has 25 +
// 220 + 16 = 261 characters, so the open is refused for the path.
TEST_F(AdjustTest, TextsThatDoNotFitTheirFieldsAreRefused) {
  const std::string long_command = "lpr -P " + std::string(249, 'a');  // 256 characters
  EXPECT_EQ(OpenAdj(long_command.c_str(), "vrk5120"), nullptr);
  EXPECT_EQ(OpenAdj("lpr -P lp1", std::string(256, 'p').c_str()), nullptr);
  // The printer's pattern paths must fit as well.
  EXPECT_EQ(OpenAdj("lpr -P lp1", std::string(220, 'p').c_str()), nullptr);
  EXPECT_NE(Open(long_command.substr(1).c_str()), nullptr);
}

// The printer name becomes part of the pattern paths: a name that could
// lead out of the printers' directory is refused, as the capability
// library refuses it.
TEST_F(AdjustTest, ANameThatIsNoPrinterNameIsRefused) {
  for (const char* name :
       {"../../../../etc", "..", ".", "", "a/b", "vrk5120/..", static_cast<const char*>(nullptr)}) {
    // The list holds a null name, which must not reach the trace as a string.
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    EXPECT_EQ(OpenAdj("lpr -P lp1", name), nullptr);
    // A refused open must leave no handle behind in the global pointer.
    EXPECT_EQ(global_adj_handle, nullptr);
  }
  // A dot inside a name is allowed; only names such as "." and ".." are refused.
  ASSERT_NE(Open("lpr -P lp1", "vrk.5120"), nullptr);
  EXPECT_STREQ(h_->pattern_paths[2], "/usr/local/Tarvo/printer/vrk.5120/BAND.PRN");
}

TEST_F(AdjustTest, TheIntroductionPageIsShownOncePerRun) {
  ASSERT_NE(Open(), nullptr);
  // Leaves one chosen value behind, so that the count of 0 below shows that StartAdjPage clears
  // the list.
  SetAdjValue(h_, 8, 0, 4);
  EXPECT_EQ(StartAdjPage(h_, 8), 1);
  EXPECT_EQ(GetPage(h_), 0);
  EXPECT_EQ(h_->chosen_count, 0);
  // Moves off the first page, so that the 1 expected after the next start cannot be a leftover.
  // Later starts skip page 0, whichever adjustment they are for.
  SetPage(h_, 3);
  EXPECT_EQ(GetPage(h_), 3);
  EXPECT_EQ(StartAdjPage(h_, 2), 1);
  EXPECT_EQ(GetPage(h_), 1);
  EXPECT_EQ(StartAdjPage(h_, 6), 1);
  EXPECT_EQ(GetPage(h_), 1);
}

TEST_F(AdjustTest, PagesComeFromTheTablesTranslatedInTheLibrarysDomain) {
  ASSERT_NE(Open(), nullptr);
  // Selects another domain first, so that the check in the loop proves that ReferAdjPage itself
  // switches to "vexa-common".
  textdomain("vexa-vrk5120-test");
  struct Case {
    int id, page;
    int result;
    const char* message;  // its beginning
    int choices, default_choice;
    std::vector<int> actions;
    std::vector<std::string> pictures;
  };
  // In the rows with choices the default is the middle one: 9 gives 5, 7 gives 4 and 15 gives 8. A
  // page without choices reports -1 for both. The last three rows name pages that are not in the
  // tables and expect the starting values back.
  const Case cases[] = {
      {8,
       0,
       1,
       "The Print Head Alignment utility improves",
       -1,
       -1,
       {1, 5},
       {"S1901", "R01B01", "", "", ""}},
      {8,
       1,
       1,
       "A color vertical alignment sheet will be printed.",
       -1,
       -1,
       {1, 5},
       {"S1901", "", "", "", ""}},
      {8,
       2,
       1,
       "Look at the alignment sheet.Find the square",
       9,
       5,
       {2, 1, 3},
       {"S1901", "", "", "", ""}},
      {2, 1, 1, "A black horizontal alignment sheet", -1, -1, {1, 5}, {"S1901", "", "", "", ""}},
      {2,
       2,
       1,
       "Look at the alignment sheet.\nFind the pattern with no black",
       7,
       4,
       {2, 1, 3},
       {"S1901", "", "", "", ""}},
      {6,
       2,
       1,
       "Look at the alignment sheet.\nFind the pattern with no color band",
       7,
       4,
       {2, 1, 3},
       {"S1901", "", "", "", ""}},
      {0,
       2,
       1,
       "Look at the alignment sheet.\n\nFind the patterns",
       15,
       8,
       {2, 1, 3},
       {"S1901", "", "", "", ""}},
      {1,
       3,
       1,
       "The printer will print an alignment sheet for black printing (#3).",
       -1,
       -1,
       {1, 5},
       {"A0201", "", "", "", ""}},
      {1, 4, 1, "Look at the alignment sheet.\nDecide", 9, 5, {2, 1, 3}, {"S1901", "", "", "", ""}},
      {9,
       1,
       1,
       "The printer will print an alignment sheet and perform",
       -1,
       -1,
       {1, 3},
       {"S1901", "", "", "", ""}},
      {2, 3, 0, "untouched", -7, -7, {}, {}},
      {11, 0, 0, "untouched", -7, -7, {}, {}},
      {3, 0, 0, "untouched", -7, -7, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " page " + std::to_string(c.page));
    SetPage(h_, c.page);
    const std::vector<std::string> before = pictures(h_);
    const Page p = refer(h_, c.id);
    EXPECT_EQ(p.result, c.result);
    EXPECT_TRUE(starts_with(p.message, c.message)) << p.message;
    EXPECT_EQ(p.choices, c.choices);
    EXPECT_EQ(p.default_choice, c.default_choice);
    EXPECT_EQ(p.actions, c.actions);
    // A refused page must leave the previous page's pictures in place, so the comparison is then
    // with the list taken before the call.
    EXPECT_EQ(pictures(h_), c.result ? c.pictures : before);
    // A null argument asks for the current domain without changing it.
    EXPECT_STREQ(textdomain(nullptr), "vexa-common");
  }
}

TEST_F(AdjustTest, PageTextsFollowTheModelsSettings) {
  ASSERT_NE(Open(), nullptr);
  // Message 16 names the model's number of pattern sets.
  SetPage(h_, 2);
  // The number in the text is the adjustment's set count: 5 for adjustment 8, and 0 for adjustment
  // 7, which has none.
  EXPECT_NE(refer(h_, 8).message.find("sets #1 though #5."), std::string::npos);
  EXPECT_NE(refer(h_, 7).message.find("sets #1 though #0."), std::string::npos);
  SetPage(h_, 0);
  EXPECT_EQ(refer(h_, 8).message.find('#'), std::string::npos);
  // The black patch set offers fewer choices with extension bits 3 or 4.
  SetPage(h_, 4);
  for (int bits : {3, 4, 12}) {
    ex_bits = bits;
    // ex_bits reaches the handle only when it is filled, so each new value needs this call. The
    // page set before the loop has to survive it.
    InitAdjHandle(h_);
    const Page p = refer(h_, 1);
    EXPECT_EQ(p.choices, bits == 12 ? 9 : 7) << bits;
    EXPECT_EQ(p.default_choice, bits == 12 ? 5 : 4) << bits;
  }
}

TEST_F(AdjustTest, ChosenValuesStartOverWithTheFirstSet) {
  ASSERT_NE(Open(), nullptr);
  for (int set = 0; set < 3; ++set)
    EXPECT_EQ(SetAdjValue(h_, 8, set, set + 4), 1);
  EXPECT_EQ(h_->chosen_count, 3);
  // Set 0 starts the list over: the three values become one. Sets 1 to 7 then offer seven more, of
  // which four fit.
  SetAdjValue(h_, 8, 0, 9);
  ASSERT_EQ(h_->chosen_count, 1);
  EXPECT_EQ(h_->chosen[0].value, 9);
  for (int set = 1; set < 8; ++set)
    SetAdjValue(h_, 8, set, 1);
  EXPECT_EQ(h_->chosen_count, ADJ_SETS_MAX) << "at most five";
}

TEST_F(AdjustTest, PicturesTitlesAndTheQuietHooks) {
  ASSERT_NE(Open(), nullptr);
  // Indexes 0 to 4 are the valid ones; 5 and -1 lie just outside and give null, while an unset
  // slot gives "".
  EXPECT_EQ(GetPixName(h_, 5), nullptr);
  EXPECT_EQ(GetPixName(h_, -1), nullptr);
  EXPECT_STREQ(GetPixName(h_, 0), "");
  SetCpix(h_, 3);
  EXPECT_EQ(h_->picture_index, 3);
  SetInkCartridge(h_, 1);
  EXPECT_EQ(h_->cartridge, 1);

  char title[64];
  // The title is written into the caller's buffer, and the same pointer comes back.
  EXPECT_EQ(GetTitle(5, title), title);
  EXPECT_STREQ(title, " COLOR PATCH - GAP ADJUSTMENTING");
  EXPECT_EQ(GetTitle(8, title), title);
  EXPECT_STREQ(title, "COLOR PATCH - GAP ADJUSTMENTING");
  // NOLINTBEGIN(performance-no-int-to-ptr): the interface's mark for no title
  EXPECT_EQ(GetTitle(11, title), ADJ_NO_TITLE);
  EXPECT_EQ(GetTitle(-1, title), ADJ_NO_TITLE);
  // NOLINTEND(performance-no-int-to-ptr)

  EXPECT_EQ(CancelAdjPage(h_), 1);
  EXPECT_EQ(wait_charge(h_), 0);
  EXPECT_EQ(cartridge_navi(h_, 8, 3), 0);
  EXPECT_EQ(align_autocut_navi(h_, 8, 3), 0);
  EXPECT_EQ(prepare_to_close_adj(h_), 0);
}

TEST_F(AdjustTest, TheCutKindMatchesOnThePageAlone) {
  // Set before Open, as the handle keeps the mode it was opened with.
  navi_mode = ADJ_MODE_CUT;
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(ReferAdjID(h_), nullptr) << "only the alignment kind lists adjustments";
  SetPage(h_, 0);
  // Adjustment 42 is in no table; the page is found all the same, because this mode ignores the
  // id.
  Page p = refer(h_, 42);
  EXPECT_EQ(p.result, 1);
  EXPECT_TRUE(starts_with(p.message, "This utility prints a cut position")) << p.message;
  EXPECT_EQ(p.actions, (std::vector<int>{1, 5}));
  SetPage(h_, 1);
  p = refer(h_, 0);
  EXPECT_EQ(p.choices, 17);
  EXPECT_EQ(p.default_choice, 9);
  EXPECT_EQ(p.actions, (std::vector<int>{1, 3}));
  SetPage(h_, 2);
  EXPECT_EQ(refer(h_, 0).result, 0);
  EXPECT_EQ(FixAdjPage(h_, 0, ADJ_ACT_OK), 1);
}

TEST_F(AdjustTest, AFailedPrinterActionIsToldToTheNavigator) {
  adjust_test::RecordDir dir;
  ASSERT_NE(Open(dir.command("-P lp1").c_str()), nullptr);
  SetPage(h_, 2);
  // A choice the black set does not offer sends nothing.
  SetAdjValue(h_, 8, 0, 8);
  for (int set = 1; set < 5; ++set)
    SetAdjValue(h_, 8, set, 5);
  EXPECT_EQ(FixAdjPage(h_, 8, ADJ_ACT_OK), 0);
  EXPECT_EQ(dir.jobs(), 0);
  // A print command that fails is told too; one that works is not.
  dir.control("exit", "1");
  SetAdjValue(h_, 8, 0, 4);
  // Choosing set 0 again has emptied the list, so the other four sets must be entered again.
  for (int set = 1; set < 5; ++set)
    SetAdjValue(h_, 8, set, 5);
  EXPECT_EQ(FixAdjPage(h_, 8, ADJ_ACT_OK), 0);
  // The job did reach the print command; the 0 above comes from its exit status.
  EXPECT_EQ(dir.jobs(), 1);
  (void)std::remove((dir.path() + "/exit").c_str());
  // No value is entered again here: the failed attempt must have kept the five choices for this
  // second job.
  EXPECT_EQ(FixAdjPage(h_, 8, ADJ_ACT_OK), 1);
  EXPECT_EQ(dir.jobs(), 2);
  EXPECT_EQ(dir.input(2).size(), 213u);
}

}  // namespace
