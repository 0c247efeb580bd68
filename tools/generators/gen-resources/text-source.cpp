// Reader of the generator's readable sources.

#include "tools/generators/gen-resources/text-source.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rscgen {

// Reads word-based source files, checks the numbers in them and lays out integers as little-endian
// bytes. read_source takes its text from read_file and keeps each line's number, which place()
// joins to the path for the error text of to_long and to_double. Failures to open or convert are
// thrown as SourceError. The put functions append bytes, while the set functions overwrite bytes
// that already exist.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SourceError(path + ": cannot open");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<SourceLine> read_source(const std::string& path) {
  const std::string text = read_file(path);
  std::vector<SourceLine> lines;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number matches the file.
    ++number;
    const std::size_t hash = line.find('#');
    // Cuts even inside a word: "12#x" leaves "12".
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    SourceLine l{number, {}};
    std::string w;
    while (words >> w)
      l.words.push_back(w);
    if (!l.words.empty()) lines.push_back(std::move(l));
  }
  return lines;
}

std::string place(const std::string& path, int line) {
  return path + ":" + std::to_string(line);
}

long to_long(const std::string& word, const std::string& where) {
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8.
  const long v = std::strtol(word.c_str(), &end, 0);
  // An empty word needs its own test, because strtol then leaves end on the terminator as if all
  // were read; errno catches overflow.
  if (word.empty() || *end != '\0' || errno != 0)
    throw SourceError(where + ": not an integer: " + word);
  return v;
}

double to_double(const std::string& word, const std::string& where) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || errno != 0)
    throw SourceError(where + ": not a number: " + word);
  return v;
}

void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void set_le16(Bytes& out, std::size_t at, std::uint32_t v) {
  // at() throws when the position is out of range; the buffer never grows here.
  out.at(at) = static_cast<std::uint8_t>(v);
  out.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void set_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace rscgen
