// The programs' shared helpers: printer names, GTK's code-loading
// environment and waiting for an outside program.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cerrno>
#include <cstdlib>

#include "programs/common/program-support.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

using vexa_program::IsRegisteredPrinter;
using vexa_program::IsSafePrinterName;

TEST(PrinterNameTest, OnlyOnePathComponentOfPlainCharacters) {
  // The last row gives its length, 5, to keep the zero byte inside the name; built from the bare
  // literal it would end at "vrk" and pass. The row ".x" passes because only two dots in a row are
  // refused, not a leading one.
  struct Case {
    std::string name;
    bool safe;
  } const cases[] = {
      {"vrk5120", true},
      {"qd47", true},
      {"A-b_c.9", true},
      {".x", true},
      {"", false},
      {"..", false},
      {"a..b", false},
      {"../vrk5120", false},
      {"vrk/5120", false},
      {"vrk 5120", false},
      {"vrk5120\n", false},
      {"vrk%s", false},
      {"\xc3\xa9t\xc3\xa9", false},
      {std::string("vrk\0x", 5), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSafePrinterName(c.name), c.safe) << c.name;
}

class RegisteredPrinterTest : public private_root::Test {};

TEST_F(RegisteredPrinterTest, ListedInTheRegistryByItsExactName) {
  // This has to run before the registry is written below, since it checks the answer when there is
  // no list to search.
  EXPECT_FALSE(IsRegisteredPrinter("vrk5120")) << "no registry";
  ASSERT_TRUE(
      private_root::WriteFile("/etc/zutdrc",
                              "<zutdrc><defaultprinter>vrk5120</defaultprinter>"
                              "<printer name=\"vrk5120\"><aliasname>lp1</aliasname></printer>"
                              "<printer name=\"..\"><aliasname>lp2</aliasname></printer>"
                              "</zutdrc>\n"));
  EXPECT_TRUE(IsRegisteredPrinter("vrk5120"));
  // One character short and one too many: the comparison takes the whole name, so neither a prefix
  // nor an extension of a listed name matches.
  EXPECT_FALSE(IsRegisteredPrinter("vrk512"));
  EXPECT_FALSE(IsRegisteredPrinter("vrk51200"));
  EXPECT_FALSE(IsRegisteredPrinter("lp1")) << "an alias is no printer name";
  // IsSafePrinterName refuses this one before the registry is read, so being listed cannot help
  // it.
  EXPECT_FALSE(IsRegisteredPrinter("..")) << "listed, but not one path component";
}

TEST(GtkEnvironmentTest, ClearsTheCodeLoadingVariablesAndNothingElse) {
  const auto& names = vexa_program::GtkCodeLoadingVariables();
  for (const char* must : {"GTK_MODULES", "GTK_PATH", "GTK2_RC_FILES", "GTK_IM_MODULE_FILE",
                           "GDK_PIXBUF_MODULE_FILE", "GIO_EXTRA_MODULES", "GCONV_PATH"})
    EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
  // Each variable is given a value first; otherwise a null result below could just mean that it
  // was never set.
  for (const std::string& n : names)
    setenv(n.c_str(), "/home/someone/evil", 1);
  // DISPLAY is not among the names, so its survival shows that the environment is not emptied
  // wholesale.
  setenv("DISPLAY", ":7", 1);
  setenv("HOME", "/home/someone", 1);
  vexa_program::ClearGtkCodeLoadingEnvironment();
  for (const std::string& n : names)
    EXPECT_EQ(getenv(n.c_str()), nullptr) << n;
  EXPECT_STREQ(getenv("DISPLAY"), ":7");
  // The caller's home, with its resource file, is not the program's.
  EXPECT_STREQ(getenv("HOME"), getpwuid(geteuid())->pw_dir);
}

TEST(RunAndWaitTest, GivesTheWaitStatusOrWhyItDidNotStart) {
  int error = 0;
  int status = vexa_program::RunAndWait("/bin/sh", {"-c", "exit 3"}, &error);
  // WEXITSTATUS means something only after a normal exit, so the test stops here if there was
  // none.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // Each argument stays one, whatever it holds; standard input is empty.
  status = vexa_program::RunAndWait(
      "/bin/sh", {"-c", "[ \"$1\" = 'a b;$(x)' ] && [ $# = 1 ] && ! read line", "sh", "a b;$(x)"},
      &error);
  // Exit code 0 needs all three conditions: the text arrived unexpanded as $1, nothing followed it
  // (the "sh" before it fills $0), and read met the end of /dev/null.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // $$ is the shell's own process id, so it kills itself and the status carries a signal instead
  // of an exit code.
  status = vexa_program::RunAndWait("/bin/sh", {"-c", "kill -TERM $$"}, &error);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  // No search path: a bare name is not found.
  EXPECT_EQ(vexa_program::RunAndWait("sh", {"-c", "exit 0"}, &error), -1);
  // The failed start shows up as -1 and an errno value, not as a child that exits with 127 the way
  // a shell would report it.
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(vexa_program::RunAndWait("/nonexistent/setup", {}, &error), -1);
  EXPECT_EQ(error, ENOENT);
}

TEST(RunFoundTest, NamesAreLookedForOnTheSearchPathAndStartedUnwaited) {
  int error = 0;
  // The same bare name that RunAndWait could not start is found here through PATH.
  int status = vexa_program::RunFoundAndWait("sh", {"-c", "exit 4"}, &error);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(vexa_program::RunFoundAndWait("vexa-no-such-program", {}, &error), -1);
  EXPECT_EQ(error, ENOENT);

  // Started without waiting: standard error goes nowhere, standard input
  // is empty, and the caller reaps it.
  char dir[] = "/tmp/vexa-start.XXXXXX";
  // mkdtemp writes the final name over the X's, which is why dir is an array and not a pointer to
  // a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string mark = std::string(dir) + "/mark";
  // The mark is written only if read fails, so its existence proves the empty input, and its
  // content proves that "a b" stayed one argument.
  const int pid = vexa_program::StartFound(
      "sh", {"-c", "echo noise >&2; read line || echo \"$1\" > \"$2\"", "sh", "a b", mark}, &error);
  ASSERT_GT(pid, 0);
  int raw = 0;
  // Waiting comes before reading the mark, because until the child has exited the file may be
  // missing or incomplete.
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  EXPECT_EQ(private_root::ReadFile(mark), "a b\n");
  (void)std::remove(mark.c_str());
  // rmdir takes only an empty folder, so the mark has to be removed first.
  rmdir(dir);
  EXPECT_EQ(vexa_program::StartFound("vexa-no-such-program", {}, &error), -1);
  EXPECT_EQ(error, ENOENT);

  // Or with its standard error kept.
  testing::internal::CaptureStderr();
  // The child inherits standard error as it is at the spawn, so capturing must already be on by
  // now.
  const int loud = vexa_program::StartFoundKeepingErrors("sh", {"-c", "echo kept >&2"}, &error);
  ASSERT_GT(loud, 0);
  // The captured text is fetched only after the child has ended; earlier, its line might not have
  // been written yet.
  ASSERT_EQ(waitpid(loud, &raw, 0), loud);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept\n");
  EXPECT_EQ(vexa_program::StartFoundKeepingErrors("vexa-no-such-program", {}, &error), -1);
}

}  // namespace
