// Whether an SQL text holds a single statement: a token counter that skips
// quoted strings, quoted identifiers, dollar-quoted bodies and comments and
// counts the semicolons left. It is no SQL parser.
#pragma once

#include <string>

// true for one statement (or a text whose scan stops at an unclosed string,
// identifier, body or comment before a second semicolon); false for a blank
// text, several statements, or a dollar tag that is no valid pattern once its
// "$" are escaped.
bool pg_check_if_single_command(std::string text);

// Removes the leading (ltrim) or trailing (rtrim) white space, as isspace
// tells it, in place.
void ltrim(std::string& text);
void rtrim(std::string& text);

// Replaces every occurrence of `from` from left to right, resuming after each
// replacement; an empty `from` changes nothing.
void replaceAll(std::string& text, const std::string& from, const std::string& to);
