// PGM (P5) and PPM (P6) images for the scan imaging tools, 8-bit or 16-bit.
// In memory 16-bit samples are in host order, as libtovan takes them; in the
// file they are big-endian, as the format has them.
#ifndef VRK_TOOLS_BENCHMARKS_BENCH_TOVAN_PNM_H
#define VRK_TOOLS_BENCHMARKS_BENCH_TOVAN_PNM_H

#include <cstdint>
#include <string>
#include <vector>

namespace pnm {

struct Image {
  int width = 0, height = 0;
  int channels = 3;  // 1 grey (P5), 3 RGB (P6)
  int maxval = 255;  // 255, or up to 65535 for 16-bit samples
  std::vector<unsigned char> data;

  int SampleBytes() const { return maxval > 255 ? 2 : 1; }
  int RowBytes() const { return width * channels * SampleBytes(); }
  // libtovan's bits per pixel for the samples: 8, 16, 24 or 48.
  short Bits() const { return static_cast<short>(8 * channels * SampleBytes()); }
  unsigned char* Row(int y) { return data.data() + std::size_t(y) * RowBytes(); }
  void Allocate() { data.assign(std::size_t(RowBytes()) * height, 0); }
};

// False with a message for a file that cannot be read or is not a P5 or P6
// image of a supported size.
bool Read(const std::string& path, Image* image, std::string* error);
bool Write(const std::string& path, const Image& image, std::string* error);

}  // namespace pnm

#endif  // VRK_TOOLS_BENCHMARKS_BENCH_TOVAN_PNM_H
