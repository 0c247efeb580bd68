// The abstract streaming filter.

#include "scanner/imaging/kelpa.h"

namespace kelpa {

// The default exec chains the two virtual block calls, and the default quote asks for one input
// line per output line.
filter::~filter() = default;

filter& filter::exec(const unsigned char* in, std::size_t in_sz, unsigned char* out,
                     std::size_t out_sz) {
  putblock(in, in_sz);
  return getblock(out, out_sz);
}

unsigned int filter::get_line_quote(unsigned int out_lines) {
  return out_lines;
}

}  // namespace kelpa
