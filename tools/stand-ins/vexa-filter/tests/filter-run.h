// A run of the installed print-filter stand-in, for its tests.
#ifndef VRK_TOOLS_STAND_INS_VEXA_FILTER_TESTS_FILTER_RUN_H
#define VRK_TOOLS_STAND_INS_VEXA_FILTER_TESTS_FILTER_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"

namespace filter_test {

struct Run {
  int status = -1;
  std::string err;
  std::vector<std::uint8_t> out;  // what it printed into /tmp/out.prn
};

// Runs /usr/bin/vexa-filter with `args`, the file `in` on its standard
// input and its standard output into the file `out` ("" /dev/null for
// either); what it printed is read back from /tmp/out.prn.
inline Run RunFilter(const std::vector<std::string>& args, const std::string& in,
                     const std::string& out) {
  cups_road::Program p;
  p.argv = {"/usr/bin/vexa-filter"};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.in = in;
  p.out = out;
  p.err = "/tmp/err.txt";
  Run r;
  r.status = cups_road::ExitOf(cups_road::Run(p));
  r.err = private_root::ReadFile(p.err);
  const std::string printed = private_root::ReadFile("/tmp/out.prn");
  r.out.assign(printed.begin(), printed.end());
  return r;
}

}  // namespace filter_test

#endif  // VRK_TOOLS_STAND_INS_VEXA_FILTER_TESTS_FILTER_RUN_H
