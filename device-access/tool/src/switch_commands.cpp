#include "switch_commands.h"

#include <libintl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <zolk/classification.h>
#include <zolk/devices_file.h>
#include <zolk/local_rules.h>
#include <zolk/rule_set.h>
#include <zolk/switches.h>
#include <zolk/zolk.h>

#include "critical_devices.h"
#include "options.h"
#include "paths.h"

namespace {

// Runs one step of commit, putting the step's name before its failure.
template <typename Step>
void commit_step(char const* name, Step const& step) {
  try {
    step();
  } catch (std::exception const& e) {
    throw_error(name, e.what());
  }
}

zolk::configuration_t load_resolved_configuration() {
  zolk::configuration_t configuration = zolk::load(paths::admin_configuration);
  zolk::resolve_state(configuration);
  return configuration;
}

// Builds the new rule set whole before any file changes: a load or a rule
// that fails leaves the rule files as they were, and udev with the set it
// has. A commit cut short leaves udev the old set or the new one; the record
// that the rule files lag behind the switches (made by a switch command
// before its save) goes once they follow them.
void commit() {
  zolk::configuration_t const configuration = load_resolved_configuration();
  if (!configuration.state) {
    commit_step("Failed to remove old rules", [] { zolk::rule_set::remove(paths::classification_rules); });
    zolk::clear_rule_files_pending(paths::admin_configuration);
    return;
  }
  zolk::metadata::metadata_t metadata;
  zolk::device_list_t devices;
  commit_step("Load failed", [&] {
    metadata = zolk::metadata::load(paths::metadata);
    devices = zolk::load_devices();
  });
  std::string classification_rules, local_rules;
  commit_step("Rule generation failed", [&] {
    classification_rules = zolk::classification::text(metadata, configuration.force_deny);
    local_rules = zolk::local_rules_text(metadata, devices, configuration.protect_critical_devices,
                                         configuration.force_deny, configuration.audit);
  });
  commit_step("Rule generation failed",
              [&] { zolk::rule_set::install(paths::classification_rules, classification_rules, local_rules); });
  commit_step("Failed to remove old rules", [] { zolk::rule_set::remove_other_local_files(); });
  zolk::clear_rule_files_pending(paths::admin_configuration);
}

void list_blocking_rules_for_critical_types() {
  std::vector<std::string> const names = blocking_rules_for_critical_types();
  if (names.empty() || !verbose())
    return;
  std::printf("%s", gettext("There are blocking rules for critical device types:\n"));
  for (auto const& name : names)
    std::printf("  %s\n", name.c_str());
}

using switch_field_t = bool zolk::configuration_t::*;

// Hooks of one switch command: what it says when the switch is already set,
// and what it does before turning the switch on.
struct switch_command_t {
  switch_field_t field;
  void (*already_set)();
  void (*before_enabling)();
};

void say_state_already_set() { std::fprintf(stderr, "%s", gettext("The required DAC state is already set\n")); }

// Saves the switch with the record that the rule files lag behind it; a
// save refused (a full disk, say) changed nothing and leaves no record it
// made.
void save_switch(zolk::configuration_t const& configuration) {
  bool const marked = zolk::mark_rule_files_pending(paths::admin_configuration);
  try {
    zolk::save(configuration, paths::admin_configuration);
  } catch (...) {
    if (marked) {
      try {
        zolk::clear_rule_files_pending(paths::admin_configuration);
      } catch (std::exception const&) {
        // The refusal is what the user is told; the record only costs a commit.
      }
    }
    throw;
  }
}

// The switch is read, saved and committed under the admin configuration's
// lock: a second switch command waits and starts from this one's value, and
// no commit of another command runs between this save and its commit. A
// switch found set while the rule files may lag behind it (a command cut
// short after the save) is committed again, not taken as done.
int set_switch(switch_command_t const& command, bool on) {
  try {
    zolk::with_configuration_locked(paths::admin_configuration, [&] {
      zolk::configuration_t configuration = load_resolved_configuration();
      if (configuration.*command.field == on) {
        if (zolk::rule_files_pending(paths::admin_configuration)) {
          apply_configuration();
        } else if (command.already_set) {
          command.already_set();
        }
        return;
      }
      if (on && command.before_enabling)
        command.before_enabling();
      configuration.*command.field = on;
      save_switch(configuration);
      apply_configuration();
    });
    return 0;
  } catch (std::exception const& e) {
    throw_error(gettext("unable to set DAC parameters"), e.what());
  }
}

}  // namespace

// Under the admin configuration's lock: the rule files follow the state that
// this commit read, whatever switch command runs at the same time.
void apply_configuration() {
  try {
    zolk::with_configuration_locked(paths::admin_configuration, commit);
  } catch (std::exception const& e) {
    throw_error(gettext("unable to apply DAC parameters"), e.what());
  }
}

int state_set(bool on) { return set_switch({&zolk::configuration_t::state, say_state_already_set, nullptr}, on); }

int enforced_blocking_set(bool on) { return set_switch({&zolk::configuration_t::force_deny, nullptr, nullptr}, on); }

int connection_audit_set(bool on) { return set_switch({&zolk::configuration_t::audit, nullptr, nullptr}, on); }

int protect_critical_devices_set(bool on) {
  return set_switch({&zolk::configuration_t::protect_critical_devices, nullptr, list_blocking_rules_for_critical_types},
                    on);
}
