// Arbitrary bytes as a settings file: reading gives a code and a list of
// values the callers' buffers take; updating the model's block either
// refuses the file and leaves it as it was, or writes one that reads back
// with the new values; and what was read, written for a print run, reads
// back the same. The bytes are read as they are, and also spliced into a
// well-formed file, as an option's value and between the blocks.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/caps/caps-private.h"

namespace {

using Pairs = std::vector<std::pair<int, std::string>>;

// In memory, since every save syncs its file; removed at the end.
char g_dir[] = "/dev/shm/vexarc-fuzz-XXXXXX";

std::string Dir() {
  static const bool made = [] {
    if (mkdtemp(g_dir) == nullptr) std::abort();
    (void)std::atexit([] {
      for (const char* file : {"/vexarc", "/vexarc.lock", "/run", ""}) {
        std::string path = std::string(g_dir) + file;
        if (*file != '\0')
          unlink(path.c_str());
        else
          rmdir(path.c_str());
      }
    });
    return true;
  }();
  return made ? g_dir : "";
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) std::abort();
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Pairs Sorted(const ContextNode* list) {
  Pairs pairs;
  for (; list != nullptr; list = list->next) {
    if (std::strlen(list->value) >= caps::kValueBufferSize) std::abort();
    pairs.emplace_back(list->id, list->value);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void Exercise(const std::string& text) {
  const std::string path = Dir() + "/vexarc";
  const std::string run = Dir() + "/run";
  Write(path, text);

  ContextNode* read = nullptr;
  int result = LoadVexarcFile("m", path.c_str(), &read);
  Check(result == 0 || result == 12 || result == 13 || result == 14 || result == 16 ||
        result == 18 || result == 40);
  if (result == 0) Check(read != nullptr);
  if (result == 18) Check(read == nullptr);
  const Pairs values = Sorted(read);

  // What was read is written for a print run and reads back the same.
  Check(SaveVexarcFile("m", run.c_str(), read, 2) == 0);
  ContextNode* again = nullptr;
  int reread = LoadVexarcFile("m", run.c_str(), &again);
  Check(reread == (values.empty() ? 18 : 0));
  Check(Sorted(again) == values);
  DeleteContextListCap(&again);
  DeleteContextListCap(&read);

  // The model's block updated in place of the old one.
  const std::string before = Read(path);
  ContextNode* update = nullptr;
  AddContextListCap(&update, 1, "A4");
  result = SaveVexarcFile("m", path.c_str(), update, 1);
  DeleteContextListCap(&update);
  if (result != 0) {
    Check(result == 12 || result == 13 || result == 16 || result == 40);
    Check(Read(path) == before);
    return;
  }
  ContextNode* saved = nullptr;
  Check(LoadVexarcFile("m", path.c_str(), &saved) == 0);
  Check(Sorted(saved) == (Pairs{{1, "A4"}}));
  DeleteContextListCap(&saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Exercise(bytes);
  Exercise("<vexarc>\n  <printer name=\"m\">\n    <option id=\"1\">" + bytes +
           "</option>\n  </printer>\n</vexarc>\n");
  Exercise("<vexarc>\n  <printer name=\"a\"/>\n" + bytes +
           "\n  <printer name=\"m\"><option id=\"4\">BASIC</option></printer>\n</vexarc>\n");
  return 0;
}
