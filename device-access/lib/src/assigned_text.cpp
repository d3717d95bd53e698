#include "assigned_text.h"

namespace zolk {

std::string assigned_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '$' || c == '%')
      escaped += c;
    escaped += c;
  }
  return escaped;
}

}  // namespace zolk
