#include "settings_tree.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <json-c/json.h>

#include <velto/atomic_file.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "text_checks.h"

namespace vlev {

namespace {

// "." and "..", and the temporary files of a writer of the tree (another
// process's, being written or left by a killed one): no part of the tree.
bool skipped_entry(const char *name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || velto_support::is_temporary_file_name(name);
}

// An entry gone since the listing named it was deleted meanwhile (by
// another process): nothing to read, and nothing to report.
bool gone(const std::string &entry) {
  struct stat st {};
  return lstat(entry.c_str(), &st) != 0 && errno == ENOENT;
}

std::string folder_of(const std::string &group) { return std::string(path) + "/" + group; }

// The coarse clock, which stamps the times of files and folders.
timespec coarse_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool earlier(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether a change made once the listing began shows in the folder's
// stamp: its times are older than the tick the listing began in, so that a
// later change gives it other times.
bool settled(const struct stat &st, const timespec &listing) {
  return earlier(st.st_mtim, listing) && earlier(st.st_ctim, listing);
}

// FIFOs, sockets and devices are neither groups nor files of the tree (a
// FIFO would block the read), as for the log plug-ins' loader; links count
// as what they point to.
bool is_folder(const std::string &dir, const dirent *entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st {};
  return stat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lists the root anew when it changed since: its group folders, keeping
// what is known of those still there. false (errno set) when the root
// cannot be listed; relisted tells whether it was.
bool refresh_root(TreeListing &tree, bool &relisted) {
  const timespec listing = coarse_now();
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  const FileStamp stamp = FileStamp::of(st);
  if (tree.listed && tree.trusted && stamp == tree.root) return true;
  DIR *root = opendir(path);
  if (!root) return false;
  std::set<std::string> names;
  while (const dirent *entry = readdir(root))
    if (!skipped_entry(entry->d_name) && is_folder(path, entry)) names.insert(entry->d_name);
  closedir(root);
  for (auto it = tree.folders.begin(); it != tree.folders.end();)
    it = names.count(it->first) ? std::next(it) : tree.folders.erase(it);
  for (const auto &name : names) tree.folders.try_emplace(name);
  tree.root = stamp;
  tree.trusted = settled(st, listing);
  tree.listed = true;
  relisted = true;
  return true;
}

// Lists a group folder anew when it changed since: its regular files with
// their stamps. false (errno set; ENOENT: deleted since) when it cannot be
// listed: what was known of it stays (a process out of descriptors has not
// seen its events go), to be listed again at the next look; relisted tells
// whether it was.
bool refresh_folder(const std::string &group, ListedFolder &folder, bool &relisted) {
  const std::string dir = folder_of(group);
  const timespec listing = coarse_now();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  const FileStamp stamp = FileStamp::of(st);
  if (folder.trusted && stamp == folder.folder) return true;
  folder.trusted = false;
  DIR *entries = opendir(dir.c_str());
  if (!entries) return false;
  std::map<std::string, FileStamp> files;
  while (const dirent *entry = readdir(entries)) {
    if (skipped_entry(entry->d_name) || entry->d_type == DT_DIR) continue;
    struct stat file {};
    if (stat((dir + "/" + entry->d_name).c_str(), &file) == 0 && S_ISREG(file.st_mode))
      files.emplace(entry->d_name, FileStamp::of(file));
  }
  closedir(entries);
  relisted = true;
  folder.files = std::move(files);
  folder.folder = stamp;
  folder.trusted = settled(st, listing);
  return true;
}

void report_unreadable(const std::string &file, int error) {
  if (error == EFBIG)
    report_too_large(file, kSettingsFile, "left out");
  else if (!gone(file))
    report("Can not parse json form: %s\n", printable(file).c_str());
}

// Takes the groups of the listing into the registry: those whose group
// file is new or changed are read, those gone are dropped. Whether the
// registry changed.
bool take_groups(const TreeListing &tree, bool loading) {
  Registry &r = registry();
  bool changed = false;
  std::set<std::string> present;
  for (const auto &[group, folder] : tree.folders) {
    const auto file = folder.files.find(group);
    if (file == folder.files.end()) continue;
    const auto known = r.group_files.find(group);
    if (known != r.group_files.end() && known->second == file->second && tree_entry(r.groups, group.c_str())) {
      present.insert(group);
      continue;
    }
    const std::string group_file = folder_of(group) + "/" + group;
    struct stat opened {};
    json_object *obj = read_json_object_file(group_file, &opened);
    if (!obj) {
      if (loading) report_unreadable(group_file, errno);
      continue;
    }
    json_object_object_add(r.groups, group.c_str(), obj);
    r.group_files[group] = FileStamp::of(opened);
    present.insert(group);
    changed = true;
  }
  std::vector<std::string> dropped;
  json_object_object_foreach(r.groups, id, group) {
    (void)group;
    if (!present.count(id)) dropped.push_back(id);
  }
  for (const auto &id : dropped) {
    json_object_object_del(r.groups, id.c_str());
    r.group_files.erase(id);
    changed = true;
  }
  return changed;
}

// Takes the event files of the listing into the registry, in the listing's
// order: an id that several groups define stays where the registry has it
// while that group still holds it, else goes to the first group that does.
// Files new or changed are read, events whose files are gone dropped.
// Whether the registry changed.
bool take_events(const TreeListing &tree, bool loading) {
  Registry &r = registry();
  std::unordered_map<std::string, const std::string *> group_of;
  for (const auto &[group, folder] : tree.folders) {
    for (const auto &[name, stamp] : folder.files) {
      (void)stamp;
      if (name == group) continue;
      const auto [it, added] = group_of.try_emplace(name, &group);
      if (!added && is_string(member(tree_entry(r.events, name.c_str()), "event-group"), group.c_str()))
        it->second = &group;
    }
  }
  bool changed = false;
  std::vector<std::string> dropped;
  json_object_object_foreach(r.events, known_id, known_event) {
    (void)known_event;
    if (!group_of.count(known_id)) dropped.push_back(known_id);
  }
  for (const auto &id : dropped) forget_event(id.c_str());
  changed = !dropped.empty();
  for (const auto &[group, folder] : tree.folders) {
    for (const auto &[name, stamp] : folder.files) {
      if (name == group || group_of[name] != &group) continue;
      const char *id = name.c_str();
      json_object *known = tree_entry(r.events, id);
      const auto read = r.event_files.find(name);
      if (known && read != r.event_files.end() && read->second == stamp &&
          is_string(member(known, "event-group"), group.c_str()))
        continue;
      const std::string file = folder_of(group) + "/" + name;
      struct stat opened {};
      json_object *event = read_event_file(file, &opened);
      changed = true;
      if (!event) {
        if (loading) report_unreadable(file, errno);
        if (known) forget_event(id);
        continue;
      }
      json_object_object_add(event, "event-group", json_object_new_string(group.c_str()));
      json_object_object_add(r.events, id, event);
      r.event_files[name] = FileStamp::of(opened);
      ensure_override_entry(id);
      set_merged_event(id, event);
      if (loading && event_enabled_in_override(id)) collect_event_audit_rules(id);
    }
  }
  return changed;
}

// 0, or -1 (errno set) when the root cannot be listed: then nothing changes.
int sync(bool loading) {
  Registry &r = registry();
  TreeListing &tree = r.listing;
  bool relisted = false;
  if (!refresh_root(tree, relisted)) return -1;
  for (auto it = tree.folders.begin(); it != tree.folders.end();) {
    if (!refresh_folder(it->first, it->second, relisted)) {
      if (errno == ENOENT) {  // deleted since the root was listed
        it = tree.folders.erase(it);
        continue;
      }
      if (loading) report("can't not initialize \"%s\" group: %s\n", printable(it->first).c_str(), std::strerror(errno));
    }
    ++it;
  }
  if (!relisted) return 0;
  const bool groups_changed = take_groups(tree, loading);
  const bool events_changed = take_events(tree, loading);
  // The override tree keeps entries of the events the registry holds: with
  // other events, the file is to be read again.
  if (events_changed) r.override_file.reset();
  if (groups_changed || events_changed) {
    r.event_count = json_object_object_length(r.events);
    r.group_count = json_object_object_length(r.groups);
    ++r.generation;
  }
  return 0;
}

}  // namespace

int load_settings_tree() {
  if (sync(true) == 0) return 0;
  report("can't not initialize events: %s\n", std::strerror(errno));
  return -1;
}

void sync_with_tree() {
  if (registry_ready()) sync(false);
}

void follow_tree() {
  Registry &r = registry();
  const auto now = std::chrono::steady_clock::now();
  if (now < r.tree_looked_until) return;
  r.tree_looked_until = now + kTreeStaleness;
  sync_with_tree();
  // What an event is sent with is its file and its override entry.
  follow_override_file();
}

}  // namespace vlev
