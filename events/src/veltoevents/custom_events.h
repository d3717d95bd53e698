// Shared pieces of the custom event and group operations.
#pragma once

namespace vlev {

constexpr const char *kCustomEventsGroup = "custom-events";

// Ids name files and directories written as root, and an event's id names
// its notifier group: only a single, proper path component no longer than a
// file name, in UTF-8, is accepted, and for an event none with brackets or
// control characters. Reports and answers false otherwise.
bool valid_event_id(const char *id);
bool valid_group_id(const char *id);

// The file named as the group is the group's own: an event never takes its
// group's id. Reports and answers false when it would.
bool event_beside_its_group_file(const char *id, const char *group);

}  // namespace vlev
