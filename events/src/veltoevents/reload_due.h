// Whether the log daemon has yet to read the settings tree: every creation
// of an event marks it, in a file beside the override file that every
// process sees, and the mark goes once a running daemon is seen to have
// read the tree after it (it started after the mark was read, or it was
// told to reload and did), whichever process sees that, and whatever
// systemctl answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "waits.h"

namespace vlev {

// "<override file>.reload-due".
std::string reload_due_path();

// Whether a mark can be written: there is none, or a regular file (the
// mark). Anything else there (a folder, a link, a FIFO) is no mark of the
// library's, neither written through nor replaced: reported, false. Under
// the settings lock, before a creation writes anything.
bool reload_can_be_marked();

// Marks a reload due, with a mark of its own. Under the settings lock,
// before the event file is written: a writer killed after the mark leaves
// a reload due, never an event no daemon is told of. The mark is written
// as never tried (its time: see kReloadRetryInterval), whatever became of
// an earlier mark's try. false, reported, when the mark cannot be written.
bool mark_reload_due();

// A due reload as read under the settings lock: the mark, and the boot
// clock's tick when it was read (every creation marked before it was whole
// by then).
struct DueReload {
  std::string mark;
  uint64_t read_at = 0;
};

// The reload due now, or none; -1 in failed (reported) when the settings
// lock cannot be taken to read it in time. None, not failed, for a process
// that may not take the lock at all (a user other than root). A mark that
// is no regular file is no due reload (reported once in a process). The
// reload is asked for: its try is recorded, whenever the last one was.
std::optional<DueReload> due_reload(int &failed);

// A due reload claimed for a try by this process, on the send path: none
// while no reload is due, while one was tried on this machine less than
// kReloadRetryInterval ago (by any process: a forked child or a process
// started since counts it as its own), while another process holds the
// settings lock (not waited for: a later look tries) or when this process
// may not take it (only a process that may clear the mark tries a reload).
// Nothing reported. The try is recorded (the mark's time) before it is
// made, so that no other process makes one meanwhile.
std::optional<DueReload> claim_due_reload_try();

// Clears the mark, unless a creation made a new one since it was read,
// waiting at most `wait` for the settings lock (not had: the mark stays).
void clear_reload(const DueReload &due, std::chrono::milliseconds wait = kLockWait);

// How often a due reload is tried on the send path, on the machine as a
// whole: one try, made or not, by any process (a creation's own included),
// holds the next back this long. When it was made is kept in the mark
// itself, as its modification time: every process that sees the mark sees
// it, with no file of its own and without the settings lock. Writing the
// mark is no try: a creation leaves it dated as never tried, so a reload
// that its creation did not try itself is tried by the first sender.
inline constexpr std::chrono::seconds kReloadRetryInterval{60};

}  // namespace vlev
