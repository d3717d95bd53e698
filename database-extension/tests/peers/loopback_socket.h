// A TCP socket bound to a free port on 127.0.0.1, for the test ports that
// misbehave on purpose.
#pragma once

namespace qarn_test {

struct LoopbackSocket {
    int fd;
    int port;
};

// Throws std::runtime_error when no port can be bound.
LoopbackSocket bindLoopback();

} // namespace qarn_test
