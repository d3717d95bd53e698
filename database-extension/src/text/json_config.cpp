/*
 * Parses a reply into a RapidJSON document through readJsonReply, and writes a value back as
 * compact text.
 */
#include "text/json_config.h"

#include <cstring>

std::optional<std::string> parseJsonReply(JsonDocument& document, const char* text, size_t length)
{
    std::optional<std::string> failure;
    auto read = [&](JsonDocument& d) {
        failure = readJsonReply(text, length, d);
        return !failure;
    };
    // Populate hands the document to the lambda as the handler, and the lambda's result tells
    // Populate whether the read succeeded; `failure` carries the reason out.
    document.Populate(read);
    return failure;
}

std::string compactJson(const JsonValue& value)
{
    JsonStringBuffer buffer;
    JsonWriter writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::string> parseJsonReplyUpToNul(JsonDocument& document, const std::string& reply)
{
    // strlen stops at the first NUL, so every byte after it is ignored.
    return parseJsonReply(document, reply.c_str(), std::strlen(reply.c_str()));
}
