/*
 * Escapes text for udev by doubling the given characters; assigned_text doubles "$" and "%", so
 * "5%$x" becomes "5%%$$x".
 */
#include "assigned_text.h"

namespace zolk {

std::string doubled(std::string_view text, std::string_view characters) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (characters.find(c) != std::string_view::npos)
      escaped += c;
    escaped += c;
  }
  return escaped;
}

std::string assigned_text(std::string_view text) { return doubled(text, "$%"); }

}  // namespace zolk
