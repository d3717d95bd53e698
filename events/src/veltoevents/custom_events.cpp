// Event types and groups defined at run time: a group is a directory with its
// group file, an event a file in a group together with its override entry,
// its audit rules and its notifier entry.
#include "custom_events.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <json-c/json.h>

#include <velto/atomic_file.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "event_fields.h"
#include "json_files.h"
#include "registry.h"
#include "reload_due.h"
#include "setting_values.h"
#include "settings_tree.h"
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

// Writes a file of the tree, reporting a failure under its name.
bool write_tree_file_reporting(const std::string &file, const std::string &text) {
  if (write_text_file(file, text, kSettingsFile) == 0) return true;
  report("%s: %s\n", printable(file).c_str(), std::strerror(errno));
  return false;
}

// Registers a new event under the lock update holds, decided on the tree
// as it is: in memory, in the override and audit rules files, in the audit
// masks, with a due reload marked, and last with its event file (text),
// which makes it exist for every reader. A failure answers -1 and takes the
// event out of memory again; an override entry already written stays (an
// entry of no event, dropped at the next rewrite).
int register_new_event(OverrideFileUpdate &update, const char *id, json_object *event, const char *group,
                       const std::string &text) {
  Registry &r = registry();
  if (!update.read_files()) {
    json_object_put(event);
    return update.refuse();
  }
  update.changing(id);
  json_object_object_add(r.events, id, event);
  ++r.event_count;
  ++r.generation;
  ensure_override_entry(id);
  collect_event_audit_rules(id);
  if (update.write_both() != 0 || apply_event_audit_events(id, AuditMode::enable) != 0 || !mark_reload_due() ||
      !write_tree_file_reporting(tree_file(group, id), text)) {
    forget_event(id);
    return -1;
  }
  json_object_object_add(event, "event-group", json_object_new_string(group));
  set_merged_event(id, event);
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

// Why a group's folder cannot be emptied: the first entry that is neither
// its group file nor one of its custom events (a shipped event, a file that
// is no event, a folder, a live writer's temporary file), or none. events
// gets the custom events it holds. A folder that cannot be listed keeps
// itself (errno set, the name empty).
std::optional<std::string> what_keeps_the_folder(const char *group, const std::string &dir,
                                                 std::vector<std::string> &events) {
  DIR *listing = opendir(dir.c_str());
  if (!listing) return std::string();
  std::optional<std::string> keeps;
  while (const dirent *entry = readdir(listing)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, group) == 0) continue;
    const std::string file = dir + "/" + name;
    struct stat st {};
    json_object *event = nullptr;
    if (!velto_support::is_temporary_file_name(name) && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      event = read_event_file(file);
    const bool custom = event && (is_string(member(event, "is-custom"), "1") || std::strcmp(group, kCustomEventsGroup) == 0);
    json_object_put(event);
    if (!custom) {
      keeps = name;
      break;
    }
    events.emplace_back(name);
  }
  closedir(listing);
  return keeps;
}

// Adds the custom event's entry to the notifier list; 0, or -1 reported.
int list_in_notifier(const char *id) {
  if (vlev_add_event_to_notifyrc(id, notifyrc_path) < 0) return -1;
  registry().in_notifier_list.insert(id);
  return 0;
}

// Where the new event's file goes, decided before anything is written: its
// group's folder is there (the default group is not looked up in the
// groups tree, its folder may have gone), and a reload can be marked due.
bool can_be_written(const char *id, const char *group) {
  struct stat st {};
  const std::string folder = std::string(path) + "/" + group;
  const int error = stat(folder.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error) {
    report("%s: %s\n", printable(tree_file(group, id)).c_str(), std::strerror(error));
    return false;
  }
  return reload_can_be_marked();
}

