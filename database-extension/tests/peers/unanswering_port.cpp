/*
 * Binds a loopback port and listens with a backlog of 0. It then opens four non-blocking
 * connections to it that are never accepted, giving each up to 100 ms to finish its handshake, so
 * the accept queue stays full. The destructor closes those connections first and the listener
 * last.
 */
#include "unanswering_port.h"

#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_socket.h"

namespace qarn_test {

UnansweringPort::UnansweringPort()
{
    const LoopbackSocket bound = bindLoopback();
    listener_ = bound.fd;
    port_ = bound.port;
    if (listen(listener_, 0) != 0)
        throw std::runtime_error("no listening port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // Connections never accepted fill the queue (one is enough for a
    // backlog of 0); then a handshake no longer completes.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        queued_.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        // Waits until this handshake completes or 100 ms pass, so the next connect sees the queue
        // already taken.
        poll(&p, 1, 100);
    }
}

UnansweringPort::~UnansweringPort()
{
    for (int fd : queued_)
        close(fd);
    close(listener_);
}

std::string UnansweringPort::address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

} // namespace qarn_test
