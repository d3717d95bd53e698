/*
 * Checks the MD5 functions of text/md5.h against fixed digests and against OpenSSL's EVP_Digest.
 * hex turns raw digests into lower-case text comparable with GetMD5Hash's string form. reference
 * computes expected bytes for any input. The tests cover the raw, checked, deprecated and hex
 * forms across block boundaries, a text holding a zero byte, and the state setup and one-block
 * transform directly.
 */
#include <gtest/gtest.h>

#include <openssl/md5.h>
#include <openssl/evp.h>

#include "text/md5.h"

namespace {

std::string hex(const std::vector<unsigned char>& d)
{
    // Each byte becomes two characters, high nibble first.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<unsigned char> reference(const std::string& text)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // EVP_Digest returns 1 on success and sets n to the digest's length.
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr), 1);
    return std::vector<unsigned char>(d, d + n);
}

TEST(Md5, Rfc1321Vectors)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(GetMD5Hash_raw(c.text)), c.digest);
        EXPECT_EQ(GetMD5Hash(c.text), c.digest);
        EXPECT_EQ(hex(GetMD5Hash_raw_deprecated(c.text)), c.digest);
    }
}

TEST(Md5, AllFormsMatchTheCryptoLibraryAcrossBlockBoundaries)
{
    // Lengths 0 to 130 cross the 56-byte padding limit and the 64-byte block edge twice, so
    // padding into one, two and three blocks is covered.
    for (size_t len = 0; len <= 130; ++len) {
        std::string text;
        for (size_t i = 0; i < len; ++i)
            text += static_cast<char>('!' + (i * 37 + len) % 90);
        const std::vector<unsigned char> want = reference(text);
        ASSERT_EQ(GetMD5Hash_raw(text), want) << len;
        ASSERT_EQ(GetMD5Hash_checked(text), want) << len;
        ASSERT_EQ(GetMD5Hash_raw_deprecated(text), want) << len;
        ASSERT_EQ(GetMD5Hash(text), hex(want)) << len;
    }
}

TEST(Md5, EmbeddedZeroByte)
{
    // The explicit length keeps the zero byte. GetMD5Hash_raw hashes all five bytes, while the
    // other two forms are expected to match the digest of "ab".
    const std::string text("ab\0cd", 5);
    EXPECT_EQ(GetMD5Hash_raw(text), reference(text));
    EXPECT_EQ(GetMD5Hash_raw_deprecated(text), reference("ab"));
    EXPECT_EQ(GetMD5Hash(text), hex(reference("ab")));
}

TEST(Md5, BlockFunctions)
{
    uint32_t state[4];
    MD5InitState(state);
    EXPECT_EQ(state[0], 0x67452301u);
    EXPECT_EQ(state[3], 0x10325476u);
    // The padded empty message is one block: 0x80 then zeros.
    uint32_t block[16] = {0x80};
    MD5Transform(state, block);
    EXPECT_EQ(state[0], 0xd98c1dd4u); // d41d8cd9 read little-endian
}

} // namespace
