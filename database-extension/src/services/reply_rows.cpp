/*
 * Keeps a JSON reply's rows in one packed string, filled while an event reader walks the document.
 * readReplyRows drives RowsReader through readJsonReply, and RowsReader calls beginRow, addPair
 * and endRow on the ReturnedRows it was given. ReturnedRowView later reads the pairs back in
 * place. Every length is a native-order uint32 copied with memcpy, so no read depends on
 * alignment.
 */
#include "services/reply_rows.h"

#include <cstring>
#include <limits>

void ReturnedRows::beginRow()
{
    // Four zero bytes hold the pair count's place until endRow knows it; rowStart_ remembers where
    // to patch. A row ("a","1") ends up 4+4+1+4+1 = 14 bytes.
    rowStart_ = packed_.size();
    rowPairs_ = 0;
    writeLength(0);
}

void ReturnedRows::addPair(std::string_view name, std::string_view value)
{
    writeLength(static_cast<uint32_t>(name.size()));
    packed_.append(name);
    writeLength(static_cast<uint32_t>(value.size()));
    packed_.append(value);
    ++rowPairs_;
}

void ReturnedRows::endRow()
{
    if (rowPairs_ == 0) {
        // Cutting back to rowStart_ removes the placeholder too, so forEach never meets a
        // zero-count row.
        packed_.resize(rowStart_);
        return;
    }
    // The count is patched in place; rows_ counts only the rows kept.
    std::memcpy(&packed_[rowStart_], &rowPairs_, sizeof rowPairs_);
    ++rows_;
}

void ReturnedRows::clear()
{
    // Swapping with an empty string releases the capacity, which clear() need not do, so a large
    // failed reply does not keep its memory.
    std::string().swap(packed_);
    rows_ = 0;
}

std::vector<ReturnedRow> ReturnedRows::unpacked() const
{
    std::vector<ReturnedRow> rows;
    forEach([&](const ReturnedRowView& row) { rows.push_back(row.unpacked()); });
    return rows;
}

void ReturnedRows::writeLength(uint32_t length)
{
    packed_.append(reinterpret_cast<const char*>(&length), sizeof length);
}

uint32_t ReturnedRows::readLength(const std::string& packed, size_t& at)
{
    uint32_t length = 0;
    // At least four bytes must lie at at; forEach and text only read where writeLength wrote.
    std::memcpy(&length, packed.data() + at, sizeof length);
    at += sizeof length;
    return length;
}

std::string_view ReturnedRowView::text(size_t& at) const
{
    const uint32_t length = ReturnedRows::readLength(packed_, at);
    const std::string_view text(packed_.data() + at, length);
    at += length;
    return text;
}

ReturnedRow ReturnedRowView::unpacked() const
{
    ReturnedRow row;
    row.reserve(pairs_);
    forEachPair([&](std::string_view name, std::string_view value) { row.emplace_back(name, value); });
    return row;
}

namespace {

// Text up to its first NUL.
std::string_view upToNul(const char* s, rapidjson::SizeType n)
{
    // strnlen stops at n, so a text without NUL keeps all n bytes, while "ab\0cd" with n 5 gives
    // "ab".
    return std::string_view(s, strnlen(s, n));
}

// Follows the reader's events with the depth of the open arrays and
// objects: the top object (depth 1), its first member's value, the rows at
// their depth, and a row member's array or object value, written compactly
// as it comes.
class RowsReader {
public:
    explicit RowsReader(ReturnedRows& rows) : rows_(rows) {}

    bool Null() { return scalar({}, [](Writer& w) { return w.Null(); }); }
    bool Bool(bool b) { return scalar({}, [b](Writer& w) { return w.Bool(b); }); }
    bool Int(int i) { return scalar(std::to_string(i), [i](Writer& w) { return w.Int(i); }); }
    bool Uint(unsigned u) { return scalar(std::to_string(u), [u](Writer& w) { return w.Uint(u); }); }
    bool Int64(int64_t i) { return scalar(std::to_string(i), [i](Writer& w) { return w.Int64(i); }); }
    bool Uint64(uint64_t u)
    {
        // Values above the signed 64-bit maximum get the empty text, like doubles, but inside a
        // captured value they are still written in full.
        const bool fits = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        return scalar(fits ? std::to_string(u) : std::string(), [u](Writer& w) { return w.Uint64(u); });
    }
    bool Double(double d) { return scalar({}, [d](Writer& w) { return w.Double(d); }); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy)
    {
        // RawNumber, like Double, Null and Bool, gives the empty text at a row member; only
        // captured values keep it.
        return scalar({}, [&](Writer& w) { return w.RawNumber(s, n, copy); });
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy)
    {
        return scalar(std::string(upToNul(s, n)), [&](Writer& w) { return w.String(s, n, copy); });
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy)
    {
        if (capturing())
            return writer_.Key(s, n, copy);
        // Only the top object's first key arms firstValueNext_, and every later key disarms it. In
        // {"a":[...],"b":[...]}, only "a" can give rows.
        if (depth_ == 1 && topObject_) {
            firstValueNext_ = !firstKeySeen_;
            firstKeySeen_ = true;
        } else if (rowDepth_ != 0 && depth_ == rowDepth_) {
            name_.assign(upToNul(s, n));
        }
        return true;
    }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType members) { return end([members](Writer& w) { return w.EndObject(members); }); }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType elements) { return end([elements](Writer& w) { return w.EndArray(elements); }); }

