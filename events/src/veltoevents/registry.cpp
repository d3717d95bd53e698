#include "registry.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "event_fields.h"
#include "json_files.h"
#include "settings_tree.h"
#include "text_checks.h"
#include "waits.h"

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
  // The override file is read as UTF-8, whole or not at all: an id that is
  // none (a shipped file's name) can have no entry there.
  if (!is_utf8(id)) {
    report("event with id \"%s\" is not UTF-8: the override file cannot hold its state\n", printable(id).c_str());
    return nullptr;
  }
  entry = json_object_new_object();
  json_object_object_add(entry, "enabled", json_object_new_string(shipped_state(id)));
  json_object_object_add(r.overrides, id, entry);
  return entry;
}

void ensure_override_entry(const char *id) {
  if (is_utf8(id) && !tree_entry(registry().overrides, id)) override_entry(id, true);
}

bool event_enabled_in_override(const char *id) {
  json_object *entry = tree_entry(registry().overrides, id);
  // An id that is no UTF-8 has no entry: its file's state holds.
  if (!entry) return is_utf8(id) || std::strcmp(shipped_state(id), "0") != 0;
  // As the log plug-ins merge the entry into the event file: its
  // "enabled", whatever its value (null included), when it is an object
  // that has one; else (no object, no "enabled") the file's state holds.
  json_object *enabled = nullptr;
  if (!json_object_is_type(entry, json_type_object) || !json_object_object_get_ex(entry, "enabled", &enabled))
    return std::strcmp(shipped_state(id), "0") != 0;
  return !is_string(enabled, "0");
}

bool is_custom_event(const char *id) { return is_custom_event(tree_entry(registry().events, id)); }

bool is_custom_event(json_object *event) {
  return is_string(member(event, "is-custom"), "1") ||
         is_string(member(event, "event-group"), "custom-events");
}

