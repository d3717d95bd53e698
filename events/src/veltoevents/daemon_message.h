// The events-daemon message of one event: one compact JSON object with the
// time, host, program, priority and facility, and under "MSG" the event's
// message parameters, the extended parameters, its group's titles and a
// unique id.
#pragma once

#include <string>

#include <veltoevents/veltoevents.h>

namespace vlev {

// Writes the message text into out (replacing its contents); false, and
// out untouched, when the registry has no merged entry for id or that entry
// has no "message-params" object. Raises the message counter only for a
// message it builds.
bool build_daemon_message(const char *id, int facility, int level,
                          const VlevExtendedEventParams *params, std::string &out);

}  // namespace vlev
