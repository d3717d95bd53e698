#include "syslog_record.h"

#include <syslog.h>

#include <cstring>
#include <string>
#include <string_view>

#include "syslog_ng_message_size.h"
#include "text_checks.h"

namespace vlev {

namespace {

constexpr const char *kIdent = "veltoevents";

// Keys the record writes itself: a parameter of that name would replace them
// in what kv-parser reads.
constexpr const char *kRecordKeys[] = {"type"};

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

// Appends "text" in the quoted form; the reason it cannot be, or null.
const char *append_quoted(std::string &record, const char *text) {
  if (!is_utf8(text)) return "is not UTF-8";
  record += '"';
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (const char escape = escape_of(*p)) {
      record += '\\';
      record += escape;
    } else if (control_character_at(reinterpret_cast<const char *>(p))) {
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

bool record_key(const char *name) {
  for (const char *key : kRecordKeys)
    if (std::strcmp(name, key) == 0) return true;
  return false;
}

// What glibc's syslog() puts before the record: "<pri>Mmm dd hh:mm:ss
// veltoevents: ". It keeps the facility and level bits of the level and,
// where these bring no facility, takes openlog()'s; openlog() ignores a
// facility of 0 or with other bits, keeping the process's earlier one, at
// most LOG_FACMASK.
size_t syslog_header_size(int facility, int level) {
  int priority = level & (LOG_FACMASK | LOG_PRIMASK);
  if ((priority & LOG_FACMASK) == 0) {
    const bool taken = facility != 0 && (facility & ~LOG_FACMASK) == 0;
    priority |= taken ? facility : LOG_FACMASK;
  }
  return std::to_string(priority).size() + std::strlen("<>Mmm dd hh:mm:ss ") + std::strlen(kIdent) +
         std::strlen(": ");
}

}  // namespace

// The log plug-ins keep a parameter in the events journal under
// "MSG.velto-custom.<name>", and the log daemon holds no name longer than
// 255 bytes: a longer one would vanish from the journal.
constexpr size_t kLongestParameterName = 255 - std::string_view("MSG.velto-custom.").size();

bool record_parameter_name(const char *name) {
  return parser_key(name) && !record_key(name) && std::strlen(name) <= kLongestParameterName;
}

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
      if (!record_parameter_name(text)) {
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
  // The daemon reads that many bytes of a datagram, the header before the
  // record included (a bound shorter than the header leaves no room).
  const size_t bound = log_daemon_message_size(), header = syslog_header_size(facility, level);
  if (const size_t limit = bound > header ? bound - header : 0; record->size() > limit) {
    problem = "its record is " + std::to_string(record->size()) + " bytes, the log daemon reads at most " +
              std::to_string(limit);
    return false;
  }
  openlog(kIdent, LOG_ODELAY, facility);
  syslog(level, "%s", record->c_str());
  closelog();
  return true;
}

}  // namespace vlev
