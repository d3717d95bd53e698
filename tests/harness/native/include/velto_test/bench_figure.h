// One figure of a native benchmark, handed to the shared benchmark report
// (tests/harness/bench_report.py), which prints it with the verdict and keeps
// it for the summary of "make bench". `op` is "<=", ">=", "<" or ">", or ""
// for a figure without target.
#pragma once

#include <cstdio>

namespace velto_test {

inline void bench_figure(const char* name, double value, const char* unit, const char* op = "",
                         double target = 0) {
  std::printf("@figure\t%s\t%.17g\t%s\t%s\t%.17g\n", name, value, unit, op, target);
  std::fflush(stdout);
}

}  // namespace velto_test
