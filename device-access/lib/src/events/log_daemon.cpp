#include "log_daemon.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace audit {

stderr_capture_t::stderr_capture_t() {
  std::fflush(stderr);
  file_ = ::memfd_create("zolk-stderr", MFD_CLOEXEC);
  saved_ = file_ < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
    if (saved_ >= 0)
      ::close(saved_);
    if (file_ >= 0)
      ::close(file_);
    saved_ = file_ = -1;
  }
}

stderr_capture_t::~stderr_capture_t() {
  std::string const text = finish();
  std::fputs(text.c_str(), stderr);  // not taken by the caller: passed on
}

std::string stderr_capture_t::finish() {
  if (file_ < 0)
    return "";
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  std::string text;
  char buffer[4096];
  ssize_t n;
  ::lseek(file_, 0, SEEK_SET);
  while ((n = ::read(file_, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(file_);
  saved_ = file_ = -1;
  return text;
}

std::string restart_failure(std::string const& captured, std::string const& call) {
  constexpr char said[] = "failed to restart logging daemon: ";
  std::size_t const start = captured.find(said);
  if (start == std::string::npos)
    return call;
  std::size_t const from = start + sizeof said - 1;
  return captured.substr(from, captured.find('\n', from) - from);
}

void tell_report_not_taken(std::string const& why) {
  static bool told = false;
  if (told)
    return;
  told = true;
  std::fprintf(stderr,
               gettext("The change is saved, but its report did not reach the log daemon (%s): start it "
                       "(systemctl start syslog-ng; without systemd, syslog-ng)\n"),
               why.c_str());
}

}  // namespace audit
