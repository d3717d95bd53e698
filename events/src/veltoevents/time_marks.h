// Times kept as a file's modification time, beside the override file: what
// every process on the machine sees at once, with one look at the file and
// without a lock (when a due reload of the log daemon was last tried, when
// the log daemon last kept silent), so that a forked child or a short-lived
// program does not start afresh what the machine did a moment ago.
#pragma once

#include <chrono>
#include <string>

struct stat;

namespace vlev {

// Whether the file's modification time lies less than `interval` back. A
// time ahead of the clock by more than a second (the clock set back since)
// counts as long past.
bool marked_within(const struct stat &st, std::chrono::seconds interval);

// The modification time of the regular file (never a link followed) set to
// now; false when it cannot be (missing, another user's).
bool mark_now(const std::string &file);

// The modification time of the regular file (never a link followed) set to
// the clock's start, which marked_within counts as long past for any
// interval: nothing marked yet. false when it cannot be.
bool mark_never(const std::string &file);

// mark_now, the file made (empty, mode 0644) when missing; nothing made or
// changed where something else than a regular file is.
bool make_or_mark_now(const std::string &file);

}  // namespace vlev
