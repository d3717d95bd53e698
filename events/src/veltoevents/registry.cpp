#include "registry.h"

#include <cerrno>
#include <cstring>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "json_files.h"
#include "settings_tree.h"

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

json_object *read_event_file(const std::string &file) {
  json_object *event = read_json_object_file(file);
  if (event && !acceptable_audit_rules(member(event, "message-audit-rules"))) {
    json_object_put(event);
    return nullptr;
  }
  return event;
}

void load_merged_event(const char *id, const std::string &file, const char *group) {
  Registry &r = registry();
  if (!r.merged) return;
  json_object *event = read_event_file(file);
  if (!event) return;
  json_object_object_add(event, "event-group", json_object_new_string(group));
  merge_json_into(event, tree_entry(r.overrides, id));
  json_object_object_add(r.merged, id, event);
}

namespace {

// Takes the override file as the override tree (see OverrideFileUpdate);
// a file that cannot be read leaves the tree as it is.
void refresh_overrides_from_file(const std::unordered_map<std::string, std::string> &on_disk) {
  Registry &r = registry();
  json_object *file = read_json_object_file(override_path);
  if (!file || !r.overrides) {
    json_object_put(file);
    return;
  }
  json_object *fresh = json_object_new_object();
  json_object_object_foreach(file, id, entry) {
    if (tree_entry(r.events, id) || on_disk.count(id))
      json_object_object_add(fresh, id, json_object_get(entry));
  }
  json_object_object_foreach(r.overrides, own_id, own_entry) {
    if ((!member(fresh, own_id) && tree_entry(r.events, own_id)) || r.unsaved_overrides.count(own_id))
      json_object_object_add(fresh, own_id, json_object_get(own_entry));
  }
  // The merged view takes in what changed.
  json_object_object_foreach(fresh, changed_id, changed_entry) {
    json_object *old = member(r.overrides, changed_id);
    if (!old || !json_object_equal(old, changed_entry))
      merge_json_into(tree_entry(r.merged, changed_id), changed_entry);
  }
  json_object_put(file);
  json_object_put(r.overrides);
  r.overrides = fresh;
  ++r.generation;
}

}  // namespace

std::string settings_lock_path() { return velto_support::lock_path_beside(override_path); }

velto_support::exclusive_file_lock lock_settings() {
  return velto_support::exclusive_file_lock::acquire(settings_lock_path());
}

OverrideFileUpdate::OverrideFileUpdate() : lock_(lock_settings()) {
  if (!lock_.held()) return;
  event_files_ = list_event_files();
  refresh_overrides_from_file(event_files_);
  // Rules go on collecting into what the file holds now.
  reload_audit_rule_set(*this);
}

void OverrideFileUpdate::changed(const char *id) { registry().unsaved_overrides.insert(id); }

int OverrideFileUpdate::write() {
  Registry &r = registry();
  if (!lock_.held()) {
    errno = lock_.error();
    return -1;
  }
  if (!r.overrides) return 0;
  if (write_json_file(override_path, r.overrides) != 0) return -1;
  r.unsaved_overrides.clear();
  return 0;
}

int OverrideFileUpdate::write_reporting() {
  if (write() == 0) return 0;
  const std::string failed = held() ? std::string(override_path) : settings_lock_path();
  report("%s: %s\n", failed.c_str(), std::strerror(errno));
  return -1;
}

int init_on_demand() { return registry().initialised || vlev_init() == 0 ? 0 : -1; }

}  // namespace vlev
