/*
 * Cuts text to a byte limit, stepping back off continuation bytes so that no character is split.
 */
#include "text/text_cut.h"

std::string cutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // text[maxBytes] exists because size exceeds maxBytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
