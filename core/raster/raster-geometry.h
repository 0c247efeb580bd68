// Raster geometry: the step between the host's pixel grid and the printer's
// dot grid, and the byte layout of one dot row with the bit phase of its
// left edge.
#ifndef VRK_CORE_RASTER_RASTER_GEOMETRY_H
#define VRK_CORE_RASTER_RASTER_GEOMETRY_H

#include <cstdint>

namespace job {

struct Resolution {
  std::uint32_t x;
  std::uint32_t y;
};

class RasterGeometry {
 public:
  // Throws JobError(JobMessage::kIllegalParameter) for planes < 1, a width of 0,
  // a zero resolution or a layout whose sizes do not fit 31 bits, and
  // JobError(JobMessage::kMemoryAllocation) when the row buffer is not had.
  RasterGeometry(int planes, std::uint32_t bits_per_dot, std::uint32_t left_offset,
                 std::uint32_t width, Resolution input, Resolution output,
                 std::uint32_t rows_per_plane, int allocate);
  virtual ~RasterGeometry();
  RasterGeometry(const RasterGeometry&) = delete;
  RasterGeometry& operator=(const RasterGeometry&) = delete;

  // Mode 1 for widths (rounds up when scaling down), mode 0 for offsets.
  std::uint32_t ToDevicePixels(std::uint32_t n, int rounding) const;
  std::uint32_t ToDeviceRows(std::uint32_t n) const;
  void ClearRowBuffer();

  std::uint32_t input_x() const { return input_x_; }
  std::uint32_t input_y() const { return input_y_; }
  std::uint32_t output_x() const { return output_x_; }
  std::uint32_t output_y() const { return output_y_; }
  int planes() const { return planes_; }
  std::uint32_t bits_per_dot() const { return bits_per_dot_; }
  std::uint32_t left_offset() const { return left_offset_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t rows_per_plane() const { return rows_per_plane_; }
  int x_step() const { return x_step_; }
  std::uint32_t x_ratio() const { return x_ratio_; }
  std::uint32_t y_ratio() const { return y_ratio_; }
  std::uint32_t device_left_offset() const { return device_left_offset_; }
  std::uint32_t device_width() const { return device_width_; }
  std::uint32_t bit_phase() const { return bit_phase_; }
  std::uint32_t phased_width() const { return phased_width_; }
  std::uint32_t phase_bits() const { return phase_bits_; }
  std::uint32_t pad_bits() const { return pad_bits_; }
  std::uint32_t row_bits() const { return row_bits_; }
  std::uint32_t row_bytes() const { return row_bytes_; }
  std::uint32_t plane_set_bytes() const { return plane_set_bytes_; }
  std::uint32_t buffer_bytes() const { return buffer_bytes_; }
  std::uint8_t* row_buffer() const { return row_buffer_; }

 private:
  std::uint32_t input_x_, input_y_, output_x_, output_y_;
  int planes_;
  std::uint32_t bits_per_dot_;
  std::uint32_t left_offset_;
  std::uint32_t width_;
  std::uint32_t rows_per_plane_;
  int x_step_ = 0;
  std::uint32_t x_ratio_ = 1;
  std::uint32_t y_ratio_ = 1;
  std::uint32_t device_left_offset_ = 0;
  std::uint32_t device_width_ = 0;
  std::uint32_t bit_phase_ = 0;
  std::uint32_t phased_width_ = 0;
  std::uint32_t phase_bits_ = 0;
  std::uint32_t pad_bits_ = 0;
  std::uint32_t row_bits_ = 0;
  std::uint32_t row_bytes_ = 0;
  std::uint32_t plane_set_bytes_ = 0;
  std::uint32_t buffer_bytes_ = 0;
  std::uint8_t* row_buffer_ = nullptr;
};

}  // namespace job

#endif  // VRK_CORE_RASTER_RASTER_GEOMETRY_H
