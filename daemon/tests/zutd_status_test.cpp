// The status and command server end to end.
#include <gtest/gtest.h>

#include "daemon/tests/e2e-fixture.h"

namespace e2e {
namespace {

TEST_F(ZutdTest, StatusRequestGetsTheCachedTextWithItsZero) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  Reply r;
  ASSERT_TRUE(Harness::eventually(
      [&] {
        r = client->ask(zutd_harness::status_request());
        return r.ok && r.length > 0;
      },
      5000));
  EXPECT_EQ(r.text(), default_status_text());
  EXPECT_EQ(r.length, static_cast<int>(default_status_text().size()));
}

}  // namespace
}  // namespace e2e
