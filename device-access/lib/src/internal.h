// Marks functions that the library shares between its own sources only.
#pragma once

#define ZOLK_INTERNAL __attribute__((visibility("hidden")))