// The part of create_event under the settings lock. What the event file
// would be is known before: one its readers would refuse is refused before
// anything is locked or written.
Creation create_under_lock(const char *id, const char *name_en, const char *name_ru, const char *group,
                           const VlevExtendedEventParams *params, IfExists if_exists) {
  if (group && !*group) {
    report("group with id \"%s\" does not exists\n", printable(group).c_str());
    return Creation::refused;
  }
  // A null group is the default one, not looked up: its folder is there or
  // the event file cannot be written.
  const bool named_group = group != nullptr;
  if (!group) group = kCustomEventsGroup;
  if (!event_beside_its_group_file(id, group) || !texts_acceptable(name_en, name_ru, params)) return Creation::refused;
  json_object *event = new_event_object(id, name_en, name_ru);
  const std::string text = vlev_add_extended_params(event, params) == 0 ? json_file_text(event) : std::string();
  if (text.empty() || !fits_readers(tree_file(group, id), text, kSettingsFile)) {
    json_object_put(event);
    return Creation::refused;
  }
  Registry &r = registry();
  OverrideFileUpdate update(false);
  std::optional<Creation> answer;
  if (!update.held()) {
    update.refuse();
    answer = Creation::refused;
  } else if (tree_entry(r.events, id) && if_exists == IfExists::refuse) {
    report("event with id \"%s\" is already exists\n", printable(id).c_str());
    answer = Creation::refused;
  } else if (tree_entry(r.events, id)) {
    if (!is_custom_event(id)) report("event with id \"%s\" is not custom\n", printable(id).c_str());
    answer = is_custom_event(id) ? Creation::exists : Creation::refused;
  } else if (named_group && !tree_entry(r.groups, group)) {
    report("group with id \"%s\" does not exists\n", printable(group).c_str());
    answer = Creation::refused;
  } else if (!can_be_written(id, group)) {
    answer = Creation::refused;
  }
  if (answer) {
    json_object_put(event);
    return *answer;
  }
  return register_new_event(update, id, event, group, text) == 0 ? Creation::created : Creation::refused;
}

}  // namespace

Creation create_event(const char *id, const char *name_en, const char *name_ru, const char *group,
                      const VlevExtendedEventParams *params, IfExists if_exists) {
  if (!id || !valid_event_id(id) || init_on_demand() != 0) return Creation::refused;
  const Creation created = create_under_lock(id, name_en, name_ru, group, params, if_exists);
  if (created != Creation::created) return created;
  // The event exists from here on, whatever becomes of its notifier entry
  // (the list has a lock of its own, taken once the settings lock is given
  // back); its reload is due. Until the entry is there, taking the event
  // tries again.
  registry().in_notifier_list.erase(id);
  return list_in_notifier(id) == 0 ? Creation::created : Creation::unlisted;
}

// The list's lock is not waited for: while another process holds it, the
// entry is tried again at a later call. A process that may not write the
// list leaves the entry to one that may (root's).
void take_notifier_entry(const char *id) {
  Registry &r = registry();
  if (r.in_notifier_list.count(id)) return;
  if (faccessat(AT_FDCWD, notifyrc_path, W_OK, AT_EACCESS) != 0) {
    r.in_notifier_list.insert(id);
    return;
  }
  // Tried once: should that fail (reported), the record still goes out,
  // and the next process tries once more.
  if (add_event_to_notifier_list_now(id, notifyrc_path) != kListBusy) r.in_notifier_list.insert(id);
}

}  // namespace vlev

using namespace vlev;

