#include "data_table.h"

#include <algorithm>
#include <cstring>

namespace {

bool isSpecialColumn(const std::string& name) { return name == kNoGroupsColumn || name == kCaptureGroupsColumn; }

// The value in force at row r: walking down from min(last, r), the first
// value whose tag is at most r.
const std::string* valueForRow(const std::vector<TaggedValue>& values, size_t row)
{
    if (values.empty())
        return nullptr;
    for (size_t i = std::min(values.size() - 1, row) + 1; i-- > 0;)
        if (values[i].tag <= static_cast<int64_t>(row))
            return &values[i].value;
    return nullptr;
}

} // namespace

DataTable TableFromReceiverColumns(const ReceiverColumns& columns)
{
    DataTable table;
    if (columns.empty())
        return table;
    // A repeated group's matches are tagged one per row; counting values only
    // would lose the last repetition when the first row carries none.
    int64_t rowCount = 0;
    // A handful of columns is searched faster than hashed.
    constexpr size_t kHashedFrom = 32;
    std::unordered_map<std::string, size_t> firstEntry;
    auto firstOf = [&](size_t i) {
        if (columns.size() >= kHashedFrom)
            return firstEntry.emplace(columns[i].name, i).first->second;
        size_t first = 0;
        while (columns[first].name != columns[i].name)
            ++first;
        return first;
    };
    std::vector<size_t> source(columns.size());
    table.columns.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const ReceiverColumn& column = columns[i];
        table.columns.push_back(column.name);
        source[i] = firstOf(i);
        rowCount = std::max<int64_t>(rowCount, static_cast<int64_t>(column.values.size()));
        if (!isSpecialColumn(column.name))
            for (const TaggedValue& v : column.values)
                rowCount = std::max<int64_t>(rowCount, int64_t{v.tag} + 1);
    }
    table.rows.reserve(static_cast<size_t>(rowCount));
    for (int64_t r = 0; r < rowCount; ++r) {
        std::vector<std::string> row(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            if (source[i] != i)
                continue;
            if (const std::string* v = valueForRow(columns[i].values, static_cast<size_t>(r)))
                row[i] = *v;
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

void DataTableMerger::layOver(std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& names,
                              std::vector<std::vector<std::string>>& into)
{
    // The columns as they already stand (the usual case): each row goes in
    // as it is.
    if (names == result_.columns) {
        for (std::vector<std::string>& row : rows) {
            row.resize(names.size());
            into.push_back(std::move(row));
        }
        return;
    }
    std::vector<size_t> target(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto [it, added] = positions_.emplace(names[i], result_.columns.size());
        if (added)
            result_.columns.push_back(names[i]);
        target[i] = it->second;
    }
    for (std::vector<std::string>& row : rows) {
        std::vector<std::string> laid(result_.columns.size());
        for (size_t i = 0; i < row.size() && i < target.size(); ++i)
            laid[target[i]] = std::move(row[i]);
        into.push_back(std::move(laid));
    }
}

void DataTableMerger::add(DataTable table)
{
    if (result_.rows.empty()) {
        result_ = std::move(table);
        merged_ = false;
        positions_.clear();
        return;
    }
    if (table.columns.empty() || table.rows.empty())
        return;
    if (!merged_) {
        std::vector<std::vector<std::string>> rows = std::move(result_.rows);
        std::vector<std::string> names = std::move(result_.columns);
        result_ = DataTable();
        layOver(rows, names, result_.rows);
        merged_ = true;
    }
    layOver(table.rows, table.columns, result_.rows);
}

DataTable DataTableMerger::take()
{
    // Rows laid before later columns appeared are shorter; they end in ''.
    if (merged_)
        for (std::vector<std::string>& row : result_.rows)
            row.resize(result_.columns.size());
    DataTable out = std::move(result_);
    result_ = DataTable();
    merged_ = false;
    positions_.clear();
    return out;
}
