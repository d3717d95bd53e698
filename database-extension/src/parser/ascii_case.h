// Upper-casing by the classic rules: ASCII letters only.
#pragma once

#include <string>

inline std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}
