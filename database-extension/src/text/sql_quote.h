// Quoting of values placed into SQL statement texts.
#pragma once

#include <string>

// A complete string literal that reads back as `text` whatever the value of
// standard_conforming_strings: '...' with apostrophes doubled, or E'...' with
// backslashes doubled too when the text holds a backslash.
std::string SqlQuoteLiteral(const std::string& text);

// A quoted identifier: "..." with inner double quotes doubled.
std::string SqlQuoteIdent(const std::string& name);