private:
    using Writer = JsonWriter;

    bool capturing() const { return captureBase_ != 0; }
    bool atRowMember() const { return rowDepth_ != 0 && depth_ == rowDepth_; }

    template <typename Write>
    bool scalar(const std::string& text, Write&& write)
    {
        if (capturing())
            return write(writer_);
        if (atRowMember())
            rows_.addPair(name_, text);
        else if (depth_ == 1)
            firstValueNext_ = false;
        return true;
    }

    bool start(bool object)
    {
        // An object or array as a row member's value starts a capture. captureBase_ records the
        // member's depth, and the buffer and writer restart so the text holds only this value.
        if (!capturing() && atRowMember()) {
            captureBase_ = depth_;
            buffer_.Clear();
            writer_.Reset(buffer_);
        }
        if (capturing()) {
            ++depth_;
            return object ? writer_.StartObject() : writer_.StartArray();
        }
        // A top-level array leaves topObject_ false, so Key never arms firstValueNext_ and no rows
        // follow.
        if (depth_ == 0) {
            topObject_ = object;
        } else if (depth_ == 1 && firstValueNext_) {
            firstValueNext_ = false;
            if (object) {
                rows_.beginRow();
                rowDepth_ = 2;
            } else {
                arrayDepth_ = 2;
            }
        } else if (arrayDepth_ != 0 && depth_ == arrayDepth_ && object) {
            rows_.beginRow();
            rowDepth_ = depth_ + 1;
        }
        ++depth_;
        return true;
    }

    template <typename Write>
    bool end(Write&& write)
    {
        // Decrementing first makes depth_ the level at which the closing container was opened.
        --depth_;
        if (capturing()) {
            if (!write(writer_))
                return false;
            if (depth_ == captureBase_) {
                rows_.addPair(name_, std::string_view(buffer_.GetString(), buffer_.GetSize()));
                captureBase_ = 0;
            }
            return true;
        }
        // Depth rowDepth_ - 1 means the row's own object has just closed.
        if (rowDepth_ != 0 && depth_ == rowDepth_ - 1) {
            rows_.endRow();
            rowDepth_ = 0;
        } else if (arrayDepth_ != 0 && depth_ == arrayDepth_ - 1) {
            arrayDepth_ = 0;
        }
        return true;
    }

    ReturnedRows& rows_;
    size_t depth_ = 0;
    bool topObject_ = false;
    bool firstKeySeen_ = false;
    bool firstValueNext_ = false;
    size_t arrayDepth_ = 0;  // inside the first member's array, 0 when none
    size_t rowDepth_ = 0;    // inside a row's object, 0 when none
    size_t captureBase_ = 0; // depth of the row member whose value is written, 0 when none
    // The last key read at a row member; it names both scalar pairs and captured values.
    std::string name_;
    JsonStringBuffer buffer_;
    Writer writer_{buffer_};
};

} // namespace

std::optional<std::string> readReplyRows(const std::string& reply, ReturnedRows& rows)
{
    RowsReader reader(rows);
    // A string holding U+0000 (a member name too) stands for its text up to
    // it: what follows cannot be database text, what comes before is kept.
    std::optional<std::string> failure = readJsonReply(reply.data(), reply.size(), reader, JsonNul::EndsText);
    // Pairs are added as parsing goes, so a failure mid-row leaves a half-written row with a zero
    // placeholder. Clearing drops it along with every earlier row, including rows the caller
    // passed in, which are otherwise appended to.
    if (failure)
        rows.clear();
    return failure;
}
