// Random option lists, band records and call orders through the seven
// driver functions, with the test band processor (which reads every byte
// of every band it is given) or without any, on a stream that takes the
// bytes or one that refuses them, and with memory that may run out. Every
// call must answer one of the five results and leave nothing behind.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "tools/testing/driver-jobs.h"
#include "tools/testing/fake-band-processor.h"

namespace {

struct Pool {
  int id;
  std::vector<const char*> values;
};

// The keywords the driver knows for each option, with near misses.
const Pool kPools[] = {
    {kCapInk, {"COLOR", "MONO", "color", ""}},
    {kCapInkSet, {"DEFAULT", "CMYK", "CMYKcm", "CMYKcmLk", "CMYcmMk", "X"}},
    {kCapInputResolution, {"120", "360", "720", "600"}},
    {kCapQuality,
     {"DRAFT", "STD360", "FINE720", "SFINE720", "PHOTO1440", "SPHOTO1440", "SPHOTO5760"}},
    {kCapMediaType,
     {"BASIC", "BASIC_BKSAVE", "QVLUXE", "QVIMAGE", "QVDULL", "MAILER", "MISC_SHT", "QVSHINE",
      "QVSATN"}},
    {kCapPaperSize, {"A4", "L", "4X6FULL", "LT", "A6", "ENV10", "A3"}},
    {kCapHighSpeed, {"ON", "OFF", "FAST"}},
    {kCapMicroWeave, {"ON", "OFF", "SUPER", "NONE", "MAYBE"}},
    {kCapPaperSource, {"AUTO", "T4AUTO", "MANUAL"}},
    {kCapBottomMargin, {"ON", "OFF"}},
    {kCapHalftone, {"ED", "DITHER"}},
    {kCapColorMode, {"PHOTO", "GRAPH", "AUTO", "NONE", "SRGB"}},
};

const int kNumberIds[] = {kCapPaperWidth, kCapPaperLength, kCapPrintableWidth, kCapPrintableLength,
                          kCapLeftMargin, kCapTopMargin,   kCapBrightness,     kCapContrast,
                          kCapSaturation, kCapCyan,        kCapMagenta,        kCapYellow};

// An option list and the texts it points to.
struct Options {
  std::vector<std::string> texts;
  std::vector<ContextNode> nodes;

  ContextNode* head() {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].value = &texts[i][0];
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
  }
};

std::string number_text(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:  // a size a host would send
      return std::to_string(in.ConsumeIntegralInRange(0, 6000));
    case 1:
      return std::to_string(in.ConsumeIntegral<long long>());
    case 2: {
      // Each value in a statement of its own: the order of an operator's
      // operands is the compiler's, and the replays are built by another
      // than the fuzzers.
      const bool plus = in.ConsumeBool();
      return " " + std::string(plus ? "+" : "-") + std::to_string(in.ConsumeIntegral<int>()) + "x";
    }
    default:
      return in.ConsumeRandomLengthString(12);
  }
}

// Often a complete list, and then often one of a print mode, so that jobs
// start and pages run.
Options options(FuzzedDataProvider& in) {
  Options o;
  const bool complete = in.ConsumeBool();
  auto add = [&](int id, std::string value) {
    o.texts.push_back(std::move(value));
    o.nodes.push_back({nullptr, id, nullptr});
  };
  if (complete && in.ConsumeBool()) {
    static const char* const kQualities[] = {"DRAFT",     "STD360",     "FINE720",    "SFINE720",
                                             "PHOTO1440", "SPHOTO1440", "SPHOTO2880", "SPHOTO5760"};
    const bool color = in.ConsumeBool();
    const auto& modes = color ? testjobs::ColorModes() : testjobs::MonoModes();
    const testjobs::PrintMode& m =
        modes[in.ConsumeIntegralInRange<std::size_t>(0, modes.size() - 1)];
    add(kCapInk, color ? "COLOR" : "MONO");
    add(kCapMediaType, testjobs::MediaKeyword(m.media));
    add(kCapInputResolution, std::to_string(m.inputRes));
    add(kCapQuality, kQualities[m.quality]);
    add(kCapMicroWeave, m.microWeave ? "ON" : "OFF");
    add(kCapHighSpeed, m.highSpeedKind == 1 ? "ON" : "OFF");
  }
  for (const Pool& p : kPools)
    if (complete || in.ConsumeBool())
      add(p.id, p.values[in.ConsumeIntegralInRange<std::size_t>(0, p.values.size() - 1)]);
  for (int id : kNumberIds)
    if (complete || in.ConsumeBool()) add(id, number_text(in));
  const int extra = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < extra; ++i) {
    const int id = in.ConsumeIntegralInRange(0, 60);
    add(id, in.ConsumeRandomLengthString(16));
  }
  return o;
}

