// What a printer's stream reads as, given the jobs the spooler was sent:
// which of them came whole, which only in part, in which order, and what
// came that no job holds; with the printer's record, also where the
// printer was reset or its link began anew between them.
#ifndef VRK_TOOLS_HOSTS_SPOOLER_ROAD_STREAMS_H
#define VRK_TOOLS_HOSTS_SPOOLER_ROAD_STREAMS_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/simulators/sim1284/record.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace spooler_road {

// One thing the stream holds, in order.
struct Entry {
  enum Kind { kWhole, kPart, kOther, kReset, kLink };
  Kind kind = kOther;
  int job = 0;  // from 1, for a job's piece
  std::size_t offset = 0, bytes = 0;
};

struct Account {
  // One piece a job as it came, in order: "2 whole", "1 part" (its first
  // bytes but not all), joined by ", "; "other" for bytes that begin no job,
  // where the account ends (or, with marks, where the stretch up to the
  // next mark ends). "" for an empty stream.
  std::string pieces;
  // The same with the marks in their places: "link, 1 part, reset, 2 whole".
  std::string marked;
  // The marked account with the byte counts and offsets, for a message.
  std::string detail;
  std::vector<Entry> entries;
};

// The stream read from its start: each piece is the job (numbered from 1)
// whose first bytes run longest from there; of two as long, the first. A
// piece that is not whole ends early where another job begins that runs
// whole (or to the stream's end, or for long), so that a cut job is not
// taken to run on into the first bytes of the next.
Account AccountFor(const sim1284::Bytes& received, const std::vector<sim1284::Bytes>& jobs);
// The same for a record, read in stretches from mark to mark: nothing of
// a job runs on across a reset or a new link.
Account AccountFor(const sim1284::Record& record, const std::vector<sim1284::Bytes>& jobs);

// After a job cut short, the printer is reset or its link begins anew
// before anything more comes; a job that came whole is not followed by a
// reset (a new link may follow anything). "" when the account keeps that,
// else each place where it does not.
std::string CutsKept(const Account& account);

}  // namespace spooler_road

#endif  // VRK_TOOLS_HOSTS_SPOOLER_ROAD_STREAMS_H
