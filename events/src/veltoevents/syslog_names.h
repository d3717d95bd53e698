// Names of system-log levels and facilities as the events daemon reads them.
#pragma once

namespace vlev {

// "emerg" .. "debug"; "notice" for any other level.
const char *level_name(int level);
// "kern", "user", .. "local7" by facility code (a multiple of 8); "user" for
// any other value.
const char *facility_name(int facility);

}  // namespace vlev
