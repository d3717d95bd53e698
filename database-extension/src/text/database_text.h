// Text from outside the database as the database holds it. Peers and the
// extension's own message tables speak UTF-8 (the signing server's line
// protocol Windows-1251); the database keeps its text in its own encoding,
// and an SQL_ASCII database, which converts nothing, in the UTF-8 that the
// application's clients write there. Whatever the database cannot hold (a
// character its encoding lacks, bytes that are no text in theirs, a NUL) is
// never stored in its place: the callers refuse it or quote a message.
//
// The server module puts the server's own conversions in force when it is
// loaded; without them (programs and tests outside the server) the
// database's encoding is UTF-8. The server's conversions run on the
// backend's thread only: a worker thread leaves its texts in UTF-8 for the
// backend's thread to convert.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class OutsideEncoding { Utf8, Windows1251 };

// Converts the longest prefix of `bytes` that is text in `from` and that the
// database can hold into `out` (database text) and gives that prefix's
// length in bytes of `bytes`.
using DatabaseTextConversion = size_t (*)(std::string_view bytes, OutsideEncoding from, std::string& out);

// Puts `conversion` in force for the process.
void installDatabaseTextConversion(DatabaseTextConversion conversion);

// The bytes as database text; nullopt when the database cannot hold them
// all.
std::optional<std::string> databaseText(std::string_view bytes, OutsideEncoding from = OutsideEncoding::Utf8);

// Whether the database can hold the whole UTF-8 text.
bool databaseHolds(std::string_view utf8);

// At most `maxBytes` of the UTF-8 text, cut on a character, up to its first
// character the database cannot hold; still UTF-8: what an error text may
// quote of a reply.
std::string databaseHeldExcerpt(const std::string& utf8, size_t maxBytes);

// A text the extension composed (UTF-8) of parts the database holds (its
// messages in a language the database holds, quotes of replies checked
// with the two above) as database text. Should it hold a character the
// database lacks after all, its ASCII is kept and every other byte becomes
// "?".
std::string composedDatabaseText(std::string_view utf8);

// The UTF-8 text as database text; when the database cannot hold it,
// `fallback`, composed (composedDatabaseText), in its place.
std::string databaseTextOr(std::string_view utf8, std::string_view fallback);
