/*
 * Encodes bytes to padded Base64 text and decodes it back. One template, encodeTo, emits
 * characters through a sink, so the std::string overloads and the caller-buffer encodeBase64 share
 * the same grouping. decodeBase64 maps characters back through valueOf and the same alphabet.
 */
#include "text/base64.h"

#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <typename Sink>
void encodeTo(const unsigned char* data, size_t count, Sink put)
{
    size_t i = 0;
    // Each full group of three bytes packs into 24 bits and yields four 6-bit alphabet indexes,
    // high bits first.
    for (; i + 3 <= count; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    // One or two leftover bytes make a final padded group. For "Ma" (0x4D 0x61), v is 0x4D6100 and
    // the output is "TWE=". A single byte gives two characters and "==".
    size_t rest = count - i;
    if (rest == 0)
        return;
    unsigned v = data[i] << 16;
    if (rest == 2)
        v |= data[i + 1] << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
}

std::string encodeToString(const unsigned char* data, size_t count)
{
    std::string out;
    // Four characters per full group, plus room for one padded group.
    out.reserve(count / 3 * 4 + 6);
    encodeTo(data, count, [&out](char c) { out += c; });
    return out;
}

int valueOf(char c)
{
    // strchr would find the alphabet's own terminator for a NUL, so a NUL is turned away first.
    if (c == '\0')
        return -1;
    const char* p = std::strchr(kAlphabet, c);
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

} // namespace

std::string encodeBase64_new(const std::string& bytes)
{
    return encodeToString(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string encodeBase64_new(const std::vector<unsigned char>& bytes)
{
    return encodeToString(bytes.data(), bytes.size());
}

void encodeBase64(const char* data, unsigned long count, char* out)
{
    encodeTo(reinterpret_cast<const unsigned char*>(data), count, [&out](char c) { *out++ = c; });
    *out = '\0';
}

int decodeBase64(const char* text, char* out)
{
    const size_t len = std::strlen(text);
    int written = 0;
    for (size_t i = 0; i + 4 <= len; i += 4) {
        const char* g = text + i;
        const bool last = i + 4 == len;
        int v0 = valueOf(g[0]), v1 = valueOf(g[1]);
        int v2 = g[2] == '=' ? 0 : valueOf(g[2]);
        int v3 = g[3] == '=' ? 0 : valueOf(g[3]);
        // Bytes the group yields: 3 with no padding, 2 with one '=', 1 with two. '=' in the third
        // place but not the fourth gives -1.
        const int bytes = g[2] == '=' ? (g[3] == '=' ? 1 : -1) : (g[3] == '=' ? 2 : 3);
        // A bad character, bad padding, or padding before the final group ends decoding.
        // Characters after the last whole group of four are never read.
        if (v0 < 0 || v1 < 0 || v2 < 0 || v3 < 0 || bytes < 0 || (bytes < 3 && !last))
            break;
        unsigned v = (v0 << 18) | (v1 << 12) | (v2 << 6) | v3;
        out[written++] = static_cast<char>(v >> 16);
        if (bytes > 1)
            out[written++] = static_cast<char>((v >> 8) & 0xFF);
        if (bytes > 2)
            out[written++] = static_cast<char>(v & 0xFF);
    }
    return written;
}
