// The property list is scanned by hand with exactly the results of three
// ECMAScript patterns (libstdc++'s std::regex recurses per character and
// overflows its stack on long values):
//   key            ^\s*([\w-]+)\s*([=,]?)\s*(.*)$
//   quoted value   ^((?:\\\\|\\"|[^"\\])*)"\s*([,]?)\s*(.*)$   (after the opening quote)
//   unquoted value ^\s*([^,"]*)\s*([,]?)\s*(.*)$
// Each group is greedy and the groups are disjoint, so a pattern matches with
// its greedy reading or not at all; it fails only where its final (.*)$ meets
// a line break. \s is the blank of the expression grammar (text_scan.h),
// whatever the locale; \w follows the process locale, as the pattern would.
#include "rule_arguments.h"

#include <libintl.h>

#include <cctype>
#include <optional>
#include <utility>

#include <zolk/zolk.h>

#include "rule_keys.h"
#include "text_scan.h"

namespace {

// One pattern's result: the captured text, whether the separator (or comma)
// was there, and the rest of the list.
struct step_t {
  std::string_view captured;
  char separator{0};
  std::string_view rest;
};

// Scans one property list. The rest is always a suffix of the list, so
// whether it holds a line break (where "(.*)$" fails) is one comparison.
class property_list_scanner_t {
 public:
  explicit property_list_scanner_t(std::string_view list)
      : list_(list), last_line_break_(list.find_last_of("\r\n")) {}

  std::optional<step_t> key(std::string_view text) const {
    std::size_t const start = zolk::skip_blanks(text, 0);
    std::size_t at = zolk::span_end(text, start, is_name_char);
    if (at == start)
      return std::nullopt;
    step_t step{text.substr(start, at - start), 0, {}};
    at = zolk::skip_blanks(text, at);
    if (at < text.size() && (text[at] == '=' || text[at] == ','))
      step.separator = text[at++];
    return finish(text, at, step);
  }

  // The text after the opening quote.
  std::optional<step_t> quoted_value(std::string_view text) const {
    std::size_t at = 0;
    while (at < text.size() && text[at] != '"') {
      if (text[at] == '\\') {
        if (at + 1 >= text.size() || (text[at + 1] != '\\' && text[at + 1] != '"'))
          return std::nullopt;  // a lone backslash neither belongs to the value nor closes it
        ++at;
      }
      ++at;
    }
    if (at >= text.size())
      return std::nullopt;
    step_t step{text.substr(0, at), 0, {}};
    return comma_and_rest(text, at + 1, step);
  }

  std::optional<step_t> unquoted_value(std::string_view text) const {
    std::size_t const start = zolk::skip_blanks(text, 0);
    std::size_t const at = zolk::span_end(text, start, [](char c) { return c != ',' && c != '"'; });
    step_t step{text.substr(start, at - start), 0, {}};
    return comma_and_rest(text, at, step);
  }

 private:
  // "\s*([,]?)\s*(.*)$" from the position.
  std::optional<step_t> comma_and_rest(std::string_view text, std::size_t at, step_t step) const {
    at = zolk::skip_blanks(text, at);
    if (at < text.size() && text[at] == ',')
      step.separator = text[at++];
    return finish(text, at, step);
  }

  // "\s*(.*)$" from the position.
  std::optional<step_t> finish(std::string_view text, std::size_t at, step_t step) const {
    step.rest = text.substr(zolk::skip_blanks(text, at));
    if (holds_line_break(step.rest))
      return std::nullopt;
    return step;
  }

  bool holds_line_break(std::string_view suffix) const {
    return last_line_break_ != std::string_view::npos && list_.size() - suffix.size() <= last_line_break_;
  }

  std::string_view list_;
  std::size_t last_line_break_;
};

[[noreturn]] void invalid_format(std::string_view rest) { throw_error(gettext("invalid property format"), rest); }

// The value after "key=", and the rest of the list after it.
std::pair<std::string, std::string_view> take_value(property_list_scanner_t const& scanner, std::string_view rest) {
  if (rest.front() == '"') {
    rest.remove_prefix(1);
    std::optional<step_t> const value = scanner.quoted_value(rest);
    if (!value)
      invalid_format(rest);
    // Whether a comma followed the closing quote is not checked.
    return {unescape_property_value(value->captured), value->rest};
  }
  std::optional<step_t> const value = scanner.unquoted_value(rest);
  if (!value || (value->separator == 0 && !value->rest.empty()))
    invalid_format(rest);
  return {unescape_property_value(value->captured), value->rest};
}

}  // namespace

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

bool validate_rule_name(std::string_view text) {
  if (text.empty() || text == rule_keys::allow || text == rule_keys::block)
    return false;
  for (char c : text)
    if (!is_name_char(c))
      return false;
  return true;
}

std::string unescape_property_value(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  bool pending = false;
  for (char c : raw) {
    if (pending) {
      if (c != '\\' && c != '"')
        throw_error(gettext("invalid escape sequence"), std::string{'\\', c});
      value += c;
      pending = false;
    } else if (c == '\\') {
      pending = true;
    } else if (c == '"') {
      throw_error(gettext("unescaped quote symbol"));
    } else {
      value += c;
    }
  }
  if (pending)
    throw_error(gettext("unfinished escape sequence"), raw);
  return value;
}

property_map_t parse_property_list(std::string_view list) {
  property_list_scanner_t const scanner(list);
  property_map_t properties;
  std::string_view rest = list;
  while (!rest.empty()) {
    std::optional<step_t> const key = scanner.key(rest);
    if (!key)
      invalid_format(rest);
    rest = key->rest;
    if (properties.find(key->captured) != properties.end())
      throw_error(gettext("the property value can only be set once"), key->captured);
    if (key->separator == ',' || rest.empty()) {
      properties.emplace(key->captured, std::string());
      continue;
    }
    auto [value, after] = take_value(scanner, rest);
    properties.emplace(key->captured, std::move(value));
    rest = after;
  }
  return properties;
}

property_map_t parse_rule_arguments(int argc, char** argv, int index, std::string& name, std::string& second_name) {
  name.clear();
  second_name.clear();
  if (index < argc && validate_rule_name(argv[index]))
    name = argv[index++];
  property_map_t properties;
  if (index < argc) {
    properties = parse_property_list(argv[index++]);
    if (index < argc)
      throw_error(gettext("invalid argument"), argv[index]);
  }
  if (auto found = properties.find(rule_keys::name); found != properties.end()) {
    std::string value = std::move(found->second);
    properties.erase(found);
    if (value.empty())
      throw_error(gettext("empty value not allowed"), rule_keys::name);
    if (!validate_rule_name(value))
      throw_error(gettext("invalid rule name"), value);
    second_name = std::move(value);
  }
  if (name.empty())
    name = std::exchange(second_name, std::string());
  return properties;
}

property_map_t parse_rule_arguments_single_name(int argc, char** argv, int index, std::string& name) {
  std::string second_name;
  property_map_t properties = parse_rule_arguments(argc, argv, index, name, second_name);
  if (!name.empty() && !second_name.empty())
    throw_error(gettext("rule name already specified"), name);
  return properties;
}
