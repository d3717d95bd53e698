// What a run-time change may put into a settings file (the override file or
// an event file): names and values in UTF-8, and audit rules of one line.
#pragma once

#include <cstddef>

struct json_object;

namespace vlev {

// Whether the section (may be null) and the key are UTF-8; reports when not.
bool setting_names_acceptable(const char *section, const char *key);

// The value text parsed as one JSON value; null, reported as an invalid
// parameter value, when it does not parse, is no UTF-8, is a top-level
// "message-audit-rules" that lists a rule holding a line break, or is nested
// so deep that, inside the given number of objects around it in its file,
// the file would no longer be read.
json_object *parse_setting_value(const char *section, const char *key, const char *value,
                                 size_t objects_around);

// Whether what a change writes for the value text (its parsed value, or a
// text standing for it) holds only finite numbers: the JSON library writes
// NaN and the infinities, which would leave the whole file unread by the
// log plug-ins and the library alike; and only integers of 64 bits, which
// it holds as written (it reads any other as 2^64 - 1 or -2^63). Reports
// an invalid parameter value when not.
bool written_number_readable(json_object *written, const char *value);

}  // namespace vlev
