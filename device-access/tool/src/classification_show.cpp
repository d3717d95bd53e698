/*
 * Prints the classification metadata for the admin tool, as a text table or, when JSON output is
 * chosen, as a JSON array. Each of the three public entry points hands a text printer and a JSON
 * printer to show, which loads the metadata from its fixed path and calls one of the two. Text
 * printers walk the rules through the metadata's buses, devices or enumerate visitors and print
 * one row per rule. JSON printers build one object per rule inside print_json_array. Any failure
 * while loading or printing is rethrown as one error headed "unable to get DAC metadata".
 */
#include "classification_show.h"

#include <libintl.h>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "json.h"
#include "options.h"
#include "paths.h"
#include "string_list.h"
#include "table.h"

namespace out {
namespace {

using zolk::metadata::classification_rule_t;
using zolk::metadata::metadata_t;

// "A:" and a letter for each action that has bound commands.
std::string action_letters(classification_rule_t const& rule) {
  // Letters follow the fixed order block, allow, by-rule and not the map's, so a rule with allow
  // and block bound prints "A:BA"; a rule with none prints just "A:".
  std::string letters = "A:";
  for (auto [action, letter] : {std::pair{zolk::metadata::block, 'B'}, std::pair{zolk::metadata::allow, 'A'},
                                std::pair{zolk::metadata::by_rule, 'R'}})
    if (rule.actions.count(action))
      letters += letter;
  return letters;
}

// One object per entry of the rule's actions map, in the map's own iteration order, each holding
// the action's rule-type text and its commands as a string array.
json::object_t bindings(classification_rule_t const& rule) {
  json::object_t array = json::object_t::array();
  for (auto const& [action, commands] : rule.actions) {
    json::object_t binding = json::object_t::object();
    binding.add_string("type", zolk::metadata::action_rule_type(action));
    binding.add("commands", json::string_array(commands));
    array.append(std::move(binding));
  }
  return array;
}

json::object_t full_rule_object(classification_rule_t const& rule) {
  // Any group other than type is written with object_type "bus".
  bool const type = rule.group == zolk::metadata::device_group_t::type;
  json::object_t object = json::object_t::object();
  object.add_string("name", rule.name)
      .add_string("description", rule.description)
      .add_string("object_type", type ? "type" : "bus")
      .add("priority", json::object_t::integer64(static_cast<std::int64_t>(rule.priority)))
      .add("expressions", json::string_array(rule.expressions));
  // Only type rules carry the forced and tunable keys; bus rules leave them out.
  if (type)
    object.add("forced", json::string_array(rule.forced)).add("tunable", json::object_t::boolean(rule.tunable));
  object.add("bindings", bindings(rule));
  return object;
}

// Loads the metadata before printing anything, so a failure leaves stdout
// empty.
template <typename Text, typename Json>
void show(Text text, Json json) {
  try {
    metadata_t const metadata = zolk::metadata::load(paths::metadata);
    if (json_output())
      json(metadata);
    else
      text(metadata);
  } catch (std::exception const& e) {
    // Errors raised while printing are caught here too and get the same heading, though by then
    // some output may already have been written.
    throw_error(gettext("unable to get DAC metadata"), e.what());
  }
}

}  // namespace

std::string device_group(zolk::metadata::device_group_t group) {
  switch (group) {
    case zolk::metadata::device_group_t::type:
      return gettext("type");
    case zolk::metadata::device_group_t::bus:
      return gettext("bus");
  }
  // Reached only for a value outside the two named groups.
  return "<?>";
}

void classification_buses_text(metadata_t const& metadata) {
  // Static, so the translated headers are built once, on the first call, in the locale set at that
  // moment.
  static columns_t const cols{column(gettext("NAME"), 20, true), column(gettext("DESCRIPTION"), 0, true)};
  print_header(cols);
  metadata.buses([](classification_rule_t const& rule) {
    print_row(stdout, format_row(cols, {rule.name, rule.description}));
    return true;
  });
}

void classification_buses_json(metadata_t const& metadata) {
  json::print_json_array(stdout, [&](json::object_t& array) {
    metadata.buses([&](classification_rule_t const& rule) {
      json::object_t object = json::object_t::object();
      object.add_string("name", rule.name).add_string("description", rule.description);
      array.append(std::move(object));
      return true;
    });
  });
}

void classification_types_show_text(metadata_t const& metadata) {
  static columns_t const cols{column(gettext("NAME"), 20, true), column(gettext("BUSES"), 20, true),
                              column(gettext("DESCRIPTION"), 0, true)};
  print_header(cols);
  metadata.devices([](classification_rule_t const& rule) {
    std::string const buses = comma_list(rule.buses);
    print_row(stdout, format_row(cols, {rule.name, buses, rule.description}));
    return true;
  });
}

void classification_types_show_json(metadata_t const& metadata) {
  json::print_json_array(stdout, [&](json::object_t& array) {
    metadata.devices([&](classification_rule_t const& rule) {
      json::object_t object = json::object_t::object();
      object.add_string("name", rule.name)
          .add_string("description", rule.description)
          .add("buses", json::string_array(rule.buses));
      array.append(std::move(object));
      return true;
    });
  });
}

// Its columns are built on every call, unlike the other listings'.
void classification_show_text(metadata_t const& metadata) {
  columns_t const cols{column(gettext("ORDER"), 5, true),       column(gettext("NAME"), 15, true),
                       column(gettext("DESCRIPTION"), 30, true), column(gettext("TYPE"), 5, true),
                       column(gettext("TUNABLE"), 7, true),      column(gettext("ADDITIONAL"), 10, true),
                       column(gettext("EXPRESSIONS"), 50, true)};
  print_header(cols);
  // The comparator passed as the second argument orders the rows by ascending priority.
  metadata.enumerate(
      [&](classification_rule_t const& rule) {
        std::string const priority = std::to_string(rule.priority);
        // A group outside the two named ones shows as "<?>".
        std::string const group = device_group(rule.group);
        std::string const tunable = rule.tunable ? gettext("YES") : gettext("NO");
        std::string const letters = action_letters(rule);
        std::string const expressions = comma_list(rule.expressions);
        print_row(stdout, format_row(cols, {priority, rule.name, rule.description, group, tunable, letters,
                                            expressions}));
        return true;
      },
      [](classification_rule_t const& a, classification_rule_t const& b) { return a.priority < b.priority; });
}

// Buses then types, each in metadata order; not sorted by priority.
void classification_show_json(metadata_t const& metadata) {
  json::print_json_array(stdout, [&](json::object_t& array) {
    // One visitor for both walks, so bus and type rules are appended as objects built the same
    // way.
    auto append = [&](classification_rule_t const& rule) {
      array.append(full_rule_object(rule));
      return true;
    };
    metadata.buses(append);
    metadata.devices(append);
  });
}

void classification_buses_show() { show(classification_buses_text, classification_buses_json); }

void classification_types_show() { show(classification_types_show_text, classification_types_show_json); }

void classification_show() { show(classification_show_text, classification_show_json); }

}  // namespace out
