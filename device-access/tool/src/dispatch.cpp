/*
 * Maps each command identifier to a handler of one signature, int(argc, argv, index), and runs it.
 * Templates adapt the differing show, set, listing and rules functions to that signature, binding
 * a setter's boolean at compile time. The table is built once and looked up on each call. Show
 * handlers pass on their own status, set handlers their setter's, and every other handler returns
 * 0.
 */
#include "dispatch.h"

#include <libintl.h>

#include <map>

#include <zolk/zolk.h>

#include "classification_show.h"
#include "device_tree_show.h"
#include "devices_show.h"
#include "rules_add.h"
#include "rules_convert.h"
#include "rules_modify.h"
#include "rules_remove.h"
#include "rules_show.h"
#include "settings_show.h"
#include "switch_commands.h"

namespace {

using handler_t = int (*)(int argc, char** argv, int index);

// The show function's own int becomes the exit status; the arguments are ignored.
template <int (*show)()>
int show_handler(int, char**, int) {
  return show();
}

// The boolean is fixed per instantiation, so enable and disable of one switch are two handlers
// over the same setter: set_handler<state_set, true> calls state_set(true).
template <int (*set)(bool), bool value>
int set_handler(int, char**, int) {
  return set(value);
}

// Listings return nothing, so a listing that returns gives 0; their failures leave as exceptions.
template <void (*listing)()>
int listing_handler(int, char**, int) {
  listing();
  return 0;
}

// argc, argv and index are forwarded unchanged, so only these commands read words past the
// command.
template <void (*rules_command)(int, char**, int)>
int rules_handler(int argc, char** argv, int index) {
  rules_command(argc, argv, index);
  return 0;
}

int commit_handler(int, char**, int) {
  apply_configuration();
  return 0;
}

std::map<command_t, handler_t> const& handlers() {
  // A function-local static, built on the first lookup and shared by every later call; each
  // command is one map key.
  static std::map<command_t, handler_t> const table{
      {command_state_show, show_handler<out::state_show>},
      {command_state_enable, set_handler<state_set, true>},
      {command_state_disable, set_handler<state_set, false>},
      {command_force_deny_show, show_handler<out::enforced_blocking_show>},
      {command_force_deny_enable, set_handler<enforced_blocking_set, true>},
      {command_force_deny_disable, set_handler<enforced_blocking_set, false>},
      {command_audit_show, show_handler<out::connection_audit_show>},
      {command_audit_enable, set_handler<connection_audit_set, true>},
      {command_audit_disable, set_handler<connection_audit_set, false>},
      {command_protect_show, show_handler<out::protect_critical_devices_show>},
      {command_protect_enable, set_handler<protect_critical_devices_set, true>},
      {command_protect_disable, set_handler<protect_critical_devices_set, false>},
      {command_commit, commit_handler},
      {command_classification_buses, listing_handler<out::classification_buses_show>},
      {command_classification_types, listing_handler<out::classification_types_show>},
      {command_classification, listing_handler<out::classification_show>},
      {command_rules_show, listing_handler<out::rules_show>},
      {command_rules_add, rules_handler<rules_add>},
      {command_rules_modify, rules_handler<rules_modify>},
      {command_rules_delete, rules_handler<rules_remove>},
      {command_rules_convert, rules_handler<rules_convert>},
      {command_devices, listing_handler<out::devices_show>},
      {command_devices_tree, listing_handler<out::device_tree_show>},
  };
  return table;
}

}  // namespace

int run_command(command_t command, int argc, char** argv, int index) {
  auto found = handlers().find(command);
  // A command with no entry raises "not implemented" instead of running anything.
  if (found == handlers().end())
    throw_error(gettext("not implemented"));
  return found->second(argc, argv, index);
}
