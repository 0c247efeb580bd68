// The capability library on the model's shipped files, installed where it
// looks for them: the settings program's start with and without saved
// settings, its first save, and its refresh cascades, which keep the
// settings consistent and every shown value among the offered ones.

#include <string>
#include <vector>

#include "support/caps/tests/handle-fixture.h"

namespace {

using capstest::Handle;
using capstest::Pairs;
using capstest::Sorted;
using private_root::ReadFile;
using private_root::WriteFile;

const char kModelDir[] = "/usr/local/Tarvo/printer/vrk5120/";

class ShippedFiles : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    const std::string built = VEXA_CAPFILE_DIR;
    for (const char* name : {"vrk5120.xml", "vexarc_vrk5120"})
      ASSERT_TRUE(WriteFile(kModelDir + std::string(name), ReadFile(built + "/" + name)));
    ASSERT_TRUE(WriteFile(capstest::kCommonPath, ReadFile(built + "/norda-common.xml")));
  }
  static Pairs DefaultFile() {
    ContextNode* list = nullptr;
    EXPECT_EQ(LoadVexarcFile("vrk5120", (kModelDir + std::string("vexarc_vrk5120")).c_str(), &list),
              0);
    Pairs pairs = Sorted(list);
    DeleteContextListCap(&list);
    return pairs;
  }
};

// The default settings file holds what the library opens with when
// nothing is saved, and seeds the first save.
TEST_F(ShippedFiles, TheSettingsProgramStartsFromTheDefaultsOrTheSavedSettings) {
  const Pairs defaults = DefaultFile();
  ASSERT_FALSE(defaults.empty());
  {
    Handle h("vrk5120", 1);
    ASSERT_EQ(h.result(), 0);
    EXPECT_EQ(Sorted(h->current), defaults);
    EXPECT_EQ(FixCapContext(h.get(), 0), 0);
    ASSERT_EQ(SetCapOption(h.get(), CAP_MEDIA_TYPE, "QVLUXE"), 0);
    ASSERT_EQ(FixCapContext(h.get(), 1), 0);
    ASSERT_EQ(SaveCapContext(h.get(), "/etc/vexarc", 1), 0);
  }
  Handle h("vrk5120", 1);
  ASSERT_EQ(h.result(), 0);
  EXPECT_EQ(h.Get(CAP_MEDIA_TYPE), "QVLUXE");
  EXPECT_NE(Sorted(h->current), defaults);
}

TEST_F(ShippedFiles, TheRefreshCascadesKeepTheSettingsConsistent) {
  Handle h("vrk5120", 1);
  ASSERT_EQ(h.result(), 0);
  // What the settings program refills after a change of 2 or 4.
  const int refreshed[] = {2, 4, 5, 6, 7, 10, 11, 1, 3, 8, 9};
  auto refresh = [&](const std::string& what) {
    SCOPED_TRACE(what);
    for (int id : refreshed) {
      int result = -1;
      std::vector<std::string> range = h.Range(id, &result);
      EXPECT_EQ(result, 0) << "option " << id;
      std::string value = h.Get(id);
      if (value.empty()) continue;
      EXPECT_NE(std::find(range.begin(), range.end(), value), range.end())
          << "option " << id << " is " << value << ", not among the offered values";
    }
  };
  refresh("defaults");
  for (int changed : {CAP_MEDIA_TYPE, CAP_PAPER_SOURCE}) {
    const std::vector<std::string> values = h.Range(changed);
    ASSERT_GE(values.size(), 2u);
    for (const std::string& value : values) {
      const std::string what = "option " + std::to_string(changed) + " " + value;
      ASSERT_EQ(SetCapOption(h.get(), changed, value.c_str()), 0);
      EXPECT_EQ(FixCapContext(h.get(), 1), 0) << what;
      EXPECT_EQ(h.Get(changed), value) << what;
      refresh(what);
    }
  }
  ASSERT_EQ(SetCapOption(h.get(), CAP_PRINT_MODE, nullptr), 0);
  EXPECT_EQ(FixCapContext(h.get(), 1), 0);
  EXPECT_EQ(Sorted(h->current), DefaultFile());
  EXPECT_EQ(std::to_string(h->print_mode), h.Get(CAP_PRINT_MODE));
  refresh("reset to the default mode");
}

}  // namespace
