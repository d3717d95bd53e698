/*
 * Keeps one stop poll per thread in thread-local slots, which StopPollScope swaps in and restores
 * so that scopes nest like a stack, and which stopRequested asks. WorkEnd counts running threads
 * under a mutex. Its wait checks that count once per slice and, between slices, asks the waiting
 * thread's own poll, turning a stop request into the shared flag and an optional wake call.
 */
#include "pool/stop_check.h"

#include <chrono>

namespace {

// How often a waiting thread asks its poll.
constexpr std::chrono::milliseconds kWaitSlice{50};

thread_local StopPollScope::Poll currentPoll = nullptr;
thread_local const void* currentContext = nullptr;

bool flagSet(const void* flag)
{
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

} // namespace

bool stopRequested()
{
    return currentPoll != nullptr && currentPoll(currentContext);
}

void throwIfStopRequested()
{
    if (stopRequested())
        throw WorkStopped();
}

StopPollScope::StopPollScope(Poll poll, const void* context) : previousPoll(currentPoll), previousContext(currentContext)
{
    currentPoll = poll;
    currentContext = context;
}

StopPollScope::StopPollScope(const std::atomic<bool>& flag) : StopPollScope(flagSet, &flag) {}

StopPollScope::~StopPollScope()
{
    currentPoll = previousPoll;
    currentContext = previousContext;
}

void WorkEnd::started()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++running;
}

void WorkEnd::finished()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0)
        ended.notify_all();
}

bool WorkEnd::wait(std::atomic<bool>& stop, const std::function<void()>& wake)
{
    bool asked = false;
    std::unique_lock<std::mutex> lock(mutex);
    while (!ended.wait_for(lock, kWaitSlice, [this] { return running == 0; })) {
        // Once the poll has asked to stop, it is not asked again; the loop only waits out the
        // work.
        if (asked)
            continue;
        // The lock is dropped while polling and waking, so the workers' finished() calls can go on
        // meanwhile.
        lock.unlock();
        asked = stopRequested();
        if (asked) {
            stop.store(true);
            if (wake)
                wake();
        }
        lock.lock();
    }
    return asked;
}
