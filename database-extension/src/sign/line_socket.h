// One TCP connection to the signing server: a connect and non-blocking
// sends and replies, each bounded by a time-out without progress, every wait
// and read answering the thread's stop poll.
#pragma once

#include <cstddef>
#include <string>

#include "sign/line_protocol.h"

// The longest reply taken (all its lines): a longer one is no reply.
inline constexpr size_t kMaxLineReplyBytes = size_t{16} << 20;

class Sock {
public:
    explicit Sock(int timeoutSeconds) : timeoutMs(timeoutSeconds * 1000) {}
    ~Sock() { Close(); }
    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;

    // Refused also when the connection is not made within the time-out.
    enum class OpenResult { Connected, Unresolved, Refused };
    OpenResult Open(const ServerAddress& address);
    // The whole text sent; false when the peer stopped taking it.
    bool PutStringToServer(const std::string& text);
    // One reply without its trailing white space: bytes up to the first line
    // feed (waiting for them at most the time-out), then what is already
    // there. TimedOut() tells whether the wait expired, Closed() whether the
    // peer ended the stream before a line feed came, TooLong() whether the
    // reply grew past kMaxLineReplyBytes (the reply is then empty).
    std::string GetStringFromServer();
    bool TimedOut() const { return timedOut; }
    bool Closed() const { return closed; }
    bool TooLong() const { return tooLong; }
    void Close();

private:
    // Waits for `events` on the socket; false when the time-out expired.
    // Throws WorkStopped when the thread's stop poll asks to stop, also
    // when the socket is ready.
    bool waitFor(short events);

    int timeoutMs;
    int fd = -1;
    bool timedOut = false;
    bool closed = false;
    bool tooLong = false;
};
