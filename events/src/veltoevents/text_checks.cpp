/*
 * Checks texts for UTF-8 and control characters, and shows them escaped. is_utf8 hands validation
 * to GLib, and control_character_at is the single test for a control character (ASCII, DEL, or a
 * C1 control in its two UTF-8 bytes). printable and has_control_character both walk a text through
 * that one test, so the two agree.
 */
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

namespace {

void append_hex(std::string &out, unsigned char c) {
  char hex[5];
  // hex holds the four characters of an escape such as "\x1b" and its NUL, so snprintf never cuts
  // one.
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

}  // namespace

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

size_t control_character_at(const char *text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  if (is_control_byte(p[0])) return 1;
  // p[1] is read only when p[0] is 0xc2, so a text that ends on that byte reads its NUL there and
  // yields 0.
  return p[0] == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f ? 2 : 0;
}

std::string printable(std::string_view text) {
  std::string out;
  const char *p = text.data();
  const char *const stop = p + text.size();
  while (p < stop) {
    const char *end = nullptr;
    // Stops at a NUL, a byte that starts no UTF-8 sequence or the end.
    g_utf8_validate(p, stop - p, &end);
    while (p < end) {
      const size_t control = control_character_at(p);
      if (control == 0) {
        out += *p++;
        continue;
      }
      for (const char *last = p + control; p < last; ++p) append_hex(out, static_cast<unsigned char>(*p));
    }
    // The byte GLib stopped at (a NUL or a broken sequence) is written as hex and stepped over, so
    // the outer loop always advances. For example, 'a', 0xff, 'b' becomes a\xffb.
    if (p < stop) append_hex(out, static_cast<unsigned char>(*p++));
  }
  return out;
}

std::string printable(const char *text) { return printable(std::string_view(text)); }

bool utf8_or_report(const char *what, const char *text) {
  if (!text || is_utf8(text)) return true;
  report("invalid %s \"%s\": not UTF-8\n", what, printable(text).c_str());
  return false;
}

bool has_control_character(const char *text) {
  for (const char *p = text; *p; ++p)
    if (control_character_at(p)) return true;
  return false;
}

}  // namespace vlev
