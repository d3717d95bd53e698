#include "text/encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// One converter per direction and thread, opened once: opening one costs
// more than converting a short text. A converter serves one thread at a time.
class Converter {
public:
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (usable())
            iconv_close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool usable() const { return cd != reinterpret_cast<iconv_t>(-1); }
    // Back in its initial state, whatever the last conversion left.
    iconv_t reset()
    {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }

private:
    iconv_t cd;
};

Converter& toWindows1251()
{
    thread_local Converter converter("CP1251//TRANSLIT", "UTF8");
    return converter;
}

Converter& toUtf8()
{
    thread_local Converter converter("UTF8", "CP1251");
    return converter;
}

// Runs one conversion of the whole input. The output room starts at
// `initialRoom` and grows when the converter runs out of it, so a
// transliteration longer than its source is not lost.
std::string convertWhole(Converter& converter, const char* text, size_t initialRoom)
{
    if (text == nullptr || *text == '\0' || !converter.usable())
        return {};
    size_t inLeft = std::strlen(text);
    // ASCII is the same in both code pages: nothing to convert.
    if (std::all_of(text, text + inLeft, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text, inLeft);
    iconv_t cd = converter.reset();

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
    if (!ok)
        return {};
    out.resize(written);
    return out;
}

} // namespace

std::string convert_utf8_to_windows1251_iconv(const char* text)
{
    return convertWhole(toWindows1251(), text, text ? std::strlen(text) + 1 : 0);
}

std::string convert_windows1251_to_utf8_iconv(const char* text)
{
    return convertWhole(toUtf8(), text, text ? std::strlen(text) * 3 + 1 : 0);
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
