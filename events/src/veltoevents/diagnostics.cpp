/*
 * Sends the library's diagnostic lines either to standard error, each prefixed "veltoevents: ", or
 * to a callback that the calling thread registered through vlev_set_report_sink. The sink and its
 * context sit in one thread_local record, so setting a sink in one thread changes nothing in the
 * others. report formats one line. report_program_output splits a program's output at newlines and
 * passes each piece to the sink.
 */
#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <veltoevents/veltoevents.h>

namespace vlev {

namespace {

// Per thread: a caller takes this thread's lines without touching standard
// error, which the process's other threads keep writing to.
struct Sink {
  VlevReportSink take = nullptr;
  void *context = nullptr;
};

thread_local Sink t_sink;

}  // namespace

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (!t_sink.take) {
    std::fputs("veltoevents: ", stderr);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  va_list measure;
  va_copy(measure, args);
  // The length is measured on a copy because a va_list can be walked only once, and args is walked
  // again below to fill the buffer.
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line = "veltoevents: ";
  if (size > 0) {
    const std::size_t prefix = line.size();
    line.resize(prefix + static_cast<std::size_t>(size) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(size) + 1, format, args);
    line.resize(prefix + static_cast<std::size_t>(size));
  }
  va_end(args);
  t_sink.take(line.c_str(), t_sink.context);
}

bool reports_to_sink() { return t_sink.take != nullptr; }

void report_program_output(std::string_view output) {
  if (!t_sink.take) return;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string line(output.substr(0, end == std::string_view::npos ? output.size() : end + 1));
    t_sink.take(line.c_str(), t_sink.context);
    output.remove_prefix(line.size());
  }
}

}  // namespace vlev

extern "C" void vlev_set_report_sink(VlevReportSink sink, void *context) {
  // Clearing the sink also clears its context, so vlev_report_sink never returns a stale one.
  vlev::t_sink = {sink, sink ? context : nullptr};
}

extern "C" VlevReportSink vlev_report_sink(void **context) {
  if (context) *context = vlev::t_sink.context;
  return vlev::t_sink.take;
}
