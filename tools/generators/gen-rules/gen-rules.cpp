// Turns the readable rule-table source into C++ arrays at build time.
//
// Usage: gen-rules <source> <output>

#include <cstdio>
#include <string>

#include "tools/generators/gen-io/gen-io.h"
#include "tools/generators/gen-rules/rules-source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source> <output>\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!gen_io::ReadSource(argv[1], &text)) return 1;

  genrules::Source source;
  std::string error;
  if (!genrules::Parse(text, &source, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }

  // The origin is named without its directory, so the output does not
  // depend on where the tree is checked out.
  std::string origin = argv[1];
  const auto slash = origin.rfind('/');
  if (slash != std::string::npos) origin = origin.substr(slash + 1);

  return gen_io::WriteOutput(argv[2], genrules::Emit(source, origin)) ? 0 : 1;
}
