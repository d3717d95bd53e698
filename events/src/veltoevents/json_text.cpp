#include "json_text.h"

#include <array>

#include <json-c/json.h>

namespace vlev {

namespace {

// What a byte is to a JSON string: plain ASCII, a byte of a longer UTF-8
// sequence (written as it is), or one to escape ('"', '\\' and controls).
enum ByteKind : unsigned char { ascii, beyond_ascii, escaped };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0; c < 256; ++c)
    kinds[c] = c < 0x20 || c == '"' || c == '\\' ? escaped : c < 0x80 ? ascii : beyond_ascii;
  return kinds;
}();

void append_escape(std::string &out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(unicode, sizeof unicode);
    }
  }
}

}  // namespace

bool append_json_string(std::string &out, std::string_view text) {
  out += '"';
  bool only_ascii = true;
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const auto *const end = p + text.size();
  const auto *run = p;  // start of the plain bytes not yet written
  while (p < end) {
    if (kByteKinds[*p] == ascii) {
      ++p;
    } else if (kByteKinds[*p] == beyond_ascii) {
      only_ascii = false;
      ++p;
    } else {
      out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
      append_escape(out, *p);
      run = ++p;
    }
  }
  out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(end - run));
  out += '"';
  return only_ascii;
}

std::string compact_json(json_object *value) {
  const char *text =
      json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  return text ? text : "null";
}

}  // namespace vlev
