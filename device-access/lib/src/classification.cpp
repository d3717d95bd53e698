// The classification udev rules file.
#include "zolk/classification.h"

#include <string>

#include "comment_text.h"
#include "rule_file_io.h"
#include "rule_set_files.h"
#include "zolk/udev_names.h"

namespace zolk::classification {
namespace {

using metadata::classification_rule_t;

// The file's text, built line by line.
struct rule_text_t {
  std::string text;
  // Appends the pieces in order, then a newline; with no pieces it writes a blank line.
  template <typename... Pieces>
  void line(Pieces const&... pieces) {
    (text.append(pieces), ...);
    text.push_back('\n');
  }
};

// With force_deny, a rule's forced matches replace its expressions, but only when the forced list
// is not empty.
std::vector<std::string> const& match_list(classification_rule_t const& rule, bool force_deny) {
  return force_deny && !rule.forced.empty() ? rule.forced : rule.expressions;
}

void add_comment(rule_text_t& out, classification_rule_t const& rule) {
  // A line break in the description would start a live udev line.
  std::string flattened;
  std::string_view description = rule.description;
  // The copy is made only when a line break is present; flattened holds it because description
  // then points into it, so it must live until the out.line call below.
  if (description.find_first_of("\r\n") != std::string_view::npos)
    description = flattened = single_line(rule.description);
  // A rule with priority 5, name x and description y gives the line "# (5) x (y)".
  out.line("# (", std::to_string(rule.priority), ") ", rule.name, " (", description, ")");
}

std::string_view tunable_mark(classification_rule_t const& rule) {
  return rule.tunable ? ", ENV{ZOLK_TUNABLE}=\"1\"" : "";
}

void add_type_rule(rule_text_t& out, classification_rule_t const& rule, bool force_deny) {
  add_comment(out, rule);
  for (auto const& match : match_list(rule, force_deny))
    out.line(match, ", ", udev::env_zolk_types, "=\"$env{ZOLK_TYPES}:", rule.name, "\"", tunable_mark(rule));
  // ZOLK_HAS_TYPE lets only the first rule whose matches hit the device set ZOLK_TYPE. Rules are
  // written in priority order, so ZOLK_TYPE names the first matching type while ZOLK_TYPES keeps
  // them all.
  out.line(udev::env_zolk_types, "==\"*?\", ", udev::env_zolk_has_type, "!=\"1\", ", udev::env_zolk_type, "=\"",
           rule.name, "\", ", udev::env_zolk_has_type, "=\"1\"");
  out.line();
}

void add_bus_rule(rule_text_t& out, classification_rule_t const& rule, bool force_deny) {
  add_comment(out, rule);
  for (auto const& match : match_list(rule, force_deny))
    out.line(match, ", ", udev::env_zolk_bus, "=\"", rule.name, "\"", tunable_mark(rule), ", GOTO=\"END\"");
  out.line();
}

// Rules come in priority order, scattered in memory: ask for the data of the
// rules a few places ahead while the current one is written.
void prefetch(classification_rule_t const* rule, bool deep) {
  __builtin_prefetch(rule);
  __builtin_prefetch(reinterpret_cast<char const*>(rule) + 64);
  __builtin_prefetch(reinterpret_cast<char const*>(rule) + 128);
  // The shallow fetch only touches the record's own bytes. The deep fetch reads its members to
  // reach the string buffers, and it comes four places later, when the record asked for at the far
  // distance may already be in cache.
  if (!deep)
    return;
  __builtin_prefetch(rule->name.data());
  __builtin_prefetch(rule->description.data());
  for (auto const* list : {&rule->expressions, &rule->forced})
    for (auto const& text : *list)
      __builtin_prefetch(text.data());
}

template <typename Write>
void write_rules(std::vector<classification_rule_t const*> const& rules, Write write) {
  constexpr std::size_t near = 4, far = 8;
  // With 10 rules, the far fetch runs only while i < 2 (rules 8 and 9) and the near fetch only
  // while i < 6 (rules 4 to 9). Rules 0 to 3 are written without being fetched ahead.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i + far < rules.size())
      prefetch(rules[i + far], false);
    if (i + near < rules.size())
      prefetch(rules[i + near], true);
    write(*rules[i]);
  }
}

}  // namespace

std::string text(metadata::metadata_t const& metadata, bool force_deny) {
  rule_text_t out;
  out.line("# Классификация типов и шин для механизма VAVE");
  out.line("# Не изменяйте данный файл - он генерируется автоматически!");
  out.line();
  for (auto const& line : metadata.generation.header)
    out.line(line);
  out.line();
  write_rules(metadata::devices_by_priority(metadata),
              [&](classification_rule_t const& rule) { add_type_rule(out, rule, force_deny); });
  out.line("LABEL=\"BUS\"");
  write_rules(metadata::buses_by_priority(metadata),
              [&](classification_rule_t const& rule) { add_bus_rule(out, rule, force_deny); });
  // Every bus rule jumps to this label, so it must come after all bus lines and before the footer.
  out.line("LABEL=\"END\"");
  out.line();
  for (auto const& line : metadata.generation.footer)
    out.line(line);
  return std::move(out.text);
}

// Only the generated text is installed; the audit flag has no effect on this file.
void generate(metadata::metadata_t const& metadata, bool force_deny, bool /*audit*/, char const* path) {
  rule_set::install_classification(path, text(metadata, force_deny));
}

void remove(char const* path) {
  files::remove_tree(path, std::string("/bin/rm -rf ") + path);
}

}  // namespace zolk::classification
