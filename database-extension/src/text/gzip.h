// gzip-wrapped deflate and inflate of byte strings.
#pragma once

#include <string>

std::string gz_compress(const std::string& bytes);
// A truncated stream gives the part decoded so far; a corrupt one gives "".
std::string gz_decompress(const std::string& stream);
