/*
 * Maps syslog level and facility codes to their names by a linear search of fixed code-name
 * tables, falling back to "notice" or "user" for any code not listed.
 */
#include "syslog_names.h"

#include <iterator>

namespace vlev {

namespace {

struct CodeName {
  int code;
  const char *name;
};

constexpr CodeName kLevels[] = {
    {0, "emerg"},   {1, "alert"},  {2, "crit"}, {3, "err"},
    {4, "warning"}, {5, "notice"}, {6, "info"}, {7, "debug"},
};

// Facility codes step by 8; 96 through 120 are absent, so facility_name(96) gives "user".
constexpr CodeName kFacilities[] = {
    {0, "kern"},     {8, "user"},     {16, "mail"},    {24, "daemon"},  {32, "auth"},
    {40, "syslog"},  {48, "lpr"},     {56, "news"},    {64, "uucp"},    {72, "cron"},
    {80, "authpriv"}, {88, "ftp"},    {128, "local0"}, {136, "local1"}, {144, "local2"},
    {152, "local3"}, {160, "local4"}, {168, "local5"}, {176, "local6"}, {184, "local7"},
};

// N is deduced from the array, so the loop covers the whole table.
template <size_t N>
const char *name_of(const CodeName (&table)[N], int code, const char *fallback) {
  for (const auto &entry : table)
    if (entry.code == code) return entry.name;
  return fallback;
}

}  // namespace

const char *level_name(int level) { return name_of(kLevels, level, "notice"); }

const char *facility_name(int facility) { return name_of(kFacilities, facility, "user"); }

}  // namespace vlev
