/*
 * Turns the words after the options into a command. Each argument is matched by prefix against the
 * keyword list, and the resulting token sequence is looked up in a fixed table. Parsing advances a
 * shared index past each keyword it consumes, so the caller learns where the command's own
 * arguments begin. Tokenizing stops at the first argument that is no keyword, or at the end of the
 * arguments, and that stopping token is part of the sequence matched.
 */
#include "commands.h"

#include <libintl.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include <zolk/zolk.h>

namespace {

struct keyword_t {
  std::string_view text;
  command_token_t token;
};

// Searched in this order: the first keyword an argument abbreviates wins.
constexpr std::array<keyword_t, 19> keywords{{
    {"add", token_add},
    {"buses", token_buses},
    {"types", token_types},
    {"modify", token_modify},
    {"classification", token_classification},
    {"commit", token_commit},
    {"generate", token_commit},
    {"delete", token_delete},
    {"devices", token_devices},
    {"disable", token_disable},
    {"enable", token_enable},
    {"force-deny", token_force_deny},
    {"protect-critical-devices", token_protect_critical_devices},
    {"audit", token_audit},
    {"rules", token_rules},
    {"state", token_state},
    {"status", token_state},
    {"tree", token_tree},
    {"convert", token_convert},
}};

constexpr std::size_t shortest_abbreviation = 3;

bool abbreviates(std::string_view argument, std::string_view keyword) {
  // "mod" and "modify" abbreviate "modify", but "mo" and "modifyx" do not; a keyword shorter than
  // three letters would need its full text.
  return argument.size() >= std::min(keyword.size(), shortest_abbreviation) && argument.size() <= keyword.size() &&
         keyword.substr(0, argument.size()) == argument;
}

using command_row_t = std::pair<command_tokens_t, command_t>;

std::vector<command_row_t> const& command_table() {
  static std::vector<command_row_t> const table{
      {{token_state, token_end}, command_state_show},
      {{token_state, token_enable, token_end}, command_state_enable},
      {{token_state, token_disable, token_end}, command_state_disable},
      {{token_force_deny, token_end}, command_force_deny_show},
      {{token_force_deny, token_enable, token_end}, command_force_deny_enable},
      {{token_force_deny, token_disable, token_end}, command_force_deny_disable},
      {{token_audit, token_end}, command_audit_show},
      {{token_audit, token_enable, token_end}, command_audit_enable},
      {{token_audit, token_disable, token_end}, command_audit_disable},
      {{token_protect_critical_devices, token_end}, command_protect_show},
      {{token_protect_critical_devices, token_enable, token_end}, command_protect_enable},
      {{token_protect_critical_devices, token_disable, token_end}, command_protect_disable},
      {{token_commit, token_end}, command_commit},
      {{token_classification, token_buses, token_end}, command_classification_buses},
      {{token_classification, token_types, token_end}, command_classification_types},
      {{token_classification, token_end}, command_classification},
      {{token_rules, token_end}, command_rules_show},
      {{token_rules, token_add, token_not_keyword}, command_rules_add},
      {{token_rules, token_delete, token_not_keyword}, command_rules_delete},
      {{token_rules, token_modify, token_not_keyword}, command_rules_modify},
      {{token_rules, token_convert, token_end}, command_rules_convert},
      {{token_devices, token_end}, command_devices},
      {{token_devices, token_tree, token_end}, command_devices_tree},
  };
  return table;
}

}  // namespace

command_token_t identify_token(int argc, char** argv, int& index) {
  if (index >= argc)
    return token_end;
  std::string_view argument(argv[index]);
  // The first match wins: "sta" matches "state" before "status", and "de" matches nothing, being
  // under three letters.
  for (auto const& keyword : keywords) {
    if (abbreviates(argument, keyword.text)) {
      // The index moves only past a recognised keyword; an unmatched argument stays at index for
      // the command to read.
      ++index;
      return keyword.token;
    }
  }
  return token_not_keyword;
}

command_tokens_t parse_command_tokens(int argc, char** argv, int& index) {
  command_tokens_t tokens;
  for (;;) {
    command_token_t token = identify_token(argc, argv, index);
    // The stopping token is kept, so each table row must end in token_end or token_not_keyword.
    tokens.push_back(token);
    if (token == token_not_keyword || token == token_end)
      return tokens;
  }
}

command_t identify_command(command_tokens_t const& tokens) {
  for (auto const& [sequence, command] : command_table())
    if (sequence == tokens)
      return command;
  return command_invalid;
}

std::string concatenate_args(int argc, char** argv, int start) {
  std::string joined;
  for (int i = start; i < argc; ++i) {
    // Single blanks go between arguments; a start at or past argc gives an empty string.
    if (i > start)
      joined += ' ';
    joined += argv[i];
  }
  return joined;
}

command_options_t const& command_specific_options(command_t command) {
  static std::map<command_t, command_options_t> const sets{
      {command_rules_delete, {"--force"}},
      {command_rules_convert, {"--force"}},
      {command_devices, {"--all", "--empty-types"}},
      {command_devices_tree, {"--all"}},
  };
  // Commands not in the map accept no options; a static empty set is returned so that the returned
  // reference stays valid.
  static command_options_t const none;
  auto found = sets.find(command);
  return found == sets.end() ? none : found->second;
}

void check_command_specific_options(command_t command, std::vector<std::string> const& options) {
  command_options_t const& accepted = command_specific_options(command);
  // The first option not accepted ends the check with an error naming it; for command_invalid the
  // set is empty, so main reports any recorded option before the invalid command.
  for (auto const& option : options)
    if (accepted.count(option) == 0)
      throw_error(gettext("invalid argument"), option);
}
