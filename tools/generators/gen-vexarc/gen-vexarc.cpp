// gen-vexarc: writes a model's default settings file: the settings the
// capability library opens with in the settings program's mode when nothing
// is saved, written as a file for one model.
//
//   gen-vexarc <model capability file> <common capability file> <output>
//
// Exit status 0, or the library's code.

#include <cstdio>

#include "support/caps/caps-private.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <model file> <common file> <output>\n", argv[0]);
    return 2;
  }
  char error_text[caps::kValueBufferSize] = "";
  CapHandle* handle = nullptr;
  int result = caps::open_handle(&handle, {argv[1], argv[2], nullptr}, 1, error_text);
  if (result != 0) {
    std::fprintf(stderr, "%s: %s: error %d %s\n", argv[0], argv[1], result, error_text);
    return result;
  }
  const char* model = caps::model_of(handle);
  result =
      model != nullptr ? SaveVexarcFile(model, argv[3], handle->current, 2) : VEXA_ERR_RESOURCE_KEY;
  if (result != 0) std::fprintf(stderr, "%s: %s: error %d\n", argv[0], argv[3], result);
  CloseCap(handle);
  return result;
}
