/*
 * Holds a loopback port that is bound but never listened on, so connections to it are refused,
 * until the destructor closes the socket.
 */
#include "refusing_port.h"

#include <unistd.h>

#include "loopback_socket.h"

namespace qarn_test {

RefusingPort::RefusingPort()
{
    const LoopbackSocket bound = bindLoopback();
    fd_ = bound.fd;
    port_ = bound.port;
}

RefusingPort::~RefusingPort()
{
    close(fd_);
}

std::string RefusingPort::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace qarn_test
