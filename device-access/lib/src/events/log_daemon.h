// What a report says when the log daemon could not take in its new event
// type, and the events library's own lines while the type is made.
#pragma once

#include <string>

#include <veltoevents/veltoevents.h>

#include "formed_report.h"
#include "internal.h"

namespace audit {

// Takes the lines the events library writes, and those of the programs it
// starts, from the calls this thread makes while it lives (the definition
// of a new event type and the log daemon's restart), for the caller to drop
// or pass on; the process's standard error is never touched, and a sink the
// calling program set on this thread is put back when the taking ends.
class ZOLK_INTERNAL events_lines_t {
 public:
  events_lines_t();
  // Not taken by finish(): handed where the events library would have
  // written them (the calling program's sink, else standard error).
  ~events_lines_t();
  events_lines_t(events_lines_t const&) = delete;
  events_lines_t& operator=(events_lines_t const&) = delete;
  // Ends the taking; what was taken.
  std::string finish();

 private:
  static void take(char const* line, void* context);
  std::string text_;
  bool taking_{true};
  VlevReportSink callers_sink_{nullptr};
  void* callers_context_{nullptr};
};

// Why the log daemon did not take in a new event type: the events library's
// own words from its line "failed to restart logging daemon: ..." in what
// it wrote while the type was made, else the failed call's.
ZOLK_INTERNAL std::string restart_failure(std::string const& lines, std::string const& call);

// Hands the notice of a report the log daemon did not take in (why) to the
// caller's sink, if any (zolk::set_report_notice_sink).
ZOLK_INTERNAL void tell_report_not_taken(std::string const& why, std::string const& id, report_origin_t origin,
                                         parameters_t const& parameters);

}  // namespace audit
