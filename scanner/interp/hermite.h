// The interpreter's image post-processing: a streaming reduction with the
// Hermite kernel that takes an image a block of lines at a time, and
// single-pass line filters (colour to grey, grey to bits, smoothing,
// half-pixel interpolation, a 4:3 reduction, pixel insertion, line copy).
// Everything works in the caller's buffers; 16-bit forms take host-order
// uint16 samples.
#ifndef VRK_SCANNER_INTERP_HERMITE_H
#define VRK_SCANNER_INTERP_HERMITE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rulak {

// Result codes of the resizers and the weight builders.
enum : int {
  kResizeOk = 0,
  kResizeDstTooWide = 8,
  kResizeBadSize = 9,
  kResizeNoMemory = 10,
  kResizeNoPointer = 11,
  kResizeNoScaling = 12,
  kResizeBadType = 15,
};

struct ContribEntry {
  std::int32_t index;  // source pixel, 0-based; may lie outside the line
  float weight;
};

// The reduction weights of one output pixel.
struct Contrib {
  std::uint16_t count;
  const ContribEntry* p;
};

// The reduction weights of every output pixel of one direction.
struct ContribTable {
  std::vector<Contrib> pixels;
  std::vector<ContribEntry> entries;
  void clear() {
    pixels.clear();
    entries.clear();
  }
};

// The enlargement weights of one output pixel, in 1/128.
struct UpContrib {
  std::int32_t index;  // -1: the extrapolated pixel before the first
  std::uint8_t weight;
  std::uint8_t next_weight;
};

// Reduction from `a` source pixels to `b`: 12 when b > a, 11 without a table.
int BuildDownWeights(ContribTable* table, std::uint32_t a, std::uint32_t b);
// Enlargement from `a` source pixels to `b`: 12 when b < a.
int BuildUpWeights(std::vector<UpContrib>* table, std::uint32_t a, std::uint32_t b);

std::uint8_t ClampToByte(float v);
std::uint16_t ClampToWord(double v);

