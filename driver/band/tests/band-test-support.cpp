// The scripted engine and the recording sink of the band tests.

#include "driver/band/tests/band-test-support.h"

#include <algorithm>

namespace bandtest {
namespace {

// These functions stand in for the imaging engine: each call is logged in one shared record and
// answered with a result the test has put there. Installing the table through ScriptedEngine
// clears that record first, so scripting of results has to follow the installation. On the other
// side of the band processors a sink logs the output rows it is handed, and Page supplies the
// parameter records that join a processor to its geometry and that sink.
Engine g_engine;
KorvCommonHandle g_handle{};

int open(KorvCommonHandle** out, int version, const KorvOpenParams* p) {
  *out = nullptr;
  Engine& e = g_engine;
  OpenCall c{};
  c.twoContexts = p->twoContexts;
  c.mode1 = p->options1 ? p->options1->modeCode : -1;
  c.mode2 = p->options2 ? p->options2->modeCode : -1;
  c.override1 = p->override1;
  c.override2 = p->override2;
  e.opens.push_back(c);
  // The index of the call just logged picks its answer: with openResults {512} the first open
  // fails with 512 and the second falls back to openDefault. A refused call stays in the log, and
  // its handle stays null.
  const std::size_t i = e.opens.size() - 1;
  const int rc = i < e.openResults.size() ? e.openResults[i] : e.openDefault;
  if (version != 1) return 512;
  if (rc == 0) *out = &g_handle;
  return rc;
}

int close(KorvCommonHandle*) {
  ++g_engine.closes;
  return g_engine.closeResult;
}

int start_page(KorvCommonHandle*) {
  ++g_engine.startPages;
  return g_engine.startPageResult;
}

int halftone(KorvCommonHandle*, const std::uint8_t* const in[], std::uint8_t* const[],
             std::uint32_t planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
             std::uint32_t nLines, std::uint32_t y0, int, const void*) {
  HalftoneCall c{nLines, y0, count, x0, planeStride, bitPos, {}};
  // The bytes are copied because a processor may reuse its row buffers after the call. Each line
  // given must have recordBytes readable bytes, even where the row itself is shorter.
  for (std::uint32_t i = 0; i < nLines && i < 2; ++i)
    if (in[i]) c.in[i].assign(in[i], in[i] + g_engine.recordBytes);
  g_engine.halftones.push_back(std::move(c));
  return g_engine.halftoneResult;
}

int ink_list(std::int8_t* buf, int capacity, int, const KorvOpenParams*) {
  if (g_engine.inkListResult > 0 && g_engine.inkListResult <= capacity)
    std::fill(buf, buf + g_engine.inkListResult, 1);
  return g_engine.inkListResult;
}

const job::EngineCalls kScripted = {open, close, start_page, halftone, ink_list};

}  // namespace

Engine& engine() {
  return g_engine;
}

ScriptedEngine::ScriptedEngine() {
  g_engine = Engine{};
  band::set_engine(&kScripted);
}

ScriptedEngine::~ScriptedEngine() {
  band::set_engine(nullptr);
}

std::int32_t RecordingSink::WriteRows(std::uint32_t count, std::uint32_t first,
                                      std::uint8_t* const*, std::uint32_t) {
  // Logged before the result is returned, so a call that the sink fails still shows up in calls.
  calls.push_back({true, count, first});
  return result;
}

std::int32_t RecordingSink::SkipRows(std::uint32_t count, std::uint32_t first) {
  calls.push_back({false, count, first});
  return result;
}

std::string RecordingSink::ops() const {
  std::string s;
  for (const SinkCall& c : calls) {
    if (!s.empty()) s += ' ';
    s += (c.write ? "W" : "S") + std::to_string(c.count) + "@" + std::to_string(c.first);
  }
  return s;
}

std::uint32_t RecordingSink::written() const {
  std::uint32_t n = 0;
  for (const SinkCall& c : calls)
    n += c.write ? c.count : 0;
  return n;
}

std::uint32_t RecordingSink::skipped() const {
  std::uint32_t n = 0;
  for (const SinkCall& c : calls)
    n += c.write ? 0 : c.count;
  return n;
}

Page::Page(std::uint32_t width, int planes, std::uint32_t bitsPerDot, job::Resolution in,
           job::Resolution out, std::uint32_t leftOffset)
    : geometry(std::make_unique<job::RasterGeometry>(planes, bitsPerDot, leftOffset, width, in, out,
                                                     2, 1)) {
  // params points into this object's own page, sink and geometry, so a Page has to stay in place
  // and outlive the processors built from it.
  page.version = 3;
  page.halftone = 1;
  page.renderParam1 = 180;
  job::BandProcessorParams& p = params;
  p.pixelFormat = planes > 1 ? 1 : 0;
  p.colorJob = planes > 1 ? 1 : 0;
  p.printableWidth = static_cast<std::int32_t>(width);
  p.pageRows = 100;
  p.selector = -1;
  p.dotMode = -1;
  p.colorMode = -1;
  p.engineLayout = planes > 1 ? 1 : 0;
  p.geometry = geometry.get();
  p.page = &page;
  p.sink = &sink;
  p.regionLeft = p.regionTop = p.regionRight = p.regionBottom = -1;
  p.overrideValue = 1;
}

}  // namespace bandtest
