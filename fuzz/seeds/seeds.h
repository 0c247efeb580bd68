// The fuzz targets' committed inputs, made by code so that each can be read
// and remade: the seeds a target starts from and the inputs that once made
// it fail. Every fuzz folder's seeds.cpp registers its targets' inputs;
// vrk-fuzz-seeds writes them into the folders or checks what is there.
#ifndef VRK_FUZZ_SEEDS_SEEDS_H
#define VRK_FUZZ_SEEDS_SEEDS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace fuzzseeds {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text);
// A literal's bytes, zeros within it too (its terminator not).
template <std::size_t N>
Bytes Lit(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}
Bytes Join(std::initializer_list<Bytes> parts);
void Append(Bytes& to, const Bytes& more);
void Put16le(Bytes& to, unsigned value);
// Ends the maker: an input could not be made.
[[noreturn]] void Fail(const std::string& why);

// What one target gets: files by name, in corpus/ and regressions/.
class Maker {
 public:
  struct File {
    Bytes bytes;
    // Laid out here byte by byte, so the committed file must be these
    // bytes; else written by another part of the tree (the driver, a
    // generator, a library), whose output may move on: the committed seed
    // is what it wrote when the seeds were last made.
    bool exact;
  };

  void Corpus(const std::string& name, const Bytes& bytes);
  void CorpusFromWriter(const std::string& name, const Bytes& bytes);
  // An input that once made the target fail, named after its fault.
  void Regression(const std::string& name, const Bytes& bytes);

  const std::map<std::string, File>& files() const { return files_; }

 private:
  void Add(const std::string& path, const Bytes& bytes, bool exact);
  std::map<std::string, File> files_;
};

// Registers the inputs of the target whose folder is `folder` (below fuzz/,
// e.g. "adjust/fuzz_adjust_status_text").
struct Target {
  Target(const char* folder, void (*make)(Maker&));
};

struct Registered {
  const char* folder;
  void (*make)(Maker&);
};
std::vector<Registered>& Targets();

}  // namespace fuzzseeds

#endif  // VRK_FUZZ_SEEDS_SEEDS_H
