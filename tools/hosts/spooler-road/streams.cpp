// The account of a printer's stream: see the header.
#include "tools/hosts/spooler-road/streams.h"

#include <algorithm>

namespace spooler_road {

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
      const std::size_t most = std::min(jobs[j].size(), received.size() - at);
      const auto from = received.begin() + static_cast<long>(at);
      const std::size_t run = static_cast<std::size_t>(
          std::mismatch(from, from + static_cast<long>(most), jobs[j].begin()).first - from);
      if (run > longest) {
        best = j;
        longest = run;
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
