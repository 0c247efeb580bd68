// The numbered messages, the levelled lines and the memory wrappers, compared
// byte for byte on standard error; the wrappers that end the process run as
// death tests.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "support/utils/tests/utils-test-support.h"
#include "support/utils/vexa-utils.h"

// Allocations meant to fail must fail with null under AddressSanitizer too.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name AddressSanitizer looks up
extern "C" const char* __asan_default_options() {
  // The sanitizer's runtime asks for this string when it starts. Without the option it would abort
  // the process on an oversized request, and the wrappers' own handling of null would not be
  // reached.
  return "allocator_may_return_null=1";
}

namespace {

using utilstest::Exactly;
using utilstest::ExactlyAfterRefusals;
using utilstest::StderrOf;

std::string ErrorLine(int code, const char* text) {
  return StderrOf([&] { vexa_error(code, text); });
}

// The codes that have messages of their own.
const std::set<int> kKnownCodes = {2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                   19, 20, 21, 22, 23, 24, 30, 31, 32, 33, 40, 41, 42, 43, 44, 45};

TEST(VexaError, EveryOtherCodePrintsTheUnknownMessage) {
  std::set<std::string> messages;
  // The range runs past both ends of the known codes, 2 to 45, and so covers the gaps between
  // them, such as 9 and 25 to 29. Code 0 is left out because it prints nothing.
  for (int code = -3; code <= 60; ++code) {
    if (code == 0) continue;
    SCOPED_TRACE(code);
    std::string line = ErrorLine(code, nullptr);
    std::string prefix = code == 18 || code == 19 ? "VEXA Warning: " : "VEXA Error: ";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    std::string message = line.substr(prefix.size());
    if (kKnownCodes.count(code) != 0) {
      EXPECT_NE(message, "Unknown error occurred.\n");
      // The insertion fails if an earlier code has already printed the same message, so this also
      // proves that the known codes' messages all differ.
      EXPECT_TRUE(messages.insert(message).second) << "shared message " << message;
    } else {
      EXPECT_EQ(message, "Unknown error occurred.\n");
    }
  }
  // The extreme codes must reach the same message, which a lookup by unchecked index would not
  // survive.
  EXPECT_EQ(ErrorLine(INT_MIN, nullptr), "VEXA Error: Unknown error occurred.\n");
  EXPECT_EQ(ErrorLine(INT_MAX, nullptr), "VEXA Error: Unknown error occurred.\n");
}

// The wording programs and users see, odd spellings included.
TEST(VexaError, MessagesWordForWord) {
  struct Case {
    int code;
    const char* line;
  } const cases[] = {
      {3, "VEXA Error: Option value is not exist.\n"},
      {4, "VEXA Error:  Option value is incorrect.\n"},
      {11, "VEXA Error: The xml file is not well-form.\n"},
      {17, "VEXA Error: The xml file was not parsed successfully.\n"},
      {18, "VEXA Warning: The /etc/vexarc file was not found!\nThe default mode is loading...\n"},
      {19,
       "VEXA Warning: The /etc/vexarc file is in use by another program!\nThe default mode is "
       "loading...\n"},
      {40, "VEXA Error: Out of memory.\n"},
      {44, "VEXA Error: Default printer not found. Find the next printer...\n"},
      {45,
       "VEXA Error: This utility is only for lpr.\n"
       "Lpd is not executed or other spoolers are executed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorLine(c.code, nullptr), c.line);
  }
}

// The text and " : " are printed only when there is a text; null and "" both leave them out. Code
// 4 shows two blanks after the colon, one from the separator and one from the message. With code 0
// nothing is printed, even with a text.
TEST(VexaError, TextAndSeparator) {
  struct Case {
    int code;
    const char* text;
    const char* line;
  } const cases[] = {
      {0, nullptr, ""},
      {0, "vrk5120", ""},
      {43, "vrk5120", "VEXA Error: vrk5120 : Printer not found.\n"},
      {40, nullptr, "VEXA Error: Out of memory.\n"},
      {40, "", "VEXA Error: Out of memory.\n"},
      // The message itself starts with a blank.
      {4, "-P", "VEXA Error: -P :  Option value is incorrect.\n"},
      {18, "/etc/vexarc",
       "VEXA Warning: /etc/vexarc : The /etc/vexarc file was not found!\n"
       "The default mode is loading...\n"},
      {99, "x", "VEXA Error: x : Unknown error occurred.\n"},
      {-1, nullptr, "VEXA Error: Unknown error occurred.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorLine(c.code, c.text), c.line);
  }
}

// Levels 0, 1 and 2 have a tag, while other levels, negative ones included, print the bare
// message. A name that is not empty comes before the tag with its own " : ", and the line end is
// added by err_msg.
TEST(LevelledMessages, NameAndLevelPrefixes) {
  struct Case {
    const char* name;
    int level;
    const char* line;
  } const cases[] = {
      {"", 0, "**** ERROR **** : x 5\n"},
      {"", 1, "**** WARNING **** : x 5\n"},
      {"", 2, "**** INFO **** : x 5\n"},
      {"", 5, "x 5\n"},
      {"", -1, "x 5\n"},
      {"prog", 0, "prog : **** ERROR **** : x 5\n"},
      {"prog", 1, "prog : **** WARNING **** : x 5\n"},
      {"prog", 5, "prog : x 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.level));
    err_init(c.name);
    EXPECT_EQ(StderrOf([&] { err_msg(c.level, "x %d", 5); }), c.line);
  }
  // The name stays set from one call to the next, so it is cleared here; otherwise the exact lines
  // expected by later tests would gain a prefix.
  err_init("");
}

TEST(LevelledMessages, InitKeepsTheNameForNullAndOverlongNames) {
  err_init("first");
  err_init(nullptr);
  EXPECT_EQ(StderrOf([] { err_msg(2, "a"); }), "first : **** INFO **** : a\n");
  // A name of 256 characters is refused whole, not cut, and the earlier name stays in force. One
  // of 255 characters is the longest that is taken.
  err_init(std::string(256, 'n').c_str());
  EXPECT_EQ(StderrOf([] { err_msg(2, "a"); }), "first : **** INFO **** : a\n");
  std::string longest(255, 'n');
  err_init(longest.c_str());
  EXPECT_EQ(StderrOf([] { err_msg(2, "a"); }), longest + " : **** INFO **** : a\n");
  err_init("");
}

TEST(LevelledMessagesDeathTest, FatalAndSystemEndWithStatusOne) {
  EXPECT_EXIT(
      {
        err_init("prog");
        err_fatal("cannot go on with %s", "x");
      },
      testing::ExitedWithCode(1), Exactly("prog : **** ERROR **** : cannot go on with x\n"));
  // No name is expected in this line although the statement above sets "prog": that ran in the
  // death test's child process and left this one's name empty. The error text comes from strerror,
  // so the comparison follows the platform's wording.
  std::string system_line =
      std::string("**** ERROR **** : open /nowhere : ") + std::strerror(ENOENT) + "\n";
  EXPECT_EXIT(
      {
        errno = ENOENT;
        err_system("open %s", "/nowhere");
      },
      testing::ExitedWithCode(1), Exactly(system_line));
}

// Requests the allocator refuses at once: far too large, or overflowing.
TEST(MemoryDeathTest, MustSucceedAllocationsEndTheProcessWithTheirOwnName) {
  std::string no_memory = std::string(" : ") + std::strerror(ENOMEM) + "\n";
  // The last argument tells whether the call must succeed. With 1 a failure prints the wrapper's
  // name and the error text and ends the process with status 1; with 0 the caller gets null, as
  // the tests below show. INT_MAX times INT_MAX is about 4.6e18 bytes, more than a process can
  // address.
  EXPECT_EXIT(mem_malloc(-1, 1), testing::ExitedWithCode(1),
              ExactlyAfterRefusals("**** ERROR **** : mem_malloc" + no_memory));
  EXPECT_EXIT(mem_calloc(INT_MAX, INT_MAX, 1), testing::ExitedWithCode(1),
              ExactlyAfterRefusals("**** ERROR **** : mem_calloc" + no_memory));
  EXPECT_EXIT(mem_realloc(nullptr, -1, 1), testing::ExitedWithCode(1),
              ExactlyAfterRefusals("**** ERROR **** : mem_realloc" + no_memory));
}

// An address-space limit below the request: a real shortage, not a refusal.
void LimitAddressSpace() {
  // The first number in statm is the size of the process's address space in pages. If it cannot be
  // read, the count stays 0 and the limit below becomes a plain 64 MiB.
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    (void)std::fclose(f);
  }
  // The limit is set relative to what is already mapped, because a sanitizer's reservations alone
  // can exceed a fixed figure. The 64 MiB on top leave room for messages and small allocations,
  // while a request for 1 GiB cannot be met.
  rlim_t now = static_cast<rlim_t>(pages) * 4096;
  rlimit limit = {now + (64u << 20), now + (64u << 20)};
  // The hard limit is lowered along with the soft one, and an ordinary process cannot raise it
  // again. So this is called only inside death tests, where the child process ends with it.
  setrlimit(RLIMIT_AS, &limit);
}

TEST(MemoryDeathTest, ExhaustedMemoryEndsOnlyMustSucceedCalls) {
  // Each of the three calls asks for 1 GiB (1024 times 1 << 20 for mem_calloc), sixteen times the
  // room left. Status 3 means that all three returned null; it differs from the 1 with which a
  // must-succeed call ends, so the two outcomes cannot be confused.
  EXPECT_EXIT(
      {
        LimitAddressSpace();
        std::exit(mem_calloc(1024, 1 << 20, 0) == nullptr && mem_malloc(1 << 30, 0) == nullptr &&
                          mem_realloc(nullptr, 1 << 30, 0) == nullptr
                      ? 3
                      : 4);
      },
      testing::ExitedWithCode(3), ExactlyAfterRefusals(""));
  EXPECT_EXIT(
      {
        LimitAddressSpace();
        mem_malloc(1 << 30, 1);
      },
      testing::ExitedWithCode(1),
      ExactlyAfterRefusals(std::string("**** ERROR **** : mem_malloc : ") + std::strerror(ENOMEM) +
                           "\n"));
  // The request follows the count and not the text: three characters with a count of 1 << 30 still
  // ask for more than 1 GiB. The message names mem_malloc, through which str_clone gets its buffer
  // as a must-succeed call.
  EXPECT_EXIT(
      {
        LimitAddressSpace();
        str_clone("abc", 1 << 30);
      },
      testing::ExitedWithCode(1),
      ExactlyAfterRefusals(std::string("**** ERROR **** : mem_malloc : ") + std::strerror(ENOMEM) +
                           "\n"));
}

TEST(Memory, WrappersAndFreeing) {
  EXPECT_EQ(mem_malloc(-1, 0), nullptr);
  EXPECT_EQ(mem_calloc(INT_MAX, INT_MAX, 0), nullptr);

  auto block = static_cast<unsigned char*>(mem_calloc(4, 8, 1));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(block[i], 0) << i;
  block = static_cast<unsigned char*>(mem_realloc(block, 64, 1));
  ASSERT_NE(block, nullptr);
  mem_free(block);
  // Freeing null is allowed here and does nothing, while pf_mem_free below reports it with 1.
  mem_free(nullptr);
  // Shrinking to nothing is no shortage of memory, even for a must-succeed call.
  EXPECT_EQ(StderrOf([] { mem_realloc(mem_malloc(8, 1), 0, 1); }), "");

  auto zeroed = static_cast<unsigned char*>(pf_mem_alloc(16));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(pf_mem_free(zeroed), 0);
  EXPECT_EQ(pf_mem_free(nullptr), 1);
  // A refused request gives null here, and the process goes on.
  EXPECT_EQ(pf_mem_alloc(-1), nullptr);
}

}  // namespace
