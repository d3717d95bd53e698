#include "syslog_record.h"

#include <syslog.h>

#include "text_checks.h"

namespace vlev {

namespace {

// The escape kv-parser decodes for a character, or 0 for one it takes as it
// stands.
char escape_of(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return 0;
  }
}

// C0 controls without an escape, DEL, and the C1 controls U+0080..U+009F
// (UTF-8 0xC2 0x80..0x9F).
bool unreadable_control(const unsigned char *p) {
  return is_control_byte(*p) || (p[0] == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f);
}

// Appends "text" in the quoted form; the reason it cannot be, or null.
const char *append_quoted(std::string &record, const char *text) {
  if (!is_utf8(text)) return "is not UTF-8";
  record += '"';
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (const char escape = escape_of(*p)) {
      record += '\\';
      record += escape;
    } else if (unreadable_control(p)) {
      return "holds a control character";
    } else {
      record += static_cast<char>(*p);
    }
  }
  record += '"';
  return nullptr;
}

bool parser_key(const char *name) {
  if (!*name) return false;
  for (const char *c = name; *c; ++c) {
    const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                         (*c >= '0' && *c <= '9') || *c == '_' || *c == '.' || *c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> syslog_record(const char *id, GHashTable *attributes, std::string &problem) {
  std::string record = "type=";
  if (const char *reason = append_quoted(record, id)) {
    problem = std::string("its id ") + reason;
    return std::nullopt;
  }
  if (attributes) {
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, attributes);
    while (g_hash_table_iter_next(&it, &name, &value)) {
      const auto *text = static_cast<const char *>(name);
      if (!parser_key(text)) {
        problem = "invalid parameter name \"" + printable(text) + "\"";
        return std::nullopt;
      }
      record += ' ';
      record += text;
      record += '=';
      if (const char *reason = append_quoted(record, static_cast<const char *>(value))) {
        problem = "parameter \"" + std::string(text) + "\" " + reason;
        return std::nullopt;
      }
    }
  }
  return record;
}

bool write_syslog_record(const char *id, GHashTable *attributes, int facility, int level,
                         std::string &problem) {
  const std::optional<std::string> record = syslog_record(id, attributes, problem);
  if (!record) return false;
  openlog("veltoevents", LOG_ODELAY, facility);
  syslog(level, "%s", record->c_str());
  closelog();
  return true;
}

}  // namespace vlev
