// Reader of the generator's readable sources: lines of words separated by
// blanks, "#" to the end of a line is a comment.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_TEXT_SOURCE_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_TEXT_SOURCE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rscgen {

using Bytes = std::vector<std::uint8_t>;

struct SourceLine {
  int number;  // 1-based line number in the file
  std::vector<std::string> words;
};

// A malformed source or a failed consistency check; the generator reports
// it with the file and line and exits with 1.
struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_file(const std::string& path);

// The non-empty lines of a source file, comments dropped.
std::vector<SourceLine> read_source(const std::string& path);

// Numbers with their source place in any error.
long to_long(const std::string& word, const std::string& where);
double to_double(const std::string& word, const std::string& where);
std::string place(const std::string& path, int line);

void put_le16(Bytes& out, std::uint32_t v);
void put_le32(Bytes& out, std::uint32_t v);
void set_le16(Bytes& out, std::size_t at, std::uint32_t v);
void set_le32(Bytes& out, std::size_t at, std::uint32_t v);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_TEXT_SOURCE_H
