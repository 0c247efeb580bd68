// Raster output chain: RasterOutput and the RasterPipelineAdapter.

#include "core/raster/raster-output.h"

#include <cstdint>

#include "core/port/job-error.h"

namespace job {
namespace {

// Plane counts the adapter takes and their plane codes.
int plane_code_for(int planes) {
  switch (planes) {
    case 1:
      return 0;
    case 4:
      return 1;
    case 3:
      return 2;
    case 6:
      return 3;
    case 7:
      return 7;
    case 8:
      return 8;
    default:
      return -1;
  }
}

// Host lengths arrive as signed 32-bit numbers; a product that does not fit
// becomes -1, which raster_open refuses.
std::int32_t device_rows(const RasterGeometry& g, std::int32_t n) {
  if (n < 0) return -1;
  const std::uint64_t rows = static_cast<std::uint64_t>(n) * g.y_ratio();
  return rows > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(rows);
}

}  // namespace

// Converts the job parameters once into the records and flags that StartJob later hands over; no
// pipeline is opened here. The geometry must be non-null and must outlive the adapter, because
// WriteRows goes back to its row buffer for each band.
RasterPipelineAdapter::RasterPipelineAdapter(const RasterOutputParams& params)
    : geometry_(params.geometry),
      planes_(params.geometry->planes()),
      page_rows_(device_rows(*params.geometry, params.printable_length)),
      print_kind_(params.print_kind),
      first_printed_row_(params.first_printed_row),
      left_extra_(params.left_extra),
      right_extra_(params.right_extra) {
  plane_code_ = plane_code_for(planes_);
  if (plane_code_ < 0) throw JobError(static_cast<long>(kErrPlaneCount));

  writer_.reserved = 0;
  writer_.user = params.spooler;
  writer_.write = params.writer;

  paper_.paper_rows = device_rows(*geometry_, params.paper_length);
  paper_.selector = params.pass_selector;
  paper_.extra = params.extra_word;
  paper_.byte_table = params.byte_table;
  paper_info_.version = (params.extra_word != 0 || params.byte_table != nullptr) ? 1 : 0;
  // This points into the adapter itself, so a copied adapter would still refer to the paper record
  // of its source.
  paper_info_.record = &paper_;

  for (auto& p : band_.planes)
    p = nullptr;
  band_.reserved = 0;
  band_.row_bytes = static_cast<std::int32_t>(geometry_->row_bytes());
  band_.first_row = 0;
  band_.count = 1;

  // The left start in dots. The axis switch says whether the left offset is
  // scaled by the horizontal ratio or by the vertical one.
  const auto convert = [&](std::int64_t n) -> std::int64_t {
    // Negative positions stay -1 and large ones are clamped to 32 bits before the geometry scales
    // them.
    if (n < 0) return -1;
    const auto u = static_cast<std::uint32_t>(n > 0xFFFFFFFF ? 0xFFFFFFFF : n);
    return params.axis_switch ? geometry_->ToDevicePixels(u, 0) : geometry_->ToDeviceRows(u);
  };
  const std::int64_t left = geometry_->left_offset();
  std::int64_t start;
  // With either switch set, the extra left offset is added before scaling and the exact dot is
  // kept.
  if (params.switch_w || params.switch_e) {
    start = convert(left + params.left_extra);
  } else {
    start = convert(left);
    // Otherwise the start is rounded down to a multiple of 8 dots: 101 becomes 96.
    if (start > 0) start &= ~static_cast<std::int64_t>(7);
  }
  start_position_ = (start < 0 || start > 0x7FFFFFFF) ? -1 : static_cast<std::int32_t>(start);

  flags_ = kRasterFlagAlways;
  // The head modes exclude each other, and switch_a wins when both are 1. The direction flag below
  // is set only together with one of them.
  if (params.switch_a == 1) {
    flags_ |= kRasterFlagHeadMode2;
  } else if (params.switch_b == 1) {
    flags_ |= kRasterFlagHeadMode1;
  }
  if (params.switch_c == 1 && (params.switch_a == 1 || params.switch_b == 1))
    flags_ |= kRasterFlagDirection;
  if (geometry_->bits_per_dot() >= 2) flags_ |= kRasterFlagTwoBits;
  if (params.unit_switch == 1) flags_ |= params.unit_value;
  if (params.switch_w == 1) flags_ |= kRasterFlagWeaveSwitch;
  if (params.switch_f == 1) flags_ |= kRasterFlagSwitchF;
  if (params.switch_g == 1) flags_ |= kRasterFlagHalfStep;
}

RasterPipelineAdapter::~RasterPipelineAdapter() {
  if (pipeline_) {
    EndPage();
    EndJob();
  }
}

// A pipeline still open from an earlier job is closed first, without an end-of-page band. Must
// succeed before rows are written.
int RasterPipelineAdapter::StartJob() {
  if (pipeline_) {
    raster_close(pipeline_);
    pipeline_ = nullptr;
  }
  const RasterOpenArgs args = {plane_code_,
                               static_cast<std::int16_t>(geometry_->output_x()),
                               static_cast<std::int16_t>(geometry_->output_y()),
                               print_kind_,
                               flags_,
                               start_position_,
                               static_cast<std::int32_t>(geometry_->row_bytes()),
                               page_rows_,
                               &writer_,
                               &paper_info_};
  const int ok = raster_open_job(&pipeline_, args, &open_failure_);
  return ok ? 0 : kErrRasterOpen;
}

// Resets only the adapter's own row counters; nothing is sent to the pipeline.
int RasterPipelineAdapter::StartPage() {
  band_.first_row = 0;
  next_row_ = 0;
  return 0;
}

// Sends the band whole when it starts at or below the first printed row, otherwise row by row.
// With first_printed_row_ 10, y 8 and count 4, rows 8 and 9 go through SkipRows and rows 10 and 11
// are sent singly from buffer rows 2 and 3.
int RasterPipelineAdapter::WriteRows(std::uint32_t count, std::uint32_t y) {
  // The rows come from the geometry's row buffer, which holds at most rows
  // per plane of them; a larger count would read past it.
  if (count > geometry_->rows_per_plane()) return kErrRasterBand;
  std::uint8_t* const buffer = geometry_->row_buffer();
  const std::uint32_t row_bytes = geometry_->row_bytes();
  // Planes lie one after another in the buffer, each rows_per_plane long even if the band is
  // shorter. With 100-byte rows and 24 rows per plane, row 3 of plane 2 starts at 300 + 4800 =
  // 5100.
  const std::uint32_t plane_bytes = row_bytes * geometry_->rows_per_plane();
  const int planes = planes_ < 6 ? planes_ : 6;
  const auto point_planes = [&](std::uint32_t row) {
    for (int k = 0; k < 6; ++k)
      band_.planes[k] =
          (buffer && k < planes) ? buffer + row * row_bytes + k * plane_bytes : nullptr;
  };

  if (y >= first_printed_row_) {
    point_planes(0);
    band_.count = static_cast<std::int32_t>(count);
    band_.first_row = static_cast<std::int32_t>(y);
    if (!raster_put_band(pipeline_, &band_, 0, 1, 0)) return kErrRasterBand;
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t row = y + i;
      if (row < first_printed_row_) {
        const int rc = SkipRows(1, row);
        if (rc) return rc;
        continue;
      }
      point_planes(i);
      band_.count = 1;
      band_.first_row = static_cast<std::int32_t>(row);
      if (!raster_put_band(pipeline_, &band_, 0, 1, 0)) return kErrRasterRow;
    }
  }
  // Reached only when the whole band was accepted; after an error next_row_ keeps its old value.
  next_row_ = y + count;
  return 0;
}

