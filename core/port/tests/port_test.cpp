// Porting layer: memory handles, built-in tables, command output, text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "core/port/port.h"

namespace {

TEST(PortMemory, HandleOfZeroBytesIsNull) {
  EXPECT_EQ(os_mem_alloc(0), nullptr);
}

TEST(PortMemory, HandleBlockIsZeroedAndLockReturnsIt) {
  OsMemHandle h = os_mem_alloc(10);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<unsigned char*>(os_mem_lock(h));
  // The handle is the block's own address, so locking hands back the same pointer.
  ASSERT_EQ(p, h);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(os_mem_unlock(h), 0);
  EXPECT_EQ(os_mem_free(h), 0);
  // Freeing a null handle counts as success.
  EXPECT_EQ(os_mem_free(nullptr), 0);
}

TEST(PortMemory, PlainBlocksAndPool) {
  EXPECT_EQ(os_calloc(0), nullptr);
  EXPECT_EQ(os_alloc(-5), nullptr);
  auto* p = static_cast<unsigned char*>(os_calloc(16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(p[i], 0);
  std::memset(p, 0xAB, 16);
  // Clearing 8 of the 16 bytes must stop exactly there: byte 7 becomes 0 and byte 8 keeps 0xAB.
  EXPECT_EQ(os_mem_zero(p, 8), p);
  EXPECT_EQ(p[7], 0);
  EXPECT_EQ(p[8], 0xAB);
  const unsigned char src[4] = {1, 2, 3, 4};
  EXPECT_EQ(os_mem_copy(p, src, 4), p);
  EXPECT_EQ(std::memcmp(p, src, 4), 0);
  EXPECT_EQ(os_free(p), 0);
  // os_release reports success as 1, whereas os_free reports it as 0.
  EXPECT_EQ(os_release(os_alloc(4)), 1);

  // The pool hands out nothing and reports 0 bytes free, while the general query answers with the
  // largest 32-bit value.
  EXPECT_EQ(os_pool_alloc(100), nullptr);
  EXPECT_EQ(os_pool_free(nullptr), 0);
  EXPECT_EQ(os_free_bytes(), 0xFFFFFFFFu);
  EXPECT_EQ(os_pool_free_bytes(), 0u);
}

TEST(PortMemory, FaultSeamFailsTheChosenCall) {
  // Each number says which call from now on fails: 1 is the next one, 2 lets one call through
  // first.
  port::MemFaults f;
  f.mem_alloc = 2;
  f.mem_lock = 1;
  f.mem_unlock = 1;
  f.mem_free = 1;
  f.calloc = 1;
  port::set_mem_faults(f);
  OsMemHandle first = os_mem_alloc(4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(os_mem_alloc(4), nullptr);  // the second call fails
  EXPECT_EQ(os_mem_lock(first), nullptr);
  EXPECT_NE(os_mem_unlock(first), 0);
  EXPECT_NE(os_mem_free(first), 0);  // still released: no leak under ASan
  EXPECT_EQ(os_calloc(4), nullptr);
  // Each fault fires once.
  OsMemHandle again = os_mem_alloc(4);
  EXPECT_EQ(os_mem_lock(again), again);
  EXPECT_EQ(os_mem_free(again), 0);
  // The fault settings outlive a test body, so they are cleared here. The checks above are
  // EXPECTs, which let control reach this line even when one fails.
  port::clear_mem_faults();
}

TEST(PortTables, SmallModelTablesAreBuiltIn) {
  struct Case {
    int type;
    std::vector<std::int16_t> values;
  };
  const Case cases[] = {
      {109, {1, 0, 1, 0}},
      {1001, {7, -3, 309, 0, 0, 1, 2, 84}},
      {1014, {10, 11, 1, 0, 2, 1, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::size_t size = 0;
    // The size comes back as a count of 16-bit elements, not bytes; `t + size` below relies on
    // that.
    const std::int16_t* t = os_get_model_table(c.type, nullptr, &size);
    ASSERT_NE(t, nullptr) << c.type;
    EXPECT_EQ(std::vector<std::int16_t>(t, t + size), c.values) << c.type;
  }
  // The size argument may be left out.
  EXPECT_EQ(os_get_model_table(1014, nullptr)[0], 10);
}

TEST(PortTables, AbsentModelTablesAreNull) {
  for (int type : {1015, 1016, 1103, 0, -1}) {
    // Starting from 99 shows that a failed lookup sets the size to 0 instead of leaving it
    // untouched.
    std::size_t size = 99;
    EXPECT_EQ(os_get_model_table(type, nullptr, &size), nullptr) << type;
    EXPECT_EQ(size, 0u);
  }
}

// A missing rule table gives null and one line on stderr, such as "[ 20540 ]---ERROR".
TEST(PortTables, MissingRuleTableWritesTheErrorLine) {
  for (int id : {20540, 25060, 27000, 27500}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_get_resource_index(id, 3000), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ " + std::to_string(id) + " ]---ERROR\n");
  }
}

TEST(PortTables, TestsCanSupplyTheirOwnTables) {
  const std::int16_t model[] = {3, 1, 2, 3};
  const std::uint16_t rule[] = {0, 20001, 65535};
  const port::ModelTable models[] = {{42, model, 4}};
  const port::RuleTable rules[] = {{20000, rule, 3}};
  const port::TableSet set = {models, 1, rules, 1};
  // The supplied set replaces the built-in one and is not merged with it, which is why 1014 is not
  // found below. Lookups return the arrays themselves, so these must stay alive while the set is
  // in use.
  port::set_tables(&set);
  std::size_t size = 0;
  EXPECT_EQ(os_get_model_table(42, nullptr, &size), model);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(os_get_resource_index(20000, 3000, &size), rule);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(os_get_model_table(1014, nullptr), nullptr);
  // Null brings the built-in tables back; without this, later tests would look into arrays that no
  // longer exist.
  port::set_tables(nullptr);
  EXPECT_NE(os_get_model_table(1014, nullptr), nullptr);
  EXPECT_EQ(&port::builtin_tables(), &port::builtin_tables());
}

TEST(PortTables, ProviderIsPassedThrough) {
  int provider = 0;
  EXPECT_EQ(os_provider_lock(&provider), &provider);
  EXPECT_EQ(os_provider_lock(nullptr), nullptr);
  os_provider_unlock(&provider);
  os_release_model_table(nullptr, &provider);
}

// A writer that records what reaches it.
struct Recorder {
  std::vector<std::uint8_t> bytes;
  // One entry is added per call, so the size also counts the calls.
  std::vector<int> flags;
  // What the writer returns; 1 stands for success.
  int answer = 1;
};

// `user` is the Recorder that the test placed in its OutputWriter.
int record(const std::uint8_t* data, unsigned length, int flag, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->bytes.insert(r->bytes.end(), data, data + length);
  r->flags.push_back(flag);
  return r->answer;
}

// A dropped kind can report either result: the form feed answers 1 and kCmdRefused2 answers 0, and
// in both cases the writer is not called.
TEST(PortOutput, KindsReachTheWriterAsTheyShould) {
  struct Case {
    int kind;
    int result;
    int calls;
    int flag;
  };
  const Case cases[] = {
      {kCmdFormFeed, 1, 0, 0},        // dropped, counts as written
      {kCmdRefused2, 0, 0, 0},        // dropped
      {kCmdCarriageReturn, 1, 1, 1},  // flushes behind it
      {kCmdRawData, 1, 1, 0},        {kCmdRelVPosLong, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Recorder r;
    OutputWriter w{0, &r, record};
    // The same byte goes out with every kind, so differences in the outcome come from the kind
    // alone.
    const std::uint8_t byte = 0x0D;
    EXPECT_EQ(os_write_command(&w, c.kind, &byte, 1), c.result) << c.kind;
    // This must be an ASSERT, because flags[0] is read below and does not exist if the writer was
    // not called.
    ASSERT_EQ(static_cast<int>(r.flags.size()), c.calls) << c.kind;
    if (c.calls) {
      EXPECT_EQ(r.flags[0], c.flag) << c.kind;
    }
  }
}

TEST(PortOutput, WriterAnswerIsReturned) {
  Recorder r;
  r.answer = 0;
  OutputWriter w{0, &r, record};
  const std::uint8_t data[3] = {1, 2, 3};
  // The bytes reach the writer before it answers 0, so a refused command is still recorded in
  // full.
  EXPECT_EQ(os_write_command(&w, kCmdRawData, data, 3), 0);
  EXPECT_EQ(r.bytes.size(), 3u);
}

// The limit counts the terminator. With a limit of 4, "abc" fits, while "abcd" is copied as "abc"
// and reported as 0. A null `copied` marks the row with no room at all, where even the terminator
// is not written.
TEST(PortText, CopyAndLengthHonourTheirLimits) {
  struct Case {
    const char* text;
    int limit;
    int copy_result;
    const char* copied;
    int length_result;
    int length;
  };
  const Case cases[] = {
      {"abc", 4, 1, "abc", 1, 3},   // exactly fits with its terminator
      {"abcd", 4, 0, "abc", 0, 0},  // one too long: truncated, refused
      {"", 1, 1, "", 1, 0},        {"abc", 1, 0, "", 0, 0}, {"abc", 0, 0, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    char dst[8];
    // The largest limit is 4, so the last of these 8 marked bytes has to survive each copy.
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(os_str_copy(dst, c.limit, c.text), c.copy_result) << c.text << " " << c.limit;
    if (c.copied) {
      EXPECT_STREQ(dst, c.copied);
    }
    if (!c.copied) {
      EXPECT_EQ(dst[0], 'x');  // nothing written without room
    }
    EXPECT_EQ(dst[7], 'x');  // never past the limit
    int length = -1;
    EXPECT_EQ(os_str_length(c.text, c.limit, &length), c.length_result);
    // In refused rows the table's length is a filler and is not compared.
    if (c.length_result) {
      EXPECT_EQ(length, c.length);
    }
  }
  char dst[4];
  // A null source is refused, yet the destination still becomes an empty string.
  EXPECT_EQ(os_str_copy(dst, 4, nullptr), 0);
  EXPECT_STREQ(dst, "");
  int length = 0;
  EXPECT_EQ(os_str_length(nullptr, 4, &length), 0);
}

TEST(PortTime, ClockSeamFixesTheTimeInUtc) {
  // The local time zone does not move a fixed clock.
  const char* zone = std::getenv("TZ");
  // The text is copied because changing TZ can invalidate the pointer from getenv; after that,
  // `zone` serves only to tell whether TZ was set.
  const std::string saved = zone ? zone : "";
  // In this notation JST-9 lies nine hours ahead of UTC, so a conversion to local time would give
  // hour 14 instead of 5.
  setenv("TZ", "JST-9", 1);
  tzset();
  std::tm t{};
  {
    // The clock is fixed for this scope only; the closing brace brings real time back for the call
    // after it.
    port::FixedClock clock(1172984767);  // 2007-03-04 05:06:07 UTC, a Sunday
    os_local_time(&t);
    // tm_year counts from 1900 and tm_mon from 0, so 107 and 2 mean March 2007.
    EXPECT_EQ(t.tm_year, 107);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 4);
    EXPECT_EQ(t.tm_wday, 0);
    EXPECT_EQ(t.tm_hour, 5);
    EXPECT_EQ(t.tm_min, 6);
    EXPECT_EQ(t.tm_sec, 7);
  }
  os_local_time(&t);
  // 126 means 2026, so this check depends on the machine's own clock being set at least that far.
  EXPECT_GE(t.tm_year, 126);
  if (zone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The C library has to reread TZ after it is restored, or later tests would keep the nine-hour
  // offset.
  tzset();
}

TEST(PortMessage, MessageBoxWritesTitleAndText) {
  // Capture has to begin before the call, since the message goes straight to stderr.
  testing::internal::CaptureStderr();
  _MessageBox("Title", "Text");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ Title ]\nText\n");
}

}  // namespace
