// The printer's binary status reply ("@BDC ST2\r\n" and typed fields) read
// into the status text that zutd keeps and its clients parse.
#ifndef VRK_DAEMON_RYXD_STATUS_H
#define VRK_DAEMON_RYXD_STATUS_H

#include <cstdint>

// The first field of `type` in a binary status reply, from offset 10 on;
// null when there is none or it runs past the reply. `length` receives the
// field's data length.
const std::uint8_t* find_status_field(int type, const std::uint8_t* reply, int reply_length,
                                      int* length);

// Builds the status text from a binary status reply ("@BDC ST2\r\n" and
// fields). The status length (text length plus its zero), or 0 when the
// reply names a cartridge colour that is not known.
int build_status_text(const std::uint8_t* reply, int reply_length, char text[256]);

#endif  // VRK_DAEMON_RYXD_STATUS_H
