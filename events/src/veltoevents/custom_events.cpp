// Event types and groups defined at run time: a group is a directory with its
// group file, an event a file in a group together with its override entry,
// its audit rules and its notifier entry.
#include "custom_events.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <json-c/json.h>

#include <velto/atomic_file.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "setting_values.h"
#include "syslog_record.h"
#include "text_checks.h"

namespace vlev {

namespace {

const char *text_or_empty(const char *text) { return text ? text : ""; }

void add_titles(json_object *obj, const char *name_en, const char *name_ru) {
  json_object_object_add(obj, "name_en", json_object_new_string(text_or_empty(name_en)));
  json_object_object_add(obj, "name_ru", json_object_new_string(text_or_empty(name_ru)));
}

json_object *new_group_object(const char *name_en, const char *name_ru) {
  json_object *group = json_object_new_object();
  json_object_object_add(group, "is-custom", json_object_new_string("1"));
  json_object *params = json_object_new_object();
  add_titles(params, name_en, name_ru);
  json_object_object_add(group, "group-params", params);
  return group;
}

json_object *new_event_object(const char *id, const char *name_en, const char *name_ru) {
  json_object *event = json_object_new_object();
  json_object_object_add(event, "message-type", json_object_new_string("custom"));
  json_object_object_add(event, "is-custom", json_object_new_string("1"));
  json_object *values = json_object_new_array();
  json_object_array_add(values, json_object_new_string(id));
  json_object_object_add(event, "message-group-values", values);
  std::string message_id = id;
  for (char &c : message_id)
    if (c == '-') c = '_';
  json_object *params = json_object_new_object();
  json_object_object_add(params, "message_id", json_object_new_string(message_id.c_str()));
  add_titles(params, name_en, name_ru);
  json_object_object_add(event, "message-params", params);
  return event;
}

std::string tree_file(const char *group, const char *id) {
  return std::string(path) + "/" + group + "/" + id;
}

// Writes an event file, reporting a failure under its name.
bool write_json_file_reporting(const std::string &file, json_object *obj) {
  if (write_json_file(file, obj) == 0) return true;
  report("%s: %s\n", printable(file).c_str(), std::strerror(errno));
  return false;
}

void remove_event_from_registry(const char *id) {
  Registry &r = registry();
  json_object_object_del(r.events, id);
  json_object_object_del(r.overrides, id);
  if (r.merged) json_object_object_del(r.merged, id);
  --r.event_count;
  ++r.generation;
}

// Registers a new event in memory, in the override and audit files and
// with its event file, under the override file's lock (so that no other
// process drops its entry before its file exists). A failure answers -1 and
// takes the event out of memory again; its override entry stays.
int register_new_event(const char *id, json_object *event, const char *group) {
  Registry &r = registry();
  OverrideFileUpdate update;
  json_object_object_add(r.events, id, event);
  ++r.event_count;
  ++r.generation;
  ensure_override_entry(id);
  update.changed(id);
  collect_event_audit_rules(id);
  if (update.write_reporting() != 0 || write_audit_rules_file(update) != 0 ||
      apply_event_audit_events(id, AuditMode::enable) != 0 || !write_json_file_reporting(tree_file(group, id), event)) {
    json_object_object_del(r.events, id);
    --r.event_count;
    return -1;
  }
  json_object_object_add(event, "event-group", json_object_new_string(group));
  load_merged_event(id, tree_file(group, id), group);
  return 0;
}

// Titles and parameter names end up in the settings files: UTF-8 only. The
// names are those the event will be sent with: the record's rule.
bool texts_acceptable(const char *name_en, const char *name_ru, const VlevExtendedEventParams *params) {
  if (!utf8_or_report("title", name_en) || !utf8_or_report("title", name_ru)) return false;
  if (!params || !params->table) return true;
  GHashTableIter it;
  gpointer key;
  g_hash_table_iter_init(&it, params->table);
  while (g_hash_table_iter_next(&it, &key, nullptr)) {
    const auto *name = static_cast<const char *>(key);
    if (!utf8_or_report("parameter name", name)) return false;
    if (!record_parameter_name(name)) {
      report("invalid parameter name \"%s\"\n", printable(name).c_str());
      return false;
    }
  }
  return true;
}

// A directory, not a link to one.
bool is_real_directory(const std::string &dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A writer's temporary files are no events: a live writer's stays, as other
// foreign files do (the folder then stays too).
std::vector<std::string> directory_entries(DIR *dir) {
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
        !velto_support::is_temporary_file_name(entry->d_name))
      names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

int vlev_create_custom_group(const char *id, const char *name_en, const char *name_ru) {
  if (!id || !valid_group_id(id) || init_on_demand() != 0) return -1;
  Registry &r = registry();
  if (!*id || tree_entry(r.groups, id)) {
    report("group with id \"%s\" is already exists\n", printable(id).c_str());
    return 0;
  }
  if (!texts_acceptable(name_en, name_ru, nullptr)) return -1;
  const std::string dir = std::string(path) + "/" + id;
  // The folder of a deleted group stays when something else was in it: the
  // group takes it again, so that its id stays usable. A group file found
  // there (another process's group, one that does not parse) is kept.
  const bool made = mkdir(dir.c_str(), 0755) == 0;
  if (!made && !(errno == EEXIST && is_real_directory(dir))) return -1;
  json_object *group = new_group_object(name_en, name_ru);
  if (write_json_file(dir + "/" + id, group, Existing::keep) != 0) {
    report("can't create group config: %s\n", std::strerror(errno));
    json_object_put(group);
    if (made) rmdir(dir.c_str());
    return -1;
  }
  json_object_object_add(r.groups, id, group);
  ++r.group_count;
  ++r.generation;
  return 0;
}

int vlev_create_event4(const char *id, const char *name_en, const char *name_ru,
                       const char *group, const VlevExtendedEventParams *params) {
  if (!id || !valid_event_id(id) || init_on_demand() != 0) return -1;
  Registry &r = registry();
  if (tree_entry(r.events, id)) {
    report("event with id \"%s\" is already exists\n", printable(id).c_str());
    return -1;
  }
  if (!group) {
    group = kCustomEventsGroup;
  } else if (!*group || !tree_entry(r.groups, group)) {
    report("group with id \"%s\" does not exists\n", printable(group).c_str());
    return -1;
  }
  if (!event_beside_its_group_file(id, group) || !texts_acceptable(name_en, name_ru, params)) return -1;
  json_object *event = new_event_object(id, name_en, name_ru);
  if (vlev_add_extended_params(event, params) != 0) {
    json_object_put(event);
    return -1;
  }
  if (register_new_event(id, event, group) != 0) return -1;
  // The event exists from here on, whatever becomes of its notifier entry:
  // the log daemon has to learn it.
  r.restart_needed = true;
  return vlev_add_event_to_notifyrc(id, notifyrc_path) < 0 ? -1 : 0;
}

int vlev_create_event3(const char *id, const char *name_en, const char *name_ru,
                       const VlevExtendedEventParams *params) {
  return vlev_create_event4(id, name_en, name_ru, nullptr, params);
}

int vlev_create_event2(const char *id, const char *name_en, const char *name_ru) {
  return vlev_create_event3(id, name_en, name_ru, nullptr);
}

int vlev_create_event(const VlevRequiredEventParams *params) {
  if (!params) return -1;
  return vlev_create_event2(params->id, params->name_en, params->name_ru);
}

int vlev_create_event_ex(const VlevRequiredEventParams *params,
                         const VlevExtendedEventParams *ext) {
  if (!params) return -1;
  return vlev_create_event3(params->id, params->name_en, params->name_ru, ext);
}

// Changes only the file: the registry sees the new default at its next
// initialisation. Other processes change the file too: it is read and
// rewritten under the settings lock.
int vlev_set_default_custom_event_param(const char *id, const char *section, const char *key,
                                        const char *value) {
  if (!registry_ready() || !id || !key || !valid_event_id(id) ||
      !event_beside_its_group_file(id, kCustomEventsGroup) || !setting_names_acceptable(section, key))
    return -1;
  // In the event file: {[section: {]key: value}}.
  json_object *parsed = parse_setting_value(section, key, value, section ? 2 : 1);
  if (!parsed) return -1;
  const std::string file = tree_file(kCustomEventsGroup, id);
  auto lock = lock_settings();
  json_object *event = lock.held() ? read_json_object_file(file) : nullptr;
  if (lock.held() && !event) {
    // Creation takes the lock itself; another process may create the event
    // meanwhile, and then its file is the one to change.
    lock = {};
    vlev_create_event2(id, "", "");
    lock = lock_settings();
    if (lock.held()) event = read_json_object_file(file);
  }
  if (!lock.held()) report("%s: %s\n", settings_lock_path().c_str(), std::strerror(lock.error()));
  if (!event) {
    json_object_put(parsed);
    return -1;
  }
  json_object *target = event;
  if (section) {
    target = member(event, section);
    if (!json_object_is_type(target, json_type_object)) {
      target = json_object_new_object();
      json_object_object_add(event, section, target);
    }
  }
  json_object_object_add(target, key, parsed);
  const int result = write_json_file_reporting(file, event) ? 0 : -1;
  json_object_put(event);
  return result;
}

int vlev_delete_event(const char *id) {
  if (!id || init_on_demand() != 0) return -1;
  json_object *event = tree_entry(registry().events, id);
  if (!event) {
    report("event with id \"%s\" does not exist\n", printable(id).c_str());
    return -1;
  }
  if (!is_custom_event(id)) {
    report("event with id \"%s\" is not custom\n", printable(id).c_str());
    return -1;
  }
  const char *group = string_member(event, "event-group");
  if (!group) return -1;
  OverrideFileUpdate update;
  if (!update.held()) return update.write_reporting();
  if (unlink(tree_file(group, id).c_str()) != 0) return -1;
  remove_event_from_registry(id);
  return update.write_reporting();
}

int vlev_delete_custom_group(const char *id) {
  if (!id || init_on_demand() != 0) return -1;
  Registry &r = registry();
  json_object *group = tree_entry(r.groups, id);
  if (!group) {
    report("group with id \"%s\" does not exists\n", printable(id).c_str());
    return -1;
  }
  if (!is_string(member(group, "is-custom"), "1")) {
    report("group with id \"%s\" is not custom group\n", printable(id).c_str());
    return -1;
  }
  json_object_object_del(r.groups, id);
  --r.group_count;
  ++r.generation;
  const std::string dir = std::string(path) + "/" + id;
  // Killed writers' leftovers would keep the folder for good.
  velto_support::remove_stale_temporary_files(dir);
  DIR *listing = opendir(dir.c_str());
  if (!listing) return -1;
  const auto names = directory_entries(listing);
  closedir(listing);
  for (const auto &name : names) {
    if (name == id)
      unlink((dir + "/" + name).c_str());
    else
      vlev_delete_event(name.c_str());
  }
  return rmdir(dir.c_str()) == 0 ? 0 : -1;
}

}  // extern "C"
