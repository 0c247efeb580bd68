// dtvm2dump: prints a DTVM2 command stream one command per line.
//
// Usage: dtvm2dump [file]   (standard input when no file is given)
// Exit status: 0 clean, 1 the stream has problems, 2 it could not be read.

#include <cstdio>
#include <vector>

#include "tools/simulators/dtvm2/dtvm2.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [stream-file]\n", argv[0]);
    return 2;
  }
  std::FILE* in = argc == 2 ? std::fopen(argv[1], "rb") : stdin;
  if (!in) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool read_error = std::ferror(in) != 0;
  if (in != stdin) (void)std::fclose(in);
  if (read_error) {
    std::fprintf(stderr, "%s: read error\n", argc == 2 ? argv[1] : "stdin");
    return 2;
  }

  dtvm2::Decoder d(bytes.data(), bytes.size());
  dtvm2::Command c;
  std::size_t count = 0;
  while (d.Next(&c)) {
    std::puts(dtvm2::Format(c).c_str());
    ++count;
  }
  std::printf("-- %zu commands, %zu bytes\n", count, bytes.size());
  for (const dtvm2::Problem& p : d.problems())
    std::fprintf(stderr, "offset %zu: %s\n", p.offset, p.message.c_str());
  return d.problems().empty() ? 0 : 1;
}
