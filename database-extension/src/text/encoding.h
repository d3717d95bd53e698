// Code-page conversion between the database's UTF-8 and Windows-1251.
#pragma once

#include <string>

// Code page in which a service call hands back its reply.
enum Encoding { Windows1251 = 0, UTF8 = 1 };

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
