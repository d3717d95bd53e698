/*
 * Shows one global switch from the admin configuration. Each show function passes a pointer to a
 * bool member of the configuration and a JSON key to show_switch. show_switch resolves the
 * configuration, refuses to answer while rule files are pending, prints the switch and returns the
 * exit status.
 */
#include "settings_show.h"

#include <libintl.h>

#include <cstdio>
#include <exception>
#include <string>

#include <zolk/switches.h>
#include <zolk/zolk.h>

#include "json.h"
#include "options.h"
#include "paths.h"

namespace out {
namespace {

// The untranslated word is the JSON value; the translated one goes to the _display key and the
// text output.
char const* switch_word(bool on) { return on ? "enabled" : "disabled"; }
char const* translated_switch_word(bool on) { return on ? gettext("enabled") : gettext("disabled"); }

int show_switch(bool zolk::configuration_t::*field, std::string const& json_key) {
  try {
    zolk::configuration_t configuration = zolk::load(paths::admin_configuration);
    zolk::resolve_state(configuration);
    // A switch that udev does not apply is not shown as set.
    if (zolk::rule_files_pending(paths::admin_configuration))
      throw_error(gettext("the udev rule files do not follow the saved switches (a change was interrupted): "
                          "run 'zolk-adm commit'"));
    bool const on = configuration.*field;
    if (json_output()) {
      json::object_t object = json::object_t::object();
      // For the state switch turned on, this gives "state": "enabled" and "state_display" with the
      // translated word.
      object.add_string(json_key, switch_word(on)).add_string(json_key + "_display", translated_switch_word(on));
      json::print_json(stdout, object);
    } else {
      print_switch_state(on);
    }
    // The exit status is 0 when the switch is on and 1 when it is off.
    return on ? 0 : 1;
  } catch (std::exception const& e) {
    // Every failure, the pending-rule-files refusal included, is reported under this one prefix.
    throw_error(gettext("unable to get DAC parameters"), e.what());
  }
}

}  // namespace

int state_show() { return show_switch(&zolk::configuration_t::state, "state"); }

int enforced_blocking_show() { return show_switch(&zolk::configuration_t::force_deny, "force_deny"); }

int protect_critical_devices_show() {
  return show_switch(&zolk::configuration_t::protect_critical_devices, "protect_critical_devices");
}

int connection_audit_show() { return show_switch(&zolk::configuration_t::audit, "audit"); }

void print_switch_state(bool on) { std::printf("%s\n", translated_switch_word(on)); }

}  // namespace out
