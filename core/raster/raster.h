// Raster pipeline of the driver library: the entry points through which the
// job side opens a raster context, hands it bands of dot rows and closes it.
//
// The pipeline is plain procedural code on one RasterContext. Every entry
// returns 1 for success and 0 for failure; the cause stays in the context
// (raster_error) and the job side maps it to its own codes.
#ifndef VRK_CORE_RASTER_RASTER_H
#define VRK_CORE_RASTER_RASTER_H

#include <cstddef>
#include <cstdint>

#include "core/port/port.h"

struct RasterContext;

// One band of dot rows, or a blank run when the plane pointers are null.
struct BandRecord {
  const std::uint8_t* planes[6];
  std::int32_t reserved;   // start byte of the row data inside a line
  std::int32_t row_bytes;  // stride between two rows of one plane
  std::int32_t first_row;  // page row in device rows
  std::int32_t count;
};

// The paper the page lies on (version 0 or 1; 2 and above are refused).
struct RasterPaperRecord {
  std::int32_t paper_rows;  // paper length in device rows
  std::int16_t selector;    // pass-table selector, -1 for the default 5
  std::int32_t extra;
  const std::uint8_t* byte_table;
};

struct RasterPaperInfo {
  std::int32_t version;
  const RasterPaperRecord* record;
};

// Raster flags handed to raster_open (built by the RasterPipelineAdapter).
enum RasterFlag : std::uint32_t {
  kRasterFlagDirection = 0x0001,  // direction variant 1
  kRasterFlagReserved = 0x0004,
  kRasterFlagKeepFormFeed = 0x0008,
  kRasterFlagHeadMode1 = 0x0010,
  kRasterFlagHeadMode2 = 0x0020,
  kRasterFlagAlways = 0x0040,
  kRasterFlagTwoBits = 0x0080,
  kRasterFlagNoFormFeed = 0x0100,  // like the small unit: no page-end form feed without 0x08
  kRasterFlagUnitSmall = 0x0200,
  kRasterFlagWeaveSwitch = 0x0400,
  kRasterFlagUnitLarge = 0x2000,
  kRasterFlagSwitchF = 0x4000,
  kRasterFlagHalfStep = 0x8000,
};

// Error codes left in the context by a failing call.
enum RasterError : int {
  kRasterOk = 0,
  kRasterErrNoLine = 1,  // no free line and emitting not allowed
  kRasterErrFill = 3,    // a pass misses a raster, or the sparse scan found none
  kRasterErrMemory = 4,
  kRasterErrCommand = 7,  // a printer command could not be built or written
  kRasterErrRule = 8,     // rule, mask or table failure
  kRasterErrDone = 9,     // no more passes: the normal end of a page
  kRasterErrRegion = 10,  // region fitting or marking failure, or no progress
  kRasterErrSpill = 11,   // a line cannot take the row
  kRasterErrOrder = 12,   // a band that does not follow the rows taken in
};

// Why raster_open refused a job: the step of the set-up that failed.
enum RasterOpenFailure : int {
  kRasterOpenOk = 0,
  kRasterOpenNoMemory,     // the context, a table copy, a buffer or the line pool
  kRasterOpenNoProvider,   // the model tables could not be had
  kRasterOpenArgument,     // no place for the context, or a size out of range
  kRasterOpenPlaneCode,    // a plane code the print modes do not know
  kRasterOpenPaper,        // paper shorter than the page, or a paper record of version 2 on
  kRasterOpenPrintMode,    // no raster mode row for the job, or one naming an absent table
  kRasterOpenNozzleIndex,  // the mode's nozzle groups are missing or do not fit
  kRasterOpenRegions,      // a region's weave row, sequence or end-region row is missing
  kRasterOpenFirmMask,     // the mode's firmware-mask bytes are missing
  kRasterOpenAlignment,    // the aligned rows do not fit the row limit
  kRasterOpenLimits,       // the mode's head exceeds the pipeline's fixed limits
  kRasterOpenSchedule,     // the region boundaries do not come out or do not fit the tables
  kRasterOpenMaskTables,   // the mask lookup tables are missing or malformed
};

// A short text for the failure, for a log line.
const char* raster_open_failure_text(RasterOpenFailure why);

// The arguments of raster_open as one record.
struct RasterOpenArgs {
  int plane_code;
  std::int16_t x_dpi;
  std::int16_t y_dpi;
  int print_kind;
  std::uint32_t flags;
  std::int32_t start_position;
  std::int32_t row_bytes;
  std::int32_t page_rows;
  OutputWriter* writer;
  const RasterPaperInfo* paper;  // may be null
};

// Opens a context for one job. Returns 1 with the context in *out, or 0 with
// *out null, nothing left allocated and, when `why` is not null, the reason
// in *why.
int raster_open_job(RasterContext** out, const RasterOpenArgs& args, RasterOpenFailure* why);

// raster_open_job with its arguments one by one and no reason.
int raster_open(RasterContext** out, int plane_code, std::int16_t x_dpi, std::int16_t y_dpi,
                int print_kind, std::uint32_t flags, std::int32_t start_position,
                std::int32_t row_bytes, std::int32_t page_rows, OutputWriter* writer,
                const RasterPaperInfo* paper);
int raster_open_default(RasterContext** out, int plane_code, std::int16_t x_dpi, std::int16_t y_dpi,
                        int print_kind, std::uint32_t flags, std::int32_t start_position,
                        std::int32_t row_bytes, std::int32_t page_rows, OutputWriter* writer);

// Takes a band (or, with end_of_page set, ends the page).
int raster_put_band(RasterContext* pipeline, const BandRecord* band, int end_of_page, int may_emit,
                    int blank);

// Frees the context; always 1.
int raster_close(RasterContext* pipeline);

// Reads a value: 0 top adjustment, 1 bottom adjustment (16-bit), 2 page rows
// (32-bit), 3 first-pass command value, 4 dot-size code (16-bit). Returns 0
// for a null pipeline or out pointer, a size too small for the value, or an
// unknown id.
int raster_get_param(const RasterContext* pipeline, int id, void* out, std::size_t size);

// 0 sets the option switch, 1 the print kind, 2 a stored value. 0 otherwise.
int raster_set_param(RasterContext* pipeline, int id, int value);

// Bytes of work memory a job with these arguments would allocate, 0 when
// such a job does not open.
long raster_work_size(int plane_code, std::int16_t x_dpi, std::int16_t y_dpi, int print_kind,
                      std::uint32_t flags, std::int32_t start_position, std::int32_t row_bytes,
                      std::int32_t page_rows);

// The error code the last failing call left, kRasterOk for none.
int raster_error(const RasterContext* pipeline);

#endif  // VRK_CORE_RASTER_RASTER_H
