// Seeds of the printer registry's readers: whole registries, and pieces
// spliced into the target's own registry after two bytes of where.

#include <string>

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;
using fuzzseeds::Text;

// Stores `at` high byte first, the order in which the target rebuilds it: 200 becomes 0x00, 0xC8.
// The target takes the offset modulo the registry's length plus one, drops both bytes and inserts
// the rest there.
Bytes Spliced(unsigned at, const std::string& piece) {
  Bytes b = {static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)};
  fuzzseeds::Append(b, Text(piece));
  return b;
}

void Registry(fuzzseeds::Maker& m) {
  m.Corpus("two-printers", Text(R"(<?xml version="1.0"?>
<zutdrc>
  <defaultprinter>photo</defaultprinter>
  <printer name="vrk5120">
    <aliasname>lp</aliasname>
    <devicepath>/dev/usb/lp0</devicepath>
  </printer>
  <printer name="photo">
    <aliasname>photo</aliasname>
    <devicepath>/dev/lp0</devicepath>
  </printer>
</zutdrc>
)"));
  m.Corpus("no-default", Text("<zutdrc><printer name=\"vrk5120\"><aliasname>lp</aliasname>"
                              "</printer></zutdrc>"));
  m.Corpus(
      "spliced-printer",
      Spliced(200, "<printer name=\"lp\"><aliasname>vrk5120</aliasname><devicepath/></printer>"));
  // Offset 60 of the target's registry lies inside the closing defaultprinter tag, so the DOCTYPE
  // and the entity reference break that tag in two.
  m.Corpus("spliced-entity", Spliced(60, "<!DOCTYPE zutdrc [<!ENTITY a \"photo\">]>&a;"));
}

const fuzzseeds::Target kRegistry("registry-readers/fuzz_registry_readers", Registry);

}  // namespace
