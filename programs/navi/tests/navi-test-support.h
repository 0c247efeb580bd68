// What the navigator's GUI tests put in place in a private view of the
// fixed paths: the built adjustment library where the program loads it
// (also under a second model's name), the pattern files and the picture,
// a registry, and "lpr" as the print command stand-in.
#ifndef VEXA_PROGRAMS_NAVI_TESTS_NAVI_TEST_SUPPORT_H
#define VEXA_PROGRAMS_NAVI_TESTS_NAVI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "tools/hosts/private-root/private-root.h"

namespace navi_test {

constexpr char kPatternDir[] = "/usr/local/Tarvo/printer/vrk5120/";
constexpr char kPicture[] = "/usr/local/Tarvo/gui/pixmaps/S1901.xpm";

// Two printers, "vrk5120" (queue "lp1") and "other" ("lp2").
inline std::string Registry(const std::string& default_printer) {
  return "<zutdrc>\n<defaultprinter>" + default_printer +
         "</defaultprinter>\n"
         "<printer name=\"vrk5120\"><aliasname>lp1</aliasname>"
         "<devicepath>/dev/usb/lp0</devicepath></printer>\n"
         "<printer name=\"other\"><aliasname>lp2</aliasname>"
         "<devicepath>/dev/usb/lp1</devicepath></printer>\n"
         "</zutdrc>\n";
}

// Fails the calling test when a file cannot be put in place.
inline void InstallNavigatorFiles(const std::string& record_dir) {
  const std::string library = private_root::ReadFile(VEXA_GAP_LIBRARY);
  ASSERT_FALSE(library.empty());
  for (const char* model : {"vrk5120", "other"})
    ASSERT_TRUE(private_root::WriteFile(std::string("/usr/lib/libvexa-gap") + model + ".so",
                                        library, 0755));
  for (const char* file : {"PATCH.PRN.COLOR", "BAND.PRN", "BAND.PRN.COLOR"}) {
    const std::string built = private_root::ReadFile(std::string(PATTERN_DIR "/") + file);
    ASSERT_FALSE(built.empty()) << file;
    ASSERT_TRUE(private_root::WriteFile(kPatternDir + std::string(file), built));
  }
  ASSERT_TRUE(private_root::WriteFile(kPicture, private_root::ReadFile(PICTURE_DIR "/S1901.xpm")));
  ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", Registry("vrk5120")));
  // The print command "lpr -P alias" is the recorder.
  ASSERT_TRUE(private_root::WriteFile(
      "/usr/bin/lpr", "#!/bin/sh\nexec " PRINT_RECORDER " " + record_dir + " \"$@\"\n", 0755));
}

}  // namespace navi_test

#endif  // VEXA_PROGRAMS_NAVI_TESTS_NAVI_TEST_SUPPORT_H
