// A port on 127.0.0.1 that never completes a connection: it listens, but
// its queue of connections not yet accepted is kept full, so the kernel
// drops every further handshake and the client retries until it gives up.
// Held until the object goes.
#pragma once

#include <string>
#include <vector>

namespace qarn_test {

class UnansweringPort {
public:
    UnansweringPort();
    ~UnansweringPort();
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;
    // "127.0.0.1:<port>"
    std::string address() const;

private:
    int listener_ = -1;
    std::vector<int> queued_;
    int port_ = 0;
};

} // namespace qarn_test
