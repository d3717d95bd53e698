// fork() in a test process whose other threads may be allocating.
#pragma once

namespace velto_test {

// Whether the address sanitizer's allocator, thread and stack locks are taken
// around every fork() of this process, so that none is held in the child by
// a thread that the child does not have. False without the sanitizer (the C
// library's allocator looks after itself) or when its runtime lacks them.
bool sanitizer_locks_held_across_fork();

}  // namespace velto_test
