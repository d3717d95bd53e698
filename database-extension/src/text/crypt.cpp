/*
 * Encrypts and decrypts strings with single DES in CBC mode, carrying the ciphertext as Base64.
 * encdecWithHashes builds the pass phrase from a key piece and two hashes. GenerateKey gives its
 * MD5 digest odd parity, scheduleFor keys DES with the first eight bytes, and runCipher starts
 * from a fixed initial vector. A marker before every plaintext lets decryption tell a right key
 * from a wrong one.
 */
#include "text/crypt.h"

#include <algorithm>
#include <cstring>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "text/base64.h"
#include "text/md5.h"

// Changing either constant orphans every stored ciphertext.
const std::string kDefaultKeyPiece("\x5a\x17\xc3\x9e", 4);

namespace {

constexpr unsigned char kInitVector[8] = {0x31, 0x7b, 0xa4, 0x0d, 0xe2, 0x56, 0x98, 0xcf};
constexpr size_t kBlock = 8;
const std::string kMarker = "MSG=";

unsigned char withOddParity(unsigned char b)
{
    // Counts the ones in the seven high bits and sets or clears the low bit so the byte holds an
    // odd number of ones: 0x00 becomes 0x01, while 0x02 stays 0x02.
    const int ones = __builtin_popcount(b >> 1);
    return static_cast<unsigned char>(ones % 2 ? (b & 0xFE) : (b | 0x01));
}

std::optional<DES_key_schedule> scheduleFor(const Crypt& crypt, const std::string& passPhrase)
{
    const std::optional<Bytes> key = crypt.GenerateKey(passPhrase);
    if (!key)
        return std::nullopt;
    DES_cblock block;
    // Only the first 8 of the 16 digest bytes form the DES key; the unchecked call applies no
    // parity or weak-key check.
    std::memcpy(block, key->data(), kBlock);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&block, &schedule);
    return schedule;
}

Bytes runCipher(DES_key_schedule& schedule, const unsigned char* in, size_t length, int direction)
{
    Bytes out(length);
    DES_cblock iv;
    // The IV is copied on each call because DES_ncbc_encrypt writes the last block back into it.
    std::memcpy(iv, kInitVector, kBlock);
    DES_ncbc_encrypt(in, out.data(), static_cast<long>(length), &schedule, &iv, direction);
    return out;
}

// The text after the marker up to its first zero byte, when the bytes carry it.
std::optional<std::string> messageOf(const std::optional<Bytes>& plain)
{
    if (!plain || plain->size() < kMarker.size() || std::memcmp(plain->data(), kMarker.data(), kMarker.size()) != 0)
        return std::nullopt;
    const std::string rest(plain->begin() + kMarker.size(), plain->end());
    return rest.substr(0, rest.find('\0'));
}

} // namespace

std::optional<Bytes> Crypt::GenerateKey(const std::string& passPhrase) const
{
    std::optional<Bytes> key = GetMD5Hash_checked(passPhrase);
    if (!key)
        return std::nullopt;
    for (unsigned char& b : *key)
        b = withOddParity(b);
    return key;
}

std::optional<Bytes> Crypt::EncryptString(const std::string& passPhrase, const std::string& plain) const
{
    std::optional<DES_key_schedule> schedule = scheduleFor(*this, passPhrase);
    if (!schedule)
        return std::nullopt;
    // Rounds up to whole 8-byte blocks, so 10 bytes become 16 with six zero bytes; an empty text
    // encrypts to no bytes.
    const size_t length = (plain.size() + kBlock - 1) / kBlock * kBlock;
    if (length == 0)
        return Bytes();
    Bytes filled(length, 0);
    std::memcpy(filled.data(), plain.data(), plain.size());
    return runCipher(*schedule, filled.data(), length, DES_ENCRYPT);
}

std::optional<Bytes> Crypt::DecryptString(const std::string& passPhrase, const Bytes& cipher) const
{
    if (cipher.size() % kBlock != 0)
        return std::nullopt;
    std::optional<DES_key_schedule> schedule = scheduleFor(*this, passPhrase);
    if (!schedule)
        return std::nullopt;
    if (cipher.empty())
        return Bytes();
    Bytes out = runCipher(*schedule, cipher.data(), cipher.size(), DES_DECRYPT);
    // The last byte b is taken as a pad length, so a 16-byte result ending in 03 03 03 is cut to
    // 13 bytes. Zero-filled plaintext ends in 0 and keeps its length.
    const size_t b = out.back();
    if (b >= 1 && b < out.size()) {
        bool allEqual = true;
        for (size_t i = out.size() - b; i < out.size(); ++i)
            allEqual = allEqual && out[i] == b;
        if (allEqual)
            out.resize(out.size() - b);
    }
    return out;
}

std::optional<std::string> keyPieceFrom(const std::string& configured)
{
    if (configured.empty())
        return kDefaultKeyPiece;
    // Validation comes first, so std::stoi always sees two hex digits. For example, "0a1b2c3d"
    // gives the bytes 0x0a 0x1b 0x2c 0x3d.
    if (configured.size() != 8 || configured.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::string piece;
    for (size_t i = 0; i < 8; i += 2)
        piece += static_cast<char>(std::stoi(configured.substr(i, 2), nullptr, 16));
    return piece;
}

std::pair<bool, std::string> encdecWithHashes(const std::string& keyPiece, const std::string& callerHash,
                                              const std::string& otherHash, const std::string& text, bool encrypt)
{
    const Crypt crypt;
    const std::string first = keyPiece + callerHash + otherHash;
    if (encrypt) {
        const std::optional<Bytes> cipher = crypt.EncryptString(first, kMarker + text);
        if (!cipher)
            return {true, std::string()};
        return {false, encodeBase64_new(*cipher)};
    }

    // Room for every byte the decoder may write: 3 per started group, and
    // never less than the text's length.
    std::vector<char> decoded(std::max(text.size(), (text.size() + 3) / 4 * 3) + 1);
    // Decoding stops at the first bad group, so the cipher may be only a prefix. DecryptString
    // refuses it unless its length is whole blocks.
    const int count = decodeBase64(text.c_str(), decoded.data());
    const Bytes cipher(decoded.begin(), decoded.begin() + count);

    const std::optional<Bytes> plain = crypt.DecryptString(first, cipher);
    // A decryption failure, or a result shorter than the marker, returns failure here without
    // trying the swapped order.
    if (!plain || plain->size() < kMarker.size())
        return {true, std::string()};
    if (std::optional<std::string> message = messageOf(plain))
        return {false, *message};
    // The text may have been encrypted by the other role, whose pass phrase puts its own hash
    // first, so the two hashes are tried swapped.
    const std::string second = keyPiece + otherHash + callerHash;
    if (std::optional<std::string> message = messageOf(crypt.DecryptString(second, cipher)))
        return {false, *message};
    return {true, std::string()};
}
