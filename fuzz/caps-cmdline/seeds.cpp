// Seeds of the print filter's command line: a byte of choices (bit 0 the
// print filter's open mode, bit 1 repair), then the arguments, each ended
// by a zero.

#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

Bytes Line(std::uint8_t choices, const std::vector<std::string>& args) {
  Bytes b = {choices};
  for (const std::string& a : args) {
    fuzzseeds::Append(b, fuzzseeds::Text(a));
    b.push_back(0);
  }
  return b;
}

void Cmdline(fuzzseeds::Maker& m) {
  m.Corpus("settings-mode", Line(0, {"-ms", "A4", "-ps", "AUTO", "-mt", "BASIC", "-in", "COLOR",
                                     "-ht", "ED", "page.raw"}));
  m.Corpus("filter-mode", Line(1, {"-ms", "A4_AUTO", "-mt", "QVLUXE", "-in", "COLOR", "-br", "-10",
                                   "-cb", "-5", "0", "5", "-o", "out.prn", "page.raw"}));
  m.Corpus("repaired", Line(2, {"-ms", "ENVDL", "-ps", "T4AUTO", "-mg", "3", "4", "-is", "CMYK",
                                "-at", "attributes.bmp"}));
  m.Corpus("raw-after-flags", Line(3, {"-ms", "L_EXT4AUTO", "-r", "settings"}));
  m.Corpus("two-inputs", Line(0, {"a.raw", "-p", "vrk5120", "b.raw"}));
}

const fuzzseeds::Target kCmdline("caps-cmdline/fuzz_caps_cmdline", Cmdline);

}  // namespace
