// The built library as the navigator uses it: loaded by path, its fourteen
// functions resolved by name, and a whole run of the model's adjustments
// (8, then 2, then 6) walked page by page as the navigator walks them, with
// a stand-in print command that records every pattern print and stream.
// The pattern files are installed where the library names them, in a
// private view of the fixed paths.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/adjust/adjust-functions.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using adjust_test::Bytes;
using adjust_test::RecordDir;

struct Library : AdjFunctions {
  void* so = nullptr;

  // Loads the library and resolves all fourteen; the missing names.
  std::string Load(const char* path) {
    so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) return dlerror();
    return ResolveAdjFunctions(this, [this](const char* name) { return dlsym(so, name); });
  }
  ~Library() {
    if (so) dlclose(so);
  }
};

// The navigator's side of a run: the page shown, its buttons and combos.
class Navigator {
 public:
  Navigator(Library* lib, AdjHandle* h) : lib_(lib), h_(h) {
    for (AdjIdNode* n = lib->ReferAdjID(h); n;) {
      ids_.push_back(n->id);
      AdjIdNode* next = n->next;
      std::free(n);
      n = next;
    }
  }
  const std::vector<int>& ids() const { return ids_; }
  bool done() const { return current_ >= ids_.size(); }
  int id() const { return ids_[current_]; }
  const std::vector<int>& buttons() const { return buttons_; }
  int combos() const { return combos_; }
  int page() const { return lib_->GetPage(h_); }
  const std::string& picture() const { return picture_; }

  void Begin() {
    lib_->StartAdjPage(h_, id());
    if (!Show()) Advance();
  }
  // Presses a button with the numbers entered in the combos; the result of
  // FixAdjPage.
  int Press(int step, const std::vector<int>& entered = {}) {
    const int old_page = lib_->GetPage(h_);
    lib_->SetCpix(h_, 0);
    if (id() > 0 && (step == ADJ_ACT_OK || step == ADJ_ACT_NEXT || step == ADJ_ACT_RETRY))
      for (int i = 0; i < combos_; ++i)
        lib_->SetAdjValue(h_, id(), i, entered.at(i));
    const int fixed = lib_->FixAdjPage(h_, id(), step);
    const int delta = step == ADJ_ACT_RETRY || step == ADJ_ACT_BACK ? -1 : 1;
    lib_->SetPage(h_, old_page + delta);
    if (!Show()) Advance();
    return fixed;
  }

 private:
  bool Show() {
    char message[ADJ_MESSAGE_BUFFER];
    int choices = 0, def = 0;
    AdjActNode head{0, nullptr};
    if (!lib_->ReferAdjPage(h_, id(), message, &choices, &def, &head)) return false;
    buttons_ = {head.code};
    for (AdjActNode* n = head.next; n;) {
      buttons_.push_back(n->code);
      AdjActNode* next = n->next;
      std::free(n);
      n = next;
    }
    combos_ = choices >= 1 ? lib_->GetAlignValue(h_, id()) : 0;
    const char* pix = lib_->GetPixName(h_, 0);
    picture_ = pix ? pix : "";
    return true;
  }
  void Advance() {
    if (++current_ < ids_.size()) Begin();
  }

  Library* lib_;
  AdjHandle* h_;
  std::vector<int> ids_;
  std::size_t current_ = 0;
  std::vector<int> buttons_;
  int combos_ = 0;
  std::string picture_;
};

constexpr char kPatternDir[] = "/usr/local/Tarvo/printer/vrk5120/";

class NavigatorWalkTest : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    for (const char* file : {"PATCH.PRN.COLOR", "BAND.PRN", "BAND.PRN.COLOR"}) {
      const std::string built = private_root::ReadFile(std::string(PATTERN_DIR "/") + file);
      ASSERT_FALSE(built.empty()) << file;
      ASSERT_TRUE(private_root::WriteFile(kPatternDir + std::string(file), built));
    }
    // The stand-in's records go to the private /tmp.
    records_ = std::make_unique<RecordDir>();
    ASSERT_FALSE(records_->path().empty());
    const std::string missing = lib_.Load(VEXA_GAP_LIBRARY);
    ASSERT_EQ(missing, "");
  }
  RecordDir& dir() { return *records_; }
  Library lib_;
  std::unique_ptr<RecordDir> records_;
};

