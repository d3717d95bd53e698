/*
 * Lists the saved rules in one of two forms. As a text table, each rule becomes a row of action,
 * active flag, name, expressions, assignments and description. As a JSON array, each rule becomes
 * an object carrying the same data plus the exact action type and the access templates. Both forms
 * read the devices file through load_devices and collect the whole output before printing it.
 * guarded turns any exception into "unable to get device rules".
 */
#include "rules_show.h"

#include <libintl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <zolk/devices_file.h>
#include <zolk/legacy_rules.h>
#include <zolk/zolk.h>

#include "json.h"
#include "options.h"
#include "string_list.h"
#include "table.h"

namespace out {
namespace {

using zolk::device_t;
using zolk::metadata::rule_action_type_t;

// allow and by_rule read the same; the JSON "type" tells them apart.
std::string action_word(rule_action_type_t action) {
  switch (action) {
    case zolk::metadata::block:
      return gettext("block");
    case zolk::metadata::allow:
    case zolk::metadata::by_rule:
      return gettext("allow");
  }
  // Reached only for an action value outside the three handled cases.
  throw_error(gettext("invalid argument"));
}

// The rule's own expressions, then those of the legacy rules it names.
std::vector<std::string> expression_list(device_t const& rule) {
  std::vector<std::string> expressions = rule.expressions;
  // Rules naming legacy access rules show those rules' expressions after their own.
  zolk::append_relict_rules_expressions(rule.access_rules, expressions);
  return expressions;
}

std::string assignment_text(device_t const& rule) {
  // Only by_rule rules carry settings; any other rule gets an empty text here and an empty object
  // in JSON.
  if (rule.type != zolk::metadata::by_rule)
    return {};
  auto const& s = rule.settings;
  // The result reads as kmrl=…,audit=…,rights=owner,group,mode.
  return "kmrl=" + zolk::device_kmrl_to_string(s.label()) + ",audit=" + zolk::device_audit_to_string(s.audit) +
         ",rights=" + s.owner + "," + s.group + "," + zolk::device_mode_to_string(s.mode);
}

json::object_t assignment_object(device_t const& rule) {
  json::object_t assign = json::object_t::object();
  if (rule.type != zolk::metadata::by_rule)
    return assign;
  auto const& s = rule.settings;
  assign.add_string("kmrl", zolk::device_kmrl_to_string(s.label()))
      .add_string("audit", zolk::device_audit_to_string(s.audit))
      .add_string("owner", s.owner)
      .add_string("group", s.group)
      .add_string("mode", zolk::device_mode_to_string(s.mode));
  return assign;
}

json::object_t rule_object(device_t const& rule) {
  json::object_t object = json::object_t::object();
  object.add_string("name", rule.name)
      .add("active", json::object_t::boolean(rule.enabled))
      .add("old", json::object_t::boolean(rule.old_format))
      .add_string("type", zolk::metadata::action_rule_type(rule.type))
      .add_string("type_display", action_word(rule.type))
      .add_string("description", rule.description)
      .add("expressions", json::string_array(expression_list(rule)))
      .add("access_expression_templates", json::string_array(rule.access_rules))
      .add("assign", assignment_object(rule));
  return object;
}

columns_t const& columns() {
  // Static, so the translated titles are fetched once, on the first call.
  static columns_t const cols{column(gettext("TYPE"), 11, true),        column(gettext("ACTIVE"), 6, true),
                              column(gettext("NAME"), 15, true),        column(gettext("EXPRESSIONS"), 40, true),
                              column(gettext("ASSIGNATIONS"), 50, true), column(gettext("DESCRIPTION"), 0, true)};
  return cols;
}

template <typename Form>
void guarded(Form form) {
  try {
    // Any std::exception from reading or formatting is raised again with its message appended.
    form();
  } catch (std::exception const& e) {
    throw_error(gettext("unable to get device rules"), e.what());
  }
}

}  // namespace

void rules_show() {
  if (json_output())
    rules_show_json();
  else
    rules_show_text();
}

// The table is printed only once every rule was read: a failure prints
// nothing on standard output, not even the header.
void rules_show_text() {
  guarded([] {
    std::vector<row_t> rows;
    zolk::load_devices([&](device_t&& rule) {
      std::string const type = action_word(rule.type);
      std::string const active = rule.enabled ? gettext("yes") : gettext("no");
      std::string const expressions = comma_list(expression_list(rule));
      std::string const assignments = assignment_text(rule);
      // Rows are only collected here; nothing reaches standard output until every rule has been
      // read.
      rows.push_back(format_row(columns(), {type, active, rule.name, expressions, assignments, rule.description}));
      return true;
    });
    print_header(columns());
    for (auto const& row : rows)
      print_row(stdout, row);
  });
}

// The array is printed only once every rule was read; each rule is kept as
// its text until then.
void rules_show_json() {
  guarded([] {
    json::print_json_array(stdout, [](json::object_t& array) {
      zolk::load_devices([&](device_t&& rule) {
        // Each object is stored as its printed text, not as the object.
        array.append(json::printed_value(rule_object(rule)));
        return true;
      });
    });
  });
}

}  // namespace out
