// gen-patterns: writes the synthetic alignment sheets as images into a
// directory, for the driver's test host to print into the pattern files.
//
// Usage: gen-patterns DIR
#include <cstdio>
#include <string>

#include "tools/generators/gen-patterns/patterns.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen-patterns DIR\n");
    return 2;
  }
  for (patterns::Sheet s :
       {patterns::Sheet::kPatch, patterns::Sheet::kBand, patterns::Sheet::kBandColor}) {
    const std::string path = std::string(argv[1]) + "/" + patterns::image_name(s);
    if (!patterns::write_pnm(patterns::draw(s), path)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
