#include "text/json_config.h"

#include <cstring>

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in the text,
// strings skipped as the reader skips them. A text the reader refuses may
// count wrong after its fault, never before it: the reader recurses no
// deeper than this count.
bool nestsDeeperThan(const char* text, size_t length, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> parseJsonReply(rapidjson::Document& document, const char* text, size_t length)
{
    if (nestsDeeperThan(text, length, kMaxJsonDepth))
        return "The document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
    document.Parse(text, length);
    if (document.HasParseError())
        return std::string(rapidjson::GetParseError_En(document.GetParseError()));
    return std::nullopt;
}

std::optional<std::string> parseJsonReplyUpToNul(rapidjson::Document& document, const std::string& reply)
{
    return parseJsonReply(document, reply.c_str(), std::strlen(reply.c_str()));
}
