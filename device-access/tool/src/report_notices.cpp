/*
 * Turns each report notice that the audit library hands to its sink into one translated line on
 * standard error, and prints each distinct line once. tell_report_notices installs a sink whose
 * lambda owns the set of lines already printed. line_of chooses the message by the notice's change
 * kind and escapes the reason with shown_text. For an earlier command's change it also escapes a
 * description built from that report, then formats the line with snprintf in two passes.
 */
#include "report_notices.h"

#include <libintl.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include <zolk/audit_events.h>

#include "text_escape.h"

namespace {

using change_t = zolk::report_notice_t::change_t;

// Formats seconds since the epoch as local time; if localtime_r fails the text stays empty, so the
// earlier-change description then ends with ", " and no time.
std::string local_time(std::int64_t seconds) {
  std::time_t const at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[64] = "";
  if (localtime_r(&at, &parts))
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string line_of(zolk::report_notice_t const& notice) {
  char const* form = nullptr;
  std::string whose;
  switch (notice.change) {
    case change_t::saved:
      form = gettext("The change is saved, but its report did not reach the log daemon (%s): start it (systemctl "
                     "start syslog-ng; without systemd, syslog-ng)\n");
      break;
    case change_t::failed:
      form = gettext("The change failed, and its report did not reach the log daemon (%s): start it (systemctl "
                     "start syslog-ng; without systemd, syslog-ng)\n");
      break;
    case change_t::earlier:
      // The change is another command's: named as its report names it.
      whose = notice.event + (notice.name.empty() ? "" : " " + notice.name) + ", " + notice.user + ", " +
              notice.program + ", " + local_time(notice.time);
      form = gettext("An earlier command's change (%s), saved before that command ended, is reported now, but its "
                     "report did not reach the log daemon (%s): start it (systemctl start syslog-ng; without "
                     "systemd, syslog-ng)\n");
      break;
  }
  std::string const why = shown_text(notice.why);
  std::string const named = shown_text(whose);
  // The first pass only measures the length. The saved and failed forms take one %s and the
  // earlier form two, and whose is never empty for the earlier kind because it always holds the ",
  // " separators, so its emptiness picks the argument count.
  int const size = whose.empty() ? std::snprintf(nullptr, 0, form, why.c_str())
                                 : std::snprintf(nullptr, 0, form, named.c_str(), why.c_str());
  // A negative size (a format error) still yields a one-byte buffer; the extra byte takes
  // snprintf's terminator, which pop_back then removes.
  std::string line(static_cast<std::size_t>(size > 0 ? size : 0) + 1, '\0');
  if (whose.empty())
    std::snprintf(line.data(), line.size(), form, why.c_str());
  else
    std::snprintf(line.data(), line.size(), form, named.c_str(), why.c_str());
  line.pop_back();
  return line;
}

}  // namespace

void tell_report_notices() {
  // The set lives inside the lambda, so duplicates stay suppressed for as long as this sink is
  // installed; insert reports false for a line already printed.
  zolk::set_report_notice_sink([told = std::set<std::string>()](zolk::report_notice_t const& notice) mutable {
    std::string const line = line_of(notice);
    if (told.insert(line).second)
      std::fputs(line.c_str(), stderr);
  });
}
