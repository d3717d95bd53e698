// How long the library waits for what is outside it (the README lists
// them): one deadline each, after which the call fails and names what it
// waited for.
#pragma once

#include <chrono>

namespace vlev {

// Another process's hold of one of the library's locks: holders only read,
// decide and write files, never wait on a program or daemon there.
inline constexpr std::chrono::milliseconds kLockWait{10000};
// A program the library runs (systemctl), with what it started.
inline constexpr std::chrono::milliseconds kProgramWait{10000};
// The log daemon's answer to a reload: it answers once the new
// configuration runs (its plug-ins started).
inline constexpr std::chrono::milliseconds kReloadAnswer{10000};

}  // namespace vlev
