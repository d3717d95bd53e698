// Whether the log daemon has yet to read the settings tree: every creation
// of an event marks it, in a file beside the override file that every
// process sees, and the mark goes once a running daemon is seen to have
// read the tree after it (it started after the mark was read, or it was
// told to reload and did), whichever process sees that, and whatever
// systemctl answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vlev {

// "<override file>.reload-due".
std::string reload_due_path();

// Marks a reload due, with a mark of its own. Under the settings lock,
// before the event file is written: a writer killed after the mark leaves
// a reload due, never an event no daemon is told of. false, reported, when
// the mark cannot be written.
bool mark_reload_due();

// A due reload as read under the settings lock: the mark, and the boot
// clock's tick when it was read (every creation marked before it was whole
// by then).
struct DueReload {
  std::string mark;
  uint64_t read_at = 0;
};

// The reload due now, or none; -1 in failed (reported) when the settings
// lock cannot be taken to read it.
std::optional<DueReload> due_reload(int &failed);

// Clears the mark, unless a creation made a new one since it was read.
void clear_reload(const DueReload &due);

}  // namespace vlev
