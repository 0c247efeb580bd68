// Helpers shared by the tests of the print job and the driver interface: a
// recording output target, a fixed clock, and decoded views of a stream.
#ifndef VRK_DRIVER_JOB_TESTS_JOB_TEST_SUPPORT_H
#define VRK_DRIVER_JOB_TESTS_JOB_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/driver-options.h"

namespace jobtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The job's timestamp in the tests: 2007-03-04 05:06:07 UTC, a Sunday.
constexpr std::time_t kFixedTime = 1172984767;

// Every callback's bytes; refuses call `fail_at` and every later one (0:
// never).
struct Capture {
  std::vector<Bytes> calls;
  int fail_at = 0;
  int refused = 0;

  Bytes all() const {
    Bytes out;
    for (const Bytes& c : calls)
      out.insert(out.end(), c.begin(), c.end());
    return out;
  }
  static int Write(void* context, const std::uint8_t* data, unsigned length) {
    auto* c = static_cast<Capture*>(context);
    if (c->fail_at > 0 && static_cast<int>(c->calls.size()) + 1 >= c->fail_at) {
      ++c->refused;
      return 0;
    }
    c->calls.emplace_back(data, data + length);
    return 1;
  }
};

// The command names of a stream, without the timestamp's values.
inline std::vector<std::string> names(const Bytes& stream) {
  std::vector<std::string> out;
  for (const dtvm2::Command& c : dtvm2::Decode(stream).commands)
    out.push_back(c.name);
  return out;
}

inline bool decodes_cleanly(const Bytes& stream) {
  return dtvm2::Decode(stream).problems.empty();
}

// The first command of that name, or null.
inline const dtvm2::Command* find(const dtvm2::Listing& l, const std::string& name, int nth = 0) {
  for (const dtvm2::Command& c : l.commands)
    if (c.name == name && nth-- == 0) return &c;
  return nullptr;
}

inline int count(const std::vector<std::string>& v, const std::string& name) {
  return static_cast<int>(std::count(v.begin(), v.end(), name));
}

// The position of `name` in `v`, or -1.
inline int index_of(const std::vector<std::string>& v, const std::string& name, int nth = 0) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] == name && nth-- == 0) return static_cast<int>(i);
  return -1;
}

struct PrintedPage {
  int rc = -1;
  std::vector<std::uint8_t> stream;
};

// One page of `width` pixels of `bytes` bytes by `lines` rows through the
// driver interface at a fixed time, so that the same page gives the same
// stream; `draw` fills each band of up to `band` rows (first row, rows),
// and `attributes`, when given, the band's attribute plane (a byte a pixel).
using BandFill = std::function<void(int, int, std::vector<std::uint8_t>*)>;
inline PrintedPage print_page(drivertest::Options options, int width, int lines, int bytes,
                              int band, const BandFill& draw,
                              const BandFill& attributes = nullptr) {
  const port::FixedClock clock(kFixedTime);
  PrintedPage p;
  drivertest::MemoryStream out;
  void* handle = nullptr;
  if ((p.rc = OpenDriver(&handle)) != 0) return p;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> kinds;
  p.rc = StartJob(handle, options.head(), out.file());
  if (p.rc == 0) p.rc = StartPage(handle, options.head());
  for (int y = 0; p.rc == 0 && y < lines; y += band) {
    const int rows = std::min(band, lines - y);
    pixels.assign(static_cast<std::size_t>(rows) * width * bytes, 255);
    draw(y, rows, &pixels);
    BandBuffer plane{width * bytes, pixels.data()};
    BandBuffer attributePlane{width, nullptr};
    if (attributes) {
      kinds.assign(static_cast<std::size_t>(rows) * width, 0);
      attributes(y, rows, &kinds);
      attributePlane.data = kinds.data();
    }
    p.rc = BandOutput(handle, width, rows, &plane, attributes ? &attributePlane : nullptr);
  }
  if (p.rc == 0) p.rc = EndPage(handle, 0);
  if (p.rc == 0) p.rc = EndJob(handle);
  const int closed = CloseDriver(handle);
  if (p.rc == 0) p.rc = closed;
  p.stream = out.bytes();
  return p;
}

}  // namespace jobtest

#endif  // VRK_DRIVER_JOB_TESTS_JOB_TEST_SUPPORT_H
