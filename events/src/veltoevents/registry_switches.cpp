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

// Whether the id names a registered event (reported when not).
bool switchable(const char *id) {
  if (!registry_ready() || !id) return false;
  if (tree_entry(registry().events, id)) return true;
  report("unknown event ID: %s\n", printable(id).c_str());
  return false;
}

}  // namespace

}  // namespace vlev

using namespace vlev;

extern "C" {

// A failed rewrite of the override file is the caller's to know (-1); the
// in-memory state has changed all the same. The audit files and masks are
// best effort so that machines without auditd keep working.
int vlev_enable_event(const char *id) {
  if (!switchable(id)) return -1;
  OverrideFileUpdate update;
  json_object *entry = override_entry(id, true);
  if (!entry) return -1;
  json_object_object_add(entry, "enabled", json_object_new_string("1"));
  update.changed(id);
  collect_event_audit_rules(id);
  const int saved = update.write_reporting();
  write_audit_rules_file(update);
  apply_event_audit_events(id, AuditMode::enable);
  return saved;
}

int vlev_disable_event(const char *id) {
  if (!switchable(id)) return -1;
  OverrideFileUpdate update;
  json_object *entry = override_entry(id, true);
  if (!entry) return -1;
  json_object_object_add(entry, "enabled", json_object_new_string("0"));
  update.changed(id);
  const int saved = update.write_reporting();
  rebuild_audit_rule_set(update);
  write_audit_rules_file(update);
  apply_event_audit_events(id, AuditMode::disable);
  return saved;
}

}  // extern "C"
