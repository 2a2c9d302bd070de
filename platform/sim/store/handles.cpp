/*
 * Keeps the tables from handles to open databases and notes, and presents a note's packed items as
 * memory blocks with 16-bit offsets. layout() cuts the blocks, itemAt() and valueAt() turn an item
 * index into a location, and indexOf() turns a location back into an index. The blocks must exist
 * before a location is asked for, and invalidate() ends them all. Removing a note's handle drops
 * the table's share; when the last share goes, the destructor releases the blocks.
 */
#include "store/handles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime.h"
#include "store/memory.h"

namespace sim::store {

namespace {

struct Tables {
    HandleTable<OpenDatabase> databases;
    HandleTable<OpenNote> notes;
    Tables() {
        // Note handles free memory blocks when they go, so the block table must outlive this.
        mem::find(0);
        // The callbacks keep this pointer, so the tables must stay at one address; the static in
        // makeTables() sees to that. The first callback lists what is still open, the second
        // empties the table.
        registerAuditSource({"databases",
                             [this](std::vector<std::string>& leaks) {
                                 databases.forEach([&](plat::DbHandle h, const OpenDatabase& d) {
                                     leaks.push_back("database handle " + std::to_string(h) + " (" +
                                                     (d.isDirectory() ? "directory " : "") +
                                                     (d.relative.empty() ? "data" : d.relative) + ") not closed");
                                 });
                             },
                             [this] { databases.clear(); }});
        registerAuditSource({"notes",
                             [this](std::vector<std::string>& leaks) {
                                 notes.forEach([&](plat::NoteHandle h, const OpenNote& n) {
                                     leaks.push_back("note handle " + std::to_string(h) + " (" + n.describe() +
                                                     ") not closed");
                                 });
                             },
                             [this] { notes.clear(); }});
    }
};

[[gnu::noinline]] Tables& makeTables() {
    static Tables t;
    return t;
}

// Every handle lookup comes here: once made, the table is reached without the guarded check
// of a function's static (and the register saves its start-up path costs).
Tables* madeTables = nullptr;
// The pointer is null before any dynamic initialiser runs, so a lookup made while other statics
// are being built also reaches makeTables().
inline Tables& tables() {
    if (!madeTables) madeTables = &makeTables();
    return *madeTables;
}

}  // namespace

// The blocks are windows on the packed items, so they are released before the list is given away
// for reuse.
OpenNote::~OpenNote() {
    invalidate();
    values::giveSpareList(std::move(record.items));
}

std::string OpenNote::describe() const {
    char id[16];
    std::snprintf(id, sizeof id, "%X", record.id);
    // A profile name wins over the ID, and ID 0 means a note not yet saved. IDs are shown in hex:
    // 2298 reads "note 8FA".
    std::string what = !record.profile.empty() ? "profile " + record.profile : record.id ? std::string("note ") + id : "new note";
    return what + " of " + file->relative();
}

// Locations given out earlier stop resolving here, as indexOf() no longer finds their block. A
// block whose release is refused is reported and its segment dropped all the same.
void OpenNote::invalidate() {
    lastFound = -1;
    if (segments.empty()) return;
    for (const Segment& segment : segments)
        if (!mem::releaseNoteBlock(segment.block)) mem::reportLateLock(segment.block, describe());
    segments.clear();
}

// Does nothing while blocks exist, so invalidate() has to come first when the items change. A note
// without items gets no block.
void OpenNote::layout() {
    if (!segments.empty() || record.items.empty()) return;
    // The blocks are windows on the packed items, whose offsets stay within 16 bits: an item
    // starts a new block when its value would begin past that.
    auto& items = record.items;
    const auto& bytes = items.packed();
    std::size_t start = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::size_t at = items.offsetOf(i);
        // Only the beginning of the value must fit; its bytes may run on past 64K. If header and
        // name take 20 bytes, an item 65,520 into its block would put its value at 65,540, above
        // 65,535, so it opens a new block and its value sits at 20. The first test keeps a block
        // from being cut empty.
        if (at > start && at - start + values::ItemList::kHeaderSize + items[i].name.size() > 0xFFFF) {
            segments.push_back({mem::allocateWindow(bytes, start, at - start), start});
            start = at;
        }
    }
    segments.push_back({mem::allocateWindow(bytes, start, items.packedSize() - start), start});
}