// Sample `i` of a line of T samples, which need not be aligned.
template <typename T>
inline T LoadSample(const std::uint8_t* line, std::size_t i) {
  T v;
  std::memcpy(&v, line + i * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
inline void StoreSample(std::uint8_t* line, std::size_t i, T v) {
  std::memcpy(line + i * sizeof(T), &v, sizeof(T));
}

class HermiteResizer {
 public:
  HermiteResizer();
  virtual ~HermiteResizer();
  HermiteResizer(const HermiteResizer&) = delete;
  HermiteResizer& operator=(const HermiteResizer&) = delete;

  // Output lines that a block of a reduction may complete beyond the lines
  // it brings: those held back for the source lines below them.
  static constexpr std::uint32_t kLateLinesMost = 3;

  // Reduces one block of `lines` lines of an image `height` lines high
  // towards `dst_height` output lines and returns the output lines it
  // wrote: those whose source lines have all arrived, the last block the
  // rest. A block may so complete up to kLateLinesMost lines more than it
  // brings, which `dst` must have room for. `type` 1 grey, 2 colour; `order` 1
  // bottom-up; `phase` 0 on the first block. A block of other sizes or type,
  // one through the other of ResizeImage and ResizeImage16, or one after a
  // block that was refused starts an image, whatever its phase. An image
  // that is not reduced is copied.
  std::uint32_t ResizeImage(std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                            std::uint32_t width, std::uint32_t lines, std::uint32_t height,
                            std::uint32_t dst_width, std::uint32_t dst_stride,
                            std::uint32_t dst_height, std::uint8_t type, std::uint8_t order,
                            std::uint8_t phase);
  std::uint32_t ResizeImage16(std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                              std::uint32_t width, std::uint32_t lines, std::uint32_t height,
                              std::uint32_t dst_width, std::uint32_t dst_stride,
                              std::uint32_t dst_height, std::uint8_t type, std::uint8_t order,
                              std::uint8_t phase);
  int Reset();

  int ColorToGray(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                  std::uint32_t width, std::uint32_t lines, std::uint8_t type);
  int ColorToGray16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                    std::uint32_t width, std::uint32_t lines, std::uint8_t type);
  int ThresholdToBits(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                      std::uint32_t width, std::uint32_t lines, std::uint32_t dst_stride,
                      std::uint8_t threshold);
  // Phase 0 first of several blocks, 1 middle, 2 last, 3 the only block.
  // Output runs one line behind the input, so phases 1 and 2 write one
  // line more than they were given: buf must hold lines + 1 lines then.
  std::uint32_t SmoothLines(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width,
                            std::uint32_t lines, std::uint8_t type, std::uint8_t phase);
  std::uint32_t SmoothLines16(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width,
                              std::uint32_t lines, std::uint8_t type, std::uint8_t phase);
  int InterpolateHalfPixel(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width,
                           std::uint32_t lines, std::uint8_t type);
  int InterpolateHalfPixel16(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width,
                             std::uint32_t lines, std::uint8_t type);
  int ReduceFourToThree(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                        std::uint32_t width, std::uint32_t lines, std::uint32_t dst_bytes,
                        std::uint32_t dst_width, std::uint8_t type);
  int ReduceFourToThree16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                          std::uint32_t width, std::uint32_t lines, std::uint32_t dst_bytes,
                          std::uint32_t dst_width, std::uint8_t type);
  int InsertPixels(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                   std::uint32_t width, std::uint32_t lines, std::uint32_t count,
                   const std::uint32_t* columns);
  int InsertPixels16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                     std::uint32_t width, std::uint32_t lines, std::uint32_t count,
                     const std::uint32_t* columns);
  int CopyLines(const std::uint8_t* src, std::uint32_t src_stride, std::uint32_t src_width,
                std::uint32_t src_lines, std::uint8_t type, std::uint8_t order, std::uint8_t* dst,
                std::uint32_t dst_stride, std::uint32_t dst_width, std::uint32_t lines);

  // The result code of the last block resize, for tests.
  int LastBlockResult() const { return last_block_result_; }

  // What one block resizer keeps between the blocks of an image.
  struct BlockState {
    std::uint32_t consumed = 0;
    std::uint32_t produced = 0;
    ContribTable horizontal, vertical;
    std::uint32_t sizes[4] = {};         // width, height, output width and height of the tables
    std::vector<std::uint32_t> columns;  // horizontal sources, mirrored into the line
    std::vector<std::int64_t> reach;     // per output line, the last image line it reads
    std::vector<std::int64_t> keep;      // per output line, the first line it and later ones read
    std::uint32_t kept_first = 0;        // image line of the first kept row
    std::uint32_t kept_rows = 0;         // rows kept, reduced across
    std::vector<float> sums;
    std::vector<std::uint8_t> work;  // the line before the image, then the kept rows
  };

 private:
  template <typename T>
  std::uint32_t Resize(std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                       std::uint32_t width, std::uint32_t lines, std::uint32_t height,
                       std::uint32_t dst_width, std::uint32_t dst_stride, std::uint32_t dst_height,
                       std::uint8_t type, std::uint8_t order, std::uint8_t phase,
                       BlockState* states);
  template <typename T>
  std::uint32_t Smooth(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width,
                       std::uint32_t lines, std::uint8_t type, std::uint8_t phase);

  std::uint8_t* smoothing_buf_ = nullptr;
  std::uint32_t image_[6] = {};      // sizes, type and sample bytes of the image being resized
  std::uint32_t smoothing_row_ = 0;  // bytes of each line the smoothing buffer holds
  std::uint32_t consumed_ = 0;
  std::uint32_t produced_ = 0;
  std::uint8_t weights_[3] = {1, 1, 1};
  int last_block_result_ = 0;
  // Grey and colour block resizers, 8-bit and 16-bit.
  BlockState states8_[2];
  BlockState states16_[2];
};

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_HERMITE_H
