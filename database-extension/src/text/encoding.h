// Code-page conversion between UTF-8 and Windows-1251 with the system's
// converter: for peers and files that take Windows-1251. Text meets the
// database through text/database_text.h.
#pragma once

#include <string>

// Converter-based pair (the one the library uses).
std::string convert_utf8_to_windows1251(const char* text);
std::string convert_utf8_to_windows1251(const std::string& text);
std::string cp2utf(const char* text);
std::string cp2utf(const std::string& text);

std::string convert_utf8_to_windows1251_iconv(const char* text);
std::string convert_windows1251_to_utf8_iconv(const char* text);

// Table-driven pair, kept for callers that cannot rely on the converter.
std::string convert_utf8_to_windows1251_impl(const char* text);
std::string convert_windows1251_to_utf8_impl(const char* text);

// True when any byte lies in the Windows-1251 letter block (0xC0 and above).
bool Is1251Encoding(const std::string& text);
