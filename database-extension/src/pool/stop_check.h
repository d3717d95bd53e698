// How long work learns that whoever waits for it wants it to stop: on the
// backend's thread the server's cancel, time-out or termination, on a worker
// thread the flag its waiting thread sets. Each thread has at most one poll;
// a plain program has none. Loops that may run long, libcurl's transfers and
// the changed pattern matchers ask it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

// What the calling thread's poll answers; false when it has none.
bool stopRequested();

// Thrown by work that ends because a stop was requested.
class WorkStopped : public std::exception {
public:
    const char* what() const noexcept override { return "the work was stopped on request"; }
};

// Throws WorkStopped when a stop is requested.
void throwIfStopRequested();

// Installs a poll for the calling thread while it lives; the previous one
// comes back after it.
class StopPollScope {
public:
    using Poll = bool (*)(const void* context);
    StopPollScope(Poll poll, const void* context);
    // Polls the flag.
    explicit StopPollScope(const std::atomic<bool>& flag);
    ~StopPollScope();
    StopPollScope(const StopPollScope&) = delete;
    StopPollScope& operator=(const StopPollScope&) = delete;

private:
    Poll previousPoll;
    const void* previousContext;
};

// The end of work running on other threads, which one thread waits for in
// short slices so that its own stop request reaches the work.
class WorkEnd {
public:
    // One more thread whose end is waited for; each calls finished() last.
    void started();
    void finished();
    // Waits until every started thread has finished. Between slices the
    // calling thread's poll is asked; once it asks to stop, `stop` is set for
    // the work to see, `wake` (when given) is run to rouse threads that wait
    // for something else, and the wait goes on. Answers whether it was set.
    bool wait(std::atomic<bool>& stop, const std::function<void()>& wake = {});

private:
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};
