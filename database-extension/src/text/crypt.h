// String encryption between two database roles: single DES in CBC mode under
// a key derived from a pass phrase (key piece + the two roles' password
// hashes); the ciphertext travels as Base64.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The piece every pass phrase starts with unless the configuration names
// another (EncKeyPiece, 8 hex digits).
extern const std::string kDefaultKeyPiece;

class Crypt {
public:
    // 16 bytes: the pass phrase's MD5 with odd parity in every byte; nothing
    // when the digest cannot be made.
    std::optional<Bytes> GenerateKey(const std::string& passPhrase) const;
    // Zero-filled to whole blocks, no padding block; nothing on digest failure.
    std::optional<Bytes> EncryptString(const std::string& passPhrase, const std::string& plain) const;
    // Decrypted bytes with a trailing run of b bytes of value b removed;
    // nothing on digest failure or a length that is not whole blocks.
    std::optional<Bytes> DecryptString(const std::string& passPhrase, const Bytes& cipher) const;
};

// The key piece from the configured text: "" gives the default; anything but
// 8 hex digits gives nothing.
std::optional<std::string> keyPieceFrom(const std::string& configured);

// Encrypts (`encrypt`) or decrypts `text` between the caller and the other
// role given their password hashes. Result: failure flag and text.
std::pair<bool, std::string> encdecWithHashes(const std::string& keyPiece, const std::string& callerHash,
                                              const std::string& otherHash, const std::string& text, bool encrypt);
