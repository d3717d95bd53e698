// Sending one event on the registry's transport.
#pragma once

#include <veltoevents/veltoevents.h>

namespace vlev {

// How the registry holds an event: as a custom event (the only kind the
// register functions send), as another, or not at all. A look-up, nothing
// reported; one event's answer is kept until the registry changes.
enum class Held { custom, not_custom, missing };
Held held_for_sending(const char *id);

// vlev_send_message's work: false only when the event is refused (reported
// on standard error) because its record or message cannot carry its texts;
// an event that cannot be delivered is lost without a word.
bool send_message(const char *id, int facility, int level, const VlevExtendedEventParams *params);

}  // namespace vlev
