// The print dialogs' attributes through the CUPS road without a server:
// cupsfilter hands them on as a job gives them, and each prints the stream
// that the PPD choice it stands for gives.

#include <gtest/gtest.h>

#include <string>

#include "tools/hosts/cups-road/tests/road-fixture.h"

namespace {

using cups_road_test::CupsRoad;
using cups_road_test::kA4Height;
using cups_road_test::kA4Width;
using cups_road_test::Printed;
using cups_road_test::Rectangles;

// The stream is the one that the choice gives, byte for byte.
TEST_F(CupsRoad, ThePrintDialogsAttributesPrintAsThePpdChoicesTheyStandFor) {
  ASSERT_EQ(cups_road::InstallBuiltPrintFilter("1766059200"), "");
  ASSERT_EQ(cups_road::MakePdf("/tmp/colour.pdf", kA4Width, kA4Height,
                               Rectangles("1 0 0 setrgbcolor", "0 0 1 setrgbcolor")),
            "");
  struct Case {
    std::string attribute, choice;
  } const cases[] = {
      {"print-color-mode=monochrome", "Ink=MONO"}, {"print-quality=3", "Quality=BASIC_DRAFT"},
      {"print-quality=4", "Quality=BASIC_STD360"}, {"print-quality=5", "Quality=BASIC_SFINE720"},
      {"media=Letter", "PageSize=LT_EXAUTO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    const Printed by_choice = Print("/tmp/colour.pdf", {c.choice});
    ASSERT_EQ(by_choice.status, 0) << by_choice.err;
    const std::string expected = private_root::ReadFile("/tmp/out.prn");
    ASSERT_EQ(by_choice.pages.size(), 1u);
    const Printed by_attribute = Print("/tmp/colour.pdf", {c.attribute});
    EXPECT_EQ(by_attribute.status, 0) << by_attribute.err;
    EXPECT_TRUE(private_root::ReadFile("/tmp/out.prn") == expected)
        << "another stream than " << c.choice << " gives";
  }
}

}  // namespace
