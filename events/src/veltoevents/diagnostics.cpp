#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace vlev {

void report(const char *format, ...) {
  std::fputs("veltoevents: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace vlev
