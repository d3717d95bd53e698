// Initialisation and release of the registry, counted by references.
#include <cerrno>
#include <chrono>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "events_daemon_socket.h"
#include "json_files.h"
#include "registry.h"
#include "settings_tree.h"
#include "syslog_ng_message_size.h"

namespace vlev {

namespace {

void release_trees() {
  Registry &r = registry();
  json_object_put(r.groups);
  r.groups = nullptr;
  r.group_count = 0;
  json_object_put(r.events);
  r.events = nullptr;
  r.event_count = 0;
  json_object_put(r.overrides);
  r.overrides = nullptr;
  json_object_put(r.merged);
  r.merged = nullptr;
  r.audit_rules.clear();
  r.in_notifier_list.clear();
  r.listing = {};
  r.event_files.clear();
  r.group_files.clear();
  r.override_file.reset();
  r.tree_looked_until = {};
  r.mark_looked_until = {};
  ++r.generation;
}

// Entries of events that the tree no longer holds go (from memory; the
// file follows at its next rewrite).
void drop_unknown_overrides() {
  Registry &r = registry();
  json_object *kept = json_object_new_object();
  json_object_object_foreach(r.overrides, id, entry) {
    if (tree_entry(r.events, id)) json_object_object_add(kept, id, json_object_get(entry));
  }
  json_object_put(r.overrides);
  r.overrides = kept;
}

void release(bool close_socket) {
  Registry &r = registry();
  if (!r.initialised || r.references < 1) return;
  if (--r.references > 0) return;
  release_trees();
  if (close_socket && r.transport == VLEV_TRANSPORT_EVENTS_DAEMON) close_events_daemon_socket();
  r.initialised = false;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

void vlev_init_options_set_defaults(VlevInitOptions *options) {
  if (options) options->transport = VLEV_TRANSPORT_SYSLOG;
}

int vlev_init_with_options(const VlevInitOptions *options) {
  if (options) registry().transport = options->transport;
  return vlev_init();
}

int vlev_init(void) {
  Registry &r = registry();
  if (r.initialised) {
    ++r.references;
    return 0;
  }
  r.audit_rules.clear();
  // A new registry asks the log daemon anew how long a message it reads.
  forget_log_daemon_message_size();
  read_audit_rules_file();
  errno = 0;
  r.overrides = read_json_object_file(override_path);
  if (!r.overrides) {
    // Never read whole; changes to it are refused while it is that large.
    if (errno == EFBIG) report_too_large(override_path, kSettingsFile, "started without it");
    r.overrides = json_object_new_object();
  }
  r.groups = json_object_new_object();
  r.events = json_object_new_object();
  r.merged = json_object_new_object();
  if (load_settings_tree() != 0) {
    release_trees();
    return -1;
  }
  r.tree_looked_until = std::chrono::steady_clock::now() + kTreeStaleness;
  if (r.transport == VLEV_TRANSPORT_EVENTS_DAEMON) open_events_daemon_socket();
  ++r.references;
  r.initialised = true;
  drop_unknown_overrides();
  ++r.generation;
  return 0;
}

void vlev_deinit(void) { release(true); }

void vlev_free(void) { release(false); }

uint64_t vlev_events_count(void) { return registry().event_count; }

uint64_t vlev_groups_count(void) { return registry().group_count; }

}  // extern "C"
