/*
 * Tests Crypt's key generation, its 8-byte block encryption with zero fill and its pad removal on
 * decryption, then encdecWithHashes and keyPieceFrom. encdecWithHashes takes a key piece, two hash
 * strings and a text, and answers a pair whose first member is true on failure, in which case the
 * second is empty. kPhrase is a passphrase for the direct Crypt calls.
 */
#include <gtest/gtest.h>

#include "text/base64.h"
#include "text/crypt.h"

namespace {

// Passphrase for the direct EncryptString and DecryptString calls below, built from the default
// key piece and two hash strings.
const std::string kPhrase = kDefaultKeyPiece + "md5aaaa" + "md5bbbb";

// Each generated key is 16 bytes long, and every byte has an odd number of set bits, whatever the
// phrase, including an empty one and control bytes.
TEST(Crypt, KeyBytesHaveOddParity)
{
    for (const std::string phrase : {"", "a", "some pass phrase", "\x01\x02\x03"}) {
        const auto key = Crypt().GenerateKey(phrase);
        ASSERT_TRUE(key);
        ASSERT_EQ(key->size(), 16u);
        for (unsigned char b : *key)
            EXPECT_EQ(__builtin_popcount(b) % 2, 1) << phrase;
    }
}

// The ciphertext is the plaintext rounded up to whole 8-byte blocks: "" gives 0 bytes, "a" gives
// 8, "12345678" gives 8 and "123456789" gives 16. Decryption returns the fill as well, so "a"
// comes back as "a" followed by seven NUL bytes.
TEST(Crypt, ZeroFillToWholeBlocks)
{
    const Crypt crypt;
    const struct {
        std::string plain;
        size_t cipherLength;
    } cases[] = {{"", 0}, {"a", 8}, {"1234567", 8}, {"12345678", 8}, {"123456789", 16}};
    for (const auto& c : cases) {
        const auto cipher = crypt.EncryptString(kPhrase, c.plain);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size(), c.cipherLength) << c.plain;
        const auto plain = crypt.DecryptString(kPhrase, *cipher);
        ASSERT_TRUE(plain);
        std::string filled = c.plain;
        filled.resize(c.cipherLength, '\0');
        EXPECT_EQ(std::string(plain->begin(), plain->end()), filled);
    }
}

// The cases show that on decryption a final byte b is removed together with the b bytes it ends
// only when all of them equal b and b is below the decrypted length. Trailing blanks are dropped
// too, while a zero byte or a run of unequal bytes stays.
TEST(Crypt, PadRemoval)
{
    const Crypt crypt;
    const struct {
        const char* name;
        std::string plain;
        std::string decrypted;
    } cases[] = {
        {"0x01 dropped", std::string("1234567\x01", 8), "1234567"},
        {"02 02 dropped", std::string("123456\x02\x02", 8), "123456"},
        {"32 trailing blanks dropped", "12345678" + std::string(32, ' '), "12345678"},
        {"b equal to the length kept", std::string(8, '\x08'), std::string(8, '\x08')},
        {"b above the length kept", std::string("1234567\x09", 8), std::string("1234567\x09", 8)},
        {"unequal bytes kept", std::string("12345\x01\x02\x03", 8), std::string("12345\x01\x02\x03", 8)},
        {"zero kept", std::string("1234567\0", 8), std::string("1234567\0", 8)},
    };
    for (const auto& c : cases) {
        // Each plaintext goes through encryption and straight back, so only the pad rules can
        // change it.
        const auto plain = crypt.DecryptString(kPhrase, *crypt.EncryptString(kPhrase, c.plain));
        ASSERT_TRUE(plain) << c.name;
        EXPECT_EQ(std::string(plain->begin(), plain->end()), c.decrypted) << c.name;
    }
}

TEST(Crypt, FrozenCiphertextOfTheDefaultPiece)
{
    // Stored ciphertexts depend on the key piece, the derivation and the
    // initialisation vector: this value must never change.
    const auto result = encdecWithHashes(kDefaultKeyPiece, "md5aaaa", "md5bbbb", "hello, world", true);
    // A false first member means the call succeeded.
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "ux9ygm+VgjCuRaqDJ/GneQ==");
    EXPECT_EQ(encdecWithHashes(kDefaultKeyPiece, "md5aaaa", "md5bbbb", result.second, false),
              std::make_pair(false, std::string("hello, world")));
}

// Text encrypted with the hashes in one order decrypts with them in either order; a different hash
// or a different key piece makes decryption report failure.
TEST(Crypt, BothRolesDecryptAThirdDoesNot)
{
    const auto sent = encdecWithHashes(kDefaultKeyPiece, "hashA", "hashB", "for b", true);
    ASSERT_FALSE(sent.first);
    EXPECT_EQ(encdecWithHashes(kDefaultKeyPiece, "hashB", "hashA", sent.second, false), std::make_pair(false, std::string("for b")));
    EXPECT_EQ(encdecWithHashes(kDefaultKeyPiece, "hashA", "hashB", sent.second, false), std::make_pair(false, std::string("for b")));
    EXPECT_TRUE(encdecWithHashes(kDefaultKeyPiece, "hashC", "hashA", sent.second, false).first);
    EXPECT_TRUE(encdecWithHashes("\x01\x02\x03\x04", "hashA", "hashB", sent.second, false).first);
}

// Each malformed input must answer failure with an empty text: base64 of a length that is not a
// whole number of blocks, characters outside base64, and a single 8-byte block that no encryption
// produced.
TEST(Crypt, MalformedCiphertextsFailInBounds)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"nine bytes", encodeBase64_new(std::string("123456789"))},
        {"one byte", "YQ=="},
        {"stranger characters", "!!!!"},
        {"random block", encodeBase64_new(std::string("abcdefgh"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encdecWithHashes(kDefaultKeyPiece, "h", "", c.text, false), std::make_pair(true, std::string()))
            << c.name;
    // Given raw bytes that are not a whole number of blocks, DecryptString answers nullopt rather
    // than a partial plaintext.
    EXPECT_EQ(Crypt().DecryptString(kPhrase, Bytes(9, 1)), std::nullopt);
}

// An empty setting gives the default piece, and eight hex digits of either case give their four
// bytes. Any other length, a 0x prefix, non-hex characters or a leading blank give nullopt.
TEST(Crypt, KeyPieceFromConfiguration)
{
    EXPECT_EQ(keyPieceFrom(""), kDefaultKeyPiece);
    EXPECT_EQ(keyPieceFrom("0a0B0c0D"), std::string("\x0a\x0b\x0c\x0d", 4));
    EXPECT_EQ(keyPieceFrom("5a17c39e"), kDefaultKeyPiece);
    for (const char* bad : {"0a0b0c", "0a0b0c0d0e", "0x0b0c0d", "zzzzzzzz", " 0a0b0c0"})
        EXPECT_EQ(keyPieceFrom(bad), std::nullopt) << bad;
}

} // namespace
