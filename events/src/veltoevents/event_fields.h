// The fields the log plug-ins write for an event: each member of its
// "message-params" and "extend-message-params" becomes the field
// "MSG.velto-<message-type>.<name>" ("MSG.velto-syslog.<name>" for an event
// without a type), which the log daemon keeps only when the name is at most
// 255 bytes long; a longer one is dropped from every message of the event.
#pragma once

#include <optional>
#include <string>

struct json_object;

namespace vlev {

// The event file's object with the override entry (may be null) merged in,
// as the plug-ins merge them; the caller owns the copy.
json_object *merged_copy(json_object *event, json_object *entry);

// A field of the view `after` that the log daemon would drop and that the
// view `before` (may be null) did not have already, reported ("invalid
// parameter name ... : not changed"), or none: a change is refused only
// for what it brings, never for what an event held before.
std::optional<std::string> dropped_field_brought(json_object *before, json_object *after);

}  // namespace vlev
