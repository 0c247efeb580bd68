// Writes the model's capability file and the common capability file from
// their readable source and the driver's tables, after checking them.
//
// Usage: gen-capfiles <source> <model file> <common file>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/gen-capfiles/capfiles.h"

namespace {

bool Write(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "%s: cannot write\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <source> <model file> <common file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  capfiles::Source source;
  std::vector<capfiles::Mode> color, mono;
  std::string error;
  if (!capfiles::Parse(text.str(), &source, &error) ||
      !capfiles::MakeModes(source, &color, &mono, &error) ||
      !capfiles::Check(source, color, mono, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return Write(argv[2], capfiles::ModelFile(source, color, mono)) &&
                 Write(argv[3], capfiles::CommonFile(source))
             ? 0
             : 1;
}
