/*
 * Packs items into one block: total size and item count, then a pair of lengths per item, then
 * each item's name, type and value in the same order. A first pass picks the items and adds up the
 * size, so the block is sized once before it is written.
 */
#include "store/summarybuffer.h"

#include <cstring>

#include "plat/codes.h"

namespace sim::store {

void summaryBuffer(std::span<const values::ItemView> items, bool summaryOnly, std::vector<std::uint8_t>& out,
                   std::vector<const values::ItemView*>& chosen) {
    chosen.clear();
    std::size_t total = 4;
    for (const values::ItemView& it : items) {
        if (summaryOnly && !(it.flags & plat::kItemSummary)) continue;
        std::size_t size = 4 + it.name.size() + 2 + it.value.size();
        // Sizes are 16-bit, so an item that would take the block past 65535 bytes is left out,
        // though a later, smaller one may still fit.
        if (it.name.size() > 0xFFFF || it.value.size() + 2 > 0xFFFF || total + size > 0xFFFF) continue;
        chosen.push_back(&it);
        total += size;
    }
    out.resize(total);
    std::uint8_t* p = out.data();
    values::put16(p, static_cast<std::uint16_t>(total));
    values::put16(p + 2, static_cast<std::uint16_t>(chosen.size()));
    p += 4;
    for (const values::ItemView* it : chosen) {
        values::put16(p, static_cast<std::uint16_t>(it->name.size()));
        // The value length counts the two type bytes: a 3-byte value is entered as 5.
        values::put16(p + 2, static_cast<std::uint16_t>(it->value.size() + 2));
        p += 4;
    }
    for (const values::ItemView* it : chosen) {
        std::memcpy(p, it->name.data(), it->name.size());
        p += it->name.size();
        values::put16(p, it->type);
        p += 2;
        if (!it->value.empty()) std::memcpy(p, it->value.data(), it->value.size());
        p += it->value.size();
    }
}

}  // namespace sim::store
