// The account of a printer's stream: see the header.
#include "tools/hosts/spooler-road/streams.h"

#include <algorithm>

namespace spooler_road {

namespace {

// Bytes a cut job's piece may run on by where the job after it happens to
// begin with what the cut one would have sent next.
constexpr std::size_t kCoincidence = 64;

// How far `job` matches the received stream from `at`.
std::size_t RunAt(const sim1284::Bytes& received, std::size_t at, const sim1284::Bytes& job) {
  const std::size_t most = std::min(job.size(), received.size() - at);
  const auto from = received.begin() + static_cast<long>(at);
  return static_cast<std::size_t>(
      std::mismatch(from, from + static_cast<long>(most), job.begin()).first - from);
}

}  // namespace

Account AccountFor(const sim1284::Bytes& received, const std::vector<sim1284::Bytes>& jobs) {
  Account account;
  const auto add = [&](const std::string& piece, const std::string& detail) {
    const char* comma = account.pieces.empty() ? "" : ", ";
    account.pieces += comma + piece;
    account.detail += comma + detail;
  };
  for (std::size_t at = 0; at < received.size();) {
    std::size_t best = 0, longest = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const std::size_t run = RunAt(received, at, jobs[j]);
      if (run > longest) {
        best = j;
        longest = run;
      }
    }
    // A cut piece ends where a job begins that runs whole, to the stream's
    // end or past a coincidence.
    if (longest > 0 && longest < jobs[best].size()) {
      const std::size_t end = at + longest;
      for (std::size_t p = std::max(at + 1, end > kCoincidence ? end - kCoincidence : 0); p < end;
           ++p) {
        const bool begins = std::any_of(jobs.begin(), jobs.end(), [&](const sim1284::Bytes& job) {
          const std::size_t run = RunAt(received, p, job);
          return run == job.size() || p + run == received.size() || run > kCoincidence;
        });
        if (begins) {
          longest = p - at;
          break;
        }
      }
    }
    const std::string job = std::to_string(best + 1);
    if (longest == 0) {
      add("other", std::to_string(received.size() - at) + " bytes that begin no job");
      break;
    }
    if (longest == jobs[best].size()) {
      add(job + " whole", "job " + job + " whole (" + std::to_string(longest) + " bytes)");
    } else {
      add(job + " part", "job " + job + ": " + std::to_string(longest) + " of " +
                             std::to_string(jobs[best].size()) + " bytes");
    }
    at += longest;
  }
  return account;
}

}  // namespace spooler_road
