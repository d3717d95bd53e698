// The classification udev rules file.
#include "zolk/classification.h"

#include <string>

#include "rule_file_io.h"
#include "zolk/udev_names.h"

namespace zolk::classification {
namespace {

using files::rule_file_writer_t;
using metadata::classification_rule_t;

std::vector<std::string> const& match_list(classification_rule_t const& rule, bool force_deny) {
  return force_deny && !rule.forced.empty() ? rule.forced : rule.expressions;
}

void add_comment(rule_file_writer_t& out, classification_rule_t const& rule) {
  out.line("# (", std::to_string(rule.priority), ") ", rule.name, " (", rule.description, ")");
}

std::string_view tunable_mark(classification_rule_t const& rule) {
  return rule.tunable ? ", ENV{ZOLK_TUNABLE}=\"1\"" : "";
}

void add_type_rule(rule_file_writer_t& out, classification_rule_t const& rule, bool force_deny) {
  add_comment(out, rule);
  for (auto const& match : match_list(rule, force_deny))
    out.line(match, ", ", udev::env_zolk_types, "=\"$env{ZOLK_TYPES}:", rule.name, "\"", tunable_mark(rule));
  out.line(udev::env_zolk_types, "==\"*?\", ", udev::env_zolk_has_type, "!=\"1\", ", udev::env_zolk_type, "=\"",
           rule.name, "\", ", udev::env_zolk_has_type, "=\"1\"");
  out.line();
}

void add_bus_rule(rule_file_writer_t& out, classification_rule_t const& rule, bool force_deny) {
  add_comment(out, rule);
  for (auto const& match : match_list(rule, force_deny))
    out.line(match, ", ", udev::env_zolk_bus, "=\"", rule.name, "\"", tunable_mark(rule), ", GOTO=\"END\"");
  out.line();
}

}  // namespace

// Written as it is produced: nothing in the text can fail, and a large
// metadata never has its whole file in memory.
void generate(metadata::metadata_t const& metadata, bool force_deny, bool /*audit*/, char const* path) {
  rule_file_writer_t out(path, files::on_open_failure::keep_path);
  out.line("# Классификация типов и шин для механизма VAVE");
  out.line("# Не изменяйте данный файл - он генерируется автоматически!");
  out.line();
  for (auto const& line : metadata.generation.header)
    out.line(line);
  out.line();
  for (auto const* rule : metadata::devices_by_priority(metadata))
    add_type_rule(out, *rule, force_deny);
  out.line("LABEL=\"BUS\"");
  for (auto const* rule : metadata::buses_by_priority(metadata))
    add_bus_rule(out, *rule, force_deny);
  out.line("LABEL=\"END\"");
  out.line();
  for (auto const& line : metadata.generation.footer)
    out.line(line);
  out.finish();
}

void remove(char const* path) {
  files::remove_tree(path, std::string("/bin/rm -rf ") + path);
}

}  // namespace zolk::classification
