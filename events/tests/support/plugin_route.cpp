/*
 * Runs a real syslog-ng with the package's own configuration and a test's settings tree, through
 * SyslogNgDaemon. route_config() writes the configuration text and creates the directories it
 * needs. started() waits for the startup line in the daemon's internal log. journal_lines() and
 * wait_for_lines() read the events journal the configuration writes.
 */
#include "plugin_route.h"

#include <filesystem>

namespace vlev_test {

namespace {

std::string route_config(const SettingsFixture &fx, const std::string &options) {
  // The journal directory and the diagnostics run directory must exist before the daemon starts
  // writing to them.
  std::filesystem::create_directories("/torvik/log/velto");
  std::filesystem::create_directories("/run/velto-event-diagnostics");
  // The Python block points the loader's class attributes at the fixture's tree and override file
  // before the included mod-velto.conf uses them. The daemon's internal messages go to
  // internal.log in the fixture directory.
  return "@version: 3.38\n"
         "options { " + options + " };\n"
         "python {\n"
         "from pathlib import Path\n"
         "from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader\n"
         "ModVeltoEventsLoader.default_settings_dir = Path(\"" + fx.tree() + "\")\n"
         "ModVeltoEventsLoader.user_settings_file = Path(\"" + fx.override_file() + "\")\n"
         "};\n"
         "source s_src { unix-dgram(\"/dev/log\"); };\n"
         "log { source { internal(); }; destination { file(\"" + fx.dir() + "/internal.log\"); }; };\n"
         "@include \"" VELTO_SOURCE_DIR "/syslog_ng_mod_velto/data/mod-velto.conf\"\n";
}

}  // namespace

// internal_log_ is declared before daemon_, so it is set before the daemon starts.
PluginRoute::PluginRoute(const SettingsFixture &fx, const std::string &options)
    : internal_log_(fx.dir() + "/internal.log"),
      daemon_(fx.dir(), route_config(fx, options), {"PYTHONPATH=" VELTO_SOURCE_DIR}) {}

std::string PluginRoute::internal_log() const {
  // The placeholder text keeps searches working and shows up in failure messages when the file is
  // absent.
  return exists(internal_log_) ? read_file(internal_log_) : "no internal log";
}

bool PluginRoute::started() const {
  // Both conditions must hold: the daemon process started, and the startup line appears within
  // poll_until's limit.
  return daemon_.started() && SyslogNgDaemon::poll_until([&] {
           return internal_log().find("syslog-ng starting up") != std::string::npos;
         });
}

std::vector<std::string> PluginRoute::journal_lines() const {
  return exists(kJournal) ? read_lines(kJournal) : std::vector<std::string>{};
}

bool PluginRoute::wait_for_lines(size_t count) const {
  // The limit only ends a hang: the daemon answers within it however busy
  // the machine is.
  constexpr int kHangMs = 120000;
  // Polling also stops once the daemon is no longer running, so a daemon that died does not cost
  // the full limit.
  SyslogNgDaemon::poll_until([&] { return journal_lines().size() >= count || !daemon_.running(); }, kHangMs);
  // The count is checked again after polling, so lines written just before the daemon exited still
  // count as success.
  return journal_lines().size() >= count;
}

}  // namespace vlev_test
