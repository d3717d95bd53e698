#include "text_checks.h"

#include <cstdio>
#include <cstring>

#include <glib.h>

#include "diagnostics.h"

namespace vlev {

bool is_utf8(const char *text) { return g_utf8_validate(text, -1, nullptr); }

bool is_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string printable(const char *text) {
  std::string out;
  const char *p = text;
  while (*p) {
    const char *end = nullptr;
    g_utf8_validate(p, -1, &end);
    for (; p < end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7f) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += *p;
      }
    }
    if (*p) {  // a byte that starts no UTF-8 sequence
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(*p));
      out += hex;
      ++p;
    }
  }
  return out;
}

bool utf8_or_report(const char *what, const char *text) {
  if (!text || is_utf8(text)) return true;
  report("invalid %s \"%s\": not UTF-8\n", what, printable(text).c_str());
  return false;
}

bool has_control_character(const char *text) {
  for (const char *p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace vlev
