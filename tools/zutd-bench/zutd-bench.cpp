// zutd-bench: the print-data pump's throughput. Runs the real zutd in its
// own namespaces against a simulated printer that takes data as fast as it
// comes, writes a job into the FIFO and prints MB/s and the daemon's CPU
// seconds per MB.
//
//   zutd-bench [MEGABYTES] [ZUTD]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "tools/zutd-harness/harness.h"

namespace {

// User and system CPU seconds of a process, all its threads.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i)
    fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 32;
  zutd_harness::Options options;
  options.zutd = argc > 2 ? argv[2] : ZUTD_PROGRAM;
  options.config.keep_data = false;
  zutd_harness::Harness h(options);
  std::string why;
  if (!h.launch(&why)) {
    std::fprintf(stderr, "zutd-bench: %s\n", why.c_str());
    return 77;
  }
  if (!h.start()) {
    std::fprintf(stderr, "zutd-bench: the daemon did not start\n");
    return 1;
  }
  // Connected first, so that the figures are the pump's alone.
  auto client = h.connect();
  if (!client ||
      !zutd_harness::Harness::eventually(
          [&] { return client->ask(zutd_harness::status_request()).length > 0; }, 15000)) {
    std::fprintf(stderr, "zutd-bench: no link to the printer\n");
    return 1;
  }
  pid_t daemon = h.daemon_pid();
  sim1284::Bytes job(static_cast<std::size_t>(megabytes) * 1024 * 1024);
  for (std::size_t i = 0; i < job.size(); ++i)
    job[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));

  double cpu_before = cpu_seconds(daemon);
  auto start = std::chrono::steady_clock::now();
  auto writer = std::async(std::launch::async, [&] { return h.write_job(job); });
  bool whole = zutd_harness::Harness::eventually(
      [&] { return h.printer().bytes_received(0x40) >= static_cast<long>(job.size()); }, 600000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = cpu_seconds(daemon) - cpu_before;
  writer.get();
  if (!whole) {
    std::fprintf(stderr, "zutd-bench: the printer did not get the whole job\n");
    return 1;
  }
  double mb = static_cast<double>(job.size()) / 1e6;
  std::printf("zutd-bench: %.1f MB in %.2f s: %.2f MB/s; daemon CPU %.3f s, %.4f CPU s per MB\n",
              mb, seconds, mb / seconds, cpu, cpu / mb);
  return 0;
}
