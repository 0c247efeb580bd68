// cups-print: prints a file through CUPS with the built filter, into a file
// of the printer's stream. The road is cupsfilter with the queue's PPD, the
// system's filters and rastertovexa, the print-filter stand-in and the
// driver, in a private view of the fixed paths, so that nothing needs to be
// installed.
//
//   cups-print [-o name=value]... input output
//
// The options are the PPD's (PageSize, Ink, Quality, CombiInk) and CUPS's.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"

int main(int argc, char** argv) {
  std::vector<std::string> options;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "-o") == 0; i += 2)
    options.push_back(argv[i + 1]);
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: cups-print [-o name=value]... input output\n");
    return 2;
  }
  // Both files are the caller's, outside the private view.
  const std::string input_text = cups_road::ReadFile(argv[i]);
  if (input_text.empty()) {
    std::fprintf(stderr, "cups-print: %s: cannot read it or it is empty\n", argv[i]);
    return 1;
  }
  const int output = open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    std::perror(argv[i + 1]);
    return 1;
  }
  std::string failed = private_root::Fresh();
  if (failed.empty()) failed = cups_road::InstallBuiltPrintFilter();
  if (failed.empty()) failed = cups_road::MakeServerBin("/tmp/cups/bin", RASTERTOVEXA);
  const std::string name = argv[i];
  const std::string input = "/tmp/cups/" + name.substr(name.rfind('/') + 1);
  if (failed.empty() &&
      (!private_root::WriteFile("/tmp/cups/cups-files.conf",
                                cups_road::CupsFilesConf("/tmp/cups", "/tmp/cups/bin")) ||
       !private_root::WriteFile(input, input_text)))
    failed = "cannot write below /tmp/cups";
  if (!failed.empty()) {
    std::fprintf(stderr, "cups-print: %s\n", failed.c_str());
    return 1;
  }
  const int status = cups_road::CupsFilter("/tmp/cups/cups-files.conf", VEXA_PPD, input, options,
                                           "/tmp/cups/out.prn", "/tmp/cups/cupsfilter.err");
  const std::string stream = cups_road::ReadFile("/tmp/cups/out.prn");
  if (status != 0 || stream.empty()) {
    std::fprintf(stderr, "cups-print: cupsfilter gave %d:\n%s", status,
                 cups_road::ReadFile("/tmp/cups/cupsfilter.err").c_str());
    return 1;
  }
  if (write(output, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()) ||
      close(output) != 0) {
    std::perror(argv[i + 1]);
    return 1;
  }
  std::printf("%s: %zu bytes of printer stream\n", argv[i + 1], stream.size());
  return 0;
}
