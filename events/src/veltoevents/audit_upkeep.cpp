#include "audit_upkeep.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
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

bool acceptable_audit_rule(std::string_view rule) { return rule.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

namespace {

// The text of a string element of a JSON array, NULs included; none for
// other elements.
std::optional<std::string_view> rule_text(json_object *rules, size_t i) {
  json_object *rule = json_object_array_get_idx(rules, i);
  if (!json_object_is_type(rule, json_type_string)) return std::nullopt;
  return std::string_view(json_object_get_string(rule), static_cast<size_t>(json_object_get_string_len(rule)));
}

}  // namespace

bool acceptable_audit_rules(json_object *rules) {
  if (!json_object_is_type(rules, json_type_array)) return true;
  const size_t n = json_object_array_length(rules);
  for (size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> rule = rule_text(rules, i);
    if (rule && !acceptable_audit_rule(*rule)) return false;
  }
  return true;
}

void read_audit_rules_file() {
  const std::optional<std::string> text = read_regular_file(audit_rules_path);
  if (!text) return;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::string rule = trimmed(line);
    if (!rule.empty() && acceptable_audit_rule(rule)) registry().audit_rules.insert(rule);
  }
}

void add_audit_rules(json_object *rules) {
  if (!json_object_is_type(rules, json_type_array)) return;
  const size_t n = json_object_array_length(rules);
  for (size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> rule = rule_text(rules, i);
    if (!rule || !acceptable_audit_rule(*rule)) continue;
    // Taken as the file gives it back, so that the line read and the rule
    // listed are one member of the set, and the file holds it once.
    std::string line = trimmed(std::string(*rule));
    if (!line.empty()) registry().audit_rules.insert(std::move(line));
  }
}

void collect_event_audit_rules(const char *id) {
  add_audit_rules(event_setting(id, "message-audit-rules"));
}

namespace {

void collect_enabled_events_audit_rules() {
  Registry &r = registry();
  json_object_object_foreach(r.events, id, event) {
    (void)event;
    if (event_enabled_in_override(id)) collect_event_audit_rules(id);
  }
  // Events that other processes created since this registry was loaded:
  // their entries came in with the override file, their rules are in their
  // files (unless the entry's stand in).
  json_object_object_foreach(r.overrides, other_id, entry) {
    if (tree_entry(r.events, other_id) || !event_enabled_in_override(other_id)) continue;
    if (json_object *own = member(entry, "message-audit-rules")) {
      add_audit_rules(own);
      continue;
    }
    const std::optional<std::string> file = event_file_on_disk(other_id);
    json_object *event = file ? read_event_file(*file) : nullptr;
    add_audit_rules(member(event, "message-audit-rules"));
    json_object_put(event);
  }
}

}  // namespace

void rebuild_audit_rule_set() {
  if (!registry().events) return;
  registry().audit_rules.clear();
  collect_enabled_events_audit_rules();
}

void reload_audit_rule_set() {
  if (!registry().events) return;
  registry().audit_rules.clear();
  read_audit_rules_file();
  collect_enabled_events_audit_rules();
}

int write_audit_rules_file(const OverrideFileUpdate &update) {
  if (!update.held()) return -1;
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
