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

// What a creation came to.
enum class Creation {
  refused,   // nothing created (reported)
  created,   // created, with its notifier entry where there is a list
  unlisted,  // created, but its notifier entry could not be added (reported)
  exists,    // IfExists::take: the tree holds it as a custom event, kept as it is
};

// vlev_create_event4, decided on the tree as it is under the settings lock:
// an event the tree holds is refused ("is already exists"), or with
// IfExists::take kept as it is when it is custom (nothing written).
Creation create_event(const char *id, const char *name_en, const char *name_ru, const char *group,
                      const VlevExtendedEventParams *params, IfExists if_exists);

// For an existing custom event that a process takes to send: adds the
// notifier entry that its creation could not add (or was killed before),
// once per process, never waiting for the list's lock (while another
// process holds it, a later call tries again) and only in a process that
// may write the list.
void take_notifier_entry(const char *id);

// vlev_add_event_to_notifyrc without waiting for the list's lock:
// kListBusy, nothing done and nothing reported, while another process
// holds it.
constexpr int kListBusy = 1;
int add_event_to_notifier_list_now(const char *id, const char *file);

}  // namespace vlev
