#include "settings_tree.h"

#include <cerrno>
#include <cstring>
#include <string>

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

enum class EntryKind { directory, regular_file, other };

// The listing's type when it gives one; for a link, or when the listing
// gives none, what stat says of the entry's target. FIFOs, sockets and
// devices are neither groups nor files of the tree (a FIFO would block the
// read), as for the log plug-ins' loader.
EntryKind entry_kind(const std::string &dir, const dirent *entry) {
  if (entry->d_type == DT_DIR) return EntryKind::directory;
  if (entry->d_type == DT_REG) return EntryKind::regular_file;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return EntryKind::other;
  struct stat st {};
  if (stat((dir + "/" + entry->d_name).c_str(), &st) != 0) return EntryKind::other;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return S_ISREG(st.st_mode) ? EntryKind::regular_file : EntryKind::other;
}

// What a walk of the tree meets, in listing order: group files, event
// files, and group folders that cannot be listed.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  virtual void group_file(const char *group, const std::string &file) = 0;
  virtual void event_file(const char *group, const char *id, const std::string &file) = 0;
  virtual void unlisted_group(const char *group, int error) = 0;
};

void walk_group(const char *group, TreeVisitor &visitor) {
  const std::string dir = std::string(path) + "/" + group;
  DIR *listing = opendir(dir.c_str());
  if (!listing) {
    visitor.unlisted_group(group, errno);
    return;
  }
  while (const dirent *entry = readdir(listing)) {
    if (skipped_entry(entry->d_name) || entry_kind(dir, entry) != EntryKind::regular_file) continue;
    const std::string file = dir + "/" + entry->d_name;
    if (std::strcmp(entry->d_name, group) == 0)
      visitor.group_file(group, file);
    else
      visitor.event_file(group, entry->d_name, file);
  }
  closedir(listing);
}

// 0, or -1 with errno set when the root cannot be opened.
int walk_settings_tree(TreeVisitor &visitor) {
  DIR *root = opendir(path);
  if (!root) return -1;
  while (const dirent *entry = readdir(root)) {
    if (!skipped_entry(entry->d_name) && entry_kind(path, entry) == EntryKind::directory)
      walk_group(entry->d_name, visitor);
  }
  closedir(root);
  return 0;
}

class Loader : public TreeVisitor {
 public:
  void group_file(const char *group, const std::string &file) override {
    Registry &r = registry();
    json_object *obj = read_json_object_file(file);
    if (!obj) {
      if (!gone(file)) report("Can not parse json form: %s\n", printable(file).c_str());
      return;
    }
    json_object_object_add(r.groups, group, obj);
    ++r.group_count;
  }

  void event_file(const char *group, const char *id, const std::string &file) override {
    Registry &r = registry();
    if (tree_entry(r.events, id)) return;  // an id defined twice: the first read wins
    json_object *event = read_event_file(file);
    if (!event) {
      if (!gone(file)) report("Can not parse json form: %s\n", printable(file).c_str());
      return;
    }
    json_object_object_add(event, "event-group", json_object_new_string(group));
    json_object_object_add(r.events, id, event);
    ++r.event_count;
    ensure_override_entry(id);
    if (event_enabled_in_override(id)) collect_event_audit_rules(id);
    load_merged_event(id, file, group);
  }

  void unlisted_group(const char *group, int error) override {
    if (error == ENOENT) return;  // deleted since the root was listed
    report("can't not initialize \"%s\" group: %s\n", printable(group).c_str(), std::strerror(error));
  }
};

class EventFileList : public TreeVisitor {
 public:
  std::unordered_map<std::string, std::string> files;

  void group_file(const char *, const std::string &) override {}
  void event_file(const char *, const char *id, const std::string &file) override { files.try_emplace(id, file); }
  void unlisted_group(const char *, int) override {}
};

}  // namespace

int load_settings_tree() {
  Loader loader;
  if (walk_settings_tree(loader) == 0) return 0;
  report("can't not initialize events: %s\n", std::strerror(errno));
  return -1;
}

std::unordered_map<std::string, std::string> list_event_files() {
  EventFileList list;
  walk_settings_tree(list);
  return std::move(list.files);
}

}  // namespace vlev
