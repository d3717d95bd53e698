// The classification udev rules file.
#include "zolk/classification.h"

#include <string>

#include "rule_file_io.h"
#include "zolk/udev_names.h"

namespace zolk::classification {
namespace {

using metadata::classification_rule_t;

std::vector<std::string> const& match_list(classification_rule_t const& rule, bool force_deny) {
  return force_deny && !rule.forced.empty() ? rule.forced : rule.expressions;
}

void add_line(std::string& text, std::string_view line = {}) {
  text.append(line).push_back('\n');
}

void add_comment(std::string& text, classification_rule_t const& rule) {
  add_line(text, "# (" + std::to_string(rule.priority) + ") " + rule.name + " (" + rule.description + ")");
}

std::string tunable_mark(classification_rule_t const& rule) {
  return rule.tunable ? ", " + udev::env_zolk_tunable + "=\"1\"" : std::string();
}

void add_type_rule(std::string& text, classification_rule_t const& rule, bool force_deny) {
  add_comment(text, rule);
  for (auto const& match : match_list(rule, force_deny))
    add_line(text, match + ", " + udev::env_zolk_types + "=\"$env{ZOLK_TYPES}:" + rule.name + "\"" +
                       tunable_mark(rule));
  add_line(text, udev::env_zolk_types + "==\"*?\", " + udev::env_zolk_has_type + "!=\"1\", " +
                     udev::env_zolk_type + "=\"" + rule.name + "\", " + udev::env_zolk_has_type + "=\"1\"");
  add_line(text);
}

void add_bus_rule(std::string& text, classification_rule_t const& rule, bool force_deny) {
  add_comment(text, rule);
  for (auto const& match : match_list(rule, force_deny))
    add_line(text, match + ", " + udev::env_zolk_bus + "=\"" + rule.name + "\"" + tunable_mark(rule) +
                       ", GOTO=\"END\"");
  add_line(text);
}

std::string rules_text(metadata::metadata_t const& metadata, bool force_deny) {
  std::string text;
  add_line(text, "# Классификация типов и шин для механизма VAVE");
  add_line(text, "# Не изменяйте данный файл - он генерируется автоматически!");
  add_line(text);
  for (auto const& line : metadata.generation.header)
    add_line(text, line);
  add_line(text);
  for (auto const* rule : metadata::devices_by_priority(metadata))
    add_type_rule(text, *rule, force_deny);
  add_line(text, "LABEL=\"BUS\"");
  for (auto const* rule : metadata::buses_by_priority(metadata))
    add_bus_rule(text, *rule, force_deny);
  add_line(text, "LABEL=\"END\"");
  add_line(text);
  for (auto const& line : metadata.generation.footer)
    add_line(text, line);
  return text;
}

}  // namespace

void generate(metadata::metadata_t const& metadata, bool force_deny, bool /*audit*/, char const* path) {
  files::write_text_file(path, rules_text(metadata, force_deny), files::on_open_failure::keep_path);
}

void remove(char const* path) {
  files::remove_tree(path, std::string("/bin/rm -rf ") + path);
}

}  // namespace zolk::classification