void forget_event(const char *id) {
  Registry &r = registry();
  if (!tree_entry(r.events, id)) return;
  json_object_object_del(r.events, id);
  json_object_object_del(r.overrides, id);
  if (r.merged) json_object_object_del(r.merged, id);
  r.event_files.erase(id);
  r.override_file.reset();
  --r.event_count;
  ++r.generation;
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

json_object *read_event_file(const std::string &file, struct stat *opened) {
  json_object *event = read_json_object_file(file, opened);
  if (event && !acceptable_audit_rules(member(event, "message-audit-rules"))) {
    json_object_put(event);
    return nullptr;
  }
  return event;
}

void set_merged_event(const char *id, json_object *event) {
  Registry &r = registry();
  if (!r.merged) return;
  json_object *merged = nullptr;
  json_object_deep_copy(event, &merged, nullptr);
  merge_json_into(merged, tree_entry(r.overrides, id));
  json_object_object_add(r.merged, id, merged);
}

FileStamp FileStamp::of(const struct stat &st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool FileStamp::operator==(const FileStamp &other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

namespace {

// How many SettingsLock objects of this process hold the lock now (the
// library is for one thread at a time).
int &settings_lock_depth() {
  static int depth = 0;
  return depth;
}

}  // namespace

std::string settings_lock_path() { return velto_support::lock_path_beside(override_path); }

SettingsLock::SettingsLock(std::chrono::milliseconds wait) {
  if (settings_lock_depth() > 0) {
    nested_ = true;
  } else {
    lock_ = velto_support::exclusive_file_lock::acquire(settings_lock_path(), wait);
    if (!lock_.held()) return;
  }
  ++settings_lock_depth();
}

SettingsLock::~SettingsLock() {
  if (held()) --settings_lock_depth();
}

bool SettingsLock::not_permitted() const {
  return !held() && (lock_.error() == EACCES || lock_.error() == EPERM || lock_.error() == EROFS);
}

void SettingsLock::report_failure() const {
  report("%s\n", lock_.describe_failure(settings_lock_path()).c_str());
}

TreeUpdate::TreeUpdate() {
  if (held()) sync_with_tree();
}

int TreeUpdate::refuse() const {
  lock_.report_failure();
  return -1;
}

namespace {

// The override file's stamp now, or none.
std::optional<FileStamp> override_file_stamp() {
  struct stat st {};
  if (stat(override_path, &st) != 0) return std::nullopt;
  return FileStamp::of(st);
}

// An override file that is no JSON object (an administrator's edit gone
// wrong) is about to be replaced: the file itself is kept under a second
// name that no reader takes (a hard link, put in place by rename, so the
// kept copy is whole, with the file's own mode and owners). kReported when
// that failed (reported): the change is then refused.
constexpr int kReported = -1;

int keep_aside_unparsable_override() {
  const std::string file = override_path;
  const std::string kept = velto_support::path_beside(file, ".unreadable");
  const std::string temporary = velto_support::path_beside(file, ".unreadable." + std::to_string(getpid()));
  unlink(temporary.c_str());  // a killed change's
  // The file a symlink leads to, not the link: the change replaces that file.
  if (linkat(AT_FDCWD, file.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
      rename(temporary.c_str(), kept.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    report("%s: not a JSON object, and it cannot be kept as %s (%s): not changed\n", printable(file).c_str(),
           printable(kept).c_str(), std::strerror(error));
    return kReported;
  }
  // Kept already (by a change killed or refused after this step), the
  // rename did nothing: the temporary name is still there.
  unlink(temporary.c_str());
  report("%s: not a JSON object: kept as %s\n", printable(file).c_str(), printable(kept).c_str());
  return 0;
}

// Takes the override file as the override tree (see OverrideFileUpdate).
// A file that cannot be read leaves the tree as it is (its rewrite replaces
// it; one that is no JSON object is kept aside first), but one too large for
// its readers answers EFBIG: its entries cannot be kept. A file whose stamp
// is the one this process read or wrote last (no other writer replaced or
// changed it since: a change gives the file other times, or a new inode) is
// what the tree holds already.
int refresh_overrides_from_file(bool may_keep_aside = true) {
  Registry &r = registry();
  if (r.override_file && r.override_file == override_file_stamp()) return 0;
  r.override_file.reset();
  errno = 0;
  struct stat opened {};
  json_object *file = read_json_object_file(override_path, &opened);
  if (!file) {
    if (errno == EFBIG) return EFBIG;
    return errno == EINVAL && may_keep_aside ? keep_aside_unparsable_override() : 0;
  }
  if (!r.overrides) {
    json_object_put(file);
    return 0;
  }
  json_object *fresh = json_object_new_object();
  json_object_object_foreach(file, id, entry) {
    if (tree_entry(r.events, id)) json_object_object_add(fresh, id, json_object_get(entry));
  }
  json_object_object_foreach(r.overrides, own_id, own_entry) {
    if (!member(fresh, own_id) && tree_entry(r.events, own_id))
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
  r.override_file = FileStamp::of(opened);
  ++r.generation;
  return 0;
}

json_object *copy_of(json_object *value) {
  json_object *copy = nullptr;
  if (value) json_object_deep_copy(value, &copy, nullptr);
  return copy;
}

}  // namespace

void follow_override_file() {
  // Without the settings lock: the file is replaced whole by its writers;
  // one that cannot be read is left as it is (kept aside only by a change).
  if (registry_ready()) (void)refresh_overrides_from_file(false);
}

OverrideFileUpdate::OverrideFileUpdate(bool with_overrides) {
  if (with_overrides) read_files();
}

OverrideFileUpdate::~OverrideFileUpdate() {
  for (auto &[id, kept] : kept_) {
    json_object_put(kept.first);
    json_object_put(kept.second);
  }
}

bool OverrideFileUpdate::read_files() {
  if (!held() || files_read_) return files_read_;
  if (const int error = refresh_overrides_from_file()) {
    failed_read_ = error;
    failed_file_ = override_path;
    return false;
  }
  // Rules go on collecting into what the file holds now.
  if (!reload_audit_rule_set()) {
    failed_read_ = errno;
    failed_file_ = audit_rules_path;
    return false;
  }
  files_read_ = true;
  return true;
}

int OverrideFileUpdate::refuse() const {
  if (!held()) return TreeUpdate::refuse();
  if (failed_read_ == kReported) return -1;
  if (failed_read_ == EFBIG)
    report_too_large(failed_file_, failed_file_ == override_path ? kSettingsFile : kAuditRulesFile, "not changed");
  else
    report("%s: %s\n", printable(failed_file_).c_str(), std::strerror(failed_read_));
  return -1;
}

void OverrideFileUpdate::changing(const char *id) {
  Registry &r = registry();
  if (kept_.count(id)) return;
  kept_[id] = {copy_of(tree_entry(r.overrides, id)), copy_of(tree_entry(r.merged, id))};
}

void OverrideFileUpdate::put_back() {
  Registry &r = registry();
  for (auto &[id, kept] : kept_) {
    for (auto [tree, entry] : {std::pair{r.overrides, kept.first}, std::pair{r.merged, kept.second}}) {
      if (!tree) continue;
      if (entry)
        json_object_object_add(tree, id.c_str(), json_object_get(entry));
      else
        json_object_object_del(tree, id.c_str());
    }
  }
  ++r.generation;
}

bool OverrideFileUpdate::fields_kept() const {
  Registry &r = registry();
  for (const auto &[id, kept] : kept_) {
    json_object *event = tree_entry(r.events, id.c_str());
    json_object *before = merged_copy(event, kept.first);
    json_object *after = merged_copy(event, tree_entry(r.overrides, id.c_str()));
    const bool brought = dropped_field_brought(before, after).has_value();
    json_object_put(before);
    json_object_put(after);
    if (brought) return false;
  }
  return true;
}

int OverrideFileUpdate::write_overrides() {
  Registry &r = registry();
  if (!r.overrides) return 0;
  if (!fields_kept()) {
    put_back();
    return -1;
  }
  const std::string text = json_file_text(r.overrides);
  if (!fits_readers(override_path, text, kSettingsFile)) {
    put_back();
    return -1;
  }
  if (write_text_file(override_path, text, kSettingsFile) == 0) {
    r.override_file = override_file_stamp();
    return 0;
  }
  report("%s: %s\n", printable(override_path).c_str(), std::strerror(errno));
  put_back();
  return -1;
}

int OverrideFileUpdate::write_both() {
  const std::string rules = audit_rules_file_text();
  if (!fits_readers(audit_rules_path, rules, kAuditRulesFile)) {
    put_back();
    return -1;
  }
  // The override file first: a writer killed in between leaves the rules
  // file behind by this change, and the next change puts it in step again.
  if (write_overrides() != 0) return -1;
  write_audit_rules_file(rules);
  return 0;
}

int init_on_demand() { return registry().initialised || vlev_init() == 0 ? 0 : -1; }

}  // namespace vlev
