// Base64 (standard alphabet, padded, no line breaks).
#pragma once

#include <string>
#include <vector>

std::string encodeBase64_new(const std::string& bytes);
std::string encodeBase64_new(const std::vector<unsigned char>& bytes);
// Writes the text and a NUL into `out` (4 characters per 3 bytes, rounded up, + 1).
void encodeBase64(const char* data, unsigned long count, char* out);
// Decodes whole groups of four alphabet characters (padding only in the last
// one) into `out` (3 bytes per group) and stops at the first group that is not
// one. Returns the number of bytes written.
int decodeBase64(const char* text, char* out);
