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
// The JSON library's compact text of a value (no blanks, "/" unescaped).
std::string compact_json(json_object *value);

}  // namespace vlev