extern "C" {

// A group that exists is taken as it is without the lock, which only a
// creation needs: a look at the tree as it is now, whose files are replaced
// whole (so that a process that may not write the settings takes it too).
int vlev_create_custom_group(const char *id, const char *name_en, const char *name_ru) {
  if (!id || !valid_group_id(id) || init_on_demand() != 0) return -1;
  Registry &r = registry();
  const auto exists = [&] {
    if (*id && !tree_entry(r.groups, id)) return false;
    report("group with id \"%s\" is already exists\n", printable(id).c_str());
    return true;
  };
  if (*id) sync_with_tree();
  if (exists()) return 0;
  TreeUpdate update;
  if (!update.held()) return update.refuse();
  if (exists()) return 0;
  if (!texts_acceptable(name_en, name_ru, nullptr)) return -1;
  const std::string dir = std::string(path) + "/" + id;
  json_object *group = new_group_object(name_en, name_ru);
  const std::string text = json_file_text(group);
  if (!fits_readers(dir + "/" + id, text, kSettingsFile)) {
    json_object_put(group);
    return -1;
  }
  // The folder of a deleted group stays when something else was in it: the
  // group takes it again, so that its id stays usable. A group file found
  // there (one that does not parse) is kept.
  const bool made = mkdir(dir.c_str(), 0755) == 0;
  if (!made && !(errno == EEXIST && is_real_directory(dir))) {
    json_object_put(group);
    return -1;
  }
  if (write_text_file(dir + "/" + id, text, kSettingsFile, Existing::keep) != 0) {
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
  return create_event(id, name_en, name_ru, group, params, IfExists::refuse) == Creation::created ? 0 : -1;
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

// Changes only the file: the registry sees the new default once it reads the
// tree again (at its next initialisation or change). Other processes change
// the file too: it is read and rewritten under the settings lock.
int vlev_set_default_custom_event_param(const char *id, const char *section, const char *key,
                                        const char *value) {
  if (!registry_ready() || !id || !key || !valid_event_id(id) ||
      !event_beside_its_group_file(id, kCustomEventsGroup) || !setting_names_acceptable(section, key))
    return -1;
  // In the event file: {[section: {]key: value}}.
  json_object *parsed = parse_setting_value(section, key, value, section ? 2 : 1);
  if (!parsed) return -1;
  if (!written_number_readable(parsed, value)) {
    json_object_put(parsed);
    return -1;
  }
  const std::string file = tree_file(kCustomEventsGroup, id);
  std::optional<TreeUpdate> update(std::in_place);
  errno = 0;
  json_object *event = update->held() ? read_json_object_file(file) : nullptr;
  if (update->held() && !event && errno != EFBIG) {
    // Creation takes the lock itself; another process may create the event
    // meanwhile, and then its file is the one to change.
    update.reset();
    vlev_create_event2(id, "", "");
    update.emplace();
    errno = 0;
    if (update->held()) event = read_json_object_file(file);
  }
  if (!event) {
    if (!update->held())
      update->refuse();
    else if (errno == EFBIG)
      report_too_large(file, kSettingsFile, "not changed");
    json_object_put(parsed);
    return -1;
  }
  json_object *entry = tree_entry(registry().overrides, id);
  json_object *before = merged_copy(event, entry);
  json_object *target = event;
  if (section) {
    target = member(event, section);
    if (!json_object_is_type(target, json_type_object)) {
      target = json_object_new_object();
      json_object_object_add(event, section, target);
    }
  }
  json_object_object_add(target, key, parsed);
  json_object *after = merged_copy(event, entry);
  const bool fields_kept = !dropped_field_brought(before, after);
  json_object_put(before);
  json_object_put(after);
  const std::string text = json_file_text(event);
  json_object_put(event);
  return fields_kept && fits_readers(file, text, kSettingsFile) && write_tree_file_reporting(file, text) ? 0 : -1;
}

int vlev_delete_event(const char *id) {
  if (!id || init_on_demand() != 0) return -1;
  OverrideFileUpdate update(false);
  if (!update.held()) return update.refuse();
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
  if (!update.read_files()) return update.refuse();
  if (unlink(tree_file(group, id).c_str()) != 0) return -1;
  forget_event(id);
  return update.write_overrides();
}

// Decided on what the group's folder holds now, under the settings lock:
// every custom event in it, then its group file, then the folder. A folder
// holding anything else keeps the group whole (nothing is deleted); a
// deletion that fails half way leaves the group file, so that the group
// stays and deleting it again finishes.
int vlev_delete_custom_group(const char *id) {
  if (!id || init_on_demand() != 0) return -1;
  Registry &r = registry();
  OverrideFileUpdate update(false);
  if (!update.held()) return update.refuse();
  json_object *group = tree_entry(r.groups, id);
  if (!group) {
    report("group with id \"%s\" does not exists\n", printable(id).c_str());
    return -1;
  }
  if (!is_string(member(group, "is-custom"), "1")) {
    report("group with id \"%s\" is not custom group\n", printable(id).c_str());
    return -1;
  }
  const std::string dir = std::string(path) + "/" + id;
  // Killed writers' leftovers would keep the folder: every writer of the
  // tree writes under the settings lock, so one nobody holds now is one.
  velto_support::remove_unheld_temporary_files(dir);
  std::vector<std::string> events;
  if (const auto keeps = what_keeps_the_folder(id, dir, events)) {
    if (keeps->empty())
      report("%s: %s\n", printable(dir).c_str(), std::strerror(errno));
    else
      report("group with id \"%s\" holds \"%s\", which is not a custom event: nothing deleted\n",
             printable(id).c_str(), printable(*keeps).c_str());
    return -1;
  }
  if (!update.read_files()) return update.refuse();
  for (const auto &name : events) {
    if (unlink((dir + "/" + name).c_str()) != 0) {
      report("%s: %s\n", printable(dir + "/" + name).c_str(), std::strerror(errno));
      update.write_overrides();
      return -1;
    }
    // An id another group holds too stays that group's.
    if (is_string(member(tree_entry(r.events, name.c_str()), "event-group"), id)) forget_event(name.c_str());
  }
  for (const std::string &last : {dir + "/" + id, dir}) {
    if ((last == dir ? rmdir(last.c_str()) : unlink(last.c_str())) != 0) {
      report("%s: %s\n", printable(last).c_str(), std::strerror(errno));
      update.write_overrides();
      return -1;
    }
  }
  json_object_object_del(r.groups, id);
  r.group_files.erase(id);
  --r.group_count;
  ++r.generation;
  // Events of the same ids in other groups take their places.
  sync_with_tree();
  return update.write_overrides();
}

}  // extern "C"
