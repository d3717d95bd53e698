/*
 * Loads and saves the on/off members of the dac section. load gives defaults when the file cannot
 * be stat'ed, and otherwise reads each member as true only when its text is "enabled". save writes
 * every member while holding the store lock, and records the state report as owed before writing.
 * resolve_state turns state on when the file left it unset and local rule files exist.
 */
#include "zolk/switches.h"

#include <sys/stat.h>

#include <array>

#include "events/owed_reports.h"
#include "store_lock.h"
#include "zolk/config_utils.h"
#include "zolk/errors.h"
#include "zolk/rule_files.h"

namespace zolk {
namespace {

constexpr char enabled[] = "enabled";
constexpr char disabled[] = "disabled";
constexpr char version[] = "3.11+ru183";

struct switch_t {
  char const* member;
  // A member pointer, so one table drives both the reading and the writing of each field.
  bool configuration_t::*field;
  char const* fallback;  // when the member is absent from an existing file
};

// The members in the order they are written; state is read on its own.
constexpr std::array<switch_t, 4> switches{{
    {"state", &configuration_t::state, ""},
    {"force-deny", &configuration_t::force_deny, disabled},
    {"audit", &configuration_t::audit, enabled},
    {"protect-critical-devices", &configuration_t::protect_critical_devices, enabled},
}};

configuration_t without_file() {
  configuration_t configuration;
  configuration.protect_critical_devices = true;
  return configuration;
}

configuration_t read_switches(libconfig::Setting const& dac) {
  configuration_t configuration;
  for (auto const& s : switches)
    configuration.*s.field = utils::optional_string(dac, s.member, s.fallback) == enabled;
  // Records whether "state" was given a non-empty value, which lets resolve_state leave an
  // explicit choice alone.
  configuration.state_resolved = !utils::optional_string(dac, "state", "").empty();
  return configuration;
}

}  // namespace

configuration_t load(std::string const& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return without_file();
  libconfig::Config config;
  libconfig::Setting const& dac = utils::mandatory(utils::load(config, path), "dac");
  try {
    return read_switches(dac);
  } catch (libconfig::SettingTypeException const&) {
    throw_error("Bad format of file " + path);
  }
}

void save(configuration_t const& configuration, std::string const& path) {
  // When the folder is missing or read-only, the lock is skipped and the save goes on.
  store_lock_t const lock(path, lock_without_folder::runs_unlocked);
  libconfig::Config config;
  libconfig::Setting& dac = utils::add_section(config, "dac");
  for (auto const& s : switches)
    utils::set_string(dac, s.member, configuration.*s.field ? enabled : disabled);
  audit::owed_change_t change(path, {audit::state_report(true, path, version, configuration)});
  utils::save(config, path);
  // Reached only when utils::save returns, so a failed write leaves the report owed.
  change.saved();
}

void with_configuration_locked(std::string const& path, std::function<void()> const& change) {
  store_lock_t const lock(path, lock_without_folder::runs_unlocked);
  change();
}

void resolve_state(configuration_t& configuration) {
  if (configuration.state_resolved || !check_any_local_rule_existance())
    return;
  configuration.state = true;
  configuration.state_resolved = true;
}

}  // namespace zolk
