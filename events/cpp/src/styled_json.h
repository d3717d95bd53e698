// Registry JSON text re-read and rendered in the JSON library's styled form.
#pragma once

#include <string>

#include <velto/events.hpp>

namespace velto::events::detail {

// "failed to get JSON object" for a null text, else the styled document
// or the reader's error.
result<std::string> styled_json(const char *registry_text);

// The text of a JSON document: a string without its quotes, anything else
// as it came.
std::string plain_text(const std::string &json_text);

}  // namespace velto::events::detail
