// PGM and PPM reading and writing.

#include "tools/benchmarks/bench-tovan/pnm.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pnm {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The next header number, after blanks and '#' comments.
bool Number(std::FILE* f, long* value) {
  int c = std::fgetc(f);
  // A comment is skipped up to its newline, and the read below the inner loop then moves past it,
  // so blanks and comments may alternate.
  while (c != EOF && (std::isspace(c) || c == '#')) {
    if (c == '#')
      while (c != EOF && c != '\n')
        c = std::fgetc(f);
    c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  long v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + (c - '0');
    // Stops long before v can overflow; 1000000 itself passes. With this cap a row is at most
    // 6000000 bytes, which fits RowBytes' int.
    if (v > 1000000) return false;
    c = std::fgetc(f);
  }
  *value = v;
  return c != EOF && std::isspace(c);  // one blank ends the header's last number
}

// Works in place and is its own inverse, so Read and Write share it.
void SwapSamples(std::vector<unsigned char>& data) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    std::swap(data[i], data[i + 1]);
}

bool HostIsLittleEndian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

bool Read(const std::string& path, Image* image, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    *error = path + ": cannot open";
    return false;
  }
  char magic[2];
  long width, height, maxval;
  // The order of the tests matters: each Number call moves the file on, and after the third the
  // position is at the first pixel byte.
  if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' ||
      (magic[1] != '5' && magic[1] != '6') || !Number(f.get(), &width) ||
      !Number(f.get(), &height) || !Number(f.get(), &maxval) || width < 1 || height < 1 ||
      maxval < 1 || maxval > 65535) {
    *error = path + ": not a P5 or P6 image";
    return false;
  }
  if (width * height > (400L << 20)) {
    *error = path + ": larger than 400 Mpx";
    return false;
  }
  image->width = static_cast<int>(width), image->height = static_cast<int>(height);
  image->channels = magic[1] == '6' ? 3 : 1;
  image->maxval = static_cast<int>(maxval);
  // Needs the width, height, channels and maxval set above, as they decide the size that the read
  // below must fill exactly. A short file fails with the image already changed.
  image->Allocate();
  if (std::fread(image->data.data(), 1, image->data.size(), f.get()) != image->data.size()) {
    *error = path + ": the pixels end early";
    return false;
  }
  if (image->SampleBytes() == 2 && HostIsLittleEndian()) SwapSamples(image->data);
  return true;
}

bool Write(const std::string& path, const Image& image, std::string* error) {
  File f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    *error = path + ": cannot create";
    return false;
  }
  std::fprintf(f.get(), "P%c\n%d %d\n%d\n", image.channels == 3 ? '6' : '5', image.width,
               image.height, image.maxval);
  bool ok;
  if (image.SampleBytes() == 2 && HostIsLittleEndian()) {
    // The caller's image is const and stays in host order, so a copy is swapped.
    std::vector<unsigned char> big(image.data);
    SwapSamples(big);
    ok = std::fwrite(big.data(), 1, big.size(), f.get()) == big.size();
  } else {
    ok = std::fwrite(image.data.data(), 1, image.data.size(), f.get()) == image.data.size();
  }
  // Flushing here brings out errors of buffered data, since File drops the result of fclose.
  if (!ok || std::fflush(f.get()) != 0) {
    *error = path + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace pnm
