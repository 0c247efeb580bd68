// cups-print: prints a file through CUPS with the built filter, into a file
// of the printer's stream. The road is cupsfilter with the queue's PPD, the
// system's filters and rastertovexa, the print-filter stand-in and the
// driver, in a private view of the fixed paths, so that nothing needs to be
// installed.
//
//   cups-print [-o name=value]... input output
//
// The options are the PPD's (PageSize, Ink, Quality, CombiInk, InputSlot)
// and CUPS's, the print dialogs' among them (print-color-mode,
// print-quality, media, media-source): the filters take them as they do
// from cupsd. What the filters warn of and refuse ("WARNING:" and "ERROR:"
// lines) is shown whether the print goes well or not.
//
// Neither file passes through this program's memory: the input is copied
// into the private view block by block, and cupsfilter writes the stream
// straight into the output, which is opened before the view hides the
// caller's paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

// Copies what is left of `from` into a new file `to`; false when a read or a
// write fails. *bytes is how much was copied.
bool CopyStream(int from, const std::string& to, long long* bytes) {
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  bool ok = true;
  char block[1 << 16];
  *bytes = 0;
  for (ssize_t n; ok && (n = read(from, block, sizeof block)) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t at = 0; ok && at < n;) {
      const ssize_t w = write(out, block + at, static_cast<std::size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      at += w > 0 ? w : 0;
    }
    *bytes += n;
  }
  return close(out) == 0 && ok;
}

// The filters' warnings and errors among what cupsfilter says; all it says
// when there are none and it failed, so that its reason is never lost.
void ShowWhatWasSaid(const std::string& said, bool failed) {
  std::string shown;
  for (const std::string& line : cups_road::LinesOf(said))
    if (line.rfind("WARNING:", 0) == 0 || line.rfind("ERROR:", 0) == 0) shown += line + "\n";
  if (shown.empty() && failed) shown = said;
  std::fputs(shown.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> options;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "-o") == 0; i += 2)
    options.push_back(argv[i + 1]);
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: cups-print [-o name=value]... input output\n");
    return 2;
  }
  // Both files are the caller's, outside the private view: they are opened
  // before it is entered.
  const int input = open(argv[i], O_RDONLY | O_CLOEXEC);
  struct stat in_stat {};
  if (input < 0 || fstat(input, &in_stat) != 0 ||
      (S_ISREG(in_stat.st_mode) && in_stat.st_size == 0)) {
    std::fprintf(stderr, "cups-print: %s: cannot read it or it is empty\n", argv[i]);
    return 1;
  }
  const int output = open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    std::perror(argv[i + 1]);
    return 1;
  }
  struct stat out_stat {};
  const bool regular = fstat(output, &out_stat) == 0 && S_ISREG(out_stat.st_mode);
  // A failed print leaves the output empty, as it found it.
  const auto fail = [&]() {
    if (regular && ftruncate(output, 0) != 0) std::perror(argv[i + 1]);
    close(output);
    return 1;
  };

  std::string failed = private_root::Fresh();
  if (failed.empty()) failed = cups_road::InstallBuiltPrintFilter();
  if (failed.empty()) failed = cups_road::MakeServerBin("/tmp/cups/bin", RASTERTOVEXA);
  const std::string name = argv[i];
  const std::string copy = "/tmp/cups/" + name.substr(name.rfind('/') + 1);
  if (failed.empty() &&
      !private_root::WriteFile("/tmp/cups/cups-files.conf",
                               cups_road::CupsFilesConf("/tmp/cups", "/tmp/cups/bin")))
    failed = "cannot write below /tmp/cups";
  if (!failed.empty()) {
    std::fprintf(stderr, "cups-print: %s\n", failed.c_str());
    return fail();
  }
  long long copied = 0;
  if (!CopyStream(input, copy, &copied) || copied == 0) {
    std::fprintf(stderr, "cups-print: %s: cannot read it, or it is empty, or %s cannot take it\n",
                 argv[i], copy.c_str());
    return fail();
  }
  close(input);

  // cupsfilter's standard output is the caller's file itself, reopened
  // through this process's descriptor.
  const std::string stream = "/dev/fd/" + std::to_string(output);
  const int status = cups_road::CupsFilter("/tmp/cups/cups-files.conf", VEXA_PPD, copy, options,
                                           stream, "/tmp/cups/cupsfilter.err");
  if (fstat(output, &out_stat) != 0) out_stat.st_size = 0;
  const bool printed = status == 0 && !(regular && out_stat.st_size == 0);
  if (!printed) std::fprintf(stderr, "cups-print: cupsfilter gave %d:\n", status);
  ShowWhatWasSaid(cups_road::ReadFile("/tmp/cups/cupsfilter.err"), !printed);
  if (!printed) return fail();
  if (close(output) != 0) {
    std::perror(argv[i + 1]);
    return 1;
  }
  // Not into a pipe or a terminal, which may be where the stream went.
  if (regular)
    std::printf("%s: %lld bytes of printer stream\n", argv[i + 1],
                static_cast<long long>(out_stat.st_size));
  return 0;
}
