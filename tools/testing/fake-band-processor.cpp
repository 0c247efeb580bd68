// The test band processor.

#include "tools/testing/fake-band-processor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/port/job-error.h"
#include "core/port/pixel-layout.h"
#include "driver/band/band-testing.h"

namespace fakebp {
namespace {

// One script and one log serve every Fake; the serial number tells the processors apart in the
// log.
Script g_script;
Log g_log;
int g_serial = 0;

// Reads `bytes` bytes of each of `rows` rows, as the band processors do.
unsigned touch(const job::BandBuffer* plane, long bytes, long rows) {
  // A missing plane or an empty width reads nothing.
  if (!plane || !plane->data || bytes <= 0) return 0;
  unsigned sum = 0;
  const auto* base = static_cast<const unsigned char*>(plane->data);
  // Rows are stride bytes apart, but only the first `bytes` of each are read, so padding is left
  // alone.
  for (long r = 0; r < rows; ++r)
    for (long i = 0; i < bytes; ++i)
      sum += base[r * plane->stride + i];
  return sum;
}

// The message failure whose text the script names.
job::JobMessage message_named(const char* text) {
  for (job::JobMessage m : {job::JobMessage::kIllegalParameter, job::JobMessage::kLoadResource,
                            job::JobMessage::kMemoryAllocation, job::JobMessage::kSpoolerFailure})
    if (std::strcmp(job::message_text(m), text) == 0) return m;
  std::abort();  // a script that names no message failure
}

class Fake : public job::BandProcessor {
 public:
  explicit Fake(const job::BandProcessorParams& p) : id_(++g_serial), params_(p) { ++g_log.alive; }
  ~Fake() override {
    // The count and the record go to the shared log, so a processor must be gone before the next
    // Installed resets it.
    --g_log.alive;
    Record("Delete");
  }

  int Reconfigure(const job::BandProcessorParams& p) override {
    Record("Reconfigure");
    // Later bands are read with the new pixel format only if the script accepts the change; on 0
    // the old parameters stay.
    if (g_script.reconfigure) params_ = p;
    return g_script.reconfigure;
  }
  int StartPage() override { return Record("StartPage"), g_script.startPage; }
  int ProcessBand(const job::BandRect* band, job::BandBuffer* plane, job::BandBuffer* plane2,
                  const job::BandRect* page, void*) override {
    Call c{id_, "ProcessBand"};
    c.band = *band;
    c.page = *page;
    // Only the addresses are kept, so a test can compare them later but not read through them.
    c.data = plane ? plane->data : nullptr;
    c.data2 = plane2 ? plane2->data : nullptr;
    g_log.calls.push_back(c);
    const long width = band->x1 - band->x0;
    const long rows = band->y1 - band->y0;
    // x1 and y1 are exclusive: x0 = 8 and x1 = 24 make 16 pixels. The second plane is read at one
    // byte a pixel. The volatile sink keeps the compiler from dropping the reads.
    volatile unsigned sink = touch(plane, width * bytes_per_pixel(params_.pixelFormat), rows);
    sink = sink + touch(plane2, width, rows);
    const int n = ++g_log.bands;
    // The count runs across all processors. With failBand 3, bands 1 and 2 return 0, band 3
    // returns processBand and band 4 returns 0 again.
    if (g_script.failBand) return n == g_script.failBand ? g_script.processBand : 0;
    return g_script.processBand;
  }
  int FinishPage(int wholePage) override {
    return Record("FinishPage", wholePage), g_script.finishPage;
  }
  int FlushBlankRows(int which) override {
    return Record("FlushBlankRows", which), g_script.flushBlankRows;
  }
  int EndPage() override { return Record("EndPage"), g_script.endPage; }

 private:
  void Record(const char* op, int arg = 0) {
    Call c{id_, op};
    c.arg = arg;
    g_log.calls.push_back(c);
  }
  int id_;
  job::BandProcessorParams params_;
};

job::BandProcessor* create(const job::BandProcessorParams& p, job::BandProcessor::Kind kind) {
  // The checks run in this order, so a code wins over a text, and both over the other failures. A
  // failed build adds nothing to built or kinds, which therefore stay in step.
  if (g_script.throwCode) throw job::JobError(g_script.throwCode);
  if (g_script.throwText) throw job::JobError(message_named(g_script.throwText));
  if (g_script.throwBadAlloc) throw std::bad_alloc();
  if (g_script.none) return nullptr;
  g_log.built.push_back(p);
  g_log.kinds.push_back(kind);
  return new Fake(p);
}

}  // namespace

// Only the two operations with an argument show it, as in "2:FinishPage(1)".
std::vector<std::string> Log::ops() const {
  std::vector<std::string> out;
  for (const Call& c : calls)
    out.push_back(std::to_string(c.processor) + ":" + c.op +
                  (c.op == "FinishPage" || c.op == "FlushBlankRows"
                       ? "(" + std::to_string(c.arg) + ")"
                       : ""));
  return out;
}

// The pointers lead into calls, so they hold only until the next call is recorded.
std::vector<const Call*> Log::find(const std::string& op) const {
  std::vector<const Call*> out;
  for (const Call& c : calls)
    if (c.op == op) out.push_back(&c);
  return out;
}

Script& script() {
  return g_script;
}
Log& log() {
  return g_log;
}

Installed::Installed() {
  g_script = Script{};
  g_log = Log{};
  g_serial = 0;
  band::set_factory(create);
}

// The script and log are left as they are, so they can still be read afterwards.
Installed::~Installed() {
  band::set_factory(nullptr);
}

}  // namespace fakebp
