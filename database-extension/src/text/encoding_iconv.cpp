#include "text/encoding.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Runs one conversion of the whole input. The output room starts at
// `initialRoom` and grows when the converter runs out of it, so a
// transliteration longer than its source is not lost.
std::string convertWhole(const char* to, const char* from, const char* text, size_t initialRoom)
{
    if (text == nullptr || *text == '\0')
        return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};

    size_t inLeft = std::strlen(text);
    char* in = const_cast<char*>(text);
    std::string out(initialRoom, '\0');
    size_t written = 0;
    bool ok = true;
    for (;;) {
        char* outPtr = out.data() + written;
        size_t outLeft = out.size() - written;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        written = out.size() - outLeft;
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno != E2BIG) {
            ok = false;
            break;
        }
        out.resize(out.size() * 2 + 16);
    }
    iconv_close(cd);
    if (!ok)
        return {};
    out.resize(written);
    return out;
}

} // namespace

std::string convert_utf8_to_windows1251_iconv(const char* text)
{
    return convertWhole("CP1251//TRANSLIT", "UTF8", text, text ? std::strlen(text) + 1 : 0);
}

std::string convert_windows1251_to_utf8_iconv(const char* text)
{
    return convertWhole("UTF8", "CP1251", text, text ? std::strlen(text) * 3 + 1 : 0);
}

std::string convert_utf8_to_windows1251(const char* text)
{
    return convert_utf8_to_windows1251_iconv(text);
}

std::string convert_utf8_to_windows1251(const std::string& text)
{
    return convert_utf8_to_windows1251_iconv(text.c_str());
}

std::string cp2utf(const char* text)
{
    return convert_windows1251_to_utf8_iconv(text);
}

std::string cp2utf(const std::string& text)
{
    return convert_windows1251_to_utf8_iconv(text.c_str());
}

bool Is1251Encoding(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0xC0)
            return true;
    return false;
}
