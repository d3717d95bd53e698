// The log daemon's control socket: the configuration asks it to reload
// after adding an event, so the daemon learns the new event type.
#pragma once

#include <glib.h>

namespace vlev {

inline constexpr const char *kSyslogNgControlSocket = "/var/lib/syslog-ng/syslog-ng.ctl";

// Writes "RELOAD\n" to the control socket; no answer is read. false with
// the error set (domain VLEV_CONFIG_ERROR, code FAILED) on failure.
bool request_syslog_ng_reload(GError **error);

}  // namespace vlev
