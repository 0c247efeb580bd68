// Turns the readable rule-table source into C++ arrays at build time.
//
// Usage: gen-rules <source> <output>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/gen-rules/rules-source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source> <output>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  genrules::Source source;
  std::string error;
  if (!genrules::Parse(text.str(), &source, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }

  // The origin is named without its directory, so the output does not
  // depend on where the tree is checked out.
  std::string origin = argv[1];
  const auto slash = origin.rfind('/');
  if (slash != std::string::npos) origin = origin.substr(slash + 1);

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << genrules::Emit(source, origin);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
