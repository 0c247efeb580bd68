// Writes the model's capability file and the common capability file from
// their readable source and the driver's tables, after checking them.
//
// Usage: gen-capfiles <source> <model file> <common file>

#include <cstdio>
#include <string>

#include "tools/generators/gen-capfiles/capfiles.h"
#include "tools/generators/gen-io/gen-io.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <source> <model file> <common file>\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!gen_io::ReadSource(argv[1], &text)) return 1;

  capfiles::Source source;
  std::vector<capfiles::Mode> color, mono;
  std::string error;
  if (!capfiles::Parse(text, &source, &error) ||
      !capfiles::MakeModes(source, &color, &mono, &error) ||
      !capfiles::Check(source, color, mono, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return gen_io::WriteOutput(argv[2], capfiles::ModelFile(source, color, mono)) &&
                 gen_io::WriteOutput(argv[3], capfiles::CommonFile(source))
             ? 0
             : 1;
}
