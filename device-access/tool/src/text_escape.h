// Outside text as the tool shows it: bytes that are no part of a UTF-8
// character, and (in texts for a terminal) control characters, as the four
// characters \xNN, so that a value can neither act on a terminal nor make
// the output no UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace text {

enum class controls_t { kept, escaped };

// The text with what is to be shown as \xNN escaped; the text itself (no
// copy) when nothing is.
std::string_view escaped(std::string_view text, std::string& storage, controls_t controls);

}  // namespace text

// A text for standard error or a table cell: controls and stray bytes escaped.
std::string shown_text(std::string_view text);
