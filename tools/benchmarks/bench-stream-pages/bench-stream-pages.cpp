// bench-stream-pages: MB/s of the CUPS filter's page follower, over print
// files laid one after another until the stream is large, fed in the
// pieces a pipe hands on (4 KiB, 64 KiB) and whole.
//
// Usage: bench-stream-pages [--mb N] file.prn...
//
// Every file must be a whole job; the count of pages followed is checked
// against the files' own, so a figure is never that of a stream lost early.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "programs/cupsfilter/stream_pages.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Run {
  double seconds = 0;
  int pages = 0;
  bool whole = false;
};

Run Follow(const Bytes& stream, std::size_t piece) {
  const auto start = std::chrono::steady_clock::now();
  rastertovexa::StreamPages follower;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    follower.Feed(stream.data() + at, std::min(piece, stream.size() - at));
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.pages = follower.pages();
  r.whole = follower.whole() && !follower.lost();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 256;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mb") && i + 1 < argc) {
      megabytes = std::strtoul(argv[++i], nullptr, 10);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty() || megabytes == 0) {
    std::fprintf(stderr, "usage: bench-stream-pages [--mb N] file.prn...\n");
    return 2;
  }

  // The files' own pages, then the files repeated up to the size asked.
  Bytes jobs;
  int job_pages = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    rastertovexa::StreamPages alone;
    alone.Feed(file.data(), file.size());
    if (file.empty() || !alone.whole()) {
      std::fprintf(stderr, "bench-stream-pages: %s is not a whole job\n", path.c_str());
      return 1;
    }
    job_pages += alone.pages();
    jobs.insert(jobs.end(), file.begin(), file.end());
  }
  Bytes stream;
  int pages = 0;
  while (stream.size() < megabytes << 20) {
    stream.insert(stream.end(), jobs.begin(), jobs.end());
    pages += job_pages;
  }

  const double mb = static_cast<double>(stream.size()) / (1 << 20);
  std::printf("%.1f MB, %d pages\n", mb, pages);
  for (std::size_t piece : {std::size_t{4096}, std::size_t{65536}, stream.size()}) {
    const Run r = Follow(stream, piece);
    if (r.pages != pages || !r.whole) {
      std::fprintf(stderr, "bench-stream-pages: %d pages followed of %d%s\n", r.pages, pages,
                   r.whole ? "" : ", the stream not whole");
      return 1;
    }
    std::printf("pieces of %9zu bytes: %8.1f MB/s\n", piece, mb / r.seconds);
  }
  return 0;
}
