// Switching events on and off. The override file carries the state; the
// audit rules file and the default audit masks follow the enabled events.
#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "audit_upkeep.h"
#include "diagnostics.h"
#include "registry.h"
#include "text_checks.h"

namespace vlev {

namespace {

// Whether the id names an event of the tree as it is (reported when not).
bool switchable(const char *id) {
  if (tree_entry(registry().events, id)) return true;
  report("unknown event ID: %s\n", printable(id).c_str());
  return false;
}

// Sets the event's "enabled" under the lock, decided on the tree as it is;
// the audit rules follow (collected for an event switched on, rebuilt for
// one switched off), then its audit events. A change that cannot be written
// changes nothing, in memory neither.
int switch_event(const char *id, AuditMode mode) {
  if (!registry_ready() || !id) return -1;
  OverrideFileUpdate update;
  if (!update.ready()) return update.refuse();
  if (!switchable(id)) return -1;
  update.changing(id);
  json_object *entry = override_entry(id, true);
  if (!entry) return -1;
  json_object_object_add(entry, "enabled", json_object_new_string(mode == AuditMode::enable ? "1" : "0"));
  if (mode == AuditMode::enable)
    collect_event_audit_rules(id);
  else
    rebuild_audit_rule_set();
  if (update.write_both() != 0) return -1;
  apply_event_audit_events(id, mode);
  return 0;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

int vlev_enable_event(const char *id) { return switch_event(id, AuditMode::enable); }

int vlev_disable_event(const char *id) { return switch_event(id, AuditMode::disable); }

}  // extern "C"
