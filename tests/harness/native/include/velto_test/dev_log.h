// The system log's socket for a benchmark that runs in the namespace runner
// with a private /dev: a datagram socket bound at /dev/log, with a large
// receive buffer and reads that wait 100 ms at most.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velto_test {

// Exits the program when /dev/log cannot be bound (not in the runner).
inline int bind_dev_log() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
  unlink(addr.sun_path);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::perror("bind /dev/log (run inside the namespace runner)");
    std::exit(1);
  }
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace velto_test
