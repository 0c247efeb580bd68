// A band processor for tests: it records what the print job asks of it,
// answers as a test scripts it, and reads every byte of every band it gets,
// as a real processor would, so that a band record the job should have
// refused shows up under the sanitizers.
#ifndef VRK_TOOLS_TESTING_FAKE_BAND_PROCESSOR_H
#define VRK_TOOLS_TESTING_FAKE_BAND_PROCESSOR_H

#include <string>
#include <vector>

#include "driver/band/band-processor.h"

namespace fakebp {

// What the fakes answer; every field 0 means success.
struct Script {
  int reconfigure = 0;  // 1: take the next page's parameters
  int startPage = 0;
  int processBand = 0;  // answered by every band
  int failBand = 0;     // only the band with this number (1 = first) fails with processBand
  int finishPage = 0;
  int flushBlankRows = 0;
  int endPage = 0;
  bool none = false;                // the factory yields no processor
  long throwCode = 0;               // the constructor throws this code
  const char* throwText = nullptr;  // ... or this message
  bool throwBadAlloc = false;       // ... or runs out of memory
};

struct Call {
  int processor;  // serial number, 1 for the first one built
  std::string op;
  int arg = 0;
  job::BandRect band{};
  job::BandRect page{};
  const void* data = nullptr;
  const void* data2 = nullptr;
};

struct Log {
  std::vector<Call> calls;
  std::vector<job::BandProcessorParams> built;  // parameters of each processor built
  std::vector<job::BandProcessor::Kind> kinds;
  int alive = 0;
  int bands = 0;

  // The operations in order, e.g. "1:StartPage".
  std::vector<std::string> ops() const;
  std::vector<const Call*> find(const std::string& op) const;
};

Script& script();
Log& log();

// Installs the fakes behind the print job for its lifetime, with a fresh
// script and log.
class Installed {
 public:
  Installed();
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

}  // namespace fakebp

#endif  // VRK_TOOLS_TESTING_FAKE_BAND_PROCESSOR_H
