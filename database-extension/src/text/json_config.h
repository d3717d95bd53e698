// RapidJSON as the extension uses it: a failed internal check throws
// instead of aborting the server process. Include before any RapidJSON header.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x)                                      \
    do {                                                         \
        if (!(x))                                                \
            throw std::logic_error("unexpected JSON value type"); \
    } while (0)
#endif
#define RAPIDJSON_HAS_STDSTRING 1

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "pool/stop_check.h"
#include "text/utf8_text.h"

// RapidJSON's allocator, with memory that runs out thrown as std::bad_alloc:
// its own answers NULL, after which its stacks write through a wild pointer
// (a reply larger than the memory left would end the server process).
class JsonAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size)
    {
        if (size == 0)
            return nullptr;
        void* memory = std::malloc(size);
        if (memory == nullptr)
            throw std::bad_alloc();
        return memory;
    }
    void* Realloc(void* original, size_t, size_t newSize)
    {
        if (newSize == 0) {
            std::free(original);
            return nullptr;
        }
        void* memory = std::realloc(original, newSize);
        if (memory == nullptr)
            throw std::bad_alloc();
        return memory;
    }
    static void Free(void* memory) { std::free(memory); }
};

// The RapidJSON types the extension uses, all on JsonAllocator.
using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;
using JsonPoolAllocator = rapidjson::MemoryPoolAllocator<JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonPoolAllocator, JsonAllocator>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonPoolAllocator>;
using JsonStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;
using JsonWriter = rapidjson::Writer<JsonStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

// Deepest nesting of arrays and objects read from a reply: the reader and
// the writer both recurse once per level, on a stack of their caller's.
inline constexpr size_t kMaxJsonDepth = 512;

// The reply's bytes as the reader takes them, asking the thread's stop poll
// now and then: a reply of a gigabyte takes a while.
class StoppableReplyStream : public rapidjson::MemoryStream {
public:
    StoppableReplyStream(const char* text, size_t length) : MemoryStream(text, length)
    {
        // The bytes of a byte-order mark are skipped, as the reader's own
        // input over memory skips them.
        for (const unsigned char mark : {0xEF, 0xBB, 0xBF})
            if (static_cast<unsigned char>(MemoryStream::Peek()) == mark)
                MemoryStream::Take();
    }
    Ch Take()
    {
        if ((++taken_ & 0xFFFF) == 0)
            throwIfStopRequested();
        return MemoryStream::Take();
    }

private:
    size_t taken_ = 0;
};

// What a string holding the character U+0000 is to a reader: no text at
// all (the reply is unreadable JSON), or text up to it, which the reader
// then takes (what follows it must still be UTF-8).
enum class JsonNul { Refused, EndsText };

// Passes the reader's events to `Inner` (a RapidJSON handler) unless they
// nest deeper than kMaxJsonDepth or bring a string (a member name or value)
// that is no UTF-8 text (text/utf8_text.h; a NUL only as `nul` admits it):
// the read then ends, and refusal() tells why.
template <typename Inner>
class GuardedJsonHandler {
public:
    explicit GuardedJsonHandler(Inner& inner, JsonNul nul = JsonNul::Refused) : inner_(inner), nul_(nul) {}
    const std::optional<std::string>& refusal() const { return refusal_; }

    bool Null() { return inner_.Null(); }
    bool Bool(bool b) { return inner_.Bool(b); }
    bool Int(int i) { return inner_.Int(i); }
    bool Uint(unsigned u) { return inner_.Uint(u); }
    bool Int64(int64_t i) { return inner_.Int64(i); }
    bool Uint64(uint64_t u) { return inner_.Uint64(u); }
    bool Double(double d) { return inner_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return inner_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return admit(s, n) && inner_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return admit(s, n) && inner_.Key(s, n, copy); }
    bool StartObject() { return deeper() && inner_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth_;
        return inner_.EndObject(members);
    }
    bool StartArray() { return deeper() && inner_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return inner_.EndArray(elements);
    }

private:
    bool deeper()
    {
        if (++depth_ <= kMaxJsonDepth)
            return true;
        refusal_ = "The document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.";
        return false;
    }
    bool admit(const char* s, rapidjson::SizeType n)
    {
        size_t text = 0;
        for (;;) {
            text += utf8TextPrefixLength(std::string_view(s + text, n - text));
            if (text == n)
                return true;
            if (s[text] != '\0' || nul_ == JsonNul::Refused)
                break;
            ++text;
        }
        refusal_ = s[text] == '\0' ? "A string holds the character U+0000." : "Invalid encoding in string.";
        return false;
    }

    Inner& inner_;
    JsonNul nul_;
    size_t depth_ = 0;
    std::optional<std::string> refusal_;
};

// Reads `length` bytes of a reply into `handler`, as one document with the
// reader's default settings. nullopt when it was read whole; otherwise the
// English text of why not: the reader's own for a syntax error, or why the
// guard (GuardedJsonHandler) refused it.
template <typename Handler>
std::optional<std::string> readJsonReply(const char* text, size_t length, Handler& handler,
                                         JsonNul nul = JsonNul::Refused)
{
    StoppableReplyStream stream(text, length);
    GuardedJsonHandler<Handler> guarded(handler, nul);
    JsonReader reader;
    const rapidjson::ParseResult result = reader.Parse(stream, guarded);
    if (result)
        return std::nullopt;
    if (guarded.refusal())
        return guarded.refusal();
    return std::string(rapidjson::GetParseError_En(result.Code()));
}

// The value as JSON text without any space.
std::string compactJson(const JsonValue& value);

// Parses `length` bytes of a reply into `document` (readJsonReply).
std::optional<std::string> parseJsonReply(JsonDocument& document, const char* text, size_t length);

// The same for a reply read up to its first NUL, as the signature and
// certificate services' replies always were.
std::optional<std::string> parseJsonReplyUpToNul(JsonDocument& document, const std::string& reply);
