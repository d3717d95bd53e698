// A report formed as text, apart from the events library: kept with a
// change until the change is saved and the report sent, by this process or,
// read back from the record of reports owed, by a later one.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "velto_events.h"

namespace audit {

// The extended parameters of one report, in the order they are set, each as
// the events library's setter would make its text.
using parameters_t = std::vector<std::pair<std::string, std::string>>;

// Whose change a report tells: this process's, or that of an earlier one
// that ended before it sent it (read back from its record of reports owed).
enum class report_origin_t { this_process, earlier_process };

// One report of a change: its event id and parameters; or, where they could
// not be formed, the report to make later (which forms them again and tells
// the failure on standard error, as any report does).
struct ZOLK_INTERNAL report_t {
  std::string id;
  parameters_t parameters;
  std::function<void()> unformed;
  report_origin_t origin{report_origin_t::this_process};
};

// Sets the parameters into the holder: the six that every event carries
// through their own setters, the others by name.
ZOLK_INTERNAL void fill(velto::events::ExtendedParams const& params, parameters_t const& parameters);

// Sends a formed report of its event type (defining the type first, as
// every report does); a failure ends as one line on standard error.
ZOLK_INTERNAL void send_formed(report_t const& report) noexcept;

}  // namespace audit
