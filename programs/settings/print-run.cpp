// Print: the one-run settings file and the print filter.
#include "programs/settings/print-run.h"

#include <sys/wait.h>
#include <unistd.h>

#include "support/utils/vexa-utils.h"

namespace settings {

std::vector<std::string> FilterArguments(const PrintJob& job) {
  std::vector<std::string> args = {"-f", "png", "-p", job.printer, "-r", job.settings};
  if (job.has_attribute) args.insert(args.end(), {"-at", job.attribute});
  if (!job.to_printer) args.insert(args.end(), {"-o", job.output});
  if (!job.input.empty()) args.push_back(job.input);
  return args;
}

PrintResult RunPrint(PrintJob job, const PrintSteps& steps) {
  // mkstemp makes the file for this user alone; it stays so, since the
  // filter runs as the same user.
  char path[] = "/var/tmp/vexarc-temp.XXXXXX";
  static_assert(sizeof path == sizeof kSettingsTemplate, "the template");
  const int fd = mkstemp(path);
  if (fd < 0) {
    vexa_error(VEXA_ERR_FILE_ACCESS, nullptr);
    return PrintResult::kNoSettingsFile;
  }
  close(fd);
  job.settings = path;
  const int saved = steps.save(job.settings);
  if (saved != 0) vexa_error(saved, job.settings.c_str());

  std::vector<std::string> argv = {kFilterProgram};
  const std::vector<std::string> args = FilterArguments(job);
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = steps.run(argv);
  unlink(job.settings.c_str());
  const bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? PrintResult::kPrinted : PrintResult::kFilterFailed;
}

}  // namespace settings
