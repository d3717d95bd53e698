// The one line that says a report did not reach the log daemon, which could
// not take in its new event type: the change is saved all the same.
#pragma once

#include <string>

#include "internal.h"

namespace audit {

// Takes what the events library and the programs it starts write on
// standard error while the capture lives (their own lines about a new event
// type and the log daemon's restart), for the caller to drop or pass on.
class ZOLK_INTERNAL stderr_capture_t {
 public:
  stderr_capture_t();
  ~stderr_capture_t();
  stderr_capture_t(stderr_capture_t const&) = delete;
  stderr_capture_t& operator=(stderr_capture_t const&) = delete;
  // Ends the capture; what was written.
  std::string finish();

 private:
  int saved_{-1};
  int file_{-1};
};

// Why the log daemon did not take in a new event type: the events library's
// own words from its line "failed to restart logging daemon: ..." in what
// was captured while the type was made, else the failed call's.
ZOLK_INTERNAL std::string restart_failure(std::string const& captured, std::string const& call);

// Writes, once per process, the line that the change is saved, its report
// did not reach the log daemon and why, and how to start the daemon.
ZOLK_INTERNAL void tell_report_not_taken(std::string const& why);

}  // namespace audit
