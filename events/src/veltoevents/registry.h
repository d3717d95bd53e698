// The process-wide registry: event and group trees read from the settings
// tree, the override tree, the merged view of every event, the audit rule
// set and the reference count that ties it to its users.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>

#include <sys/types.h>

#include <velto/file_lock.h>

struct json_object;

namespace vlev {

// What the audit upkeep takes from an event file that another process
// wrote after this registry was loaded: its shipped state and its rules,
// kept while the file on disk stays the same one, unchanged.
struct EventFileRules {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool readable = false;
  bool shipped_enabled = true;
  std::set<std::string> rules;
};

struct Registry {
  bool initialised = false;
  int references = 0;
  int transport = 0;  // never reset: it outlives the trees
  json_object *events = nullptr;     // id -> event file object + "event-group"
  json_object *groups = nullptr;     // id -> group file object
  json_object *overrides = nullptr;  // id -> override entry
  json_object *merged = nullptr;     // id -> event with its override entry merged in
  std::set<std::string> audit_rules;
  // Events whose override entries changed since the override file was last
  // written: their entries in memory stand over the file's.
  std::set<std::string> unsaved_overrides;
  // By event id, for events of the tree this registry does not hold.
  std::unordered_map<std::string, EventFileRules> other_event_files;
  uint64_t event_count = 0;
  uint64_t group_count = 0;
  bool restart_needed = false;
  // Raised whenever what an event's message is built from may have changed,
  // so caches of sent messages know to rebuild.
  uint64_t generation = 0;
  void *zmq_context = nullptr;
  void *zmq_socket = nullptr;
};

Registry &registry();

// Initialised and holding an events tree.
bool registry_ready();

// Member id of a tree (events, groups, overrides, merged), or null.
json_object *tree_entry(json_object *tree, const char *id);

// The event's override entry; when make is set a missing (or non-object)
// entry is replaced by {"enabled": <shipped default>}.
json_object *override_entry(const char *id, bool make);
void ensure_override_entry(const char *id);
bool event_enabled_in_override(const char *id);
bool is_custom_event(const char *id);
bool is_custom_event(json_object *event);

// Merges every member of entry into target, objects member by member.
void merge_json_into(json_object *target, json_object *entry);
// The event file's object, or null when it cannot be read, does not parse,
// is no object or lists an audit rule holding a line break.
json_object *read_event_file(const std::string &file);
// Reads the event file at file into the merged tree under id, with
// "event-group" set to group and the override entry merged in.
void load_merged_event(const char *id, const std::string &file, const char *group);

// The lock every change of the library's shared files holds: the override
// file, the audit rules file and the event files of the tree (the notifier
// list has its own). It lives beside the override file, outside the tree.
std::string settings_lock_path();
velto_support::exclusive_file_lock lock_settings();

// One read-modify-write of the override file and the audit rules file,
// which several processes change: from construction to destruction the lock
// beside the override file is held, and construction lists the settings
// tree once and refreshes the override tree and the audit rule set from the
// files, so that what other processes wrote there since this registry was
// loaded is kept (and seen). Entries of events neither this registry nor
// the settings tree on disk holds are dropped; events this registry holds
// keep their entries. Take override entries only after construction: the
// refresh replaces them.
//
// Lock order: the library holds one of its locks at a time (this one, or
// the notifier list's), never one while waiting for another; callers that
// hold locks of their own take them before calling in.
class OverrideFileUpdate {
 public:
  OverrideFileUpdate();
  OverrideFileUpdate(const OverrideFileUpdate &) = delete;
  OverrideFileUpdate &operator=(const OverrideFileUpdate &) = delete;

  bool held() const { return lock_.held(); }

  // Marks the event's entry as changed by this process: until the file is
  // written, its entry in memory stands over the file's.
  void changed(const char *id);
  // Rewrites the override file from the override tree; 0, or -1 with errno
  // set (also when the lock could not be taken).
  int write();
  // As write, reporting a failure on standard error under the name of the
  // file that failed (the lock's, when it was the lock).
  int write_reporting();

  // The event files of the tree as listed at construction, by id.
  const std::unordered_map<std::string, std::string> &event_files() const { return event_files_; }

 private:
  velto_support::exclusive_file_lock lock_;
  std::unordered_map<std::string, std::string> event_files_;
};

// Initialises the registry on demand; 0, or -1 when that fails.
int init_on_demand();

}  // namespace vlev
