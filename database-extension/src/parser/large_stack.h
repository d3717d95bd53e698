// Runs work on a thread of its own with a large stack, so that a pattern
// repeated many times ends in an error instead of overflowing the caller's
// stack. The work must not call into the server.
#pragma once

#include <cstddef>
#include <functional>

// Stack of the parse thread: about 300 bytes per repetition of a group at
// -O2, so some 800,000 repetitions.
inline constexpr size_t kParseStackBytes = size_t{256} << 20;
// Room kept free below the point where matching stops.
inline constexpr size_t kParseStackMargin = size_t{1} << 20;

// Runs `work` to its end on the new thread and rethrows what it threw. Signals
// stay blocked on that thread. The caller waits in short slices: once its
// stop poll asks to stop, the work's own poll says so too (the changed
// pattern matchers and the parser's loops ask it), and WorkStopped is thrown
// when the work has ended, whatever it threw. Throws std::runtime_error when
// no thread can be started.
void runWithLargeStack(const std::function<void()>& work, size_t stackBytes = kParseStackBytes);