// Needs at least one segment, as size() - 1 would wrap otherwise. An offset equal to a segment's
// start belongs to that segment, not to the one before.
const OpenNote::Segment& OpenNote::segmentOf(std::size_t packedOffset) const {
    std::size_t k = segments.size() - 1;
    while (k > 0 && segments[k].start > packedOffset) --k;
    return segments[k];
}

const OpenNote::Segment* OpenNote::segmentNamed(plat::MemHandle block) const {
    for (const Segment& s : segments)
        if (s.block == block) return &s;
    return nullptr;
}

plat::ItemLocation OpenNote::itemAt(std::size_t i) const {
    std::size_t at = record.items.offsetOf(i);
    const Segment& s = segmentOf(at);
    // The cast loses nothing, because layout() starts a new block before an offset could pass 16
    // bits.
    return {s.block, static_cast<std::uint16_t>(at - s.start)};
}

plat::ValueLocation OpenNote::valueAt(plat::ItemLocation item, std::size_t i) const {
    return {item.memory,
            static_cast<std::uint16_t>(item.offset + values::ItemList::kHeaderSize + record.items[i].name.size())};
}

// Answers -1 for a block of another note and for an offset that is not the start of an item.
int OpenNote::indexOf(plat::ItemLocation location) const {
    const auto& items = record.items;
    const Segment* segment = segmentNamed(location.memory);
    if (!segment || items.empty()) return -1;
    std::size_t at = segment->start + location.offset;
    auto is = [&](std::size_t i) { return i < items.size() && items.offsetOf(i) == at; };
    std::size_t found;
    // A walk through the items asks for the next one, so that is tried first, then the same one
    // again. Both guesses are checked against the offset, so an outdated lastIndex_ costs only the
    // shortcut.
    if (is(lastIndex_ + 1)) {
        found = lastIndex_ + 1;
    } else if (is(lastIndex_)) {
        found = lastIndex_;
    } else {
        // Packed items lie in offset order.
        std::size_t low = 0, high = items.size();
        // Finds the first item at or after the offset. With items at 0, 40 and 100, offset 60 ends
        // at index 2, whose 100 does not match, and the answer is -1.
        while (low < high) {
            std::size_t mid = (low + high) / 2;
            if (items.offsetOf(mid) < at)
                low = mid + 1;
            else
                high = mid;
        }
        if (!is(low)) return -1;
        found = low;
    }
    // An offset past its block's end would name an item of the next block.
    if (segments.size() > 1 && &segmentOf(at) != segment) return -1;
    lastIndex_ = found;
    return static_cast<int>(found);
}

plat::DbHandle addDatabase(std::shared_ptr<OpenDatabase> db) { return tables().databases.add(std::move(db)); }
// Hands out a share, which keeps the database alive even if its handle is removed meanwhile; the
// bare pointer of databaseAt() lasts only as long as some share does.
std::shared_ptr<OpenDatabase> findDatabase(plat::DbHandle handle) { return tables().databases.get(handle); }
OpenDatabase* databaseAt(plat::DbHandle handle) { return tables().databases.find(handle); }
bool removeDatabase(plat::DbHandle handle) { return tables().databases.remove(handle); }

plat::NoteHandle addNote(std::shared_ptr<OpenNote> note) { return tables().notes.add(std::move(note)); }
OpenNote* findNote(plat::NoteHandle handle) { return tables().notes.find(handle); }
bool removeNote(plat::NoteHandle handle) { return tables().notes.remove(handle); }

// Empty while no runtime is running, so callers must be ready for an empty path.
std::filesystem::path dataDirectory() {
    return Runtime::running() ? Runtime::get().dataDir() : std::filesystem::path();
}

}  // namespace sim::store
