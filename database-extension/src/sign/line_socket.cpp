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
#include <memory>
#include <optional>
#include <vector>

#include "pool/stop_check.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait goes before it asks the thread's stop poll again.
constexpr std::chrono::milliseconds kSlice{100};

// A host lookup on the resolver's own thread (which blocks every signal),
// waited for in slices. A lookup given up while the resolver still runs it
// keeps its request until the resolver is done with it.
class HostLookup {
public:
    explicit HostLookup(const std::string& host) : request(std::make_unique<Request>())
    {
        reapAbandoned();
        request->host = host;
        request->hints.ai_family = AF_INET;
        request->hints.ai_socktype = SOCK_STREAM;
        request->block.ar_name = request->host.c_str();
        request->block.ar_request = &request->hints;
        gaicb* list[] = {&request->block};
        started = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) == 0;
    }
    ~HostLookup()
    {
        if (!started)
            return;
        if (gai_error(&request->block) == EAI_INPROGRESS && gai_cancel(&request->block) == EAI_NOTCANCELED) {
            abandoned().push_back(std::move(request));
            return;
        }
        release(*request);
    }
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // The first IPv4 address, nullopt when there is none or the deadline
    // passed first.
    std::optional<in_addr> address(Clock::time_point deadline)
    {
        if (!started)
            return std::nullopt;
        const gaicb* list[] = {&request->block};
        while (gai_error(&request->block) == EAI_INPROGRESS) {
            throwIfStopRequested();
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            const auto slice = std::min<Clock::duration>(kSlice, deadline - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
            const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            gai_suspend(list, 1, &wait);
        }
        if (gai_error(&request->block) != 0)
            return std::nullopt;
        for (const addrinfo* a = request->block.ar_result; a != nullptr; a = a->ai_next)
            if (a->ai_family == AF_INET)
                return reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        return std::nullopt;
    }

private:
    struct Request {
        std::string host;
        addrinfo hints{};
        gaicb block{};
    };

    static void release(Request& r)
    {
        if (r.block.ar_result != nullptr)
            freeaddrinfo(r.block.ar_result);
        r.block.ar_result = nullptr;
    }
    // The signing server's calls run on the backend's thread alone.
    static std::vector<std::unique_ptr<Request>>& abandoned()
    {
        static std::vector<std::unique_ptr<Request>> requests;
        return requests;
    }
    static void reapAbandoned()
    {
        auto& requests = abandoned();
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [](const std::unique_ptr<Request>& r) {
                                          if (gai_error(&r->block) == EAI_INPROGRESS)
                                              return false;
                                          release(*r);
                                          return true;
                                      }),
                       requests.end());
    }

    std::unique_ptr<Request> request;
    bool started = false;
};

} // namespace

Sock::OpenResult Sock::Open(const ServerAddress& address)
{
    // The lookup and the connection share one time-out.
    const Deadline deadline = Clock::now() + timeout;
    std::optional<in_addr> host;
    {
        HostLookup lookup(address.host);
        host = lookup.address(deadline);
    }
    if (!host)
        return OpenResult::Unresolved;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(address.port);
    peer.sin_addr = *host;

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
        if (errno != EINPROGRESS || !waitFor(POLLOUT, deadline) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = -1;
    }
    if (error != 0) {
        Close();
        return OpenResult::Refused;
    }
    return OpenResult::Connected;
}

bool Sock::waitFor(short events, Deadline deadline)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        // In slices, so that a stop request ends the wait.
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(kSlice, deadline - now));
        const int rc = poll(&p, 1, static_cast<int>(slice.count()));
        throwIfStopRequested();
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

bool Sock::PutStringToServer(const std::string& text)
{
    // A peer that takes the text a little at a time gets no more time than
    // one that takes nothing.
    const Deadline deadline = Clock::now() + timeout;
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

std::string Sock::GetStringFromServer()
{
    // One deadline for the whole reply: bytes that trickle in without a line
    // end do not extend it.
    const Deadline deadline = Clock::now() + timeout;
    std::string reply;
    bool lineSeen = false;
    timedOut = false;
    closed = false;
    tooLong = false;
    char block[65536];
    for (;;) {
        // A peer that keeps sending never lets the socket run dry.
        throwIfStopRequested();
        if (!lineSeen && Clock::now() >= deadline) {
            timedOut = true;
            return {};
        }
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
            if (waitFor(POLLIN, deadline))
                continue;
            timedOut = true;
        } else {
            // Ended or reset before a line end.
            closed = true;
        }
        return {};
    }
    return trimTrailingSpace(reply);
}

void Sock::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
