// Print: the print filter's argument vector and the one-run settings file.
#include "programs/settings/print-run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/hosts/private-root/private-root.h"
#include "vexa/vexa_errors.h"

namespace {

using settings::PrintJob;
using settings::PrintResult;
using Args = std::vector<std::string>;

TEST(FilterArgumentsTest, EveryValueIsOneArgument) {
  PrintJob job;
  job.printer = "vrk5120";
  job.settings = "/var/tmp/vexarc-temp.AbC123";
  job.output = "Output.prn";
  // The output name is set in the printer cases too, yet "-o" appears only when printing to a
  // file. The input comes last and is left out when empty, so the filter never gets an empty
  // argument.
  struct Case {
    const char* name;
    bool attribute, to_printer;
    std::string input, output;
    Args args;
  } const cases[] = {
      {"to file, no -a",
       false,
       false,
       "/home/u/page.png",
       "Output.prn",
       {"-f", "png", "-p", "vrk5120", "-r", job.settings, "-o", "Output.prn", "/home/u/page.png"}},
      {"to printer",
       false,
       true,
       "/home/u/page.png",
       "Output.prn",
       {"-f", "png", "-p", "vrk5120", "-r", job.settings, "/home/u/page.png"}},
      {"to printer with -a",
       true,
       true,
       "in.png",
       "x",
       {"-f", "png", "-p", "vrk5120", "-r", job.settings, "-at", "/home/u/attr map.pbm", "in.png"}},
      {"to file with -a, no input",
       true,
       false,
       "",
       "out.prn",
       {"-f", "png", "-p", "vrk5120", "-r", job.settings, "-at", "/home/u/attr map.pbm", "-o",
        "out.prn"}},
      {"blanks and shell characters stay in their argument",
       false,
       false,
       "/home/u/my page; rm -rf ~.png",
       "/tmp/out $(x).prn",
       {"-f", "png", "-p", "vrk5120", "-r", job.settings, "-o", "/tmp/out $(x).prn",
        "/home/u/my page; rm -rf ~.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintJob j = job;
    j.has_attribute = c.attribute;
    // The attribute path is set for every case, so only has_attribute decides whether "-at" is
    // passed. The blank in the path must not split it into two arguments.
    j.attribute = "/home/u/attr map.pbm";
    j.to_printer = c.to_printer;
    j.input = c.input;
    j.output = c.output;
    EXPECT_EQ(settings::FilterArguments(j), c.args);
  }
}

TEST(PathFitsTest, TwoHundredFiftyFiveCharactersAtMost) {
  EXPECT_TRUE(settings::PathFits(""));
  EXPECT_TRUE(settings::PathFits(std::string(255, 'a')));
  EXPECT_FALSE(settings::PathFits(std::string(256, 'a')));
}

// The empty fixture gives these tests the private view of the fixed paths. They need it: they
// create files in /var/tmp, and one of them removes that directory.
class PrintRunTest : public private_root::Test {};

TEST_F(PrintRunTest, TheSettingsFileIsTheUsersAloneAndGoneAfterwards) {
  PrintJob job;
  job.printer = "vrk5120";
  job.to_printer = false;
  job.output = "out.prn";
  job.input = "in.png";
  // Both outcomes run the same checks, because the settings file must be gone after a failed
  // filter as well as after a good one.
  for (const int exit_status : {0, 1}) {
    SCOPED_TRACE(exit_status);
    std::string saved_path;
    Args ran;
    settings::PrintSteps steps;
    steps.save = [&](const std::string& path) {
      saved_path = path;
      struct stat st;
      EXPECT_EQ(stat(path.c_str(), &st), 0);
      // The mask 07777 keeps the set-id and sticky bits in the comparison, so the mode must be
      // exactly 0600. The check runs inside the save step, which means the file already exists
      // with this mode before any setting is written.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_TRUE(private_root::WriteFile(path, "<vexarc/>\n", 0600));
      return 0;
    };
    steps.run = [&](const Args& argv) {
      ran = argv;
      EXPECT_EQ(private_root::ReadFile(saved_path), "<vexarc/>\n") << "there while it runs";
      // The run step returns a wait status, not an exit code: exit code 1 is encoded as 256, and
      // only the decoded code decides the result.
      return W_EXITCODE(exit_status, 0);
    };
    const PrintResult r = settings::RunPrint(job, steps);
    EXPECT_EQ(r, exit_status == 0 ? PrintResult::kPrinted : PrintResult::kFilterFailed);
    EXPECT_EQ(saved_path.rfind("/var/tmp/vexarc-temp.", 0), 0u) << saved_path;
    // sizeof counts the terminating zero, hence the minus one: 21 characters of prefix and 6
    // random ones make 27.
    EXPECT_EQ(saved_path.size(), sizeof "/var/tmp/vexarc-temp.XXXXXX" - 1);
    // The run step gets the program name as its first element, followed by what FilterArguments
    // gives for the same job.
    EXPECT_EQ(ran, (Args{"vexa-filter", "-f", "png", "-p", "vrk5120", "-r", saved_path, "-o",
                         "out.prn", "in.png"}));
    EXPECT_NE(access(saved_path.c_str(), F_OK), 0) << "removed";
  }

  // A filter that does not start, or ends by a signal, is a failure too.
  for (const int status : {-1, W_EXITCODE(0, 9)}) {
    // -1 stands for a filter that did not start and the second status for an end by signal 9.
    // Reading only the exit code bits of the latter would give 0, a success.
    settings::PrintSteps steps;
    steps.save = [](const std::string&) { return 0; };
    steps.run = [&](const Args&) { return status; };
    EXPECT_EQ(settings::RunPrint(job, steps), PrintResult::kFilterFailed) << status;
  }
}

TEST_F(PrintRunTest, AFailedSaveIsReportedAndPrintingGoesOn) {
  PrintJob job;
  job.printer = "vrk5120";
  std::string path;
  bool ran = false;
  settings::PrintSteps steps;
  steps.save = [&](const std::string& p) {
    path = p;
    return VEXA_ERR_NO_MEMORY;
  };
  steps.run = [&](const Args&) {
    ran = true;
    return 0;
  };
  testing::internal::CaptureStderr();
  // The result follows the filter alone, so a failed save still ends as printed. Its only trace is
  // the line on stderr, and the file is removed here too.
  EXPECT_EQ(settings::RunPrint(job, steps), PrintResult::kPrinted);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VEXA Error: " + path + " : Out of memory.\n");
  EXPECT_TRUE(ran);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(PrintRunTest, NoSettingsFileNoFilter) {
  // Without /var/tmp the temporary file cannot be created. Neither step may run then, which is why
  // an empty job is enough below.
  ASSERT_EQ(system("rm -rf /var/tmp"), 0);  // NOLINT(cert-env33-c): a fixed command
  bool called = false;
  settings::PrintSteps steps;
  steps.save = [&](const std::string&) {
    called = true;
    return 0;
  };
  steps.run = [&](const Args&) {
    called = true;
    return 0;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(settings::RunPrint(PrintJob(), steps), PrintResult::kNoSettingsFile);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VEXA Error: File accessing error.\n");
  EXPECT_FALSE(called);
}

}  // namespace
