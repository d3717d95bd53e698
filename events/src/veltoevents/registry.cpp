#include "registry.h"

#include <cerrno>
#include <cstring>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "diagnostics.h"
#include "json_files.h"

namespace vlev {

Registry &registry() {
  static Registry state;
  return state;
}

bool registry_ready() { return registry().initialised && registry().events; }

json_object *tree_entry(json_object *tree, const char *id) {
  return id ? member(tree, id) : nullptr;
}

namespace {

// The state an event ships with: only the exact string "0" disables.
const char *shipped_state(const char *id) {
  json_object *event = tree_entry(registry().events, id);
  return is_string(member(event, "enabled"), "0") ? "0" : "1";
}

}  // namespace

json_object *override_entry(const char *id, bool make) {
  Registry &r = registry();
  if (!id || !r.overrides) return nullptr;
  json_object *entry = member(r.overrides, id);
  if ((entry && json_object_is_type(entry, json_type_object)) || !make) return entry;
  entry = json_object_new_object();
  json_object_object_add(entry, "enabled", json_object_new_string(shipped_state(id)));
  json_object_object_add(r.overrides, id, entry);
  return entry;
}

void ensure_override_entry(const char *id) {
  if (!tree_entry(registry().overrides, id)) override_entry(id, true);
}

bool event_enabled_in_override(const char *id) {
  json_object *entry = tree_entry(registry().overrides, id);
  if (!entry) return true;
  json_object *enabled = member(entry, "enabled");
  return enabled && !is_string(enabled, "0");
}

bool is_custom_event(const char *id) { return is_custom_event(tree_entry(registry().events, id)); }

bool is_custom_event(json_object *event) {
  return is_string(member(event, "is-custom"), "1") ||
         is_string(member(event, "event-group"), "custom-events");
}

void merge_json_into(json_object *target, json_object *entry) {
  if (!json_object_is_type(target, json_type_object) ||
      !json_object_is_type(entry, json_type_object))
    return;
  json_object_object_foreach(entry, key, value) {
    json_object *existing = member(target, key);
    if (existing && json_object_is_type(existing, json_type_object) &&
        json_object_is_type(value, json_type_object)) {
      merge_json_into(existing, value);
    } else {
      json_object *copy = nullptr;
      json_object_deep_copy(value, &copy, nullptr);
      json_object_object_add(target, key, copy);
    }
  }
}

void load_merged_event(const char *id, const std::string &file, const char *group) {
  Registry &r = registry();
  if (!r.merged) return;
  json_object *event = read_json_object_file(file);
  if (!event) return;
  json_object_object_add(event, "event-group", json_object_new_string(group));
  merge_json_into(event, tree_entry(r.overrides, id));
  json_object_object_add(r.merged, id, event);
}

int write_override_file() {
  Registry &r = registry();
  if (!r.overrides) return 0;
  return write_json_file(override_path, r.overrides);
}

int write_override_file_reporting() {
  if (write_override_file() == 0) return 0;
  report("%s: %s\n", override_path, std::strerror(errno));
  return -1;
}

int init_on_demand() { return registry().initialised || vlev_init() == 0 ? 0 : -1; }

}  // namespace vlev
