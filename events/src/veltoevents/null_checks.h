// A null argument is the caller's programming error: log a critical naming
// it and fail, the way g_return_val_if_fail does, with the text callers of
// these interfaces are told to expect.
#pragma once

#include <glib.h>

#define VLEV_REQUIRE_NON_NULL(value, name, result)         \
  do {                                                     \
    if (G_UNLIKELY((value) == nullptr)) {                  \
      g_critical("'%s' should not be NULL", name);         \
      return result;                                       \
    }                                                      \
  } while (0)

#define VLEV_REQUIRE_NON_NULL_VOID(value, name)            \
  do {                                                     \
    if (G_UNLIKELY((value) == nullptr)) {                  \
      g_critical("'%s' should not be NULL", name);         \
      return;                                              \
    }                                                      \
  } while (0)
