// The bytes of a scene's jobs and the cutting of the printer's stream back
// into them.
//
// A job's first byte names it: 0xE0 plus its id. Every later byte is drawn
// from the seed, the job and its offset, and lies below 0xE0, so a first
// byte is never mistaken for one inside a job, and a run of a few bytes
// inside a job names the job and the offset it came from. A job longer than
// the driver's job end closes with it, as the package's print jobs do, so
// that a stream stopped anywhere else is one cut short.
#ifndef VRK_TOOLS_HOSTS_PUMP_SCENES_JOB_BYTES_H
#define VRK_TOOLS_HOSTS_PUMP_SCENES_JOB_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pump_scenes {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFirstByteBase = 0xE0;

Bytes job_bytes(std::uint64_t seed, int id, long size);

// The driver's job end: reset, the remote-mode block with its defaults and
// "JE", and the block's close.
const Bytes& job_end();
// Whether a job of `size` bytes closes with the job end: one too short for
// it is no whole print job's stream, only a stream of some bytes.
bool has_job_end(long size);
// Whether the bytes [begin, end) of `stream` close with the whole job end:
// the stream stopped where a whole job does.
bool ends_whole(const Bytes& stream, std::size_t begin, std::size_t end);
// Whether they close with the least a daemon can take for a job's end: the
// job end command "JE" 01 00 00 and the remote-mode block's close. Writers
// sharing a FIFO may split a job end so that only this much of it stands
// together at the end.
bool ends_like_a_job(const Bytes& stream, std::size_t begin, std::size_t end);

// What is known of a job when its bytes are looked for: its bytes (null for
// an id the scene does not have), the offsets where its writes began,
// ascending, and how far they got. Writes sharing a FIFO interleave only
// between writes, so a job's run in the stream can give way to another's
// only there.
struct JobShape {
  const Bytes* bytes = nullptr;
  std::vector<long> write_starts;
  long written = -1;  // how far its writers got (none wrote beyond); -1: all
};

// A run of the stream that is one job's bytes, offsets [from, to).
struct Piece {
  int job = 0;
  long from = 0;
  long to = 0;
  std::size_t at = 0;  // stream position of its first byte
};

// The stream cut into pieces, in stream order, and the runs of bytes that
// no job has at that place ([begin, end) positions).
struct Attribution {
  std::vector<Piece> pieces;
  std::vector<std::pair<std::size_t, std::size_t>> unknown;
};

// Cuts `stream` into pieces of the jobs in `jobs` (indexed by id). Where the
// stream is as a sound pump sends it (each job's writes in order, whole,
// once, those of writers sharing a FIFO interleaved between writes) the cut
// is exact. Anything else (a piece sent again, bytes skipped, a write split
// by another job's bytes) is found as well, through an index of the jobs'
// bytes, down to runs of about 72 bytes; shorter runs that fit no job where
// they stand are reported as unknown.
Attribution attribute(const Bytes& stream, const std::vector<JobShape>& jobs);

}  // namespace pump_scenes

#endif  // VRK_TOOLS_HOSTS_PUMP_SCENES_JOB_BYTES_H
