// What a printer's stream reads as, given the jobs the spooler was sent:
// which of them came whole, which only in part, in which order, and what
// came that no job holds.
#ifndef VRK_TOOLS_HOSTS_SPOOLER_ROAD_STREAMS_H
#define VRK_TOOLS_HOSTS_SPOOLER_ROAD_STREAMS_H

#include <string>
#include <vector>

#include "tools/simulators/sim1284/sim1284.h"

namespace spooler_road {

struct Account {
  // One piece a job as it came, in order: "2 whole", "1 part" (its first
  // bytes but not all), joined by ", "; "other" for bytes that begin no job,
  // where the account ends. "" for an empty stream.
  std::string pieces;
  // The same with the byte counts, for a message.
  std::string detail;
};

// The stream read from its start: each piece is the job (numbered from 1)
// whose first bytes run longest from there; of two as long, the first.
Account AccountFor(const sim1284::Bytes& received, const std::vector<sim1284::Bytes>& jobs);

}  // namespace spooler_road

#endif  // VRK_TOOLS_HOSTS_SPOOLER_ROAD_STREAMS_H
