// Text of the local device rules file.
#include "zolk/local_rules.h"

#include <array>
#include <map>

#include "account_names.h"
#include "assigned_text.h"
#include "comment_text.h"
#include "critical_types.h"
#include "expression.h"
#include "expression_text.h"
#include "rule_set_files.h"
#include "zolk/classification.h"
#include "zolk/errors.h"
#include "zolk/heuristics.h"
#include "zolk/rule_files.h"
#include "zolk/udev_names.h"

namespace zolk {
namespace {

using metadata::rule_action_type_t;

// The longest line udev reads: one byte more and it drops the whole file.
constexpr std::size_t longest_udev_line = 16383;
// Characters that make udev read a match value as a pattern.
constexpr std::string_view pattern_characters = "*?[";

struct key_alternatives_t {
  std::string_view key;
  std::string first;
  std::string second;
};

// udev keys of the short keys, for the short-serial and the full-serial line.
std::array<key_alternatives_t, 5> const& key_alternatives() {
  static std::array<key_alternatives_t, 5> const table{{
      {"serial", udev::env_id_serial_short, udev::env_id_serial},
      {"vendor", udev::env_id_vendor_id, udev::env_id_vendor_id},
      {"model", udev::env_id_model_id, udev::env_id_model_id},
      {"type", udev::env_zolk_type, udev::env_zolk_type},
      {"bus", udev::env_zolk_bus, udev::env_zolk_bus},
  }};
  return table;
}

std::string udev_key(std::string const& key, bool second) {
  for (auto const& entry : key_alternatives())
    if (entry.key == key)
      return second ? entry.second : entry.first;
  return key;
}

std::string piece(std::string const& key, std::string const& op, std::string const& value) {
  return key + op + "\"" + value + "\"";
}

// The value as a pattern reads it: backslashes, which a pattern reads as
// escapes, doubled, so the value keeps the meaning it has compared as it
// stands.
std::string literal_in_pattern(std::string const& value) { return doubled(value, "\\"); }

bool is_pattern(std::string const& value) { return value.find_first_of(pattern_characters) != std::string::npos; }

// The value between pattern characters. A value that was a pattern already
// stays one.
std::string wrapped_in_pattern(std::string_view before, std::string const& value, std::string_view after) {
  std::string text(before);
  text += is_pattern(value) ? value : literal_in_pattern(value);
  return text.append(after);
}

// Forced denial tests every type recorded for the device, not only its first.
std::string forced_piece(std::string const& key, std::string const& op, std::string const& value) {
  if (key == udev::env_zolk_type && op == "==")
    return piece(udev::env_zolk_types, op, wrapped_in_pattern("*:", value, ":*"));
  return piece(key, op, value);
}

// While critical devices are protected, a block line also requires that the
// device is of no critical type, whatever else it matches on.
std::string const& critical_types_guard() {
  static std::string const guard = [] {
    std::string types;
    for (auto const& type : critical_type_names())
      types += (types.empty() ? "" : "|") + type;
    return udev::env_zolk_type + "!=\"" + types + "\"";
  }();
  return guard;
}

// The pieces of the full-serial line for a short serial S: a device without
// a short serial of its own whose full serial has S as its short form, the
// serial the tool's views judge the device by. Its full serial is S itself
// or, when S holds neither "_" nor "-", holds "_S-" with no "_" after it
// (the cut takes the last "_"); a full serial that merely holds S is
// another device's. A serial that is no single value (a pattern or an
// alternative saved before they were refused, the empty one) keeps the
// full serial that holds it.
std::vector<expression_t> full_serial_pieces(expression_t const& serial) {
  std::string const& value = serial.value;
  if (serial.op != "==" || value.empty() || is_pattern(value) || value.find('|') != std::string::npos)
    return {{udev::env_id_serial, serial.op, wrapped_in_pattern("*", value, "*")}};
  std::vector<expression_t> pieces{{udev::env_id_serial_short, "==", ""}};
  if (value.find_first_of("_-") != std::string::npos) {
    pieces.push_back({udev::env_id_serial, "==", value});
    return pieces;
  }
  std::string const in_pattern = literal_in_pattern(value);
  pieces.push_back({udev::env_id_serial, "==", in_pattern + "|*_" + in_pattern + "-*"});
  pieces.push_back({udev::env_id_serial, "!=", "*_" + in_pattern + "-*_*"});
  return pieces;
}

// The match texts of a rule: the short-serial line and, when a serial is
// named, the full-serial line. A value udev would not read back as it is
// written refuses the rule.
std::vector<std::string> alternatives(device_t const& device, bool forced, bool guarded) {
  std::vector<expression_t> parsed;
  bool has_serial = false;
  for (auto const& text : device.expressions) {
    parsed.push_back(parse_expression(text));
    if (!storable_value(parsed.back().value))
      throw_error("value udev cannot read back", device.name + ": " + text);
    has_serial = has_serial || parsed.back().key == "serial";
  }
  std::vector<std::string> matches;
  for (bool second : {false, true}) {
    if (second && !has_serial)
      break;
    std::vector<expression_t> line;
    for (auto const& e : parsed) {
      if (second && e.key == "serial") {
        for (auto& p : full_serial_pieces(e))
          line.push_back(std::move(p));
      } else {
        line.push_back({udev_key(e.key, second), e.op, e.value});
      }
    }
    std::vector<std::string> pieces;
    for (auto const& p : line)
      pieces.push_back(forced ? forced_piece(p.key, p.op, p.value) : piece(p.key, p.op, p.value));
    if (guarded)
      pieces.push_back(critical_types_guard());
    matches.push_back(build_string_list(pieces));
  }
  return matches;
}

std::string hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(value));
  return buffer;
}