TEST_F(NavigatorWalkTest, AWholeRunPrintsEachSheetAndSendsEachChoice) {
  // An alias full of shell syntax: it must reach the print command as it is.
  const std::string alias = "lp1;touch${IFS}owned|$(id)`id`&";
  AdjHandle* h = lib_.OpenAdj(dir().command("-P " + alias).c_str(), "vrk5120");
  ASSERT_NE(h, nullptr);
  Navigator nav(&lib_, h);
  ASSERT_EQ(nav.ids(), (std::vector<int>{8, 2, 6}));

  // What the user does on each page of each adjustment, in order: the
  // button and the numbers in the combos.
  struct Press {
    int id, page;
    std::vector<int> buttons;  // the buttons the page shows
    int combos;
    int step;
    std::vector<int> entered;
  };
  const std::vector<Press> run = {
      {8, 0, {1, 5}, 0, ADJ_ACT_NEXT, {}},
      {8, 1, {1, 5}, 0, ADJ_ACT_NEXT, {}},
      {8, 2, {2, 1, 3}, 5, ADJ_ACT_RETRY, {3, 2, 8, 3, 9}},
      {8, 1, {1, 5}, 0, ADJ_ACT_NEXT, {}},
      {8, 2, {2, 1, 3}, 5, ADJ_ACT_OK, {4, 1, 9, 5, 5}},
      {2, 1, {1, 5}, 0, ADJ_ACT_NEXT, {}},
      {2, 2, {2, 1, 3}, 1, ADJ_ACT_OK, {4}},
      {6, 1, {1, 5}, 0, ADJ_ACT_NEXT, {}},
      {6, 2, {2, 1, 3}, 1, ADJ_ACT_OK, {1}},
  };
  nav.Begin();
  for (const Press& p : run) {
    SCOPED_TRACE(std::to_string(p.id) + " page " + std::to_string(p.page));
    ASSERT_FALSE(nav.done());
    EXPECT_EQ(nav.id(), p.id);
    EXPECT_EQ(nav.page(), p.page);
    EXPECT_EQ(nav.buttons(), p.buttons);
    EXPECT_EQ(nav.combos(), p.combos);
    EXPECT_EQ(nav.picture(), "S1901");
    EXPECT_EQ(nav.Press(p.step, p.entered), 1);
  }
  EXPECT_TRUE(nav.done()) << "OK on the last choice page ends the run";
  EXPECT_EQ(lib_.CloseAdj(h), 1);

  // Every run of the print command: a pattern file as its last argument
  // with nothing on its standard input, or a stream with no file.
  const std::vector<adjust_test::AlignmentRun> jobs = adjust_test::full_alignment_runs(kPatternDir);
  ASSERT_EQ(dir().jobs(), static_cast<int>(jobs.size()));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    std::vector<std::string> argv = {"-P", alias};
    if (!jobs[i].file.empty()) {
      argv.push_back(jobs[i].file);
      EXPECT_FALSE(private_root::ReadFile(jobs[i].file).empty()) << "an installed file";
    }
    EXPECT_EQ(dir().argv(static_cast<int>(i) + 1), argv);
    EXPECT_EQ(adjust_test::to_hex(dir().input(static_cast<int>(i) + 1)),
              adjust_test::to_hex(jobs[i].input));
  }
  EXPECT_EQ(dir().input(4).size(), 213u);
  EXPECT_EQ(dir().input(10).size(), 177u);
  EXPECT_FALSE(std::filesystem::exists("owned"));
}

TEST_F(NavigatorWalkTest, AChoiceOutsideTheValueTablesSendsNothing) {
  AdjHandle* h = lib_.OpenAdj(dir().command("-P lp1").c_str(), "vrk5120");
  ASSERT_NE(h, nullptr);
  Navigator nav(&lib_, h);
  nav.Begin();
  nav.Press(ADJ_ACT_NEXT);
  nav.Press(ADJ_ACT_NEXT);
  ASSERT_EQ(nav.combos(), 5);
  const int before = dir().jobs();
  // A navigator that offers the black set 1 to 9 (its default printer is
  // another model) lets the user pick 8.
  EXPECT_EQ(nav.Press(ADJ_ACT_OK, {8, 5, 5, 5, 5}), 0);
  EXPECT_EQ(dir().jobs(), before);
  EXPECT_EQ(nav.id(), 2) << "the run goes on";
  EXPECT_EQ(lib_.CloseAdj(h), 1);
}

}  // namespace
