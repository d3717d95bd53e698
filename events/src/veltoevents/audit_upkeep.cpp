#include "audit_upkeep.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"

namespace vlev {

namespace {

std::string trimmed(const std::string &line) {
  const char *blanks = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// A rule naming an architecture is written only for this machine's.
bool for_this_architecture(const std::string &rule) {
  static const char *const kOwn[] = {"arch=x86_64", "arch=b64", "arch=b32"};
  if (rule.find("arch=") == std::string::npos) return true;
  for (const char *own : kOwn)
    if (rule.find(own) != std::string::npos) return true;
  return false;
}

// The override entry's member stands in whole for the event file's.
json_object *event_setting(const char *id, const char *name) {
  Registry &r = registry();
  if (json_object *own = member(tree_entry(r.overrides, id), name)) return own;
  return member(tree_entry(r.events, id), name);
}

}  // namespace

bool acceptable_audit_rule(const char *rule) { return std::strpbrk(rule, "\r\n") == nullptr; }

bool acceptable_audit_rules(json_object *rules) {
  if (!json_object_is_type(rules, json_type_array)) return true;
  const size_t n = json_object_array_length(rules);
  for (size_t i = 0; i < n; ++i) {
    json_object *rule = json_object_array_get_idx(rules, i);
    if (json_object_is_type(rule, json_type_string) && !acceptable_audit_rule(json_object_get_string(rule)))
      return false;
  }
  return true;
}

void read_audit_rules_file() {
  std::ifstream in(audit_rules_path);
  std::string line;
  while (std::getline(in, line)) {
    std::string rule = trimmed(line);
    if (!rule.empty() && acceptable_audit_rule(rule.c_str())) registry().audit_rules.insert(rule);
  }
}

void add_audit_rules(json_object *rules) {
  if (!json_object_is_type(rules, json_type_array)) return;
  const size_t n = json_object_array_length(rules);
  for (size_t i = 0; i < n; ++i) {
    json_object *rule = json_object_array_get_idx(rules, i);
    if (json_object_is_type(rule, json_type_string) && acceptable_audit_rule(json_object_get_string(rule)))
      registry().audit_rules.insert(json_object_get_string(rule));
  }
}

void collect_event_audit_rules(const char *id) {
  add_audit_rules(event_setting(id, "message-audit-rules"));
}

void rebuild_audit_rule_set() {
  Registry &r = registry();
  if (!r.events) return;
  r.audit_rules.clear();
  json_object_object_foreach(r.events, id, event) {
    (void)event;
    if (event_enabled_in_override(id)) collect_event_audit_rules(id);
  }
}

int write_audit_rules_file() {
  std::string text;
  for (const auto &rule : registry().audit_rules)
    if (for_this_architecture(rule)) text += rule + "\n";
  if (write_text_file(audit_rules_path, text) == 0) return 0;
  report("%s\n", std::strerror(errno));
  return -1;
}

int apply_audit_events(json_object *events, AuditMode mode) {
  if (!events) return 0;
  if (!json_object_is_type(events, json_type_object)) return -1;
  json_object_object_foreach(events, name, value) {
    (void)value;
    if (mode == AuditMode::enable)
      vlev_enable_audit_event(name);
    else
      vlev_disable_audit_event(name);
  }
  return 0;
}

int apply_event_audit_events(const char *id, AuditMode mode) {
  return apply_audit_events(event_setting(id, "message-audit-events"), mode) < 0 ? -1 : 0;
}

}  // namespace vlev
