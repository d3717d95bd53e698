/*
 * Keeps name and value texts packed in large string blocks and hands them back one value per name,
 * in byte order of the names. add writes each member as two length-prefixed texts into the last
 * block. It records where the member starts as a 64-bit number: block index in the high half,
 * offset in the low half. textAt and valueAt decode those numbers. sortByName reorders only the
 * start numbers, and only when sorted_ is false: add clears that flag and clear sets it.
 */
#include "sign/packed_fields.h"

#include <algorithm>
#include <cstring>

#include "pool/stop_check.h"

namespace {

// 1 MiB per block; a member larger than this gets a block reserved to exactly its own size.
constexpr size_t kBlockBytes = size_t{1} << 20;

void appendText(std::string& block, std::string_view text)
{
    // The length is written as 4 raw bytes in native order at any offset, which is why textAt
    // reads it back with memcpy.
    const uint32_t length = static_cast<uint32_t>(text.size());
    block.append(reinterpret_cast<const char*>(&length), sizeof length);
    block.append(text);
}

} // namespace

void PackedFields::add(std::string_view name, std::string_view value)
{
    // Two 4-byte lengths plus both texts: name "ab" with value "xyz" needs 4+4+2+3 = 13 bytes.
    const size_t bytes = 2 * sizeof(uint32_t) + name.size() + value.size();
    // Checking spare capacity rather than size means appends never reallocate a block and a member
    // never spans two blocks.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(bytes, kBlockBytes));
    }
    std::string& block = blocks_.back();
    // A member at offset 40 of block 2 is stored as (2 << 32) | 40.
    starts_.push_back((static_cast<uint64_t>(blocks_.size() - 1) << 32) | block.size());
    appendText(block, name);
    appendText(block, value);
    sorted_ = false;
}

void PackedFields::clear()
{
    // Swapping with empty containers frees their memory, which clear() on them would keep.
    std::vector<std::string>().swap(blocks_);
    std::deque<uint64_t>().swap(starts_);
    sorted_ = true;
}

std::string_view PackedFields::textAt(uint64_t at) const
{
    const std::string& block = blocks_[at >> 32];
    const size_t offset = at & 0xFFFFFFFFu;
    uint32_t length = 0;
    std::memcpy(&length, block.data() + offset, sizeof length);
    return std::string_view(block).substr(offset + sizeof length, length);
}

std::string_view PackedFields::valueAt(uint64_t at) const
{
    // The value's length field follows the name's 4-byte length and bytes: for name "ab" at offset
    // 40, the value starts at 40+4+2 = 46.
    return textAt(at + sizeof(uint32_t) + textAt(at).size());
}

void PackedFields::sortByName() const
{
    if (sorted_)
        return;
    // Equal names in reply order (their positions only grow), so that the
    // first of them comes first. Millions of members take seconds: the
    // thread's stop poll is asked now and then (throws WorkStopped).
    uint32_t compared = 0;
    std::sort(starts_.begin(), starts_.end(), [this, &compared](uint64_t a, uint64_t b) {
        // Polls for a stop on every 65536th comparison, when the low 16 bits of the count are
        // zero.
        if ((++compared & 0xFFFF) == 0)
            throwIfStopRequested();
        const std::string_view na = textAt(a);
        const std::string_view nb = textAt(b);
        return na != nb ? na < nb : a < b;
    });
    sorted_ = true;
}
