// What a job's stream ends with. Every stream the package prints leaves
// the printer ready for the next job: a print job, the nozzle check and the
// alignment pages end with a remote-mode block that holds the job end "JE"
// and is closed by ESC 00 00 00; the head cleaning with a closed
// remote-mode block and the printer's own reset, ESC @. A stream that stops
// anywhere else (inside a raster band or a command) was cut on its way and
// leaves the printer in the middle of something.
#ifndef VRK_DAEMON_RYXD_STREAM_H
#define VRK_DAEMON_RYXD_STREAM_H

#include <cstddef>
#include <cstdint>

// The most of a stream's end that is kept: far more than its last
// remote-mode block.
constexpr std::size_t kStreamTailMost = 4096;

// True when the `size` bytes that end a stream end it as above.
bool stream_ends_whole(const std::uint8_t* tail, std::size_t size);

// The last bytes of a stream as it goes out.
class StreamTail {
 public:
  void add(const std::uint8_t* data, std::size_t size);
  void clear() { length_ = 0; }
  bool empty() const { return length_ == 0; }
  bool whole() const { return stream_ends_whole(bytes_, length_); }

 private:
  std::uint8_t bytes_[kStreamTailMost];
  std::size_t length_ = 0;
};

#endif  // VRK_DAEMON_RYXD_STREAM_H
