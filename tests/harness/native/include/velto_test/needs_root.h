// Tests that change owners, make device nodes or give up root to see what an
// ordinary user meets can only run as root: without it the test is skipped,
// which CTest reports as such (gtest_discover_tests reads the skip marker).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#define VELTO_NEEDS_ROOT()                                                  \
  do {                                                                      \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";                     \
  } while (0)
