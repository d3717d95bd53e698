// RapidJSON as the extension uses it: a failed internal check throws
// instead of aborting the server process. Include before any RapidJSON header.
#pragma once

#include <stdexcept>

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x)                                      \
    do {                                                         \
        if (!(x))                                                \
            throw std::logic_error("unexpected JSON value type"); \
    } while (0)
#endif
#define RAPIDJSON_HAS_STDSTRING 1

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
