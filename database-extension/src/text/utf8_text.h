// Whether bytes a peer sent are UTF-8 text: well-formed, without NUL. Every
// peer of the extension speaks UTF-8 (JSON, SOAP and form replies); what is
// none is never taken for text. Pure: any thread may ask.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the longest prefix that is UTF-8 text.
size_t utf8TextPrefixLength(std::string_view bytes);
bool isUtf8Text(std::string_view bytes);

// At most `maxBytes` of the text, cut on a character, up to its first byte
// that is no UTF-8 text: what an error text may quote of a reply.
std::string utf8TextExcerpt(const std::string& bytes, size_t maxBytes);
