// Diagnostics of the events library: one line on standard error, prefixed
// "veltoevents: ".
#pragma once

namespace vlev {

[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);

}  // namespace vlev
