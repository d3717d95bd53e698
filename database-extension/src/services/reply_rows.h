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

// One kept row as it lies packed: its pairs read in place.
class ReturnedRowView {
public:
    ReturnedRowView(const std::string& packed, size_t at, uint32_t pairs) : packed_(packed), at_(at), pairs_(pairs) {}
    // visit(name, value) for each pair in order.
    template <typename Visit>
    void forEachPair(Visit&& visit) const
    {
        size_t at = at_;
        for (uint32_t n = 0; n < pairs_; ++n) {
            const std::string_view name = text(at);
            visit(name, text(at));
        }
    }
    ReturnedRow unpacked() const;

private:
    std::string_view text(size_t& at) const;

    const std::string& packed_;
    size_t at_;
    uint32_t pairs_;
};

class ReturnedRows {
public:
    void beginRow();
    void addPair(std::string_view name, std::string_view value);
    // A row without pairs writes nothing and is not kept.
    void endRow();
    void clear();

    size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    // Each kept row in order, read in place: a row of many pairs costs no
    // more than its packed bytes.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        size_t at = 0;
        while (at < packed_.size()) {
            const uint32_t pairs = readLength(packed_, at);
            const ReturnedRowView row(packed_, at, pairs);
            visit(row);
            for (uint32_t n = 0; n < 2 * pairs; ++n) {
                const uint32_t length = readLength(packed_, at);
                at += length;
            }
        }
    }
    std::vector<ReturnedRow> unpacked() const;

    // The length written at `at` in `packed`; `at` moves past it.
    static uint32_t readLength(const std::string& packed, size_t& at);

private:
    void writeLength(uint32_t length);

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
// per member: (name up to a NUL, value text), where an object or array
// becomes its compact JSON text, an integer that fits 64 signed bits its
// decimal text, a string its characters up to a NUL (what follows the NUL
// must still be UTF-8), anything else the empty text. nullopt
// when the reply was read whole (readJsonReply), otherwise why not; the rows
// are then cleared.
std::optional<std::string> readReplyRows(const std::string& reply, ReturnedRows& rows);
