// Result tables of the grammar parser: receiver columns collected while
// matching, and the rows built from them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Special column names.
inline constexpr const char* kNoGroupsColumn = "non#sm5235";
inline constexpr const char* kCaptureGroupsColumn = "CAPTURE_GROUPS";
inline constexpr const char* kLinkColumn = "LINK";
inline constexpr const char* kTemplateLinkColumn = "TEMPLATE_LINK";

// (group name, captured text) of the user groups of one match.
using GroupValues = std::vector<std::pair<std::string, std::string>>;

struct TaggedValue {
    std::string value;
    int32_t tag;
};

// One receiver column: the values recorded for it with the row tag of the
// match that found each. A name may occur in several entries.
struct ReceiverColumn {
    std::string name;
    std::vector<TaggedValue> values;
};
using ReceiverColumns = std::vector<ReceiverColumn>;

struct DataTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// Rows from receiver columns: one row per match tag that a receiver's value
// carries (at least as many rows as the longest value list), each value in
// force until a later one of its column takes over. A repeated name fills
// only its first position.
DataTable TableFromReceiverColumns(const ReceiverColumns& columns);

// Accumulates the tables of a list parse: the first table with rows is
// taken as it is; each later table with rows is merged in over one column
// list without repeats, in order of first appearance, texts going to the
// first column of their name (a later duplicate overwriting an earlier one)
// and '' where a row has no such column.
class DataTableMerger {
public:
    void add(DataTable table);
    DataTable take();

private:
    // Lays rows whose columns are `names` over the merged column list.
    void layOver(std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& names,
                 std::vector<std::vector<std::string>>& into);

    DataTable result_;
    // Whether result_ already holds the merged column list.
    bool merged_ = false;
    std::unordered_map<std::string, size_t> positions_;
};
