// The status and command server of a test, on a loopback port of its own.
#ifndef VRK_DAEMON_TESTS_SERVER_FIXTURE_H
#define VRK_DAEMON_TESTS_SERVER_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "daemon/ryxd_comserv.h"

// Starts the server thread on a port that the system picks; `*port`
// receives it. Null when the port cannot be had.
inline ThreadHandle* serve_on_loopback(DaemonInfo* info, int* port) {
  if (comserv_listen(0, &info->listen_fd) != 0) {
    ADD_FAILURE() << "no port for the server";
    return nullptr;
  }
  sockaddr_in a{};
  socklen_t size = sizeof a;
  EXPECT_EQ(getsockname(info->listen_fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
  *port = ntohs(a.sin_port);
  return init_thread(comserv_main, info);
}

#endif  // VRK_DAEMON_TESTS_SERVER_FIXTURE_H
