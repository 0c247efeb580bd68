// A scripted engine behind the band renderer and a sink that records what
// reaches it, with a small page set-up, for the band tests.
#ifndef VRK_DRIVER_BAND_TESTS_BAND_TEST_SUPPORT_H
#define VRK_DRIVER_BAND_TESTS_BAND_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/band/band-renderer.h"
#include "driver/band/band-testing.h"

namespace bandtest {

struct OpenCall {
  int twoContexts;
  int mode1;
  int mode2;  // -1 without a second context
  int override1, override2;
};

struct HalftoneCall {
  std::uint32_t nLines, y0, count, x0, planeStride;
  int bitPos;
  std::vector<std::uint8_t> in[2];  // the first bytes of each line's input
};

// What the scripted engine answers and what it saw.
struct Engine {
  std::vector<int> openResults;  // one per call; past the end: openDefault
  int openDefault = 0;
  int halftoneResult = 0;
  int startPageResult = 0;
  int closeResult = 0;
  int inkListResult = 4;
  std::size_t recordBytes = 8;  // of each input line

  std::vector<OpenCall> opens;
  std::vector<HalftoneCall> halftones;
  int startPages = 0;
  int closes = 0;
};

Engine& engine();

// Installs the scripted engine (fresh) for its lifetime.
class ScriptedEngine {
 public:
  ScriptedEngine();
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;
};

struct SinkCall {
  bool write;
  std::uint32_t count, first;
};

class RecordingSink : public job::RasterSink {
 public:
  std::int32_t WriteRows(std::uint32_t count, std::uint32_t first, std::uint8_t* const*,
                         std::uint32_t) override;
  std::int32_t SkipRows(std::uint32_t count, std::uint32_t first) override;

  // "W2@0 S3@2 ..." in order.
  std::string ops() const;
  std::uint32_t written() const;
  std::uint32_t skipped() const;

  std::vector<SinkCall> calls;
  int result = 0;
};

// A page of `width` input pixels with its geometry, sink and records.
struct Page {
  explicit Page(std::uint32_t width = 8, int planes = 4, std::uint32_t bitsPerDot = 2,
                job::Resolution in = {120, 120}, job::Resolution out = {120, 120},
                std::uint32_t leftOffset = 0);

  job::BandProcessorParams params{};
  job::PageParams page{};
  std::unique_ptr<job::RasterGeometry> geometry;
  RecordingSink sink;
};

}  // namespace bandtest

#endif  // VRK_DRIVER_BAND_TESTS_BAND_TEST_SUPPORT_H
