// Command words and the command table: which words select which command,
// and which of the recorded options each command accepts.
#pragma once

#include <set>
#include <string>
#include <vector>

enum command_token_t : int {
  token_enable = 0,
  token_disable = 1,
  token_commit = 2,
  token_state = 3,
  token_force_deny = 4,
  token_protect_critical_devices = 5,
  token_audit = 6,
  token_types = 7,
  token_devices = 8,
  token_rules = 9,
  token_buses = 10,
  token_classification = 11,
  token_add = 12,
  token_modify = 13,
  token_delete = 14,
  token_tree = 15,
  token_convert = 16,
  token_not_keyword = 10000,
  token_end = 20000,
};

enum command_t : int {
  command_state_show = 0,
  command_state_enable = 1,
  command_state_disable = 2,
  command_force_deny_show = 3,
  command_force_deny_enable = 4,
  command_force_deny_disable = 5,
  command_audit_show = 6,
  command_audit_enable = 7,
  command_audit_disable = 8,
  command_protect_show = 9,
  command_protect_enable = 10,
  command_protect_disable = 11,
  command_commit = 12,
  command_classification_buses = 13,
  command_classification_types = 14,
  command_classification = 15,
  command_rules_show = 16,
  command_rules_add = 17,
  command_rules_modify = 18,
  command_rules_delete = 19,
  command_rules_convert = 20,
  command_devices = 21,
  command_devices_tree = 22,
  command_invalid = 1000,
};

using command_tokens_t = std::vector<command_token_t>;
using command_options_t = std::set<std::string>;

// The token of the argument at the index, moving the index past a command
// word; a keyword matches any prefix of it of at least three characters.
command_token_t identify_token(int argc, char** argv, int& index);
// Tokens up to and including the first one that is no command word.
command_tokens_t parse_command_tokens(int argc, char** argv, int& index);
command_t identify_command(command_tokens_t const& tokens);
std::string concatenate_args(int argc, char** argv, int start);
command_options_t const& command_specific_options(command_t command);
// Raises "invalid argument: <option>" for the first option the command does
// not accept.
void check_command_specific_options(command_t command, std::vector<std::string> const& options);
