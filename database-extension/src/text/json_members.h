// The members of a reply's top object, handed over one at a time while the
// reply is read (readJsonReply): a caller keeps what it uses, and nothing
// else of the reply is held, whatever its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/json_config.h"

enum class JsonMemberKind { String, Null, Other };

// A RapidJSON handler. `Visit` is called as visit(name, kind, text) for each
// member of the top object, in reply order; `text` is the string's text for
// JsonMemberKind::String and empty otherwise. An array's or object's content
// is skipped. A visit that answers false ends the read.
template <typename Visit>
class TopMembersReader {
public:
    explicit TopMembersReader(Visit& visit) : visit_(visit) {}
    // Whether the document was an object.
    bool topIsObject() const { return topIsObject_; }

    bool Null() { return scalar(JsonMemberKind::Null, {}); }
    bool Bool(bool) { return scalar(JsonMemberKind::Other, {}); }
    bool Int(int) { return scalar(JsonMemberKind::Other, {}); }
    bool Uint(unsigned) { return scalar(JsonMemberKind::Other, {}); }
    bool Int64(int64_t) { return scalar(JsonMemberKind::Other, {}); }
    bool Uint64(uint64_t) { return scalar(JsonMemberKind::Other, {}); }
    bool Double(double) { return scalar(JsonMemberKind::Other, {}); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(JsonMemberKind::Other, {}); }
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        return scalar(JsonMemberKind::String, std::string_view(s, n));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        if (depth_ == 1)
            name_.assign(s, n);
        return true;
    }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType) { return end(); }

private:
    bool member(JsonMemberKind kind, std::string_view text)
    {
        if constexpr (std::is_same_v<decltype(visit_(std::string_view(), kind, text)), bool>) {
            return visit_(std::string_view(name_), kind, text);
        } else {
            visit_(std::string_view(name_), kind, text);
            return true;
        }
    }
    bool scalar(JsonMemberKind kind, std::string_view text)
    {
        return depth_ != 1 || !topIsObject_ || member(kind, text);
    }
    bool start(bool object)
    {
        if (depth_ == 0)
            topIsObject_ = object;
        else if (depth_ == 1 && topIsObject_ && !member(JsonMemberKind::Other, std::string_view()))
            return false;
        ++depth_;
        return true;
    }
    bool end()
    {
        --depth_;
        return true;
    }

    Visit& visit_;
    size_t depth_ = 0;
    bool topIsObject_ = false;
    std::string name_;
};

// Reads `length` bytes of a reply (readJsonReply), visiting its top
// object's members. nullopt when it was read whole, otherwise why not;
// `*topIsObject` tells whether the document was an object.
template <typename Visit>
std::optional<std::string> readTopMembers(const char* text, size_t length, Visit&& visit, bool* topIsObject)
{
    TopMembersReader<std::remove_reference_t<Visit>> reader(visit);
    std::optional<std::string> failure = readJsonReply(text, length, reader);
    *topIsObject = reader.topIsObject();
    return failure;
}
