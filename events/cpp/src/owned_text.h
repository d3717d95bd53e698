// Texts that the plain-function core hands over to the caller.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velto::events::detail {

// Copies and frees a text allocated by the core; empty for null.
inline std::optional<std::string> take_text(char *text) {
  if (!text) return std::nullopt;
  std::string copy(text);
  std::free(text);
  return copy;
}

// The core's texts end at their first NUL: a caller's text holding one,
// cut there, would name another event, group, file or subject.
inline bool holds_nul(const std::string &text) { return text.find('\0') != std::string::npos; }

// The text as the core takes it; null, which every core call answers as a
// failure, for one that holds a NUL.
inline const char *core_text(const std::string &text) { return holds_nul(text) ? nullptr : text.c_str(); }

inline unexpected<std::string> error(std::string text) {
  return unexpected<std::string>(std::move(text));
}

}  // namespace velto::events::detail
