/*
 * Keeps blocks of bytes behind numeric handles in one static table, and builds and reads text
 * lists in the same blocks. A block holds its own bytes or shows a window on a note's shared
 * buffer, and it counts its locks. Blocks marked as note-owned are refused by memFree and leave
 * through releaseNoteBlock instead. The audit source that the table registers lists callers'
 * blocks still in the table, plus the late locks recorded earlier.
 */
#include "store/memory.h"

#include <cstring>
#include <string>

#include "plat/codes.h"
#include "plat/memory.h"
#include "runtime.h"
#include "store/recycling.h"
#include "store/values.h"

namespace sim::store::mem {

namespace {

// The audit callbacks capture this, so the table must stay at one address for as long as they can
// run; the static in makeTable gives it that.
struct Table {
    HandleTable<Block> blocks;
    std::vector<std::string> lateLocks;  // note blocks still locked when their note went
    Table() {
        registerAuditSource({"memory",
                             [this](std::vector<std::string>& leaks) {
                                 blocks.forEach([&](plat::MemHandle h, const Block& b) {
                                     // A note's block goes with its note, so it is no leak of the
                                     // caller's. The rest hold their own bytes, as allocateWindow
                                     // marks its blocks note-owned, so data.size() is their true
                                     // size.
                                     if (!b.noteOwned)
                                         leaks.push_back("memory block " + std::to_string(h) + " (" +
                                                         std::to_string(b.data.size()) + " bytes) not freed" +
                                                         (b.locks ? ", still locked" : ""));
                                 });
                                 for (const auto& l : lateLocks) leaks.push_back(l);
                             },
                             [this] {
                                 blocks.clear();
                                 lateLocks.clear();
                             }});
    }
};

[[gnu::noinline]] Table& makeTable() {
    static Table t;
    return t;
}

// Every handle lookup comes here: once made, the table is reached without the guarded check
// of a function's static (and the register saves its start-up path costs).
Table* madeTable = nullptr;
inline Table& table() {
    if (!madeTable) madeTable = &makeTable();
    return *madeTable;
}

constexpr std::uint32_t kMaxBlock = 64u * 1024u * 1024u;

// Offsets of a text list in memory: header size and the bytes it spans, bounds-checked
// against the block when the block is known.
struct ListView {
    std::size_t base;   // offset of the entry count
    std::uint16_t count;
    std::size_t end;    // one past the last text byte
};

// Works out where a list ends from its count and length table, and fills out only on success.
// Without a prefix, two entries of 3 and 5 bytes put the lengths at 2, the texts at 6 and the end
// at 14, so 13 bytes of data are refused; extra bytes after the end are accepted.
bool viewList(const std::vector<std::uint8_t>& data, bool prefix, ListView& out) {
    std::size_t base = prefix ? 2 : 0;
    if (data.size() < base + 2) return false;
    std::uint16_t count = values::get16(data.data() + base);
    std::size_t lengths = base + 2;
    if (data.size() < lengths + 2u * count) return false;
    std::size_t end = lengths + 2u * count;
    for (std::uint16_t i = 0; i < count; ++i) end += values::get16(data.data() + lengths + 2u * i);
    if (end > data.size()) return false;
    out = {base, count, end};
    return true;
}

}  // namespace

plat::MemHandle allocate(std::size_t size, bool noteOwned) {
    auto b = std::allocate_shared<Block>(Recycling<Block>());
    b->data.assign(size, 0);
    b->noteOwned = noteOwned;
    return table().blocks.add(std::move(b));
}

plat::MemHandle allocateWith(std::vector<std::uint8_t> data) {
    auto b = std::allocate_shared<Block>(Recycling<Block>());
    b->data = std::move(data);
    return table().blocks.add(std::move(b));
}

Block* find(plat::MemHandle handle) { return table().blocks.find(handle); }

// The block shares ownership of the buffer, so the bytes last as long as the block does. The range
// is not checked here: from + length must lie within the buffer.
plat::MemHandle allocateWindow(std::shared_ptr<std::uint8_t[]> bytes, std::size_t from, std::size_t length) {
    auto b = std::allocate_shared<Block>(Recycling<Block>());
    b->shared = std::move(bytes);
    b->from = from;
    b->length = length;
    b->noteOwned = true;
    return table().blocks.add(std::move(b));
}

bool releaseNoteBlock(plat::MemHandle handle) {
    Block* b = find(handle);
    // The lock count is read before the removal, because b may dangle after it. A locked block is
    // removed all the same, and an unknown handle counts as unlocked.
    bool unlocked = !b || b->locks == 0;
    table().blocks.remove(handle);
    return unlocked;
}

void reportLateLock(plat::MemHandle handle, const std::string& owner) {
    table().lateLocks.push_back("memory block " + std::to_string(handle) + " of " + owner +
                                " still locked when the note was closed or changed");
}

}  // namespace sim::store::mem

