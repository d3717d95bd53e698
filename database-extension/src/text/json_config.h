// RapidJSON as the extension uses it: a failed internal check throws
// instead of aborting the server process. Include before any RapidJSON header.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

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

// Deepest nesting of arrays and objects read from a reply: the reader and
// the writer both recurse once per level, on a stack of their caller's.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses `length` bytes of a reply into `document`. nullopt when it parsed;
// otherwise the English text of why not: the reader's own for a syntax error,
// or that the text nests deeper than kMaxJsonDepth levels (checked first, so
// such a text is never handed to the reader).
std::optional<std::string> parseJsonReply(rapidjson::Document& document, const char* text, size_t length);

// The same for a reply read up to its first NUL, as the signature and
// certificate services' replies always were.
std::optional<std::string> parseJsonReplyUpToNul(rapidjson::Document& document, const std::string& reply);
