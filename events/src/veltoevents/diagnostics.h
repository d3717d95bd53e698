// Diagnostics of the events library: one line on standard error, prefixed
// "veltoevents: ", or to the report sink the calling thread set.
#pragma once

#include <string_view>

namespace vlev {

[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);

// Whether this thread's lines go to a report sink (vlev_set_report_sink).
bool reports_to_sink();

// What a program the library ran wrote, line by line to this thread's sink.
void report_program_output(std::string_view output);

}  // namespace vlev
