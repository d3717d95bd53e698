// Shared pieces of the custom event and group operations.
#pragma once

struct VlevExtendedEventParams;

namespace vlev {

constexpr const char *kCustomEventsGroup = "custom-events";

// Ids name files and directories written as root, and an event's id names
// its notifier group: only a single, proper path component no longer than a
// file name, in UTF-8, is accepted, and for an event none with brackets or
// control characters. Reports and answers false otherwise.
bool valid_event_id(const char *id);
// The same without a report.
bool acceptable_event_id(const char *id);
bool valid_group_id(const char *id);

// The file named as the group is the group's own: an event never takes its
// group's id. Reports and answers false when it would.
bool event_beside_its_group_file(const char *id, const char *group);

// What a creation does with an event the tree already holds.
enum class IfExists { refuse, take };

// vlev_create_event4, decided on the tree as it is under the settings lock:
// an event the tree holds is refused ("is already exists"), or with
// IfExists::take kept as it is when it is custom (1, nothing written).
// 0 when created, -1 on failure (reported).
int create_event(const char *id, const char *name_en, const char *name_ru, const char *group,
                 const VlevExtendedEventParams *params, IfExists if_exists);

}  // namespace vlev
