// The system-log form of an event, shared by the registry's sending and the
// journal's system-log producer.
#pragma once

#include <string>

#include <glib.h>

namespace vlev {

// type="<id>" then name="value" per attribute, written as given.
std::string syslog_record(const char *id, GHashTable *attributes);

// The log is opened and closed around every record so that the ident and
// facility are this event's and no connection outlives the call.
void write_syslog_record(const char *id, GHashTable *attributes, int facility, int level);

}  // namespace vlev
