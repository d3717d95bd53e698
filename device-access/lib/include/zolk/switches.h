// The four global switches in the admin configuration file (group "dac").
#pragma once

#include <functional>
#include <string>

#include "records.h"

namespace zolk {

// The switches of the file; the defaults when it does not exist.
configuration_t load(std::string const& path);
// Writes all four switches and reports the state event after a good write.
void save(configuration_t const& configuration, std::string const& path);
// Settles an unresolved state: on when a local rule file exists.
void resolve_state(configuration_t& configuration);
// Runs the change while this thread holds the lock of the admin
// configuration file at the path ("<path>.lock", made with mode 0600): a
// command that reads the switches, decides and saves them, or generates or
// removes the rule files by them, holds it across all of it, so that a
// second process doing the same waits. save takes the lock itself and does
// not wait for it again inside. The lock is beside the file a link at the
// path leads to; where that file's folder is missing or read-only (no change
// can be saved there) the change runs unlocked.
// Taken before the devices file's lock, never after it.
void with_configuration_locked(std::string const& path, std::function<void()> const& change);

// The record that the generated rule files may not follow the switches of
// the admin configuration file at the path ("<file>.pending" beside the file
// a link at the path leads to, shortened where the file's name leaves no
// room for the suffix): made before a switch is saved, removed once a commit
// has put the rule files in step, or when the save was refused. Found, it
// tells of a switch whose commit failed or was cut short. Changed under the
// file's lock. mark answers whether it made the record (false when one was
// there, or the folder takes no file: no switch can be saved there).
bool mark_rule_files_pending(std::string const& path);
bool rule_files_pending(std::string const& path);
void clear_rule_files_pending(std::string const& path);

}  // namespace zolk
