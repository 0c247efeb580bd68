// gen-ppd: writes the CUPS queue's PPD of a printer model from its
// capability files, as the print filter sees them.
//
//   gen-ppd <model capability file> <common capability file> <output>
//
// Exit status 0, the library's code when the files do not open, or 1 when
// they cannot make a PPD.

#include <cstdio>
#include <fstream>

#include "support/caps/caps-private.h"
#include "tools/generators/gen-ppd/ppd.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <model file> <common file> <output>\n", argv[0]);
    return 2;
  }
  char error_text[caps::kValueBufferSize] = "";
  CapHandle* handle = nullptr;
  int result = caps::open_handle(&handle, {argv[1], argv[2], nullptr}, 2, error_text);
  if (result != 0) {
    std::fprintf(stderr, "%s: %s: error %d %s\n", argv[0], argv[1], result, error_text);
    return result;
  }
  // The settings program's view of the files has the labels of the papers
  // and qualities.
  CapHandle* labels = nullptr;
  result = caps::open_handle(&labels, {argv[1], argv[2], nullptr}, 1, error_text);
  if (result != 0) {
    std::fprintf(stderr, "%s: %s: error %d %s\n", argv[0], argv[1], result, error_text);
    CloseCap(handle);
    return result;
  }
  vexa_ppd::Offer offer;
  std::string error;
  const bool read = vexa_ppd::ReadOffer(handle, labels->database->caps, &offer, &error);
  CloseCap(labels);
  CloseCap(handle);
  if (!read) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << vexa_ppd::Write(offer);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: %s: cannot write\n", argv[0], argv[3]);
    return 1;
  }
  return 0;
}
