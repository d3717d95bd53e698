// One TCP connection to the signing server: a lookup and connect, sends and
// replies, each step bounded as a whole by the time-out however its peer
// drips its bytes, every wait and read answering the thread's stop poll.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "sign/line_protocol.h"

// The longest reply taken (all its lines): a longer one is no reply.
inline constexpr size_t kMaxLineReplyBytes = size_t{16} << 20;

class Sock {
public:
    explicit Sock(int timeoutSeconds) : timeout(std::chrono::seconds(timeoutSeconds)) {}
    ~Sock() { Close(); }
    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;

    // Unresolved also when the lookup outlasts the time-out, Refused when
    // the lookup and the connection together do.
    enum class OpenResult { Connected, Unresolved, Refused };
    OpenResult Open(const ServerAddress& address);
    // The whole text sent within the time-out; false when the peer stopped
    // taking it or took too long.
    bool PutStringToServer(const std::string& text);
    // One reply without its trailing white space: bytes up to the first line
    // feed, all within the time-out, then what is already there. A reply cut
    // off is none (""): TimedOut() tells whether the time-out ended it,
    // Closed() whether the peer ended the stream before a line feed came,
    // TooLong() whether it grew past kMaxLineReplyBytes.
    std::string GetStringFromServer();
    bool TimedOut() const { return timedOut; }
    bool Closed() const { return closed; }
    bool TooLong() const { return tooLong; }
    void Close();

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // Waits for `events` on the socket; false when the deadline passed.
    // Throws WorkStopped when the thread's stop poll asks to stop, also
    // when the socket is ready.
    bool waitFor(short events, Deadline deadline);

    std::chrono::milliseconds timeout;
    int fd = -1;
    bool timedOut = false;
    bool closed = false;
    bool tooLong = false;
};
