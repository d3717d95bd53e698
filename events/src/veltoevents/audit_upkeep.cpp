#include "audit_upkeep.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>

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

namespace {

using RuleSet = std::set<std::string>;

// The lines of the audit rules file as rules; none when it cannot be read.
RuleSet audit_rules_file_lines() {
  RuleSet lines;
  const std::optional<std::string> text = read_regular_file(audit_rules_path);
  if (!text) return lines;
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

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The rules and state of an event file another process wrote, read again
// only when the file changed since (files are replaced whole: a new inode).
const EventFileRules &other_event_file(const std::string &id, const std::string &file,
                                       std::unordered_map<std::string, EventFileRules> &known) {
  struct stat st {};
  const bool found = stat(file.c_str(), &st) == 0;
  EventFileRules &entry = known[id];
  if (found && entry.readable && entry.device == st.st_dev && entry.inode == st.st_ino && entry.size == st.st_size &&
      same_time(entry.modified, st.st_mtim) && same_time(entry.changed, st.st_ctim))
    return entry;
  entry = EventFileRules{};
  json_object *event = found ? read_event_file(file) : nullptr;
  if (!event) return entry;
  entry = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, true,
           !is_string(member(event, "enabled"), "0"), {}};
  add_rules_to(entry.rules, member(event, "message-audit-rules"));
  json_object_put(event);
  return entry;
}

TreeRules tree_rules(const OverrideFileUpdate &update) {
  Registry &r = registry();
  TreeRules rules;
  const auto add = [&](bool enabled, json_object *list) {
    add_rules_to(rules.listed, list);
    if (enabled) add_rules_to(rules.enabled, list);
  };
  json_object_object_foreach(r.events, id, event) {
    (void)event;
    add(event_enabled_in_override(id), event_setting(id, "message-audit-rules"));
  }
  // Events that other processes created since this registry was loaded:
  // their entries came in with the override file, their rules are in their
  // files (unless the entry's stand in); one without an entry is in its
  // shipped state. Their files are read once, and again when they change.
  std::unordered_map<std::string, EventFileRules> known;
  for (const auto &[other_id, file] : update.event_files()) {
    const char *id = other_id.c_str();
    if (tree_entry(r.events, id)) continue;
    if (const auto cached = r.other_event_files.find(other_id); cached != r.other_event_files.end())
      known.insert(r.other_event_files.extract(cached));
    const EventFileRules &event = other_event_file(other_id, file, known);
    json_object *entry = tree_entry(r.overrides, id);
    if (json_object *own = member(entry, "message-audit-rules")) {
      add(event_enabled_in_override(id), own);
      continue;
    }
    if (!event.readable) continue;
    const bool enabled = entry ? event_enabled_in_override(id) : event.shipped_enabled;
    rules.listed.insert(event.rules.begin(), event.rules.end());
    if (enabled) rules.enabled.insert(event.rules.begin(), event.rules.end());
  }
  r.other_event_files = std::move(known);
  return rules;
}

}  // namespace

void read_audit_rules_file() {
  RuleSet lines = audit_rules_file_lines();
  registry().audit_rules.merge(lines);
}

void add_audit_rules(json_object *rules) { add_rules_to(registry().audit_rules, rules); }

void collect_event_audit_rules(const char *id) {
  add_audit_rules(event_setting(id, "message-audit-rules"));
}

void rebuild_audit_rule_set(const OverrideFileUpdate &update) {
  if (!registry().events) return;
  registry().audit_rules = tree_rules(update).enabled;
}

void reload_audit_rule_set(const OverrideFileUpdate &update) {
  if (!registry().events) return;
  TreeRules rules = tree_rules(update);
  for (const auto &line : audit_rules_file_lines())
    if (!rules.listed.count(line)) rules.enabled.insert(line);
  registry().audit_rules = std::move(rules.enabled);
}

int write_audit_rules_file(const OverrideFileUpdate &update) {
  if (!update.held()) return -1;
  std::string text;
  for (const auto &rule : registry().audit_rules)
    if (for_this_architecture(rule)) text += rule + "\n";
  if (write_text_file(audit_rules_path, text) == 0) return 0;
  report("%s: %s\n", audit_rules_path, std::strerror(errno));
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
