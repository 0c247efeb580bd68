// Throughput of print data through the link engine: blocks of the pump's
// size written on channel 0x40 to the simulated printer over a socketpair,
// with the real time-outs. Not part of the test suite; run by hand:
//   build/tools/bench-link/bench-link
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "daemon/d4link.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace {

void BM_DataChannelWrite(benchmark::State& state) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  sim1284::Config config;
  config.keep_data = false;
  auto printer = std::make_unique<sim1284::Printer>(fds[1], config);
  d4_table(1);
  D4Session* s = nullptr;
  if (d4_connect(&fds[0], &s) != 0 || d4_open_channel(s, kD4DataSocket) != 0) {
    state.SkipWithError("connect");
    return;
  }
  const int block = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(block), 0x5A);
  long sent = 0;
  for (auto _ : state) {
    int written = 0;
    if (d4_write(s, kD4DataSocket, data.data(), block, &written) != block) {
      state.SkipWithError("write");
      break;
    }
    sent += written;
  }
  state.SetBytesProcessed(sent);
  d4_disconnect(s);
  d4_table(0);
  if (printer->bytes_received(kD4DataSocket) != sent) state.SkipWithError("bytes lost");
  printer.reset();
  close(fds[0]);
}

BENCHMARK(BM_DataChannelWrite)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
