// Text members kept for rows of their own (the feature list): names and
// values side by side in blocks, so that a reply of many small members costs
// about its size, not a map node per member, and growing never holds a
// block twice.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pool/stop_check.h"

class PackedFields {
public:
    void add(std::string_view name, std::string_view value);
    void clear();
    bool empty() const { return starts_.empty(); }

    // Each name once, with the value of its first member, in byte order of
    // the names. Asks the thread's stop poll now and then (throws
    // WorkStopped).
    template <typename Visit>
    void forEachByName(Visit&& visit) const
    {
        sortByName();
        bool first = true;
        std::string_view previous;
        uint32_t walked = 0;
        for (const uint64_t at : starts_) {
            if ((++walked & 0xFFFF) == 0)
                throwIfStopRequested();
            const std::string_view name = textAt(at);
            if (!first && name == previous)
                continue;
            first = false;
            previous = name;
            visit(name, valueAt(at));
        }
    }

private:
    std::string_view textAt(uint64_t at) const;
    std::string_view valueAt(uint64_t at) const;
    void sortByName() const;

    // Per member: the name's length and bytes, then the value's; a member
    // lies within one block.
    std::vector<std::string> blocks_;
    // Where each member begins: block number in the high half, offset in the
    // low half. In reply order until sorted by name.
    mutable std::deque<uint64_t> starts_;
    mutable bool sorted_ = true;
};
