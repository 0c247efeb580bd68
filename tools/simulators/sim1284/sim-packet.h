// The simulated printer's own IEEE 1284.4 codec, written from the printer's
// side of the tables and kept apart from the daemon's engine so that each
// checks the other.
#ifndef VRK_TOOLS_SIMULATORS_SIM1284_SIM_PACKET_H
#define VRK_TOOLS_SIMULATORS_SIM1284_SIM_PACKET_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim1284 {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeader = 6;

// The job-language entry command that switches the printer to packets.
const Bytes& entry_command();

struct Packet {
  std::uint8_t psid = 0;
  std::uint8_t ssid = 0;
  std::uint16_t length = 0;  // whole packet
  std::uint8_t credit = 0;
  std::uint8_t control = 0;
  Bytes raw;  // header and payload

  const std::uint8_t* payload() const { return raw.data() + kHeader; }
  std::size_t payload_size() const { return raw.size() - kHeader; }
  // Transaction code (byte 6) of a socket 0 packet, -1 when there is none.
  int code() const { return psid == 0 && raw.size() > kHeader ? raw[kHeader] : -1; }
  // Byte `i` of the packet, 0 beyond its end.
  std::uint8_t at(std::size_t i) const { return i < raw.size() ? raw[i] : 0; }
  unsigned word(std::size_t i) const { return static_cast<unsigned>(at(i) << 8 | at(i + 1)); }
};

// Splits one packet off the front of a byte stream: 1 and the packet, 0
// when more bytes are needed, -1 when the header announces fewer than six
// bytes (the caller drops the header).
int take_packet(const std::uint8_t* data, std::size_t size, Packet* out, std::size_t* used);

// Packets on socket 0: header with credit 1 and control 0, the code, then
// the bytes given.
Bytes transaction(std::uint8_t code, std::initializer_list<std::uint8_t> rest);
Bytes entry_reply(std::uint8_t result);
Bytes init_reply(std::uint8_t result, std::uint8_t revision = 0x10);
Bytes open_channel_reply(std::uint8_t result, std::uint8_t socket, unsigned h2p, unsigned p2h,
                         unsigned credit = 0);
Bytes close_channel_reply(std::uint8_t result, std::uint8_t socket);
Bytes credit_reply(std::uint8_t result, std::uint8_t socket);
Bytes credit_request_reply(std::uint8_t result, std::uint8_t socket, unsigned credit);
Bytes exit_reply(std::uint8_t result);
// GetSocketID and GetServiceName replies: result, socket id, service name.
Bytes socket_id_reply(std::uint8_t result, std::uint8_t socket, const std::string& name);
Bytes service_name_reply(std::uint8_t result, std::uint8_t socket, const std::string& name);

// Commands the printer itself may send.
Bytes close_channel_command(std::uint8_t socket);
Bytes credit_command(std::uint8_t socket, unsigned credit);
Bytes credit_request_command(std::uint8_t socket, unsigned wanted, unsigned maximum = 0xFFFF);
Bytes exit_command();
Bytes error_packet(std::uint8_t code);

// A data packet on a channel.
Bytes data_packet(std::uint8_t socket, const Bytes& payload, std::uint8_t credit = 0,
                  std::uint8_t control = 1);

// The binary status reply: "@BDC ST2\r\n" and fields of type, length, data.
struct StatusField {
  std::uint8_t type;
  Bytes data;
};
Bytes status_reply(std::initializer_list<StatusField> fields);

std::string hex(const Bytes& bytes);

}  // namespace sim1284

#endif  // VRK_TOOLS_SIMULATORS_SIM1284_SIM_PACKET_H
