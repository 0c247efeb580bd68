// The frames that the package's programs and zutd exchange on the daemon's
// TCP port, and the limits of the printer status text that zutd serves.
//
// A frame (`DaemonPacket`) is the key "pcp", the payload length as an
// unsigned 16-bit big-endian count, then the payload. A request carries at
// most 20 payload bytes; a data reply 1 to 256. A result packet is a header
// with length 0 followed by one result byte.
#ifndef VEXA_DAEMON_PACKET_H
#define VEXA_DAEMON_PACKET_H

#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXA_PACKET_KEY "pcp"

enum {
  kDaemonPacketKeySize = 3,
  kDaemonPacketHeaderSize = 5,  // key and length
  kDaemonRequestMax = 20,       // payload bytes the daemon takes
  kDaemonReplyMax = 256,        // payload bytes of a data reply
  kDaemonResultPacketSize = 6,  // header with length 0 and the result byte
  kStatusTextMax = 255,         // characters of a StatusText, without its zero
  kDaemonDefaultPort = 35586,
};

// The result byte of a result packet.
enum DaemonResult {
  kDaemonDone = 0,
  kDaemonBadFrame = 1,   // header or payload did not arrive whole, or a bad key or length
  kDaemonNoPrinter = 2,  // no link, no status held, or the printer did not answer
};

// Requests the daemon recognises by the first bytes of the payload; any
// other payload goes to the printer as a command.
#define VEXA_STATUS_REQUEST "st\x01\x00\x01"
enum { kStatusRequestSize = 5 };
#define VEXA_CANCEL_REQUEST "cancel"
#define VEXA_CANCEL_NO_RESET_REQUEST "cancel_nd4"

// Writes the header of a frame with `length` payload bytes.
static inline void daemon_packet_header(unsigned char header[kDaemonPacketHeaderSize],
                                        unsigned length) {
  memcpy(header, VEXA_PACKET_KEY, kDaemonPacketKeySize);
  header[3] = (unsigned char)(length >> 8);
  header[4] = (unsigned char)length;
}

// Reads a frame header: 0 and the payload length, or 1 for a wrong key.
static inline int daemon_packet_length(const unsigned char header[kDaemonPacketHeaderSize],
                                       unsigned* length) {
  if (memcmp(header, VEXA_PACKET_KEY, kDaemonPacketKeySize) != 0) return 1;
  *length = (unsigned)header[3] << 8 | header[4];
  return 0;
}

#ifdef __cplusplus
}
#endif

#endif  // VEXA_DAEMON_PACKET_H
