// What the tests and the fuzz target reach of the socket client besides its
// interface. Not exported from the library.
#ifndef VEXA_SOCK_CLIENT_PRIVATE_H
#define VEXA_SOCK_CLIENT_PRIVATE_H

// Bytes of the largest payload the client sends.
constexpr int kSockPayloadMax = 1024;
// Bound of every connect, send and receive.
constexpr int kSockTimeoutMs = 3000;

// The connection's descriptor, -1 when there is none.
int sock_client_fd();
// Makes `fd` the connection (closing the one before), as if opened.
void sock_client_adopt(int fd);
// Shortens (or restores, with 0) the bound of the waits.
void sock_client_set_timeout_ms(int ms);

#endif  // VEXA_SOCK_CLIENT_PRIVATE_H
