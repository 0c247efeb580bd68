// Raster geometry: resolution ratios and the row layout.

#include "core/raster/raster-geometry.h"

#include <cstdint>

#include "core/port/job-error.h"
#include "core/port/port.h"

namespace job {
namespace {

// Every size of the layout must stay a positive 32-bit signed value, so the
// pipeline and the engine can take it as an int.
constexpr std::uint64_t kMaxSize = 0x7FFFFFFF;

}  // namespace

RasterGeometry::RasterGeometry(int planes, std::uint32_t bits_per_dot, std::uint32_t left_offset,
                               std::uint32_t width, Resolution input, Resolution output,
                               std::uint32_t rows_per_plane, int allocate)
    : input_x_(input.x),
      input_y_(input.y),
      output_x_(output.x),
      output_y_(output.y),
      planes_(planes),
      bits_per_dot_(bits_per_dot),
      left_offset_(left_offset),
      width_(width),
      rows_per_plane_(rows_per_plane) {
  if (planes < 1 || width == 0) throw JobError(JobMessage::kIllegalParameter);
  if (input.x == 0 || input.y == 0 || output.x == 0 || output.y == 0)
    throw JobError(JobMessage::kIllegalParameter);

  if (input.x > output.x) {
    x_ratio_ = input.x / output.x;
    x_step_ = -static_cast<int>(x_ratio_ - 1);
  } else {
    x_ratio_ = output.x / input.x;
    x_step_ = static_cast<int>(x_ratio_ - 1);
  }
  y_ratio_ = output.y / input.y;

  // The host's width and offset reach us unchecked: work the layout out in
  // 64 bits and refuse what would not fit, instead of wrapping into a small
  // buffer that the renderer then writes past.
  const auto to_device = [&](std::uint64_t n, int rounding) -> std::uint64_t {
    if (x_step_ >= 0) return n * x_ratio_;
    return rounding == 1 ? (n + 1) / x_ratio_ : n / x_ratio_;
  };
  const std::uint64_t dev_left = to_device(left_offset, 0);
  const std::uint64_t dev_width = to_device(width, 1);
  const std::uint64_t phase = dev_left & 7;
  const std::uint64_t phased = phase + dev_width;
  const std::uint64_t row_bits = phased * bits_per_dot;
  const std::uint64_t row_bytes = (row_bits + 7) >> 3;
  const std::uint64_t set_bytes = row_bytes * static_cast<std::uint64_t>(planes);
  const std::uint64_t buffer = set_bytes * rows_per_plane;
  if (dev_left > kMaxSize || row_bits > kMaxSize || buffer > kMaxSize)
    throw JobError(JobMessage::kIllegalParameter);

  device_left_offset_ = static_cast<std::uint32_t>(dev_left);
  device_width_ = static_cast<std::uint32_t>(dev_width);
  bit_phase_ = static_cast<std::uint32_t>(phase);
  phased_width_ = static_cast<std::uint32_t>(phased);
  phase_bits_ = bit_phase_ * bits_per_dot;
  row_bits_ = static_cast<std::uint32_t>(row_bits);
  pad_bits_ = ((row_bits_ + 7) & ~7u) - row_bits_;
  row_bytes_ = static_cast<std::uint32_t>(row_bytes);
  if (allocate) {
    plane_set_bytes_ = static_cast<std::uint32_t>(set_bytes);
    buffer_bytes_ = static_cast<std::uint32_t>(buffer);
    row_buffer_ = static_cast<std::uint8_t*>(os_calloc(static_cast<long>(buffer_bytes_)));
    if (!row_buffer_) throw JobError(JobMessage::kMemoryAllocation);
  }
}

RasterGeometry::~RasterGeometry() {
  if (row_buffer_) os_free(row_buffer_);
}

std::uint32_t RasterGeometry::ToDevicePixels(std::uint32_t n, int rounding) const {
  if (x_step_ >= 0) return n * x_ratio_;
  return rounding == 1 ? (n + 1) / x_ratio_ : n / x_ratio_;
}

std::uint32_t RasterGeometry::ToDeviceRows(std::uint32_t n) const {
  return n * y_ratio_;
}

void RasterGeometry::ClearRowBuffer() {
  if (row_buffer_) os_mem_zero(row_buffer_, static_cast<long>(buffer_bytes_));
}

}  // namespace job
