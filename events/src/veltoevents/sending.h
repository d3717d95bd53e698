// Sending one event on the registry's transport.
#pragma once

#include <veltoevents/veltoevents.h>

namespace vlev {

// vlev_send_message's work: false only when the event is refused (reported
// on standard error) because its record or message cannot carry its texts;
// an event that cannot be delivered is lost without a word.
bool send_message(const char *id, int facility, int level, const VlevExtendedEventParams *params);

}  // namespace vlev
