// The status query and the readers of the status text: fields, cartridge
// codes and the ink set they name, and get_status against a scripted daemon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/adjust/sock_client-private.h"
#include "support/adjust/sock_client.h"
#include "support/adjust/status_query-private.h"
#include "support/adjust/status_query.h"
#include "support/adjust/status_text.h"
#include "tools/testing/adjust-test-support.h"

namespace {

// The length passed counts the terminating zero, hence size plus one.
int field(const std::string& text, const char* key) {
  return status_hex_field(text.c_str(), static_cast<int>(text.size()) + 1, key);
}

// Uses the same length convention as field.
int kind(const std::string& text) {
  return inkset_of_status(text.c_str(), static_cast<int>(text.size()) + 1);
}

// Three outcomes are kept apart: the value of two hexadecimal digits in either case, -1 when the
// key is not in the text, and -2 when the key is there but two digits do not follow. "ST:CN;"
// therefore gives -2, which a caller can tell from a missing field.
TEST(StatusTextTest, HexFieldsAreReadAsTheDaemonWritesThem) {
  struct Case {
    const char* text;
    const char* key;
    int value;
  };
  const Case cases[] = {
      {"ST:04;ER:00;", "ST:", 0x04},
      {"ST:0A;ER:00;", "ST:", 0x0A},  // hexadecimal, not decimal
      {"ST:04;ER:1F;", "ER:", 0x1F},
      {"ST:04;BI:51;", "BI:", 0x51},
      {"ST:ff;", "ST:", 0xFF},
      {"ST:CN;ER:00;", "ST:", -2},  // a cancel in progress
      {"ST:4", "ST:", -2},          // the text ends inside the digits
      {"ST:", "ST:", -2},
      {"ER:00;", "ST:", -1},
      {"", "ST:", -1},
      {"WR:10;ST:02;", "ST:", 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(field(c.text, c.key), c.value);
  }
  // The length bounds the search as the terminating zero does.
  EXPECT_EQ(status_hex_field("ST:04;", 4, "ST:"), -2);
  // Six characters cover just "ER:00;", so the ST field beyond them is not found.
  EXPECT_EQ(status_hex_field("ER:00;ST:04;", 6, "ST:"), -1);
  EXPECT_EQ(status_hex_field(nullptr, 10, "ST:"), -1);
}

// Each code is four hexadecimal digits, with or without a comma between codes: 1101320243045408
// splits into 1101, 3202, 4304 and 5408. An empty field is valid and gives 0, while a missing
// field, a bad digit or a cut code gives -1.
TEST(StatusTextTest, CartridgeCodesAreReadUpToTheFieldsEnd) {
  struct Case {
    const char* text;
    int count;
    std::vector<unsigned> codes;
  };
  const Case cases[] = {
      {"ST:04;INK:1101320243045408;", 4, {0x1101, 0x3202, 0x4304, 0x5408}},
      {"INK:1101,3202;BI:31;", 2, {0x1101, 0x3202}},
      {"INK:;", 0, {}},
      {"INK:a140", 1, {0xA140}},  // the text ends without ";"
      {"INK:110", -1, {}},        // a code cut short
      {"INK:11X1;", -1, {}},
      {"ST:04;", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned codes[VEXA_STATUS_INK_CODES_MAX];
    const int n = status_ink_codes(c.text, static_cast<int>(std::strlen(c.text)) + 1, codes,
                                   VEXA_STATUS_INK_CODES_MAX);
    ASSERT_EQ(n, c.count);
    // Only the first n entries were written, and a count of -1 must not become an end pointer
    // before the start.
    EXPECT_EQ(std::vector<unsigned>(codes, codes + (n > 0 ? n : 0)), c.codes);
  }
  unsigned two[2];
  // The text is 17 characters, 18 with its zero, and holds three codes for an area of two. The
  // call fails and does not return a shortened list.
  EXPECT_EQ(status_ink_codes("INK:110132024304;", 18, two, 2), -1) << "more codes than room";
}

// Several classes can be present at once, and the order of the checks decides. Adding 9440 to the
// codes that give 2 turns the result into 3, and it also wins over B140 with A140, which alone
// give 5. An empty cartridge field gives 1, but a text without the field gives 0.
TEST(StatusTextTest, TheInkSetFollowsTheCartridgeClassesInOrder) {
  struct Case {
    const char* codes;
    int kind;
  };
  const Case cases[] = {
      {"1101320243045408", 1},
      {"11403202", 1},
      {"110132024304540862107320", 2},
      {"B140320243045408", 6},
      {"B101320243045408", 6},
      {"B140A140320243045408", 5},
      {"1101A140320243045408", 4},
      {"1101320243045408621073209440", 3},
      {"9440B140A140", 3},
      {"1101B140A140", 4},  // K and Lk come before Mk without K
      {"110132029020", 0},  // known to the settings program only
      {"C140", 0},
      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    EXPECT_EQ(kind(std::string("ST:04;ER:00;INK:") + c.codes + ";"), c.kind);
  }
  EXPECT_EQ(kind("ST:04;ER:00;IQ:64;"), 0) << "no cartridge field";
  EXPECT_EQ(kind(""), 0);
}

// Closing first drops a connection left over from an earlier test, so the first query of each test
// connects to the daemon started here.
class StatusQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sock_close();
    sock_client_set_timeout_ms(300);
    std::string why;
    ASSERT_TRUE(daemon_.start(&why)) << why;
  }
  void TearDown() override {
    sock_close();
    sock_client_set_timeout_ms(0);
  }
  fake_zutd::FakeDaemon daemon_;
};

// get_status folds its failures into one result: the daemon's 1 and 2, an oversize reply and
// silence all return 1 with an empty text. A reply of 256 bytes is still accepted and gets its
// zero from get_status, while 257 bytes are refused.
TEST_F(StatusQueryTest, TheStatusRequestGetsTheTextOrAnEmptyOne) {
  // The zero travels in the reply but is not part of the expected text, which is why the first
  // case drops the last character.
  const std::string full = std::string("ST:04;ER:00;IQ:64326450;INK:1101320243045408;") + '\0';
  // The longest reply the daemon sends fills the buffer but for its zero.
  const std::string longest(256, 'A');
  struct Case {
    const char* name;
    fake_zutd::Step step;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"status", fake_zutd::data(full), 0, full.substr(0, full.size() - 1)},
      {"256 bytes without a zero", fake_zutd::data(longest), 0, longest},
      {"no printer link", fake_zutd::result(2), 1, ""},
      {"bad frame", fake_zutd::result(1), 1, ""},
      {"reply too long", fake_zutd::reply(fake_zutd::data_frame(adjust_test::Bytes(257, 'B'))), 1,
       ""},
      {"no answer", fake_zutd::silent(), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.script({c.step});
    // The eight extra bytes keep their 'x' unless get_status writes past the size it may use. The
    // fill also means that the string ends only where get_status put a zero, on failure too.
    char status[VEXA_STATUS_BUFFER + 8];
    std::memset(status, 'x', sizeof status);
    EXPECT_EQ(get_status(status), c.result);
    EXPECT_EQ(std::string(status), c.text);
    EXPECT_EQ(status[VEXA_STATUS_BUFFER], 'x') << "nothing past the buffer";
  }
  ASSERT_FALSE(daemon_.requests().empty());
  EXPECT_EQ(daemon_.requests()[0], adjust_test::hex("70 63 70 00 05 73 74 01 00 01"));
}

// The two replies differ on purpose. Were the first answer remembered, the second call would
// return 5 again and not 0, and the daemon would have seen one request, not two.
TEST_F(StatusQueryTest, TheInkSetIsAskedForAfresh) {
  daemon_.script({fake_zutd::data(std::string("ST:04;INK:B140A140320243045408;") + '\0'),
                  fake_zutd::result(2)});
  EXPECT_EQ(get_inkset(), 5);
  EXPECT_EQ(get_inkset(), 0) << "no status text";
  EXPECT_EQ(daemon_.requests().size(), 2u);
}

}  // namespace
