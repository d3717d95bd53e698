/*
 * Self-contained MD5. digestOf pads the text, up to its first NUL, into 64-byte blocks and feeds
 * each block as 16 little-endian words through MD5Transform, starting from MD5InitState. It then
 * reads the four state words out little-endian. GetMD5Hash renders those 16 bytes as hex, and
 * GetMD5Hash_raw_deprecated returns them as they are.
 */
#include "text/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// The per-step constants added in MD5Transform, indexed by step number 0 to 63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, one row per round of 16 steps, chosen by the step number modulo 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Every n taken from kShift lies between 4 and 23, so neither shift is 0 or 32.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::vector<unsigned char> digestOf(const std::string& text)
{
    const size_t len = std::strlen(text.c_str());
    // Room for the text, the 0x80 byte and the 8-byte bit count, rounded up to whole blocks. For
    // example, a length of 55 gives (55+72)/64*64 = 64, and a length of 56 gives 128.
    const size_t padded = (len + 9 + 63) / 64 * 64;
    std::vector<unsigned char> buf(padded, 0);
    std::memcpy(buf.data(), text.c_str(), len);
    buf[len] = 0x80;
    // The message length in bits goes into the last 8 bytes, least significant byte first.
    const uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 0; i < 8; ++i)
        buf[padded - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));

    uint32_t state[4];
    MD5InitState(state);
    for (size_t off = 0; off < padded; off += 64) {
        uint32_t block[16];
        for (int w = 0; w < 16; ++w) {
            const unsigned char* b = &buf[off + 4 * w];
            // Bytes are assembled little-endian; b[3] is widened first so that shifting it by 24
            // cannot overflow a signed int.
            block[w] = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        }
        MD5Transform(state, block);
    }
    std::vector<unsigned char> digest(16);
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
    return digest;
}

} // namespace

void MD5InitState(uint32_t* state)
{
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
}

// Runs 64 steps in four rounds of 16. Each round has its own mixing function f and its own word
// order g into the block.
void MD5Transform(uint32_t* state, const uint32_t* block)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // The four registers rotate each step: the new b is computed, and the old b, c and d shift
        // down to c, d and a.
        const uint32_t next = b + rotl(a + f + kSine[i] + block[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added onto the state that entered it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

std::vector<unsigned char> GetMD5Hash_raw_deprecated(const std::string& text)
{
    return digestOf(text);
}

std::string GetMD5Hash(const std::string& text)
{
    const std::vector<unsigned char> d = digestOf(text);
    char hex[33];
    for (int w = 0; w < 4; ++w)
        std::snprintf(hex + 8 * w, 9, "%.2x%.2x%.2x%.2x", d[4 * w], d[4 * w + 1], d[4 * w + 2], d[4 * w + 3]);
    return std::string(hex, 32);
}
