// The process-wide registry: event and group trees read from the settings
// tree, the override tree, the merged view of every event, the audit rule
// set and the reference count that ties it to its users.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <sys/stat.h>
#include <sys/types.h>

#include <velto/file_lock.h>

#include "waits.h"

struct json_object;

namespace vlev {

// One file or folder as stat saw it: a file replaced (by rename) or
// changed shows here, and so does an entry added to or removed from a
// folder.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp of(const struct stat &st);
  bool operator==(const FileStamp &other) const;
};

// The settings tree as the registry last listed it. A folder whose stamp is
// unchanged (and was older than its listing, so that no change made in the
// same clock tick can hide behind it) is not listed again.
struct ListedFolder {
  FileStamp folder;
  bool trusted = false;
  std::map<std::string, FileStamp> files;  // regular files by name, the group file included
};

struct TreeListing {
  bool listed = false;
  FileStamp root;
  bool trusted = false;
  std::map<std::string, ListedFolder> folders;  // the group folders by name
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
  // The tree as last listed, and the stamps of the files the trees hold
  // (events by id, groups by id).
  TreeListing listing;
  std::unordered_map<std::string, FileStamp> event_files;
  std::unordered_map<std::string, FileStamp> group_files;
  // The override file as the override tree holds it (for the events the
  // registry holds), read or written by this process under the settings
  // lock; none when that is not known.
  std::optional<FileStamp> override_file;
  // Custom events whose notifier entry this process added, found, or (when
  // taking the event) tried to add: taking one of them again looks there
  // no more.
  std::set<std::string, std::less<>> in_notifier_list;
  // The send path looks at the tree's folders, and for a due reload of the
  // log daemon, once a second at most: not again before these.
  std::chrono::steady_clock::time_point tree_looked_until{};
  std::chrono::steady_clock::time_point mark_looked_until{};
  uint64_t event_count = 0;
  uint64_t group_count = 0;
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
// entry is replaced by {"enabled": <shipped default>}, except for an id that
// is not UTF-8, which the override file cannot hold (null, reported).
json_object *override_entry(const char *id, bool make);
// Silent for an id that is not UTF-8: it gets none.
void ensure_override_entry(const char *id);
// By the override entry; for an id that is not UTF-8 (no entry), by its
// event file's "enabled".
bool event_enabled_in_override(const char *id);
bool is_custom_event(const char *id);
bool is_custom_event(json_object *event);

// Drops the event from the registry's trees (its override entry from memory
// only) and counts it out.
void forget_event(const char *id);

// Merges every member of entry into target, objects member by member.
void merge_json_into(json_object *target, json_object *entry);
// The event file's object, or null when it cannot be read (errno EFBIG: too
// large for its readers), does not parse, is no object or lists an audit
// rule holding a line break. opened, when given, gets the status of the
// file read.
json_object *read_event_file(const std::string &file, struct stat *opened = nullptr);
// Puts a copy of the event (with its "event-group") into the merged tree
// under id, with the override entry merged in.
void set_merged_event(const char *id, json_object *event);

// The lock every change of the library's shared files holds: the override
// file, the audit rules file, the event and group files of the tree, the
// reload mark and the audit database (the notifier list has its own). It
// lives beside the override file, outside the tree, and is waited for at
// most kLockWait. A process takes it once: a change made while it holds it
// already (the audit masks of a switch) goes on under that hold.
std::string settings_lock_path();

// Takes in the override file when another process changed it since this
// one read or wrote it (a look at its stamp, a read only then); the send
// path's look, once a second with the tree's (follow_tree).
void follow_override_file();

class SettingsLock {
 public:
  // Waits at most `wait` for another process's hold.
  explicit SettingsLock(std::chrono::milliseconds wait = kLockWait);
  ~SettingsLock();
  SettingsLock(const SettingsLock &) = delete;
  SettingsLock &operator=(const SettingsLock &) = delete;

  bool held() const { return nested_ || lock_.held(); }
  // Reports why it is not held: "<lock>: <reason>", the holder named when
  // the wait ran out.
  void report_failure() const;
  // Whether this process may not take the lock at all (no right to open or
  // make its file, a read-only file system), rather than waited in vain.
  bool not_permitted() const;

 private:
  velto_support::exclusive_file_lock lock_;
  bool nested_ = false;
};

// A change decided on the settings tree as it is: from construction to
// destruction the settings lock is held, and construction brings the
// registry's trees in step with the tree on disk (events and groups other
// processes created, changed or deleted since). Nothing is decided before.
class TreeUpdate {
 public:
  TreeUpdate();
  TreeUpdate(const TreeUpdate &) = delete;
  TreeUpdate &operator=(const TreeUpdate &) = delete;

  bool held() const { return lock_.held(); }
  // For a change that could not start: reports why, answers -1.
  int refuse() const;

 protected:
  SettingsLock lock_;
};

// One read-modify-write of the override file and the audit rules file,
// which several processes change, decided on the tree: construction also
// takes the override file as it is now as the override tree and refills
// the audit rule set from the files, so that what other processes wrote
// there is kept (and seen). Take override entries only after construction:
// the refresh replaces them. A change that fails puts back in memory what
// it changed (changing() keeps it), so that it is never written later over
// what others decided meanwhile.
//
// Lock order: the library holds one of its locks at a time (this one, or
// the notifier list's), never one while waiting for another, and none while
// waiting for a program or the log daemon; callers that hold locks of their
// own take them before calling in.
class OverrideFileUpdate : public TreeUpdate {
 public:
  // with_overrides false leaves the override and rules files unread until
  // read_files(): for a change that may not need them.
  explicit OverrideFileUpdate(bool with_overrides = true);
  ~OverrideFileUpdate();

  // The lock is held and both files could be read (or are missing): the
  // change may go on.
  bool ready() const { return held() && files_read_; }
  // For a change that may not go on: reports why, answers -1.
  int refuse() const;
  bool read_files();

  // Keeps the event's override entry and merged view as they are, to be
  // put back should the change fail.
  void changing(const char *id);
  // Rewrites the override file from the override tree, then the audit rules
  // file from the rule set (whose failure is reported but does not fail the
  // change: machines without auditd keep working). Neither is written when
  // either would be larger than its readers take. 0, or -1 reported, with
  // what changing() kept put back.
  int write_both();
  // Rewrites the override file alone; 0, or -1 reported and put back. The
  // file is written only when no event changing() kept gets a field that
  // the log daemon drops (event_fields.h): the one writer of the file
  // holds the bound for every change of an entry.
  int write_overrides();

 private:
  bool fields_kept() const;
  void put_back();

  bool files_read_ = false;
  int failed_read_ = 0;
  std::string failed_file_;
  // id -> (override entry, merged view) as they were, null where none.
  std::map<std::string, std::pair<json_object *, json_object *>> kept_;
};

// Initialises the registry on demand; 0, or -1 when that fails.
int init_on_demand();

}  // namespace vlev
