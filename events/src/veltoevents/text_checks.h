// What the settings files, the notifier list and the messages can hold:
// UTF-8 texts only (the log plug-ins and the events daemon decode them as
// such), and ids that name one file of the tree and one notifier group.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlev {

bool is_utf8(const char *text);
bool is_utf8(std::string_view text);

// An ASCII control character or DEL.
bool is_control_byte(unsigned char c);

// The length in bytes of the control character that text starts with: 1 for
// an ASCII one or DEL, 2 for a C1 control (U+0080..U+009F in UTF-8), 0 for
// none. One rule for every check of ids, names and values.
size_t control_character_at(const char *text);

// The text as it may be shown on one line of a terminal: control
// characters (C1 included, and NUL inside a view), DEL and bytes that are no
// UTF-8 as \xNN.
std::string printable(std::string_view text);
std::string printable(const char *text);

// Reports "invalid <what> "<text>": not UTF-8" and answers false for a text
// that is no UTF-8; a null text passes.
bool utf8_or_report(const char *what, const char *text);

// Whether text holds a control character (C1 included).
bool has_control_character(const char *text);

}  // namespace vlev