std::string assignments(device_t const& device, device_heuristics_t const& h) {
  std::string target = ", " + udev::env_zolk_target + "=\"" + rule_target_type(h) + "\"";
  std::string processed = ", " + udev::env_zolk_processed + "=\"1\"";
  switch (device.type) {
    case metadata::allow:
      return target + processed + ", GOTO=\"CMD_ALLOW\"";
    case metadata::by_rule: {
      auto const& s = device.settings;
      // Between quotes in a udev line: a quote or a line break in a name
      // would add keys of its own.
      std::string const refusal = account_names_refusal(s.owner, s.group);
      if (!refusal.empty())
        throw_error(refusal);
      return target + ", KMRL=\"" + assigned_text(device_kmrl_to_string(s.label())) + "\", AUDIT=\"o:0x" +
             hex(s.audit.success) + ":0x" + hex(s.audit.fail) + "\", " + udev::env_zolk_owner + "=\"" +
             assigned_text(s.owner) + "\", " + udev::env_zolk_group + "=\"" + assigned_text(s.group) + "\", " +
             udev::env_zolk_mode + "=\"" + device_mode_to_string(s.mode) + "\"" + processed +
             ", GOTO=\"CMD_BY_RULE\"";
    }
    default:
      return target + processed + ", GOTO=\"CMD_BLOCK\"";
  }
}

void add_line(std::string& text, std::string_view line = {}) { text.append(line).push_back('\n'); }

// A line of a device rule: one that udev could not read refuses the rule.
void add_rule_line(std::string& text, device_t const& device, std::string_view line) {
  if (line.size() > longest_udev_line)
    throw_error("line too long for udev", device.name + ": " + std::to_string(line.size()) + " bytes, at most " +
                                              std::to_string(longest_udev_line));
  add_line(text, line);
}

class generator_t {
 public:
  generator_t(metadata::metadata_t const& metadata, devices_with_heuristics_t const& rules, bool protect,
              bool force_deny)
      : metadata_(metadata), rules_(rules), protect_(protect), force_deny_(force_deny) {}

  void add_rule(std::string& text, device_t const& device, device_heuristics_t const& h) {
    bool const block = device.type == metadata::block;
    if (protect_ && block && skipped(text, device, h))
      return;
    add_rule_line(text, device, "# " + device.name + " (" + single_line(device.description) + ")");
    for (auto const& match : alternatives(device, force_deny_ && block, protect_ && block))
      add_rule_line(text, device, match + assignments(device, h));
  }

 private:
  bool skipped(std::string& text, device_t const& device, device_heuristics_t const& h) {
    static constexpr char protection[] =
        "#   - включен режим защиты блокировки критичных устройств (protect-critical-devices)";
    if (h.has_type && h.critical) {
      add_rule_line(text, device, "# Блокирующее правило для типа " + device.name + " проигнорировано:");
      add_rule_line(text, device, "#   - устройства типа " + h.type + " являются критичными к блокировке");
      add_line(text, protection);
      return true;
    }
    if (!h.has_bus)
      return false;
    add_rule_line(text, device, "# Блокирующее правило для шины " + device.name + " проигнорировано:");
    add_rule_line(text, device,
                  "#   - блокирование шины может вызвать неработоспособность критически важных устройств: " +
                      build_string_list(affected(h.bus)));
    add_line(text, protection);
    return true;
  }

  // The answer depends only on the bus and the rules: computed once per bus.
  std::vector<std::string> const& affected(std::string const& bus) {
    auto found = affected_.find(bus);
    if (found == affected_.end())
      found = affected_.emplace(bus, critical_devices_affected_by_bus_block(metadata_, bus, rules_)).first;
    return found->second;
  }

