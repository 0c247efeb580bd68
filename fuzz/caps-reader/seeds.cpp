// Seeds of the capability reader: a small model's two files as the
// capability file generator writes them, and pieces spliced into the
// target's own model file.

#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "tools/generators/gen-capfiles/capfiles.h"

namespace {

using fuzzseeds::Bytes;
using fuzzseeds::Text;

// A model of three sizes and a few features, in the generator's source form.
const char kSource[] = R"(printer p | m | f
data 55 1
data 57 N,C,0x02,0x00,0x00,0x00
size A4    210 297 mm  A4 210 x 297 mm
size L     89  127 mm  L 89 x 127 mm
size ENVDL 110 220 mm  Envelope DL 110 x 220 mm
feature 1 ms raw
  def A4
feature 2 ps raw
  AUTO Sheet Feeder
  T4AUTO Photo Tray
  def AUTO
feature 4 mt raw
  BASIC Plain Paper
  QVLUXE Photo Paper
  def BASIC
feature 12 in raw
  COLOR Colour
  MONO Black
feature 20 br gui
  min -50
  max 50
  def 0
common 7 ht raw
  ED Error Diffusion
  def ED
common 16 mg raw
  min 0
  max 300
constraint AUTO 42 42 42 42 A4 ENVDL
constraint T4AUTO 0 0 0 0 L
default-mode D
)";

void Files(std::string* model, std::string* common) {
  capfiles::Source source;
  std::string error;
  if (!capfiles::Parse(kSource, &source, &error)) fuzzseeds::Fail("caps-reader: " + error);
  const std::vector<capfiles::Mode> color = {
      {"D", {{2, "AUTO/T4AUTO"}, {4, "BASIC"}}},
      {"P", {{2, "T4AUTO"}, {4, "QVLUXE/BASIC"}, {9, "ON"}}}};
  const std::vector<capfiles::Mode> mono = {{"D", {{2, "AUTO"}, {4, "BASIC"}}}};
  *model = capfiles::ModelFile(source, color, mono);
  *common = capfiles::CommonFile(source);
}

// Two bytes of where the rest goes into the target's own model file.
Bytes Spliced(unsigned at, const std::string& piece) {
  Bytes b = {static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)};
  fuzzseeds::Append(b, Text(piece));
  return b;
}

void CapsReader(fuzzseeds::Maker& m) {
  std::string model, common;
  Files(&model, &common);
  m.CorpusFromWriter("model-file", Text(model));
  m.CorpusFromWriter("common-file", Text(common));
  m.Corpus("spliced-size", Spliced(300,
                                   "<option id=\"A5\"><property name=\"name\">A5</property>"
                                   "<property name=\"width\">2098</property>"
                                   "<property name=\"length\">2976</property></option>"));
  m.Corpus("spliced-mode", Spliced(1200,
                                   "<printmode name=\"MONO\"><mode name=\"x\" rawfilter=\"1\">"
                                   "<option id=\"4\">BASIC</option></mode></printmode>"));
  m.CorpusFromWriter("cut-short", Text(model.substr(0, model.size() / 2)));
}

const fuzzseeds::Target kCapsReader("caps-reader/fuzz_caps_reader", CapsReader);

}  // namespace
