// The job's output spooler: every byte of the printer command stream passes
// through one Spooler, which buffers it and hands it to the host's callback,
// optionally framed in packets with a 2-byte length header.
#ifndef VRK_CORE_PORT_SPOOLER_H
#define VRK_CORE_PORT_SPOOLER_H

#include <cstdint>

#include "core/port/vrk-export.h"

namespace job {

// The host's write callback: returns 0 for failure.
using SpoolWriteFn = int (*)(void* context, const std::uint8_t* data, unsigned length);

class Spooler {
 public:
  static constexpr unsigned kBufferSize = 32767;
  static constexpr std::uint16_t kLastPacketBit = 0x8000;

  // Throws JobError(JobMessage::kMemoryAllocation) when the buffer is not had.
  Spooler(bool framed, SpoolWriteFn write, void* context);
  virtual ~Spooler();
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // The operations below throw JobError(JobMessage::kSpoolerFailure) when the
  // callback refuses; what was handed on before stays handed on.
  void Write(const std::uint8_t* data, unsigned length);
  void Flush();
  int MarkStage(std::uint16_t stage);
  void SendChunkHeader(std::uint16_t a, std::uint16_t b);
  void CheckEscD(const std::uint8_t* data, unsigned length);

  bool framed() const { return framed_; }
  unsigned fill() const { return fill_; }
  unsigned capacity() const { return capacity_; }

  // True when `p` names a spooler that is alive now.
  static bool IsLive(const void* p);

 private:
  void Send(const std::uint8_t* data, unsigned length);

  SpoolWriteFn write_;
  void* context_;
  unsigned fill_ = 0;
  bool framed_;
  unsigned header_size_;
  unsigned capacity_;
  std::uint8_t* buffer_;
  bool esc_done_ = false;
};

}  // namespace job

// The write function of the raster pipeline's OutputWriter: writes, and on
// flag 1 applies the ESC ( d rule and flushes. Returns 1, or 0 on failure.
int SpoolerSendData(const std::uint8_t* data, unsigned length, int flag, void* spooler);

extern "C" {
// The same call with the spooler first, for outside callers. A pointer that
// does not name a live spooler is refused with 0.
VRK_EXPORT int RORedoverSendDataUVEN(void* spooler, const std::uint8_t* data, unsigned length,
                                     int flag);
}

#endif  // VRK_CORE_PORT_SPOOLER_H
