// Reading and changing an event's parameters at run time. Changes live in
// the event's override entry and in its merged view.
#include <cstdio>
#include <cstring>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "setting_values.h"

namespace vlev {

namespace {

// The result is a strdup'd copy of the value's JSON text, which the caller releases with free; a
// null value gives null.
char *text_copy(json_object *value) {
  return value ? strdup(json_object_to_json_string(value)) : nullptr;
}

// The section object of entry, made (or replacing a non-object) when needed.
json_object *section_of(json_object *entry, const char *section) {
  json_object *object = member(entry, section);
  // A missing member, or one that is not an object, is replaced by a new object, so put_value
  // never adds a key into a string or an array.
  if (!json_object_is_type(object, json_type_object)) {
    object = json_object_new_object();
    json_object_object_add(entry, section, object);
  }
  return object;
}

void put_value(json_object *entry, const char *section, const char *key, json_object *value) {
  json_object_object_add(section ? section_of(entry, section) : entry, key, value);
}

// Numbers and booleans are kept as the text they were given in.
json_object *stored_form(json_object *parsed, const char *text) {
  switch (json_object_get_type(parsed)) {
    case json_type_object:
    case json_type_array:
    case json_type_string:
      return parsed;
    default:
      // Numbers, booleans and null are dropped in favour of the caller's own text, so the stored
      // string is exactly what was given.
      json_object_put(parsed);
      return json_object_new_string(text);
  }
}

json_object *copy_of(json_object *value) {
  json_object *copy = nullptr;
  json_object_deep_copy(value, &copy, nullptr);
  return copy;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

// The name is looked up in the event's override entry first, and the event file's value is the
// fallback. With a section, both lookups go one level down. The answer is a copy the caller frees,
// or null.
char *vlev_get_event_param(const char *id, const char *section, const char *name) {
  if (!registry_ready() || !id || !name) return nullptr;
  json_object *event = tree_entry(registry().events, id);
  if (!event) return nullptr;
  json_object *entry = tree_entry(registry().overrides, id);
  if (section) {
    entry = member(entry, section);
    event = member(event, section);
  }
  if (json_object *own = member(entry, name)) return text_copy(own);
  return text_copy(member(event, name));
}

// This reads the merged view. When the low byte of copy is zero, the pointer is the JSON library's
// own text of the value: it is not a copy and must not be freed.
char *vlev_get_event_param_ex(const char *id, const char *section, const char *name, int copy) {
  if (!registry_ready() || !id || !name) return nullptr;
  json_object *entry = tree_entry(registry().merged, id);
  if (!entry) return nullptr;
  if (section && !(entry = member(entry, section))) return nullptr;
  json_object *value = member(entry, name);
  if (!value) return nullptr;
  if (copy & 0xff) return text_copy(value);
  return const_cast<char *>(json_object_to_json_string(value));
}

// The value is parsed and checked before the override-file update is taken. A deep copy goes into
// the merged view, and the original, owned by the entry, goes into the override entry. Audit rules
// are collected for an enabled event and rebuilt otherwise. Audit events are applied only after
// both files are written.
int vlev_set_event_param(const char *id, const char *section, const char *key, const char *value) {
  if (!registry_ready() || !id || !key || !value) return -1;
  if (!setting_names_acceptable(section, key)) return -1;
  // In the override file: {id: {[section: {]key: value}}}.
  json_object *parsed = parse_setting_value(section, key, value, section ? 3 : 2);
  if (!parsed) return -1;
  json_object *stored = stored_form(parsed, value);
  if (!written_number_readable(stored, value)) {
    json_object_put(stored);
    return -1;
  }
  OverrideFileUpdate update;
  if (!update.ready()) {
    json_object_put(stored);
    return update.refuse();
  }
  update.changing(id);
  // Only an event known to the registry gets an override entry. For any other id, stored is freed
  // and the call fails.
  json_object *entry = tree_entry(registry().events, id) ? override_entry(id, true) : nullptr;
  if (!entry) {
    json_object_put(stored);
    return -1;
  }
  if (json_object *merged = tree_entry(registry().merged, id))
    put_value(merged, section, key, copy_of(stored));
  put_value(entry, section, key, stored);
  ++registry().generation;

  const bool enabled = event_enabled_in_override(id);
  if (enabled) {
    collect_event_audit_rules(id);
  } else {
    rebuild_audit_rule_set();
  }
  if (update.write_both() != 0) return -1;
  apply_event_audit_events(id, enabled ? AuditMode::enable : AuditMode::disable);
  return 0;
}

}  // extern "C"
