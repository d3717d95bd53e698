// The values of the state and assignment properties applied to a rule.
#include <kmr.h>
#include <libintl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <functional>

#include <zolk/heuristics.h>
#include <zolk/zolk.h>

#include "rule_keys.h"
#include "rule_properties.h"

namespace {

// Compares byte by byte after the process locale's tolower; strings of different length never
// match, e.g. "Yes" equals "yes" but "yes " does not.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void invalid_value(std::string_view key, std::string_view value) {
  throw_error(gettext("invalid property value"), build_prop_string(key, value));
}

// Tries the boolean words in table order; text matching none raises invalid property value with
// key=text, e.g. active=maybe.
bool boolean_value(std::string_view key, std::string_view text) {
  for (auto const& [word, value] : rule_keys::boolean_words)
    if (equal_ignoring_case(text, word))
      return value;
  invalid_value(key, text);
}

void replace_label(zolk::torvik_settings_t& settings, std::string const& text) {
  // kmrl_put runs after settings.label both when it returns and when it throws, so the label made
  // here is put exactly once on either path.
  KMR_LABEL_T* label = zolk::device_kmrl_from_string(text);
  try {
    settings.label(label);
  } catch (...) {
    kmrl_put(label);
    throw;
  }
  kmrl_put(label);
}

struct assignment_t {
  std::string_view key;
  // Sets the field from a value that is not a cleared one.
  std::function<void(zolk::torvik_settings_t&, std::string const&)> set;
  // Restores the field's default.
  std::function<void(zolk::torvik_settings_t&, zolk::torvik_settings_t const&)> reset;
};

// In the order in which they are applied.
std::array<assignment_t, 5> const& assignments() {
  // Built once, on the first call; each entry pairs a setter that validates or converts the text
  // with a reset that copies the field from a default-constructed settings object.
  static std::array<assignment_t, 5> const table{{
      {rule_keys::kmrl, replace_label, [](auto& s, auto const& d) { s.label(d.label()); }},
      {rule_keys::audit, [](auto& s, auto const& v) { s.audit = zolk::device_audit_from_string(v); },
       [](auto& s, auto const& d) { s.audit = d.audit; }},
      {rule_keys::owner,
       [](auto& s, auto const& v) {
         zolk::validate_owner(v);
         s.owner = v;
       },
       [](auto& s, auto const& d) { s.owner = d.owner; }},
      {rule_keys::group,
       [](auto& s, auto const& v) {
         zolk::validate_group(v);
         s.group = v;
       },
       [](auto& s, auto const& d) { s.group = d.group; }},
      {rule_keys::mode, [](auto& s, auto const& v) { s.mode = zolk::device_mode_from_string(v); },
       [](auto& s, auto const& d) { s.mode = d.mode; }},
  }};
  return table;
}

}  // namespace

void apply_state_properties(property_map_t const& state, bool clear, bool& enabled, std::string& description) {
  if (auto found = state.find(rule_keys::active); found != state.end())
    enabled = clear && found->second.empty() ? zolk::device_t{}.enabled
                                             : boolean_value(rule_keys::active, found->second);
  // The description is copied as given; an empty one empties it, with or without clear.
  if (auto found = state.find(rule_keys::desc); found != state.end())
    description = found->second;
}

void apply_assignment_properties(property_map_t const& assignments_given, bool clear,
                                 zolk::torvik_settings_t& settings) {
  // The reset source: a default-constructed settings object holds each field's default.
  zolk::torvik_settings_t const defaults;
  // Walks the fixed table rather than the given map, so fields change in the order kmrl, audit,
  // owner, group, mode whatever order the user wrote; a failure stops the loop with earlier fields
  // already changed.
  for (auto const& assignment : assignments()) {
    auto found = assignments_given.find(assignment.key);
    if (found == assignments_given.end())
      continue;
    std::string const& value = found->second;
    try {
      if (clear && value.empty())
        assignment.reset(settings, defaults);
      else
        assignment.set(settings, value);
    } catch (std::exception const&) {
      invalid_value(assignment.key, value);
    }
  }
}
