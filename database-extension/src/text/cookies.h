// HTTP cookie header values.
#pragma once

#include <map>
#include <string>

// "k1=v1; k2=v2;" in key order (the final ";" stays).
std::string makeCookieString(const std::map<std::string, std::string>& cookies);
// Name=value pairs separated by ";"; blanks in names are dropped and the
// first of equal names wins.
std::map<std::string, std::string> splitCookies(const std::string& header);
