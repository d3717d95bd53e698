#include "event_fields.h"

#include <cstring>
#include <set>
#include <string_view>

#include <json-c/json.h>

#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "text_checks.h"

namespace vlev {

namespace {

// The longest name, in bytes, that the log daemon keeps a value under.
constexpr size_t kLongestFieldName = 255;

// A setting the plug-ins switched off ({"enabled": <not "1">}) counts as
// absent.
bool switched_off(json_object *setting) {
  json_object *enabled = member(setting, "enabled");
  return json_object_is_type(setting, json_type_object) && enabled && !is_string(enabled, "1");
}

// What the plug-ins put between "MSG.velto-" and the name: the type as they
// format it, "syslog" for none (absent, switched off, or any value Python
// takes as false); a list or object, which no event has for a type, by its
// JSON text.
std::string type_word(json_object *type) {
  if (!type || switched_off(type)) return "syslog";
  switch (json_object_get_type(type)) {
    case json_type_string:
      return json_object_get_string_len(type) ? json_object_get_string(type) : "syslog";
    case json_type_boolean:
      return json_object_get_boolean(type) ? "True" : "syslog";
    case json_type_int:
      return json_object_get_int64(type) ? json_object_to_json_string(type) : "syslog";
    case json_type_double:
      return json_object_get_double(type) != 0 ? json_object_to_json_string(type) : "syslog";
    case json_type_array:
      return json_object_array_length(type) ? json_object_to_json_string(type) : "syslog";
    case json_type_object:
      return json_object_object_length(type) ? json_object_to_json_string(type) : "syslog";
    default:
      return "syslog";
  }
}

// The names of the view's fields that the daemon drops, as "name" -> field.
std::set<std::pair<std::string, std::string>> dropped_fields(json_object *view) {
  std::set<std::pair<std::string, std::string>> dropped;
  if (!view) return dropped;
  const std::string prefix = "MSG.velto-" + type_word(member(view, "message-type")) + ".";
  for (const char *section : {"message-params", "extend-message-params"}) {
    json_object *members = member(view, section);
    if (!json_object_is_type(members, json_type_object) || switched_off(members)) continue;
    const bool constants = std::string_view(section) == "message-params";
    json_object_object_foreach(members, name, value) {
      // A constant of null is not written, nor an extended field switched off.
      if ((constants && json_object_is_type(value, json_type_null)) || (!constants && switched_off(value))) continue;
      if (prefix.size() + std::strlen(name) > kLongestFieldName) dropped.emplace(name, prefix + name);
    }
  }
  return dropped;
}

}  // namespace

json_object *merged_copy(json_object *event, json_object *entry) {
  json_object *view = nullptr;
  json_object_deep_copy(event, &view, nullptr);
  merge_json_into(view, entry);
  return view;
}

std::optional<std::string> dropped_field_brought(json_object *before, json_object *after) {
  const auto had = dropped_fields(before);
  for (const auto &field : dropped_fields(after)) {
    if (had.count(field)) continue;
    report("invalid parameter name \"%s\": its field %s would be longer than the %zu bytes the log daemon keeps: "
           "not changed\n",
           printable(field.first).c_str(), printable(field.second).c_str(), kLongestFieldName);
    return field.first;
  }
  return std::nullopt;
}

}  // namespace vlev
