// fork() for a test whose process may run other threads (ZeroMQ's, say)
// while its child runs code that allocates before it ends or runs a program.
#pragma once

#include <chrono>

#include <sys/types.h>

namespace velto_test {

// The sanitizer's allocator, thread and stack locks are held across every
// fork (sanitizer_fork_locks.h). Its other locks (the quarantine's, say)
// are not: a lock another thread held at the fork instant stays held in the
// child for good. So the fork is made once every other thread of this
// process sleeps in the kernel (seen twice in a row), or when `bound` has
// passed with one still running. At once when this is the process's only
// thread.
pid_t fork_when_other_threads_sleep(std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace velto_test
