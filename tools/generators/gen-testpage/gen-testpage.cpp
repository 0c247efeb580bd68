// gen-testpage: writes the synthetic test page as a PPM image, for the
// driver's test host to print into the connection tool's test page.
//
// Usage: gen-testpage FILE
#include <cstdio>

#include "tools/generators/gen-testpage/testpage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen-testpage FILE\n");
    return 2;
  }
  if (!testpage::write_ppm(argv[1])) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
