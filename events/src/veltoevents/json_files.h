// JSON documents on disk and as text, the way the settings tree, the
// override file and the registry's getters need them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct json_object;
struct stat;

namespace vlev {

// The most bytes a file holds that its readers read, and what the files of
// that bound are called in a line about one past it.
struct FileBound {
  size_t bytes;
  const char *kind;
};
// The log plug-ins' settings loader refuses a settings file (an event file,
// a group file, the override file) larger than this, whole.
inline constexpr FileBound kSettingsFile{4194304, "settings file"};
// The diagnostics read no more of the audit rules file.
inline constexpr FileBound kAuditRulesFile{16777216, "audit rules file"};
// The library's own bound on the notifier list, which it reads and writes
// whole (lists hold a few lines per event).
inline constexpr FileBound kNotifierList{4194304, "notifier list"};

// A descriptor of the file opened for reading, or -1 when it cannot be
// opened or is no regular file. Opened without waiting: a FIFO would block
// the open, and so the program, for good.
int open_regular_file(const std::string &file);

// The whole file as open_regular_file finds it, or none: errno EFBIG when it
// holds more than the bound's bytes (of which no more than one past the
// bound are read).
std::optional<std::string> read_regular_file(const std::string &file, FileBound bound);

// The object at the top of a settings file, or null when the file cannot be
// read (errno EFBIG: past the settings file bound), is no regular file, or
// is no readable settings file (parse_settings_text) or its top level is
// not an object (errno EINVAL). opened, when given, gets the status of the
// file read.
json_object *read_json_object_file(const std::string &file, struct stat *opened = nullptr);

// "veltoevents: <file>: larger than <bytes> bytes, which no <kind> is:
// <consequence>".
void report_too_large(const std::string &file, FileBound bound, const char *consequence);

// Whether text fits the bound of file's readers; reports "<file>: would be
// <n> bytes, larger than the <bytes> its readers take: not changed" when not.
bool fits_readers(const std::string &file, const std::string &text, FileBound bound);

// What a write may do to a file already at its path.
enum class Existing { replace, keep };

// The text of obj as a settings file holds it: the pretty layout and a line end.
std::string json_file_text(json_object *obj);

// Writes obj whole in the pretty layout (temp file + rename). 0, or -1 with
// errno set (EEXIST when a file there is kept, EFBIG when the text is past
// the settings file bound: nothing written).
int write_json_file(const std::string &file, json_object *obj, Existing existing = Existing::replace);

// Writes text whole (temp file + rename): a file replaced keeps its owners
// and readers (velto_support::mode_replacing), a new file gets 0644 (the
// audit rules file 0640), whatever the umask; a symlink is followed.
// With Existing::keep only a new file is written. 0, or -1 with errno set
// (EFBIG when the text is past the bound: nothing written).
int write_text_file(const std::string &file, const std::string &text, FileBound bound,
                    Existing existing = Existing::replace);

// Parses a whole text as one JSON value (a caller's value, as leniently as
// the JSON library reads: comments, single quotes); null when it does not
// parse, holds more than one value or is the text null.
json_object *parse_json_value(const char *text);
// The same for a text that may hold NULs (which no JSON text does).
json_object *parse_json_text(std::string_view text);

// How many objects and arrays a settings file may hold nested in one
// another: the log plug-ins' reader takes no deeper either
// (MAX_JSON_NESTING of syslog_ng_mod_velto.config.mod_velto_events_loader).
constexpr size_t kReadableJsonNesting = 31;

// A settings file's text as the one value it holds, judged as the log
// plug-ins' reader judges it: strict JSON (no comments, no trailing commas,
// no single quotes, no NaN or infinite number, no number JSON does not
// write, no integer past the 64 bits the JSON library holds, no control
// character inside a string, UTF-8 only), nested no deeper than
// kReadableJsonNesting. Null for any other text: a file the plug-ins refuse
// is one the library refuses too, and the other way round.
json_object *parse_settings_text(std::string_view text);

// Whether every number in value is finite: NaN and the infinities are no
// JSON numbers (the JSON library writes them all the same, and the strict
// tokener takes them back; "1e999" becomes one).
bool finite_numbers(json_object *value);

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
