// The log plug-ins' own route through a real syslog-ng: the package's
// mod-velto.conf (its kv-parser, parser plug-in and journal destination)
// behind the daemon's source at /dev/log, with a test's settings tree.
// Inside the namespace runner only (private /dev/log, /run, control socket
// folder and /torvik).
#pragma once

#include <string>
#include <vector>

#include "settings_fixture.h"
#include "syslog_ng_daemon.h"

namespace vlev_test {

class PluginRoute {
 public:
  static constexpr const char *kJournal = "/torvik/log/velto/events";

  // options: the daemon's global options, "log-msg-size(8192);" say.
  explicit PluginRoute(const SettingsFixture &fx, const std::string &options = "");

  // Whether the daemon started and said so in its internal log.
  bool started() const;
  std::string internal_log() const;
  // The events journal, one JSON record a line.
  std::vector<std::string> journal_lines() const;
  // Waits until the journal holds at least count lines; false when the
  // daemon stopped (or hung) before.
  bool wait_for_lines(size_t count) const;

 private:
  std::string internal_log_;
  SyslogNgDaemon daemon_;
};

}  // namespace vlev_test
