// JSON documents on disk and as text, the way the settings tree, the
// override file and the registry's getters need them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct json_object;

namespace vlev {

// A descriptor of the file opened for reading, or -1 when it cannot be
// opened or is no regular file. Opened without waiting: a FIFO would block
// the open, and so the program, for good.
int open_regular_file(const std::string &file);

// The whole file as open_regular_file finds it, or none.
std::optional<std::string> read_regular_file(const std::string &file);

// The object at the top of the file, or null when the file cannot be read,
// is no regular file, does not parse or its top level is not an object.
json_object *read_json_object_file(const std::string &file);

// What a write may do to a file already at its path.
enum class Existing { replace, keep };

// Writes obj whole in the pretty layout (temp file + rename). 0, or -1 with
// errno set (EEXIST when a file there is kept).
int write_json_file(const std::string &file, json_object *obj, Existing existing = Existing::replace);

// Writes text whole (temp file + rename): a file replaced keeps its mode and
// owners, a new one gets mode 0666 less the umask; a symlink is followed.
// With Existing::keep only a new file is written. 0, or -1 with errno set.
int write_text_file(const std::string &file, const std::string &text, Existing existing = Existing::replace);

// Parses a whole text as one JSON value; null when it does not parse, holds
// more than one value or is the text null.
json_object *parse_json_value(const char *text);

// How many objects and arrays the file reader takes nested in one another
// (the JSON library's default depth): a file nested deeper does not parse.
constexpr size_t kReadableJsonNesting = 31;

// How many objects and arrays value is nested: 0 for a number, string,
// boolean or null, 1 for a flat object or array.
size_t json_nesting(json_object *value);

// The member `name` of obj when obj is an object holding it, else null.
json_object *member(json_object *obj, const char *name);

// The member `name` of obj as text when it is a JSON string, else null.
const char *string_member(json_object *obj, const char *name);

// Whether value is a JSON string equal to text.
bool is_string(json_object *value, const char *text);

}  // namespace vlev
