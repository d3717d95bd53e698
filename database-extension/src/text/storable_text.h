// Whether bytes that came from a peer can become database text: valid in the
// database's encoding and free of NUL. The server module puts the server's
// own check in force; without it (programs and tests outside the server)
// the bytes are checked as UTF-8, the database's encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the longest prefix of the bytes that the check accepts.
using StorablePrefixCheck = size_t (*)(const char* data, size_t length);

// Puts `check` in force for the process (before any worker thread runs).
void installStorableCheck(StorablePrefixCheck check);

size_t storablePrefixLength(std::string_view text);
bool storableText(std::string_view text);

// The text when the database can store it, otherwise `fallback`.
std::string storableOr(const std::string& text, const std::string& fallback);

// At most `maxBytes` of the text, cut on a character, up to its first byte
// the database cannot store: what an error text may quote of a reply.
std::string storableExcerpt(const std::string& text, size_t maxBytes);
