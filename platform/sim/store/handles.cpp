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
    std::string owner = describe();
    for (plat::MemHandle h : segments) mem::releaseNoteBlock(h, owner.c_str());
    segments.clear();
    itemAt.clear();
    valueAt.clear();
}

void OpenNote::layout() {
    if (!segments.empty() || record.items.empty()) return;
    // Items are packed into blocks whose offsets stay within 16 bits; an item starts a new
    // block when its value would begin past that.
    constexpr std::size_t kHeader = 8;  // name length, flags, value length (with type word)
    std::size_t total = 0;
    for (const auto& item : record.items) total += kHeader + item.name.size() + item.value.size() + 2;
    std::vector<std::uint8_t> block;
    block.reserve(std::min<std::size_t>(total, 0x10000));
    auto flush = [&] {
        if (block.empty()) return;
        segments.push_back(mem::allocateWith(std::move(block)));
        mem::find(segments.back())->noteOwned = true;
        block.clear();
    };
    std::vector<std::pair<std::size_t, std::size_t>> offsets;  // per item: segment index, offset
    offsets.reserve(record.items.size());
    for (const auto& item : record.items) {
        if (block.size() + kHeader + item.name.size() > 0xFFFF) flush();
        std::size_t offset = block.size();
        block.resize(offset + kHeader + item.name.size() + 2 + item.value.size());
        std::uint8_t* p = block.data() + offset;
        values::put16(p, static_cast<std::uint16_t>(item.name.size()));
        values::put16(p + 2, item.flags);
        values::put32(p + 4, static_cast<std::uint32_t>(item.value.size() + 2));
        std::memcpy(p + kHeader, item.name.data(), item.name.size());
        values::put16(p + kHeader + item.name.size(), item.type);
        if (!item.value.empty()) std::memcpy(p + kHeader + item.name.size() + 2, item.value.data(), item.value.size());
        offsets.emplace_back(segments.size(), offset);
    }
    flush();
    itemAt.reserve(record.items.size());
    valueAt.reserve(record.items.size());
    for (std::size_t i = 0; i < record.items.size(); ++i) {
        auto [seg, off] = offsets[i];
        plat::MemHandle h = segments[seg];
        itemAt.push_back({h, static_cast<std::uint16_t>(off)});
        valueAt.push_back({h, static_cast<std::uint16_t>(off + kHeader + record.items[i].name.size())});
    }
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
bool removeDatabase(plat::DbHandle handle) { return tables().databases.remove(handle); }

plat::NoteHandle addNote(std::shared_ptr<OpenNote> note) { return tables().notes.add(std::move(note)); }
std::shared_ptr<OpenNote> findNote(plat::NoteHandle handle) { return tables().notes.get(handle); }
bool removeNote(plat::NoteHandle handle) { return tables().notes.remove(handle); }

std::filesystem::path dataDirectory() {
    return Runtime::running() ? Runtime::get().dataDir() : std::filesystem::path();
}

}  // namespace sim::store
