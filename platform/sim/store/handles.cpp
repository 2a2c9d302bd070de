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

Tables& tables() {
    static Tables t;
    return t;
}

}  // namespace

OpenNote::~OpenNote() { invalidate(); }

std::string OpenNote::describe() const {
    char id[16];
    std::snprintf(id, sizeof id, "%X", record.id);
    std::string what = !record.profile.empty() ? "profile " + record.profile : record.id ? std::string("note ") + id : "new note";
    return what + " of " + file->relative();
}

void OpenNote::invalidate() {
    if (segments.empty()) return;
    for (plat::MemHandle h : segments)
        if (!mem::releaseNoteBlock(h)) mem::reportLateLock(h, describe());
    segments.clear();
    itemAt.clear();
    valueAt.clear();
}

void OpenNote::layout() {
    if (!segments.empty() || record.items.empty()) return;
    // The blocks are windows on the packed items, whose offsets stay within 16 bits: an item
    // starts a new block when its value would begin past that.
    constexpr std::size_t kHeader = values::ItemList::kHeaderSize;
    auto& items = record.items;
    const auto& bytes = items.packed();
    const std::size_t count = items.size();
    itemAt.resize(count);
    valueAt.resize(count);
    std::size_t blockStart = 0;
    auto close = [&](std::size_t end) { segments.push_back(mem::allocateWindow(bytes, blockStart, end - blockStart)); };
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = items.offsetOf(i);
        if (at > blockStart && at - blockStart + kHeader + items[i].name.size() > 0xFFFF) {
            close(at);
            blockStart = at;
        }
        itemAt[i].offset = static_cast<std::uint16_t>(at - blockStart);
        valueAt[i].offset = static_cast<std::uint16_t>(at - blockStart + kHeader + items[i].name.size());
        itemAt[i].memory = valueAt[i].memory = static_cast<plat::MemHandle>(segments.size());  // block index for now
    }
    close(items.packedSize());
    for (std::size_t i = 0; i < count; ++i) itemAt[i].memory = valueAt[i].memory = segments[itemAt[i].memory];
}

int OpenNote::indexOf(plat::ItemLocation location) const {
    auto at = [&](std::size_t i) {
        return i < itemAt.size() && itemAt[i].memory == location.memory && itemAt[i].offset == location.offset;
    };
    for (std::size_t guess : {lastIndex_, lastIndex_ + 1})
        if (at(guess)) {
            lastIndex_ = guess;
            return static_cast<int>(guess);
        }
    for (std::size_t i = 0; i < itemAt.size(); ++i)
        if (at(i)) {
            lastIndex_ = i;
            return static_cast<int>(i);
        }
    return -1;
}

plat::DbHandle addDatabase(std::shared_ptr<OpenDatabase> db) { return tables().databases.add(std::move(db)); }
std::shared_ptr<OpenDatabase> findDatabase(plat::DbHandle handle) { return tables().databases.get(handle); }
OpenDatabase* databaseAt(plat::DbHandle handle) { return tables().databases.find(handle); }
bool removeDatabase(plat::DbHandle handle) { return tables().databases.remove(handle); }

plat::NoteHandle addNote(std::shared_ptr<OpenNote> note) { return tables().notes.add(std::move(note)); }
OpenNote* findNote(plat::NoteHandle handle) { return tables().notes.find(handle); }
bool removeNote(plat::NoteHandle handle) { return tables().notes.remove(handle); }

std::filesystem::path dataDirectory() {
    return Runtime::running() ? Runtime::get().dataDir() : std::filesystem::path();
}

}  // namespace sim::store
