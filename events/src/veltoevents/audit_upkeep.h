// Keeping the audit rules file and the default audit masks in step with the
// enabled events. The rule set is the registry's; rules are copied verbatim.
#pragma once

#include <string_view>

struct json_object;

namespace vlev {

enum class AuditMode { disable = 0, enable = 1 };

// One rule is one line of the audit rules file: a rule holding a line
// break would add rules of its own, and one holding a NUL would be written
// as another rule than the one stored. Such rules never enter the set.
bool acceptable_audit_rule(std::string_view rule);
// Whether every string of a "message-audit-rules" value is acceptable
// (values that are no array add no rules and pass).
bool acceptable_audit_rules(json_object *rules);

// Fills the rule set from the audit rules file (one rule a line, trimmed,
// empty lines dropped); a file that cannot be read adds nothing, one too
// large for its readers is said to be left out.
void read_audit_rules_file();
// Adds the event's rules (its override entry's "message-audit-rules" when
// present, else its event file's) to the set.
void collect_event_audit_rules(const char *id);
// Adds every acceptable string of a JSON array to the set, without the
// blanks around it (as the file reads it back); blank ones add nothing.
void add_audit_rules(json_object *rules);
// Refills the set with the rules of the enabled events of the registry
// (which holds the tree as it is, under the settings lock).
void rebuild_audit_rule_set();
// Refills the set from the files as other processes left them: the rules of
// the enabled events, and the lines of the audit rules file that no event
// lists (another program's). A rule of a disabled event that the file still
// holds (its writer was killed before it rewrote the file) is gone, unless
// an enabled event lists it too. false (errno EFBIG) when the rules file is
// larger than its readers take: its lines cannot be kept.
bool reload_audit_rule_set();
// The audit rules file's text for the set, leaving out rules for other
// architectures.
std::string audit_rules_file_text();
// Rewrites the audit rules file with that text; a failure is reported.
// Only under the settings lock, after reload_audit_rule_set.
void write_audit_rules_file(const std::string &text);
// Switches the event's audit events in the default masks. 0, or -1 when
// its "message-audit-events" is not an object.
int apply_event_audit_events(const char *id, AuditMode mode);
int apply_audit_events(json_object *events, AuditMode mode);

}  // namespace vlev
