#include "sign/line_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "pool/stop_check.h"

Sock::OpenResult Sock::Open(const ServerAddress& address)
{
    hostent* entry = gethostbyname(address.host.c_str());
    if (entry == nullptr || entry->h_addr_list[0] == nullptr)
        return OpenResult::Unresolved;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(address.port);
    peer.sin_addr = *reinterpret_cast<in_addr*>(entry->h_addr_list[0]);

    fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return OpenResult::Refused;
    // Non-blocking from the start: a peer that never completes the handshake
    // holds the connect no longer than any other wait.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Close();
        return OpenResult::Refused;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || !waitFor(POLLOUT) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = -1;
    }
    if (error != 0) {
        Close();
        return OpenResult::Refused;
    }
    return OpenResult::Connected;
}

bool Sock::waitFor(short events)
{
    // In slices, so that a stop request ends the wait.
    constexpr int kSliceMs = 100;
    pollfd p{fd, events, 0};
    for (int waited = 0; waited < timeoutMs;) {
        const int slice = std::min(kSliceMs, timeoutMs - waited);
        const int rc = poll(&p, 1, slice);
        throwIfStopRequested();
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc == 0)
            waited += slice;
    }
    return false;
}

bool Sock::PutStringToServer(const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT))
            continue;
        return false;
    }
    return true;
}

std::string Sock::GetStringFromServer()
{
    std::string reply;
    bool lineSeen = false;
    timedOut = false;
    closed = false;
    tooLong = false;
    char block[65536];
    for (;;) {
        // A peer that keeps sending never lets the socket run dry.
        throwIfStopRequested();
        const ssize_t n = recv(fd, block, sizeof block, 0);
        if (n > 0) {
            if (static_cast<size_t>(n) > kMaxLineReplyBytes - reply.size()) {
                tooLong = true;
                return {};
            }
            lineSeen = lineSeen || std::find(block, block + n, '\n') != block + n;
            reply.append(block, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (lineSeen)
            break;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(POLLIN))
                continue;
            timedOut = true;
        } else {
            // Ended or reset before a line end: what came is no reply.
            closed = true;
        }
        break;
    }
    return trimTrailingSpace(reply);
}

void Sock::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