// A band whose buffer is exactly as large as its record says, `lines` rows
// of `stride` bytes, or a small one when the record cannot describe a
// band: the driver must refuse it then, or when a row cannot hold `width`
// pixels of the page's size, or the band processor reads past the buffer.
// The guessed pixel size only sets the stride: the page's own may be
// larger, so a buffer cut short after the last row's guessed pixels would
// be the host's fault, not the driver's.
int band(FuzzedDataProvider& in, void* handle) {
  const int width = in.ConsumeIntegralInRange(-4, 600);
  const int lines = in.ConsumeIntegralInRange(-4, 300);
  const int bpp = in.ConsumeIntegralInRange(1, 3);
  const int stride = width * bpp + in.ConsumeIntegralInRange(-8, 16);
  const long need = width > 0 && lines > 0 && stride > 0 ? static_cast<long>(stride) * lines : 0;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(need > 0 ? need : 16), 0x55);
  std::vector<std::uint8_t> attributes(static_cast<std::size_t>(need > 0 ? need : 16), 0x01);
  BandBuffer first{stride, in.ConsumeIntegralInRange(0, 15) ? pixels.data() : nullptr};
  BandBuffer second{stride / bpp, attributes.data()};
  const int planes = in.ConsumeIntegralInRange(0, 7);
  return BandOutput(handle, width, lines, planes ? &first : nullptr,
                    planes == 7 ? &second : nullptr);
}

std::FILE* stream(bool refuse) {
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  static std::FILE* full = [] {
    std::FILE* f = std::fopen("/dev/full", "wb");
    if (f) (void)std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }();
  std::FILE* f = refuse ? full : sink;
  std::clearerr(f);
  return f;
}

void check(int result) {
  if (result < 0 || result > 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The fakes are installed or not for the whole input.
  const bool fakes = in.ConsumeBool();
  std::unique_ptr<fakebp::Installed> installed;
  if (fakes) {
    installed = std::make_unique<fakebp::Installed>();
    fakebp::script().reconfigure = in.ConsumeBool();
  }

  void* handle = nullptr;
  check(OpenDriver(&handle));
  // Hosts mostly start pages with the job's own list.
  Options job;
  for (int step = 0; step < 24 && in.remaining_bytes() > 0 && handle; ++step) {
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
      port::MemFaults f;
      f.calloc = in.ConsumeIntegralInRange(1, 12);
      f.mem_alloc = in.ConsumeIntegralInRange(0, 4);
      port::set_mem_faults(f);
    }
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
        job = options(in);
        check(StartJob(handle, job.head(), stream(in.ConsumeIntegralInRange(0, 7) == 0)));
        break;
      case 1:
        if (in.ConsumeIntegralInRange(0, 3)) {
          check(StartPage(handle, job.head()));
        } else {
          Options o = options(in);
          check(StartPage(handle, o.head()));
        }
        break;
      case 2:
      case 3:
        check(band(in, handle));
        break;
      case 4:
        check(EndPage(handle, in.ConsumeIntegral<int>()));
        break;
      case 5:
        check(EndJob(handle));
        break;
      case 6:
        check(CloseDriver(handle));
        handle = nullptr;
        port::clear_mem_faults();
        check(OpenDriver(&handle));
        break;
    }
  }
  port::clear_mem_faults();
  if (handle) check(CloseDriver(handle));
  return 0;
}
