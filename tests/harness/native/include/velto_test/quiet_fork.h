// fork() for a test whose process may run other threads (ZeroMQ's, say)
// while its child runs code that allocates before it ends or runs a program.
#pragma once

#include <chrono>

#include <sys/types.h>

namespace velto_test {

// The sanitizer's allocator keeps no lock across fork(): a lock another
// thread held at that instant stays held in the child for good, and the
// child's first allocation of that size waits forever. So the fork is made
// once every other thread of this process sleeps in the kernel (seen twice
// in a row), or when `bound` has passed with one still running. At once
// when this is the process's only thread.
pid_t fork_when_other_threads_sleep(std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace velto_test
