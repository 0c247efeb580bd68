// Writes the job-start commands of a 360 x 120 dpi colour job on A4, built
// from the printer command templates and sent through the job's spooler.
//
// Usage: jobstart-demo <output-file>

#include <cstdio>
#include <ctime>

#include "core/job/commands.h"
#include "core/job/job-error.h"
#include "core/job/port.h"
#include "core/job/spooler.h"

namespace {

int write_file(void* context, const std::uint8_t* data, unsigned length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(context)) == length ? 1 : 0;
}

void write_job_start(job::Spooler& out) {
  using job::CommandBuilder;
  std::uint8_t buf[256];
  auto put = [&](std::uint16_t n) { out.Write(buf, n); };

  // A4 at 120 dpi input: 992 x 1403 pixels; the page starts 3 mm down.
  const int width = 992, length = 1403, top = 14, top_adjust = 103;
  std::tm now{};
  os_local_time(&now);
  const std::uint8_t job_name[2] = {0, 0};

  out.MarkStage(9);
  put(CommandBuilder::D4Off(buf));
  put(CommandBuilder::ResetPrinter(buf));
  put(CommandBuilder::ResetPrinter(buf));
  put(CommandBuilder::StartRemote(buf));
  put(CommandBuilder::SetJobStart(buf, sizeof buf, job_name, sizeof job_name));
  put(CommandBuilder::SelectDTVM2(buf));
  put(CommandBuilder::TimeStamp(buf, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                                now.tm_min, now.tm_sec));
  put(CommandBuilder::SetInkRest(buf, 3));
  put(CommandBuilder::SetTrimBanner(buf, 0, 0));
  put(CommandBuilder::EndRemote(buf));
  put(CommandBuilder::SetGraphicsMode(buf));
  put(CommandBuilder::SetUnitEx(buf, 120, 360));
  put(CommandBuilder::SelectUnidir(buf, 0));
  put(CommandBuilder::SelectPrinterMW(buf, 0));
  put(CommandBuilder::SelectBin(buf, 0x31));
  put(CommandBuilder::SelectDotsizeEx(buf, 21));
  put(CommandBuilder::SetPageLengthEx(buf, length));
  put(CommandBuilder::SetPageFormatEx(buf, top - top_adjust, length + top));
  put(CommandBuilder::SetPaperDimension(buf, width * 3, length));
  put(CommandBuilder::SelectMonoMode(buf, 2));
  out.MarkStage(10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-file>\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  try {
    job::Spooler out(false, write_file, f);
    write_job_start(out);
  } catch (const job::MessageException& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    std::fclose(f);
    return 1;
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