  metadata::metadata_t const& metadata_;
  devices_with_heuristics_t const& rules_;
  bool protect_;
  bool force_deny_;
  std::map<std::string, std::vector<std::string>> affected_;
};

bool is_settings_command(std::string const& command) {
  for (auto name : {udev::zolk_owner, udev::zolk_group, udev::zolk_mode})
    if (command.find(udev_env_substitution(name)) != std::string::npos)
      return true;
  return false;
}

void add_commands(std::string& text, metadata::metadata_t const& metadata, rule_action_type_t action) {
  std::map<std::string, std::vector<std::string>> names_by_command;
  for (auto const& rule : metadata.rules) {
    auto found = rule.actions.find(action);
    if (found != rule.actions.end())
      for (auto const& command : found->second)
        names_by_command[command].push_back(rule.name);
  }
  for (auto const& [command, names] : names_by_command) {
    std::string types;
    for (auto const& name : names)
      types += (types.empty() ? "" : "|") + name;
    std::string tunable = is_settings_command(command) ? udev::env_zolk_tunable + "==\"1\", " : "";
    add_line(text, tunable + udev::env_zolk_type + "==\"" + types + "\", " + command);
  }
}

}  // namespace

std::string local_rules_text(metadata::metadata_t const& metadata, device_list_t const& devices, bool protect,
                             bool force_deny, bool audit) {
  devices_with_heuristics_t rules = devices_with_heuristics(devices);
  std::string text;
  // Room for the usual rule's lines at once: a large file grows without
  // copying itself over and over.
  text.reserve(4096 + 512 * rules.size());
  add_line(text, "# Правила устройств для механизма VAVE");
  add_line(text, "# Не изменяйте данный файл - он генерируется автоматически!");
  add_line(text);
  add_line(text, "ACTION!=\"add|change\", GOTO=\"END\"");
  add_line(text);
  add_line(text, udev::env_zolk_processed + "==\"1\", GOTO=\"END\"");
  add_line(text);
  generator_t generator(metadata, rules, protect, force_deny);
  for (auto const& [device, h] : rules)
    generator.add_rule(text, device, h);
  add_line(text, "GOTO=\"END\"");
  add_line(text);
  std::pair<char const*, rule_action_type_t> const sections[] = {
      {"LABEL=\"CMD_ALLOW\"", metadata::allow},
      {"LABEL=\"CMD_BY_RULE\"", metadata::by_rule},
      {"LABEL=\"CMD_BLOCK\"", metadata::block},
  };
  for (auto const& [label, action] : sections) {
    add_line(text, label);
    add_commands(text, metadata, action);
    add_line(text, "GOTO=\"END\"");
    add_line(text);
  }
  add_line(text, "LABEL=\"END\"");
  if (audit) {
    add_line(text);
    for (auto const& line : metadata.generation.audit)
      add_line(text, line);
  }
  return text;
}

void check_local_rule(device_t const& device) {
  // The rule's lines as generation writes them: serials cut short.
  device_t written(device);
  for (auto& text : written.expressions)
    text = with_short_serial(text);
  device_heuristics_t const h = device_heuristics(written);
  // Without metadata and other rules: only the list of a skipped bus block's
  // critical types depends on them.
  metadata::metadata_t const no_metadata;
  devices_with_heuristics_t const no_rules;
  std::string scratch;
  for (bool protect : {false, true})
    for (bool force_deny : {false, true}) {
      scratch.clear();
      generator_t(no_metadata, no_rules, protect, force_deny).add_rule(scratch, written, h);
    }
}

std::string const& rule_target_type(device_heuristics_t const& heuristics) {
  static std::string const type("type"), bus("bus"), device("device");
  return heuristics.has_type ? type : (heuristics.has_bus ? bus : device);
}

std::string udev_env_substitution(std::string_view name) {
  std::string text("%E{");
  text.append(name).append("}");
  return text;
}

void generate_rules(metadata::metadata_t const& metadata, device_list_t const& devices,
                    std::string const& source_type, std::string const& /*name*/, bool protect_critical_devices,
                    bool force_deny, bool audit) {
  // The whole text comes first: a failure leaves the file untouched.
  std::string text = local_rules_text(metadata, devices, protect_critical_devices, force_deny, audit);
  if (source_type == source_type_sssd())
    throw_error("Not supported now");
  if (source_type != source_type_local())
    throw_error("Unknown rules source type " + source_type);
  rule_set::install_local_rules(classification::text(metadata, force_deny), text);
}

void generate_local_rules(metadata::metadata_t const& metadata, device_list_t const& devices,
                          bool protect_critical_devices, bool force_deny, bool audit) {
  generate_rules(metadata, devices, source_type_local(), "", protect_critical_devices, force_deny, audit);
}

}  // namespace zolk
