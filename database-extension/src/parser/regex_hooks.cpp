/*
 * Defines the regex hooks' shared state: recorded captures, a per-thread stack floor and an atomic
 * stop-tick counter.
 */
#include "regex_hooks.hpp"

namespace regex_hooks {

std::map<int, RecordedCapture> g_submatches;
thread_local const char* stackFloor = nullptr;
std::atomic<unsigned> stopTicks{0};

} // namespace regex_hooks
