// The list arguments of the grammar parse functions.
#pragma once

#include <string>
#include <vector>

// Cut at commas; each piece holding a digit gives the decimal number from
// its first digit on ("12, 15,x,7b" -> 12, 15, 7). Throws std::out_of_range
// for a number beyond int.
std::vector<int> ParseLinkList(const std::string& text);

// Cut at blanks and commas, empty pieces dropped, ASCII upper-cased; with
// `dropTemplateLink` the pieces TEMPLATE_LINK are dropped too.
std::vector<std::string> ParseNameList(const std::string& text, bool dropTemplateLink);
