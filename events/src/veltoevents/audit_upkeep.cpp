#include "audit_upkeep.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <json-c/json.h>

#include <veltoevents/veltoevents.h>

#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "text_checks.h"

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

namespace {

using RuleSet = std::set<std::string>;

// The lines of the audit rules file as rules; none when it cannot be read
// (errno EFBIG when it is too large for its readers, ENOENT when missing).
std::optional<RuleSet> audit_rules_file_lines() {
  const std::optional<std::string> text = read_regular_file(audit_rules_path, kAuditRulesFile);
  if (!text) return std::nullopt;
  RuleSet lines;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::string rule = trimmed(line);
    if (!rule.empty() && acceptable_audit_rule(rule)) lines.insert(std::move(rule));
  }
  return lines;
}

void add_rules_to(RuleSet &set, json_object *rules) {
  if (!json_object_is_type(rules, json_type_array)) return;
  const size_t n = json_object_array_length(rules);
  for (size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> rule = rule_text(rules, i);
    if (!rule || !acceptable_audit_rule(*rule)) continue;
    // Taken as the file gives it back, so that the line read and the rule
    // listed are one member of the set, and the file holds it once.
    std::string line = trimmed(std::string(*rule));
    if (!line.empty()) set.insert(std::move(line));
  }
}

// The rules of every event of the tree as they stand now (an override
// entry's member in place of the file's), those of the enabled ones apart.
struct TreeRules {
  RuleSet listed;
  RuleSet enabled;
};

TreeRules tree_rules() {
  Registry &r = registry();
  TreeRules rules;
  json_object_object_foreach(r.events, id, event) {
    (void)event;
    json_object *list = event_setting(id, "message-audit-rules");
    add_rules_to(rules.listed, list);
    if (event_enabled_in_override(id)) add_rules_to(rules.enabled, list);
  }
  return rules;
}

}  // namespace

void read_audit_rules_file() {
  std::optional<RuleSet> lines = audit_rules_file_lines();
  if (!lines && errno == EFBIG) report_too_large(audit_rules_path, kAuditRulesFile, "started without it");
  if (lines) registry().audit_rules.merge(*lines);
}

void add_audit_rules(json_object *rules) { add_rules_to(registry().audit_rules, rules); }

void collect_event_audit_rules(const char *id) {
  add_audit_rules(event_setting(id, "message-audit-rules"));
}

void rebuild_audit_rule_set() {
  if (!registry().events) return;
  registry().audit_rules = tree_rules().enabled;
}

bool reload_audit_rule_set() {
  if (!registry().events) return true;
  const std::optional<RuleSet> lines = audit_rules_file_lines();
  if (!lines && errno == EFBIG) return false;
  TreeRules rules = tree_rules();
  if (lines)
    for (const auto &line : *lines)
      if (!rules.listed.count(line)) rules.enabled.insert(line);
  registry().audit_rules = std::move(rules.enabled);
  return true;
}

std::string audit_rules_file_text() {
  std::string text;
  for (const auto &rule : registry().audit_rules)
    if (for_this_architecture(rule)) text += rule + "\n";
  return text;
}

void write_audit_rules_file(const std::string &text) {
  if (write_text_file(audit_rules_path, text, kAuditRulesFile) != 0)
    report("%s: %s\n", printable(audit_rules_path).c_str(), std::strerror(errno));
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
