// What the settings program's GUI tests put in place in a private view of
// the fixed paths: the model's capability files where the capability
// library reads them, a registry naming "vrk5120" with the queue "lp1",
// and stand-ins on the search path for the print command "lpr", the print
// filter "vexa-filter" and the programs the utility page starts.
#ifndef VEXA_PROGRAMS_SETTINGS_TESTS_SETTINGS_TEST_SUPPORT_H
#define VEXA_PROGRAMS_SETTINGS_TESTS_SETTINGS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "tools/hosts/private-root/private-root.h"
#include "tools/testing/adjust-test-support.h"

namespace settings_test {

constexpr char kModelDir[] = "/usr/local/Tarvo/printer/vrk5120/";
constexpr char kModelFile[] = "/usr/local/Tarvo/printer/vrk5120/vrk5120.xml";

inline std::string Registry() {
  return "<zutdrc>\n<defaultprinter>vrk5120</defaultprinter>\n"
         "<printer name=\"vrk5120\"><aliasname>lp1</aliasname>"
         "<devicepath>/dev/usb/lp0</devicepath></printer>\n"
         "</zutdrc>\n";
}

// The built capability files, or the model file with one printer-data
// value changed ("55" to "2": ink bars instead of icons).
inline void InstallCapabilityFiles(const std::string& data_id = "",
                                   const std::string& data_value = "") {
  std::string model = private_root::ReadFile(CAPFILE_DIR "/vrk5120.xml");
  ASSERT_FALSE(model.empty());
  if (!data_id.empty()) {
    const std::string open = "<option id=\"" + data_id + "\">";
    const std::size_t at = model.find(open);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + open.size();
    model.replace(from, model.find('<', from) - from, data_value);
  }
  ASSERT_TRUE(private_root::WriteFile(kModelFile, model));
  ASSERT_TRUE(private_root::WriteFile(std::string(kModelDir) + "vexarc_vrk5120",
                                      private_root::ReadFile(CAPFILE_DIR "/vexarc_vrk5120")));
  ASSERT_TRUE(private_root::WriteFile("/usr/local/Tarvo/core/norda-common.xml",
                                      private_root::ReadFile(CAPFILE_DIR "/norda-common.xml")));
  ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", Registry()));
}

// "lpr" records its jobs in `lpr`; "vexa-filter" records its arguments in
// `filter` and keeps the permission bits and the text of the settings file
// it was given ("settings.mode", "settings.copy"); "zutstm", "zutnavi" and
// "zutd-tool" add a line to "<name>.runs" in `filter`'s directory.
inline void InstallStandIns(const adjust_test::RecordDir& lpr,
                            const adjust_test::RecordDir& filter) {
  ASSERT_TRUE(private_root::WriteFile(
      "/usr/bin/lpr", "#!/bin/sh\nexec " PRINT_RECORDER " " + lpr.path() + " \"$@\"\n", 0755));
  const std::string& dir = filter.path();
  ASSERT_TRUE(private_root::WriteFile("/usr/bin/vexa-filter",
                                      "#!/bin/sh\nprev=\nfor a in \"$@\"; do\n"
                                      "  if [ \"$prev\" = -r ]; then\n"
                                      "    stat -c %a \"$a\" > " +
                                          dir + "/settings.mode\n    cp \"$a\" " + dir +
                                          "/settings.copy\n  fi\n  prev=$a\ndone\n"
                                          "exec " PRINT_RECORDER " " +
                                          dir + " \"$@\"\n",
                                      0755));
  for (const char* program : {"zutstm", "zutnavi", "zutd-tool"})
    ASSERT_TRUE(private_root::WriteFile(
        std::string("/usr/bin/") + program,
        "#!/bin/sh\necho \"$#\" >> " + dir + "/" + program + ".runs\necho noise >&2\n", 0755));
}

inline int Runs(const adjust_test::RecordDir& dir, const std::string& program) {
  const std::string text = private_root::ReadFile(dir.path() + "/" + program + ".runs");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace settings_test

#endif  // VEXA_PROGRAMS_SETTINGS_TESTS_SETTINGS_TEST_SUPPORT_H
