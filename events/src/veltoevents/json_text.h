// Compact JSON text written by hand for the hot sending path; identical to
// what the JSON library writes in its plain form without slash escaping.
#pragma once

#include <string>
#include <string_view>

struct json_object;

namespace vlev {

// Appends text as a JSON string (in double quotes, escaped); answers
// whether text was all ASCII (and so UTF-8 without a further look).
bool append_json_string(std::string &out, std::string_view text);

// The most bytes text takes as a JSON string (every byte a "\u00XX").
constexpr size_t json_string_bound(size_t size) { return 6 * size + 2; }
// Writes text as a JSON string at `at`, which has room for
// json_string_bound(text.size()) bytes, and answers where it ended; all_ascii
// is cleared when text was not all ASCII.
char *write_json_string(char *at, std::string_view text, bool &all_ascii);
// The JSON library's compact text of a value (no blanks, "/" unescaped).
std::string compact_json(json_object *value);

}  // namespace vlev
