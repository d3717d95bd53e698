// One TCP connection to the signing server: blocking connect, then
// non-blocking sends and replies bounded by a time-out without progress.
#pragma once

#include <string>

#include "sign/line_protocol.h"

class Sock {
public:
    explicit Sock(int timeoutSeconds) : timeoutMs(timeoutSeconds * 1000) {}
    ~Sock() { Close(); }
    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;

    enum class OpenResult { Connected, Unresolved, Refused };
    OpenResult Open(const ServerAddress& address);
    // The whole text sent; false when the peer stopped taking it.
    bool PutStringToServer(const std::string& text);
    // One reply without its trailing white space: bytes up to the first line
    // feed (waiting for them at most the time-out), then what is already
    // there. TimedOut() tells whether the wait expired, Closed() whether the
    // peer ended the stream before a line feed came.
    std::string GetStringFromServer();
    bool TimedOut() const { return timedOut; }
    bool Closed() const { return closed; }
    void Close();

private:
    // Waits for `events` on the socket; false when the time-out expired.
    // Throws WorkStopped when the thread's stop poll asks to stop.
    bool waitFor(short events);

    int timeoutMs;
    int fd = -1;
    bool timedOut = false;
    bool closed = false;
};
