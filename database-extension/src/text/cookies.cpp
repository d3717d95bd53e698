/*
 * Builds and parses cookie header text held as an ordered name-to-value map.
 */
#include "text/cookies.h"

std::string makeCookieString(const std::map<std::string, std::string>& cookies)
{
    std::string out;
    for (const auto& [key, value] : cookies)
        out += key + "=" + value + "; ";
    // Drops the space after the last "; ", so the final semicolon stays; an empty map gives an
    // empty string.
    if (out.size() > 1)
        out.pop_back();
    return out;
}

std::map<std::string, std::string> splitCookies(const std::string& header)
{
    std::map<std::string, std::string> cookies;
    std::string name;
    size_t i = 0;
    // Spaces, tabs and semicolons outside a value are skipped, so they never enter a name. A value
    // runs from just after '=' to the next ';', untrimmed, and emplace keeps the first value of a
    // repeated name.
    while (i < header.size()) {
        char c = header[i];
        if (c == ' ' || c == '\t' || c == ';') {
            ++i;
            continue;
        }
        if (c != '=') {
            name += c;
            ++i;
            continue;
        }
        size_t end = header.find(';', i + 1);
        std::string value = header.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        if (!name.empty())
            cookies.emplace(name, value);
        name.clear();
        i = end == std::string::npos ? header.size() : end + 1;
    }
    // A trailing name with no '=' is kept with an empty value.
    if (!name.empty())
        cookies.emplace(name, std::string());
    return cookies;
}
