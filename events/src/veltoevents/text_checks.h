// What the settings files, the notifier list and the messages can hold:
// UTF-8 texts only (the log plug-ins and the events daemon decode them as
// such), and ids that name one file of the tree and one notifier group.
#pragma once

#include <string>
#include <string_view>

namespace vlev {

bool is_utf8(const char *text);
bool is_utf8(std::string_view text);

// An ASCII control character or DEL.
bool is_control_byte(unsigned char c);

// The text as it may be shown on a terminal: control characters, DEL and
// bytes that are no UTF-8 as \xNN.
std::string printable(const char *text);

// Reports "invalid <what> "<text>": not UTF-8" and answers false for a text
// that is no UTF-8; a null text passes.
bool utf8_or_report(const char *what, const char *text);

// Whether text holds a control byte.
bool has_control_character(const char *text);

}  // namespace vlev
