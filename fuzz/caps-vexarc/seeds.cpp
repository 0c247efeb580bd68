// Seeds of the settings file, as the capability library writes it, and the
// inputs that once made a save leave the file in a state it does not read
// back.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "support/caps/caps-private.h"

namespace {

using fuzzseeds::Bytes;
using fuzzseeds::Text;
using Settings = std::vector<std::pair<int, const char*>>;

// The library's file after saving each model's settings in turn, the first
// one alone, the others into the file that is there.
Bytes Saved(const std::vector<std::pair<const char*, Settings>>& saves) {
  char dir[] = "/tmp/vrk-fuzz-seeds-XXXXXX";
  if (mkdtemp(dir) == nullptr) fuzzseeds::Fail("caps-vexarc: no temporary folder");
  const std::string path = std::string(dir) + "/vexarc";
  int mode = 2;
  for (const auto& [model, settings] : saves) {
    ContextNode* list = nullptr;
    for (const auto& [id, value] : settings)
      AddContextListCap(&list, id, value);
    const int result = SaveVexarcFile(model, path.c_str(), list, mode);
    DeleteContextListCap(&list);
    if (result != 0) fuzzseeds::Fail("caps-vexarc: save gave " + std::to_string(result));
    mode = 1;
  }
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code error;
  std::filesystem::remove_all(dir, error);  // the file and the save's lock file
  return bytes;
}

// The target reads its input as a whole file, as the value of option 1 of
// model "m" and between a block of model "a" and one of "m".
void Vexarc(fuzzseeds::Maker& m) {
  m.CorpusFromWriter("one-model",
                     Saved({{"m", {{1, "A4"}, {2, "AUTO"}, {4, "BASIC"}, {12, "COLOR"}}}}));
  m.CorpusFromWriter("two-models",
                     Saved({{"a", {{1, "LT"}}}, {"m", {{4, "QVLUXE"}, {20, "-10"}}}}));
  m.Corpus("value", Text("ENVDL"));
  m.Corpus("block", Text("<printer name=\"b\"><option id=\"7\">ED</option></printer>"));

  // A second block of the model behind the first: a save replaced only the
  // first, so the old second one stood before the new block, and the file
  // read back the old settings.
  m.Regression("second-block-of-the-model",
               Text("<printer name=\"m\"><option id=\"1\">LT</option></printer>"));
  // A nameless block behind the model's: the new block went after it,
  // where the reader, stopping at the nameless one, never found it.
  m.Regression("nameless-block-behind-the-model",
               Text("A4</option></printer><printer><option id=\"1\">B5"));
}

const fuzzseeds::Target kVexarc("caps-vexarc/fuzz_caps_vexarc", Vexarc);

}  // namespace
