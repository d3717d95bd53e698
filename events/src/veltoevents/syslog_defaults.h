// An unset (-1) facility or level as the system log gets it. glibc takes
// -1 as every bit set: it logs "unknown facility/priority" and sends the
// record as <1023>, so unset values become user and notice.
#pragma once

#include <syslog.h>

namespace vlev {

inline int syslog_facility(int facility) { return facility == -1 ? LOG_USER : facility; }
inline int syslog_level(int level) { return level == -1 ? LOG_NOTICE : level; }

}  // namespace vlev
