// vrk-fuzz-seeds write|check <fuzz folder> [<target folder>...]
// Writes every registered input into <fuzz folder>/<target folder>/, or
// checks that the files there are those: each made input (with its bytes,
// where they are laid out here), and no seed in a corpus/ that nothing
// makes. A regressions/ folder may
// hold more inputs than are made here: a crash input the fuzzers find is
// kept as it was found, and `write` leaves every regression input that is
// there as it is. The target folders named must all have inputs.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "fuzz/seeds/seeds.h"

namespace fuzzseeds {

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    Append(out, p);
  return out;
}

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

void Put16le(Bytes& to, unsigned value) {
  to.push_back(static_cast<std::uint8_t>(value));
  to.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Fail(const std::string& why) {
  std::fprintf(stderr, "vrk-fuzz-seeds: %s\n", why.c_str());
  std::exit(2);
}

void Maker::Corpus(const std::string& name, const Bytes& bytes) {
  Add("corpus/" + name, bytes, true);
}

void Maker::CorpusFromWriter(const std::string& name, const Bytes& bytes) {
  Add("corpus/" + name, bytes, false);
}

void Maker::Regression(const std::string& name, const Bytes& bytes) {
  Add("regressions/" + name, bytes, true);
}

void Maker::Add(const std::string& path, const Bytes& bytes, bool exact) {
  if (!files_.emplace(path, File{bytes, exact}).second) {
    std::fprintf(stderr, "%s is made twice\n", path.c_str());
    std::exit(2);
  }
}

std::vector<Registered>& Targets() {
  static std::vector<Registered> targets;
  return targets;
}

Target::Target(const char* folder, void (*make)(Maker&)) {
  Targets().push_back({folder, make});
}

}  // namespace fuzzseeds

namespace {

namespace fs = std::filesystem;
using fuzzseeds::Bytes;

bool Read(const fs::path& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool Write(const fs::path& path, const Bytes& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check <fuzz folder> [<target folder>...]\n", argv[0]);
    return 2;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  const fs::path root = argv[2];
  int problems = 0;
  std::set<std::string> registered;
  for (const fuzzseeds::Registered& t : fuzzseeds::Targets())
    registered.insert(t.folder);
  for (int i = 3; i < argc; ++i) {
    if (registered.count(argv[i]) == 0) {
      std::fprintf(stderr, "%s: a target without seeds\n", argv[i]);
      ++problems;
    }
  }
  std::size_t made = 0;
  for (const fuzzseeds::Registered& t : fuzzseeds::Targets()) {
    fuzzseeds::Maker maker;
    t.make(maker);
    const fs::path folder = root / t.folder;
    std::set<fs::path> expected;
    for (const auto& [name, file] : maker.files()) {
      const fs::path path = folder / name;
      expected.insert(path);
      ++made;
      Bytes there;
      const bool present = Read(path, &there);
      const bool regression = name.rfind("regressions/", 0) == 0;
      // A regression input that is there is the record of its fault.
      if (write && !(regression && present)) {
        if (!Write(path, file.bytes)) {
          std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
          ++problems;
        }
      } else if (!present) {
        std::fprintf(stderr, "%s: missing\n", path.c_str());
        ++problems;
      } else if (file.exact && there != file.bytes) {
        std::fprintf(stderr, "%s: not the bytes made here (%zu there, %zu made)\n", path.c_str(),
                     there.size(), file.bytes.size());
        ++problems;
      }
    }
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(folder / "corpus", error)) {
      if (expected.count(e.path()) != 0) continue;
      if (write) {
        fs::remove(e.path(), error);
      } else {
        std::fprintf(stderr, "%s: a seed nothing makes\n", e.path().c_str());
        ++problems;
      }
    }
  }
  std::printf("%zu inputs of %zu targets %s, %d problems\n", made, fuzzseeds::Targets().size(),
              write ? "written" : "checked", problems);
  return problems == 0 ? 0 : 1;
}
