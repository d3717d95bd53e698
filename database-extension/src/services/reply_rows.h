// The rows a JSON service's reply gives for the caller's table, read as the
// reply is parsed and kept packed: a reply near the 1 GiB bound must cost a
// few times its size, not a row object per array element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/json_config.h"

// (column name, value text) pairs; names may repeat.
using ReturnedRow = std::vector<std::pair<std::string, std::string>>;

class ReturnedRows {
public:
    void beginRow();
    void addPair(std::string_view name, std::string_view value);
    // A row without pairs writes nothing and is not kept.
    void endRow();
    void clear();

    size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    // Each kept row in order, unpacked one at a time.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        size_t at = 0;
        ReturnedRow row;
        while (at < packed_.size()) {
            row.clear();
            for (uint32_t pairs = readLength(at); pairs > 0; --pairs) {
                std::string name = readText(at);
                row.emplace_back(std::move(name), readText(at));
            }
            visit(const_cast<const ReturnedRow&>(row));
        }
    }
    std::vector<ReturnedRow> unpacked() const;

private:
    void writeLength(uint32_t length);
    uint32_t readLength(size_t& at) const;
    std::string readText(size_t& at) const;

    // Per row: its pair count, then per pair the name's and the value's
    // length and bytes.
    std::string packed_;
    size_t rows_ = 0;
    size_t rowStart_ = 0;
    uint32_t rowPairs_ = 0;
};

// Reads the reply and keeps its rows: the document must be an object, and
// only its first member's value gives rows: an array gives one row per
// element that is an object, an object gives one row. A row holds one pair
// per member: (name, value text), where an object or array becomes its
// compact JSON text, an integer that fits 64 signed bits its decimal text, a
// string its characters up to a NUL, anything else the empty text. nullopt
// when the reply was read whole (readJsonReply), otherwise why not; the rows
// are then cleared.
std::optional<std::string> readReplyRows(const std::string& reply, ReturnedRows& rows, JsonStrings strings);
