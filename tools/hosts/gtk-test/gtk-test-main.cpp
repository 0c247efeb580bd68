// The main of the GUI test binaries: the tests run on a display of their
// own, so a binary without one starts itself again under xvfb-run (listing
// the tests needs none).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUnderXvfb[] = "VRK_UNDER_XVFB";

bool listing_only(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  return false;
}

// Execs xvfb-run with this program and its arguments; returns on failure.
void restart_under_xvfb(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  setenv(kUnderXvfb, "1", 1);
  // GTK's own process-long data stays out of a sanitizer's leak report.
  setenv("LSAN_OPTIONS", "suppressions=" VRK_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
  std::vector<const char*> args = {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp",
                                   self};
  for (int i = 1; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp(args[0], const_cast<char* const*>(args.data()));
  std::perror("xvfb-run");
}

}  // namespace

int main(int argc, char** argv) {
  const bool listing = listing_only(argc, argv);
  if (!listing) {
    const char* under = getenv(kUnderXvfb);
    if (under == nullptr || std::strcmp(under, "1") != 0) {
      restart_under_xvfb(argc, argv);
      return 1;
    }
  }
  // Messages as written, and no accessibility bridge.
  setenv("LC_ALL", "C", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  if (!listing) gtk_test_init(&argc, &argv, nullptr);
  return RUN_ALL_TESTS();
}
