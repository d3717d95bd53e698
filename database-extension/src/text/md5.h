// MD5 digests (16 bytes): through libcrypto, and a self-contained form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// libcrypto's MD5 of every byte of the text; 16 zero bytes when the digest
// is unavailable or any step of it fails.
std::vector<unsigned char> GetMD5Hash_raw(const std::string& text);
// The same digest, or nothing when it could not be computed.
std::optional<std::vector<unsigned char>> GetMD5Hash_checked(const std::string& text);

// Self-contained MD5 of the text up to its first zero byte.
std::string GetMD5Hash(const std::string& text); // 32 lower-case hex digits
std::vector<unsigned char> GetMD5Hash_raw_deprecated(const std::string& text);

void MD5InitState(uint32_t* state);
// One compression of a 64-byte block (16 little-endian words) into the state.
void MD5Transform(uint32_t* state, const uint32_t* block);
