// The files of a build-time generator: its readable source in, its output
// out, each failure said on standard error as "<path>: cannot read" or
// "<path>: cannot write".
#ifndef VRK_TOOLS_GENERATORS_GEN_IO_GEN_IO_H
#define VRK_TOOLS_GENERATORS_GEN_IO_GEN_IO_H

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace gen_io {

inline bool ReadSource(const char* path, std::string* text) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

inline bool WriteOutput(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "%s: cannot write\n", path);
  return false;
}

}  // namespace gen_io

#endif  // VRK_TOOLS_GENERATORS_GEN_IO_GEN_IO_H