// Sends a band with null plane pointers and the last argument set to 1. It leaves next_row_ alone,
// so that counter follows WriteRows only.
int RasterPipelineAdapter::SkipRows(std::uint32_t count, std::uint32_t y) {
  for (auto& p : band_.planes)
    p = nullptr;
  band_.first_row = static_cast<std::int32_t>(y);
  band_.count = static_cast<std::int32_t>(count);
  return raster_put_band(pipeline_, &band_, 0, 1, 1) ? 0 : kErrRasterBand;
}

int RasterPipelineAdapter::EndPage() {
  for (auto& p : band_.planes)
    p = nullptr;
  // The closing band sits just past the last page row, and its first flag is 1, unlike in the
  // other calls. The count is left from the previous band.
  band_.first_row = page_rows_;
  return raster_put_band(pipeline_, &band_, 1, 1, 1) ? 0 : kErrRasterBand;
}

int RasterPipelineAdapter::EndJob() {
  if (!pipeline_) return 0;
  const int ok = raster_close(pipeline_);
  // The pointer is dropped even if closing failed, so neither a second EndJob nor the destructor
  // closes it again.
  pipeline_ = nullptr;
  return ok ? 0 : kErrRasterClose;
}

std::uint16_t RasterPipelineAdapter::GetTopAdjust() const {
  // Stays 0 if the query stores nothing, since its result is not checked. A negative value wraps
  // in the unsigned return: -1 reads as 65535.
  std::int16_t v = 0;
  raster_get_param(pipeline_, 0, &v, sizeof v);
  return static_cast<std::uint16_t>(v);
}

std::uint16_t RasterPipelineAdapter::GetBottomAdjust() const {
  std::int16_t v = 0;
  raster_get_param(pipeline_, 1, &v, sizeof v);
  return static_cast<std::uint16_t>(v);
}

RasterOutput::RasterOutput(const RasterOutputParams& params)
    : adapter_(new RasterPipelineAdapter(params)) {}

RasterOutput::~RasterOutput() {
  // Deleting the adapter also ends the page and the job if the pipeline is still open; error codes
  // from that are dropped.
  delete adapter_;
}

std::int32_t RasterOutput::WriteRows(std::uint32_t count, std::uint32_t first_row,
                                     std::uint8_t* const*, std::uint32_t) {
  return adapter_->WriteRows(count, first_row);
}

std::int32_t RasterOutput::SkipRows(std::uint32_t count, std::uint32_t first_row) {
  return adapter_->SkipRows(count, first_row);
}

}  // namespace job