namespace plat {

using sim::store::mem::Block;
using sim::store::mem::find;

Status memAlloc(std::uint32_t size, MemHandle* handle) {
    SIM_FAULT_POINT("memAlloc");
    if (!handle) return status::kBadArgument;
    *handle = 0;
    if (size > sim::store::mem::kMaxBlock) return status::kNoMemory;
    *handle = sim::store::mem::allocate(size);
    return kNoError;
}

void* memLock(MemHandle handle) {
    SIM_OPERATION("memLock");
    if (simCall_.status) return nullptr;
    Block* b = find(handle);
    if (!b) return nullptr;
    ++b->locks;
    // A zero-sized block still gets a distinct non-null address.
    if (!b->shared && b->data.empty()) b->data.reserve(1);
    return b->bytes();
}

bool memUnlock(MemHandle handle) {
    SIM_OPERATION("memUnlock");
    if (simCall_.status) return false;
    Block* b = find(handle);
    // An unmatched unlock answers false, so the count never drops below 0.
    if (!b || b->locks == 0) return false;
    --b->locks;
    return true;
}

void memFree(MemHandle handle) {
    SIM_OPERATION("memFree");
    if (simCall_.status) return;
    Block* b = find(handle);
    // Note blocks are the note's; freeing one would leave the note pointing nowhere.
    if (!b || b->noteOwned) return;
    sim::store::mem::table().blocks.remove(handle);
}

std::uint32_t memSize(MemHandle handle) {
    SIM_OPERATION("memSize");
    if (simCall_.status) return 0;
    Block* b = find(handle);
    return b ? static_cast<std::uint32_t>(b->size()) : 0;
}

Status listAllocate(std::uint16_t entryCount, std::uint16_t textSize, bool typePrefix, MemHandle* handle,
                    void** list, std::uint16_t* listSize) {
    SIM_FAULT_POINT("listAllocate");
    if (!handle) return status::kBadArgument;
    *handle = 0;
    // Prefix, count and one 16-bit length per entry: three entries with a prefix take 2 + 2 + 6 =
    // 10 bytes. The total must fit the 16-bit listSize, which allows 32765 entries with a prefix
    // and 32766 without.
    std::size_t used = (typePrefix ? 2u : 0u) + 2u + 2u * entryCount;
    if (used > 0xFFFF) return status::kItemTooLarge;
    MemHandle h = sim::store::mem::allocate(used + textSize);
    Block* b = find(h);
    // Cuts the size back to the header, so memSize and viewList see no text yet. The lengths are
    // still 0 from allocate, which makes this a valid list of empty entries.
    b->data.resize(used);
    std::uint8_t* p = b->data.data();
    if (typePrefix) sim::store::values::put16(p, type::kTextList), p += 2;
    sim::store::values::put16(p, entryCount);
    // The list comes back locked, even when list is null; the caller must unlock it before
    // listAddEntry will take it.
    ++b->locks;
    *handle = h;
    if (list) *list = b->data.data();
    if (listSize) *listSize = static_cast<std::uint16_t>(used);
    return kNoError;
}

// Unpacks the list into strings, changes one and packs everything again. With three entries, entry
// 1 replaces the second, entry 3 appends and entry 4 is refused.
Status listAddEntry(MemHandle handle, bool typePrefix, std::uint16_t* listSize, std::uint16_t entry,
                    const char* text, std::uint16_t length) {
    SIM_FAULT_POINT("listAddEntry");
    Block* b = find(handle);
    if (!b || b->noteOwned) return status::kInvalidHandle;
    if (!text && length) return status::kBadArgument;
    // Growing a locked block would move it under the caller's pointer.
    if (b->locks > 0) return status::kBadArgument;
    sim::store::mem::ListView v;
    if (!sim::store::mem::viewList(b->data, typePrefix, v)) return status::kBadItemValue;
    if (entry > v.count) return status::kBadArgument;
    std::vector<std::string> entries;
    // The first text follows the length table: offset 8 for two entries with a prefix. viewList
    // has already shown that the reads in this loop stay inside the data.
    std::size_t at = v.base + 2 + 2u * v.count;
    for (std::uint16_t i = 0; i < v.count; ++i) {
        std::uint16_t n = sim::store::values::get16(b->data.data() + v.base + 2 + 2u * i);
        entries.emplace_back(reinterpret_cast<const char*>(b->data.data() + at), n);
        at += n;
    }
    std::string value(text ? text : "", length);
    if (entry == v.count) {
        // One more entry would wrap the 16-bit count to 0.
        if (v.count == 0xFFFF) return status::kItemTooLarge;
        entries.push_back(std::move(value));
    } else {
        entries[entry] = std::move(value);
    }
    std::vector<std::uint8_t> out;
    if (typePrefix) sim::store::values::append16(out, type::kTextList);
    std::vector<std::uint8_t> body = sim::store::values::encodeTextList(entries);
    out.insert(out.end(), body.begin(), body.end());
    if (out.size() > 0xFFFF) return status::kItemTooLarge;
    // Replaced only after the last check, so a failure leaves the old list whole. The handle stays
    // the same, but the address may change.
    b->data = std::move(out);
    if (listSize) *listSize = static_cast<std::uint16_t>(b->data.size());
    return kNoError;
}

// Works on a bare address with no size to check against, so the list must be whole. The text it
// hands out points into the list and lasts no longer than the list's bytes.
Status listGetEntry(const void* list, bool typePrefix, std::uint16_t entry, const char** text,
                    std::uint16_t* length) {
    SIM_FAULT_POINT("listGetEntry");
    if (!list) return status::kBadArgument;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(list) + (typePrefix ? 2 : 0);
    std::uint16_t count = sim::store::values::get16(p);
    if (entry >= count) return status::kBadArgument;
    std::size_t at = 2u + 2u * count;
    // Skips the texts before the wanted one: with lengths 3, 5 and 4, entry 2 starts at 2 + 6 + 3
    // + 5 = 16, counted from the entry count.
    for (std::uint16_t i = 0; i < entry; ++i) at += sim::store::values::get16(p + 2 + 2u * i);
    if (text) *text = reinterpret_cast<const char*>(p + at);
    if (length) *length = sim::store::values::get16(p + 2 + 2u * entry);
    return kNoError;
}

std::uint16_t storedLength(std::uint16_t kind) {
    SIM_OPERATION("storedLength");
    if (simCall_.status) return 0;
    switch (kind) {
        case structkind::kTimestamp: return 8;
        case structkind::kSummaryHeader: return 4;
        case structkind::kObjectDescriptor: return sim::store::values::kObjectDescriptorSize;
        default: return 0;
    }
}

// On failure or a null source the known kinds are filled with zeros, so the caller does not read
// leftovers; an unknown kind leaves out untouched. With memcpy, out need not be aligned.
void storedToMemory(const void* stored, std::uint16_t kind, void* out) {
    if (!out) return;
    SIM_OPERATION("storedToMemory");
    bool failed = simCall_.status != 0 || !stored;
    const auto* p = static_cast<const std::uint8_t*>(stored);
    switch (kind) {
        case structkind::kTimestamp: {
            Timestamp t{{0, 0}};
            if (!failed) t = sim::store::values::getTime(p);
            std::memcpy(out, &t, sizeof t);
            break;
        }
        case structkind::kObjectDescriptor: {
            ObjectDescriptor d{0, 0};
            if (!failed) d = sim::store::values::decodeObjectDescriptor(p);
            std::memcpy(out, &d, sizeof d);
            break;
        }
        case structkind::kSummaryHeader: {
            std::uint16_t words[2] = {0, 0};
            if (!failed) words[0] = sim::store::values::get16(p), words[1] = sim::store::values::get16(p + 2);
            std::memcpy(out, words, sizeof words);
            break;
        }
        default: break;
    }
}

}  // namespace plat
