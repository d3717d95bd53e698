#include "daemon_message.h"

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include <glib.h>

#include "json_text.h"
#include "message_template.h"
#include "syslog_names.h"
#include "text_checks.h"

namespace vlev {

namespace {

uint32_t message_counter = 0;

uint32_t next_message_number() { return ++message_counter; }

// A message refused after its number was taken gives the number back.
void return_message_number() { --message_counter; }

// "%ld.%03ld:%u" of seconds, milliseconds and the message number, quoted.
// The text of the seconds is made once a second, not once a message.
std::string_view unique_id(const timespec &now, uint32_t number) {
  static char text[64];
  static bool made = false;
  static time_t made_for = 0;
  static size_t seconds_end = 0;  // after '"', the seconds and '.'
  if (!made || now.tv_sec != made_for) {
    seconds_end = static_cast<size_t>(std::snprintf(text, sizeof text, "\"%ld.", static_cast<long>(now.tv_sec)));
    made = true;
    made_for = now.tv_sec;
  }
  char *p = text + seconds_end;
  const long milliseconds = now.tv_nsec / 1000000;
  *p++ = static_cast<char>('0' + milliseconds / 100);
  *p++ = static_cast<char>('0' + milliseconds / 10 % 10);
  *p++ = static_cast<char>('0' + milliseconds % 10);
  *p++ = ':';
  p = std::to_chars(p, text + sizeof text - 1, number).ptr;
  *p++ = '"';
  return {text, static_cast<size_t>(p - text)};
}

// Everything before the "MSG" key: the local time by "%Y-%m-%dT%H:%M:%S%z",
// host, program, priority and facility.
struct MessageHead {
  std::string text;
  bool utf8 = true;
};

// Made anew only when the second, the level, the facility or the host
// changes.
const MessageHead &message_head(time_t now, int level, int facility) {
  static MessageHead made;
  static time_t made_at = -1;
  static int made_level, made_facility;
  static std::string made_host;
  if (now == made_at && level == made_level && facility == made_facility && made_host == hostname)
    return made;
  struct tm local {};
  localtime_r(&now, &local);
  char date[64];
  if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) date[0] = '\0';
  std::string &head = made.text;
  head = "{\"ISODATE\":";
  append_json_string(head, date);
  head += ",\"HOST\":";
  append_json_string(head, hostname);
  head += ",\"PROGRAM\":";
  append_json_string(head, program_invocation_name ? program_invocation_name : "");
  head += ",\"PRIORITY\":\"";
  head += level_name(level);
  head += "\",\"FACILITY\":\"";
  head += facility_name(facility);
  head += "\",\"MSG\":{";
  made_at = now;
  made_level = level;
  made_facility = facility;
  made_host = hostname;
  made.utf8 = is_utf8(head);
  return made;
}

struct Parameter {
  std::string_view name;
  std::string_view value;
};

// Writes the members of the parameter object, with the commas between them,
// noting whether every text it quoted was ASCII.
class MemberWriter {
 public:
  // first: whether no member was written before.
  explicit MemberWriter(std::string &out, bool first = true) : out_(out), first_(first) {}
  bool quoted_ascii() const { return ascii_; }
  // Members already joined as JSON text.
  void joined(std::string_view text) {
    if (text.empty()) return;
    separate();
    out_ += text;
  }
  // key: the name as JSON text, or empty to quote name.
  void member(std::string_view name, std::string_view key, std::string_view json,
              const char *text) {
    separate();
    if (key.empty())
      ascii_ = append_json_string(out_, name) && ascii_;
    else
      out_ += key;
    out_ += ':';
    if (text)
      ascii_ = append_json_string(out_, text) && ascii_;
    else
      out_ += json;
  }

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string &out_;
  bool first_;
  bool ascii_ = true;
};

// No extended parameter takes the place of a member the template writes:
// the message (all of it but its closing braces) is the head, the "MSG"
// key, the template's parameters, the extended parameters, the titles and
// the unique id, written in place. It and the merged body answer whether
// every parameter text was ASCII.
bool write_plain_message(std::string &out, const MessageTemplate &t, const MessageHead &head,
                         const std::vector<Parameter> &params, std::string_view id_text) {
  static constexpr std::string_view kUniqueId = "\"unique_id\":";
  const std::string_view params_text = t.params_text(), titles_text = t.titles_text();
  size_t bound = head.text.size() + t.msg_key.size() + params_text.size() + titles_text.size() + kUniqueId.size() +
                 id_text.size() + 5;
  for (const auto &p : params) bound += json_string_bound(p.name.size()) + json_string_bound(p.value.size()) + 2;
  out.resize(bound);
  char *at = out.data();
  const auto put = [&](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  // A comma before every member but the first.
  bool first = true;
  const auto separate = [&] {
    if (!first) *at++ = ',';
    first = false;
  };
  put(head.text);
  put(t.msg_key);
  put(":{");
  if (!params_text.empty()) {
    separate();
    put(params_text);
  }
  bool ascii = true;
  for (const auto &p : params) {
    separate();
    at = write_json_string(at, p.name, ascii);
    *at++ = ':';
    at = write_json_string(at, p.value, ascii);
  }
  if (!titles_text.empty()) {
    separate();
    put(titles_text);
  }
  separate();
  put(kUniqueId);
  put(id_text);
  out.resize(static_cast<size_t>(at - out.data()));
  return ascii;
}

// One member of the parameter object. A later member of the same name
// replaces the value of an earlier one in its place.
struct Slot {
  std::string_view name;
  std::string_view key;        // the name as JSON text, or empty: quote name
  std::string_view json;       // JSON text of the value, or
  const char *text = nullptr;  // a text to quote
};

// Whether a member of that name was there (and took the slot's value).
bool put(std::vector<Slot> &slots, Slot slot) {
  for (auto &existing : slots) {
    if (existing.name == slot.name) {
      existing.json = slot.json;
      existing.text = slot.text;
      return true;
    }
  }
  slots.push_back(slot);
  return false;
}

bool append_merged_body(std::string &out, const MessageTemplate &t,
                        const std::vector<Parameter> &params, std::string_view id_text) {
  static std::vector<Slot> slots;
  slots.clear();
  for (const auto &m : t.params) slots.push_back({m.name, m.key, m.value});
  bool replaced = false;
  for (const auto &p : params) replaced |= put(slots, {p.name, {}, {}, p.value.data()});
  if (t.type_ru) replaced |= put(slots, {"type_ru", "\"type_ru\"", *t.type_ru});
  if (t.type_en) replaced |= put(slots, {"type_en", "\"type_en\"", *t.type_en});
  replaced |= put(slots, {"unique_id", "\"unique_id\"", id_text});
  MemberWriter writer(out);
  for (const auto &slot : slots) writer.member(slot.name, slot.key, slot.json, slot.text);
  // A parameter replaced by a later member was not quoted: look at them all.
  return writer.quoted_ascii() && !replaced;
}

}  // namespace

DaemonMessage build_daemon_message(const char *id, int facility, int level,
                                   const VlevExtendedEventParams *params, std::string &out) {
  if (!id) return DaemonMessage::none;
  const MessageTemplate *t = message_template(id);
  if (!t) return DaemonMessage::none;
  if (!t->utf8) return DaemonMessage::not_utf8;

  static std::vector<Parameter> parameters;
  parameters.clear();
  bool replaces = !t->joinable;
  if (params && params->table) {
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, params->table);
    while (g_hash_table_iter_next(&it, &name, &value)) {
      parameters.push_back({static_cast<const char *>(name), static_cast<const char *>(value)});
      replaces = replaces || t->writes(parameters.back().name);
    }
  }
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const MessageHead &head = message_head(now.tv_sec, level, facility);
  if (!head.utf8) return DaemonMessage::not_utf8;
  const std::string_view id_text = unique_id(now, next_message_number());

  bool ascii;
  if (replaces) {
    out = head.text;
    out += t->msg_key;
    out += ":{";
    ascii = append_merged_body(out, *t, parameters, id_text);
  } else {
    ascii = write_plain_message(out, *t, head, parameters, id_text);
  }
  out += "}}}";
  // Texts with other bytes are looked at once more, whole: the daemon
  // decodes UTF-8 only.
  if (!ascii) {
    for (const auto &p : parameters) {
      if (is_utf8(p.name) && is_utf8(p.value)) continue;
      return_message_number();
      return DaemonMessage::not_utf8;
    }
  }
  return DaemonMessage::built;
}

}  // namespace vlev
