// Whether an SQL text holds a single statement: the text is read token by
// token as the server's scanner reads it (strings with their escapes, quoted
// identifiers, dollar-quoted bodies, nested comments), and the statements
// between the semicolons left are counted. Semicolons inside parentheses (a
// rule's action list) and inside the BEGIN ATOMIC ... END body of CREATE
// [OR REPLACE] FUNCTION or PROCEDURE end no statement of the text. It is no
// SQL parser.
#pragma once

#include <string>

// true when the text holds exactly one statement, as the server counts them
// (empty statements between semicolons, and comments, are none), or when the
// scan stops at an unclosed string, identifier, body or block comment before
// a second statement has ended (an unclosed parenthesis or BEGIN ATOMIC body
// keeps its semicolons to the end); false otherwise. Backslash escapes count in
// E'' strings, and in every string when standard_conforming_strings is off.
bool pg_check_if_single_command(std::string text, bool standardConformingStrings = true);

