// The system-log form of an event, shared by the registry's sending and the
// journal's system-log producer.
#pragma once

#include <optional>
#include <string>

#include <glib.h>

namespace vlev {

// type="<id>" then name="value" per attribute. The id and the values are
// quoted so that the log daemon's kv-parser reads each back exactly: a
// backslash before '"' and '\', and \n, \r, \t, \b, \f for those control
// characters. Nothing else can be read back, so the record is refused (with
// the reason in problem) for a text that is no UTF-8 or holds another
// control character, and for a name that is not the parser's key (ASCII
// letters, digits, '_', '.' and '-') or is a key the record writes itself
// ("type").
std::optional<std::string> syslog_record(const char *id, GHashTable *attributes, std::string &problem);

// Whether a parameter of that name can travel in the record and reach the
// events journal (the parser's key, not a key of the record's own, at most
// 238 bytes): the one rule for the names an event is created with and those
// it is sent with.
bool record_parameter_name(const char *name);

// The log is opened and closed around every record so that the ident and
// facility are this event's and no connection outlives the call. False,
// with the reason in problem, when the record is refused (also one that,
// with the header it is sent with, is longer than the log daemon reads:
// log_daemon_message_size) and nothing sent.
bool write_syslog_record(const char *id, GHashTable *attributes, int facility, int level,
                         std::string &problem);

}  // namespace vlev
