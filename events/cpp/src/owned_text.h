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

inline unexpected<std::string> error(std::string text) {
  return unexpected<std::string>(std::move(text));
}

}  // namespace velto::events::detail
