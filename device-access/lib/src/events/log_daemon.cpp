/*
 * Takes the events library's report lines while an event type is made, picks the daemon's restart
 * failure out of them, and tells a sink the program sets about reports the daemon did not take.
 * The constructor swaps the library's sink for take(), which appends each line to text_. finish()
 * puts the caller's sink back and empties text_. The destructor hands on whatever finish() did not
 * take.
 */
#include "log_daemon.h"

#include <veltoevents/veltoevents.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "zolk/audit_events.h"

namespace audit {
namespace {

zolk::report_notice_sink_t& notice_sink() {
  static zolk::report_notice_sink_t sink;
  return sink;
}

// The first pair with that name wins. A missing one gives an empty string, so a missing unixtime
// becomes time 0 through strtoll.
std::string parameter(parameters_t const& parameters, std::string const& name) {
  for (auto const& [key, value] : parameters)
    if (key == name)
      return value;
  return "";
}

}  // namespace

events_lines_t::events_lines_t() {
  callers_sink_ = vlev_report_sink(&callers_context_);
  vlev_set_report_sink(&events_lines_t::take, this);
}

events_lines_t::~events_lines_t() {
  std::string const left = finish();
  if (left.empty())
    return;
  if (!callers_sink_) {
    std::fputs(left.c_str(), stderr);
    return;
  }
  for (std::size_t from = 0; from < left.size();) {
    // Each piece runs through its newline, or else to the end of the text: for "a\nb" the pieces
    // are "a\n" and then "b".
    std::size_t const end = std::min(left.find('\n', from), left.size() - 1) + 1;
    callers_sink_(left.substr(from, end - from).c_str(), callers_context_);
    from = end;
  }
}

void events_lines_t::take(char const* line, void* context) { static_cast<events_lines_t*>(context)->text_ += line; }

std::string events_lines_t::finish() {
  if (taking_) {
    vlev_set_report_sink(callers_sink_, callers_context_);
    taking_ = false;
  }
  return std::exchange(text_, {});
}

std::string restart_failure(std::string const& lines, std::string const& call) {
  constexpr char said[] = "failed to restart logging daemon: ";
  std::size_t const start = lines.find(said);
  if (start == std::string::npos)
    return call;
  // sizeof counts the terminating NUL, hence the minus one. When no newline follows, substr takes
  // the rest of the text.
  std::size_t const from = start + sizeof said - 1;
  return lines.substr(from, lines.find('\n', from) - from);
}

void tell_report_not_taken(std::string const& why, std::string const& id, report_origin_t origin,
                           parameters_t const& parameters) {
  auto const& sink = notice_sink();
  if (!sink)
    return;
  using change_t = zolk::report_notice_t::change_t;
  zolk::report_notice_t notice;
  // A report read back from an earlier process is earlier whatever its outcome. Otherwise a
  // success parameter of "1" means saved, and anything else means failed.
  notice.change = origin == report_origin_t::earlier_process ? change_t::earlier
                  : parameter(parameters, "success") == "1" ? change_t::saved
                                                             : change_t::failed;
  notice.why = why;
  notice.event = id;
  notice.name = parameter(parameters, "zolk_name");
  notice.user = parameter(parameters, "user");
  notice.program = parameter(parameters, "exe");
  notice.time = std::strtoll(parameter(parameters, "unixtime").c_str(), nullptr, 10);
  sink(notice);
}

}  // namespace audit

namespace zolk {

void set_report_notice_sink(report_notice_sink_t sink) { audit::notice_sink() = std::move(sink); }

}  // namespace zolk
