// The events-daemon message of one event: one compact JSON object with the
// time, host, program, priority and facility, and under "MSG" the event's
// message parameters, the extended parameters, its group's titles and a
// unique id.
#pragma once

#include <string>

#include <veltoevents/veltoevents.h>

namespace vlev {

enum class DaemonMessage {
  built,     // out holds the message
  none,      // no merged entry for id, or it has no "message-params" object
  not_utf8,  // a text of the message is no UTF-8, which the daemon cannot decode
};

// Writes the message text into out (replacing its contents); what out holds
// is the message only when it is built. Raises the message counter only
// for a message it builds.
DaemonMessage build_daemon_message(const char *id, int facility, int level,
                                   const VlevExtendedEventParams *params, std::string &out);

}  // namespace vlev
