// Raster output chain: the seam between the job classes and the raster
// pipeline. The band renderer announces finished dot rows through a
// RasterSink; RasterOutput forwards them to a RasterPipelineAdapter, which
// turns them into BandRecords for raster_put_band and the pipeline's boolean
// results into the job's negative codes.
#ifndef VRK_CORE_RASTER_RASTER_OUTPUT_H
#define VRK_CORE_RASTER_RASTER_OUTPUT_H

#include <cstdint>

#include "core/port/port.h"
#include "core/port/spooler.h"
#include "core/raster/raster-geometry.h"
#include "core/raster/raster.h"

namespace job {

// Codes of the raster side of the job.
constexpr int kErrPlaneCount = -301;
constexpr int kErrRasterOpen = -4001;
constexpr int kErrRasterRow = -4002;
constexpr int kErrRasterClose = -4003;
constexpr int kErrRasterBand = -4004;

class RasterSink {
 public:
  virtual ~RasterSink() = default;
  // Both return 0 or a negative code.
  virtual std::int32_t WriteRows(std::uint32_t count, std::uint32_t first_row,
                                 std::uint8_t* const* rows, std::uint32_t plane_stride) = 0;
  virtual std::int32_t SkipRows(std::uint32_t count, std::uint32_t first_row) = 0;
};

using RasterWriteFn = int (*)(const std::uint8_t* data, unsigned length, int flag, void* user);

// Filled by PrintJob at job start, read only by the adapter's constructor.
struct RasterOutputParams {
  int switch_a;  // head mode 2
  int switch_b;  // head mode 1
  int switch_c;  // direction variant
  int switch_d;  // not read
  int axis_switch;
  int unit_switch;
  std::int32_t printable_width;
  std::int32_t printable_length;
  std::int32_t paper_width;
  std::int32_t paper_length;
  int print_kind;
  std::int16_t pass_selector;
  Spooler* spooler;
  RasterWriteFn writer;
  RasterGeometry* geometry;
  std::uint32_t first_printed_row;
  int switch_w;              // weave switch
  std::uint32_t unit_value;  // 0x2000 or 0x200
  std::int32_t extra_word;
  std::int32_t left_extra;
  std::int32_t right_extra;
  int switch_f;
  const std::uint8_t* byte_table;
  int switch_g;  // half-step horizontal positions
  int switch_e;
};

class RasterPipelineAdapter {
 public:
  // Throws JobError(-301) for a plane count outside 1, 3, 4, 6, 7, 8.
  explicit RasterPipelineAdapter(const RasterOutputParams& params);
  virtual ~RasterPipelineAdapter();
  RasterPipelineAdapter(const RasterPipelineAdapter&) = delete;
  RasterPipelineAdapter& operator=(const RasterPipelineAdapter&) = delete;

  // 0, or kErrRasterOpen when the pipeline does not open; open_failure()
  // then tells why.
  int StartJob();
  int StartPage();
  int WriteRows(std::uint32_t count, std::uint32_t first_row);
  int SkipRows(std::uint32_t count, std::uint32_t first_row);
  int EndPage();
  int EndJob();
  std::uint16_t GetTopAdjust() const;
  std::uint16_t GetBottomAdjust() const;

  RasterContext* pipeline() const { return pipeline_; }
  std::uint32_t raster_flags() const { return flags_; }
  int plane_code() const { return plane_code_; }
  std::int32_t start_position() const { return start_position_; }
  std::uint32_t next_row() const { return next_row_; }
  std::int32_t page_rows() const { return page_rows_; }
  const RasterPaperRecord& paper() const { return paper_; }
  const RasterPaperInfo& paper_info() const { return paper_info_; }
  std::int32_t left_extra() const { return left_extra_; }
  std::int32_t right_extra() const { return right_extra_; }
  // Why the last StartJob could not open the pipeline, kRasterOpenOk when it
  // could (raster_open_failure_text words it for a log line).
  RasterOpenFailure open_failure() const { return open_failure_; }

 private:
  RasterGeometry* geometry_;
  RasterContext* pipeline_ = nullptr;
  int planes_;
  OutputWriter writer_;
  [[maybe_unused]] std::int32_t reserved_ = 3000;  // set, never read
  RasterPaperRecord paper_;
  RasterPaperInfo paper_info_;
  std::int32_t page_rows_;
  BandRecord band_;
  std::int32_t start_position_ = 0;
  std::uint32_t flags_ = 0;
  int plane_code_ = 0;
  int print_kind_;
  std::uint32_t first_printed_row_;
  std::uint32_t next_row_ = 0;
  std::int32_t left_extra_;
  std::int32_t right_extra_;
  RasterOpenFailure open_failure_ = kRasterOpenOk;
};

class RasterOutput : public RasterSink {
 public:
  // A JobError from the adapter passes through unchanged.
  explicit RasterOutput(const RasterOutputParams& params);
  ~RasterOutput() override;
  RasterOutput(const RasterOutput&) = delete;
  RasterOutput& operator=(const RasterOutput&) = delete;

  // The rows are taken from the geometry's row buffer; the pointers and the
  // stride handed in are not used.
  std::int32_t WriteRows(std::uint32_t count, std::uint32_t first_row, std::uint8_t* const* rows,
                         std::uint32_t plane_stride) override;
  std::int32_t SkipRows(std::uint32_t count, std::uint32_t first_row) override;

  RasterPipelineAdapter* adapter() const { return adapter_; }

 private:
  RasterPipelineAdapter* adapter_;
};

}  // namespace job

#endif  // VRK_CORE_RASTER_RASTER_OUTPUT_H
