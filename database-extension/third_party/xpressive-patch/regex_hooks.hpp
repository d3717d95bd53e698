// State that the changed matchers of this directory share with the grammar
// parser: the captures that back-references fall back on, and the lowest
// stack address the current thread's matching may use.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "pool/stop_check.h"

namespace regex_hooks {

// A capture kept as text, so it stays valid after the string it came from.
struct RecordedCapture {
    std::string text;
    bool matched = false;
};

// Group number -> the capture last recorded for it, shared by every pattern
// of the module; a back-reference to a group its own pattern lacks reads it.
// Defined once per module (not inline: an inline variable would be bound
// process-wide, across modules).
extern std::map<int, RecordedCapture> g_submatches;

// Below this address the repeat matchers stop with error_stack; null means
// the thread has no bound.
extern thread_local const char* stackFloor;

// Steps of matching, a clock for asking the stop poll. Shared by the
// threads and kept with relaxed loads and stores: a lost step costs nothing,
// and a thread-local counter costs a lookup at every step in a module.
extern std::atomic<unsigned> stopTicks;

// Asks the thread's stop poll about every 1024th step of matching and throws
// WorkStopped when it asks to stop: a search that backtracks for minutes
// still ends when its caller wants it to.
inline void pollStop()
{
    const unsigned ticks = stopTicks.load(std::memory_order_relaxed) + 1;
    stopTicks.store(ticks, std::memory_order_relaxed);
    if ((ticks & 1023u) == 0)
        throwIfStopRequested();
}

// True when the calling frame lies below the thread's floor.
inline bool stackExhausted()
{
    char here = 0;
    const char* volatile position = &here;
    return stackFloor != nullptr && position < stackFloor;
}

} // namespace regex_hooks
