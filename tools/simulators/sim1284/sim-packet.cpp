// Packets as the simulated printer builds and reads them.
#include "tools/simulators/sim1284/sim-packet.h"

#include <cstdio>

namespace sim1284 {

namespace {

// Builds packets as byte vectors and splits received ones off a byte stream. Most builders go
// through transaction, which lays down the socket 0 header and the code; they then append any
// further fields, high byte first, and stamp the length again. That length sits in bytes 2 and 3
// and counts the header too, so it must be set after the last byte is added and the vector must
// already hold those positions. An exit command, seven bytes in all, carries 00 07.
Bytes with_length(Bytes p) {
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  return p;
}

void push16(Bytes& p, unsigned v) {
  p.push_back(static_cast<std::uint8_t>(v >> 8));
  p.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

const Bytes& entry_command() {
  static const Bytes kEntry = [] {
    // With the 22 characters of text the command is 27 bytes long, and its bytes 2 and 3, 00 1B,
    // read as 27 too: take_packet would take it whole as one packet.
    Bytes b = {0x00, 0x00, 0x00, 0x1B, 0x01};
    for (char c : std::string("@KVR 1284.4\n@KVR\n@KVR\n"))
      b.push_back(static_cast<std::uint8_t>(c));
    return b;
  }();
  return kEntry;
}

// Consumes nothing itself: the caller advances by `*used`, which is set for 1 and -1 but left
// alone for 0, when the same bytes must be offered again with more behind them.
int take_packet(const std::uint8_t* data, std::size_t size, Packet* out, std::size_t* used) {
  if (size < kHeader) return 0;
  // High byte first: 01 2C is 300 bytes, header included.
  unsigned length = static_cast<unsigned>(data[2] << 8 | data[3]);
  if (length < kHeader) {
    *used = kHeader;
    return -1;
  }
  if (size < length) return 0;
  out->psid = data[0];
  out->ssid = data[1];
  out->length = static_cast<std::uint16_t>(length);
  out->credit = data[4];
  out->control = data[5];
  // The copy holds at least the six header bytes, which payload() and payload_size() rely on.
  out->raw.assign(data, data + length);
  *used = length;
  return 1;
}

// The length is right for `rest` alone; a caller that appends more must call with_length again.
Bytes transaction(std::uint8_t code, std::initializer_list<std::uint8_t> rest) {
  Bytes p = {0, 0, 0, 0, 1, 0, code};
  p.insert(p.end(), rest.begin(), rest.end());
  return with_length(p);
}

Bytes entry_reply(std::uint8_t result) {
  return transaction(0xC5, {result});
}

Bytes init_reply(std::uint8_t result, std::uint8_t revision) {
  return transaction(0x80, {result, revision});
}

// Ten bytes from transaction and three 16-bit values make 16, so the length is stamped again as 00
// 10.
Bytes open_channel_reply(std::uint8_t result, std::uint8_t socket, unsigned h2p, unsigned p2h,
                         unsigned credit) {
  Bytes p = transaction(0x81, {result, socket, socket});
  push16(p, h2p);
  push16(p, p2h);
  push16(p, credit);
  return with_length(p);
}

Bytes close_channel_reply(std::uint8_t result, std::uint8_t socket) {
  return transaction(0x82, {result, socket, socket});
}

Bytes credit_reply(std::uint8_t result, std::uint8_t socket) {
  return transaction(0x83, {result, socket, socket});
}

Bytes credit_request_reply(std::uint8_t result, std::uint8_t socket, unsigned credit) {
  Bytes p = transaction(0x84, {result, socket, socket});
  push16(p, credit);
  return with_length(p);
}

Bytes exit_reply(std::uint8_t result) {
  return transaction(0x88, {result});
}

namespace {

// The name has no terminator or count; its end follows from the packet length. Two characters
// after the nine fixed bytes give a length of 11.
Bytes service_reply(std::uint8_t code, std::uint8_t result, std::uint8_t socket,
                    const std::string& name) {
  Bytes p = transaction(code, {result, socket});
  p.insert(p.end(), name.begin(), name.end());
  return with_length(p);
}

}  // namespace

Bytes socket_id_reply(std::uint8_t result, std::uint8_t socket, const std::string& name) {
  return service_reply(0x89, result, socket, name);
}

Bytes service_name_reply(std::uint8_t result, std::uint8_t socket, const std::string& name) {
  return service_reply(0x8A, result, socket, name);
}

Bytes close_channel_command(std::uint8_t socket) {
  return transaction(0x02, {socket, socket, 0});
}

Bytes credit_command(std::uint8_t socket, unsigned credit) {
  Bytes p = transaction(0x03, {socket, socket});
  push16(p, credit);
  return with_length(p);
}

Bytes credit_request_command(std::uint8_t socket, unsigned wanted, unsigned maximum) {
  Bytes p = transaction(0x04, {socket, socket});
  push16(p, wanted);
  push16(p, maximum);
  return with_length(p);
}

Bytes exit_command() {
  return transaction(0x08, {});
}

Bytes error_packet(std::uint8_t code) {
  Bytes p = transaction(0x7F, {0, 0, code});
  // Clears the credit of 1 that transaction put in the header; the size does not change, so the
  // length stands.
  p[4] = 0;
  return p;
}

// An empty payload gives a bare six-byte header, which can still carry credit. The payload may be
// at most 65529 bytes, as the length field has 16 bits.
Bytes data_packet(std::uint8_t socket, const Bytes& payload, std::uint8_t credit,
                  std::uint8_t control) {
  Bytes p = {socket, socket, 0, 0, credit, control};
  p.insert(p.end(), payload.begin(), payload.end());
  return with_length(p);
}

// Returns bare payload without a packet header; data_packet can wrap it. Each field's length is
// one byte, so its data must not exceed 255 bytes: type 1 with the data 04 becomes 01 01 04.
Bytes status_reply(std::initializer_list<StatusField> fields) {
  Bytes p;
  for (char c : std::string("@BDC ST2\r\n"))
    p.push_back(static_cast<std::uint8_t>(c));
  for (const StatusField& f : fields) {
    p.push_back(f.type);
    p.push_back(static_cast<std::uint8_t>(f.data.size()));
    p.insert(p.end(), f.data.begin(), f.data.end());
  }
  return p;
}

std::string hex(const Bytes& bytes) {
  std::string s;
  // Room for a space, two digits and the terminator; the first byte goes without the space, so 1B
  // 01 prints as "1B 01".
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    (void)std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

}  // namespace sim1284
