// Inside the driver interface: the handle, the built-in keyword and
// print-mode tables, and the helpers of the exported functions.
#ifndef VRK_DRIVER_JOB_DRIVER_PRIVATE_H
#define VRK_DRIVER_JOB_DRIVER_PRIVATE_H

#include <cstdint>
#include <cstdio>

#include "driver/job/driver.h"
#include "driver/job/print-job.h"
#include "vexa/context_node.h"

namespace job {

// One keyword of a keyword table; a null keyword ends the table.
struct Keyword {
  std::int32_t code;
  const char* keyword;
};

// The indexes of KeywordTables and the option each is read with.
enum KeywordTableIndex {
  kColorModeKeywords = 0,         // 12: pixel format
  kColorCodeKeywords = 1,         // 12
  kInkSetKeywords = 2,            // 27
  kPaperSizeKeywords = 3,         // 1
  kInputResolutionKeywords = 4,   // 5
  kMediaKeywords = 5,             // 4
  kImageModeKeywords = 6,         // 19
  kHalftoneKeywords = 7,          // 7
  kHighSpeedKeywords = 8,         // 9
  kPaperSourceKeywords = 9,       // 2
  kPaperSourceFlagKeywords = 10,  // 2
  kMediaFlagKeywords = 11,        // 4
  kQualityKeywords = 12,          // 6
  kMicroWeaveKeywords = 13,       // 8
  kBottomMarginKeywords = 17,     // 3
  kTrayAutoSizeKeywords = 18,     // 1
  kKeywordTableCount = 19,
};

// Nineteen keyword tables (14 to 16 are empty), then a null entry.
extern const Keyword* const KeywordTables[kKeywordTableCount + 1];

// One print mode. Each list ends with a row whose media is -1.
struct PrintMode {
  std::int16_t media;
  std::int16_t inputRes;
  std::int16_t printResX;
  std::int16_t printResY;
  std::int16_t microWeave;     // 1 for modes with micro weave
  std::int16_t pageFlags;      // halftone codes a page may ask for, one bit each
  std::int16_t bitsPerDot;     // 1 or 2
  std::int16_t highSpeedKind;  // 0 high speed OFF only, 1 ON only, 2 either
  std::int16_t quality;
  std::int16_t forceColor;  // 1: always printed with the colour code
  std::int16_t inkSetRule;  // 0 to 8
};
static_assert(sizeof(PrintMode) == 11 * sizeof(std::int16_t), "eleven 16-bit fields");

struct PrintModeLists {
  const PrintMode* color;
  const PrintMode* mono;
};
extern const PrintModeLists PrintModeTable;

// The record behind the handle of OpenDriver; all zero when created.
struct DriverHandle {
  PrintJob* job;            // the running job, null when none runs
  const PrintMode* mode;    // the print mode StartJob selected last
  std::int32_t nextLine;    // page row at which the next band starts
  std::FILE* out;           // the running job's stream
  std::int32_t pixelBytes;  // bytes of one pixel of the running job's bands
};

// The value of the first option in list order with this id, or null.
const char* find_option(const ContextNode* list, int id);
// The code of the first row of table k that holds exactly this keyword, or
// -1 when the text is null or no row holds it.
std::int32_t lookup_keyword(int k, const char* text);
// A job code as a result of the interface.
int map_job_result(int code);
// The job's write callback: the block goes whole to the stream; 0 when the
// stream refuses it.
int write_to_stream(void* context, const std::uint8_t* data, unsigned length);
// The time for the job's timestamp: {year, month 1 to 12, day of week 0 to
// 6 (0 Sunday), day of month, hour, minute, second, 0}.
void GetLocalTime(std::uint16_t time[8]);

// The row of the print-mode list that StartJob chooses, or null. A
// row whose ink-set rule wants ink set 3 sets *inkSet to 3.
const PrintMode* select_print_mode(const PrintMode* list, int media, int inputRes, int quality,
                                   int microWeave, int highSpeed, std::int32_t* inkSet);

}  // namespace job

#endif  // VRK_DRIVER_JOB_DRIVER_PRIVATE_H
