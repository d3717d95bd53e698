// The shared header's list joiner, also reachable without the namespace.
#pragma once

#include <zolk/zolk.h>

using zolk::build_string_list;
