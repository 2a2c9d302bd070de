/*
 * Writes items into an open note and carries that note through creation, saving and deletion. The
 * writers work on noteHandle, and save then stores the note through noteUpdate. Text, number and
 * single-timestamp writers pass their value to one set call, while the list writers build the
 * complete value first, take the old item away through removeItem and append the new one. Text
 * lengths and entry counts are 16-bit, so long texts are cut and oversized lists refused. A note
 * must have been opened or created before anything is written.
 */
#include <cstring>
#include <vector>

#include "notes/BaseNotesDocument.h"
#include "notes/NotesException.h"
#include "notes/PlatformMemory.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "plat/memory.h"
#include "plat/note.h"

namespace {

constexpr std::size_t kMaxEntries = 0xFFFF;  // list entry counts are 16-bit
constexpr std::size_t kMaxTextLength = 0xFFFF;

// Clamps before narrowing: 70,000 bytes give 65,535, where a bare cast would give 4,464. Item
// names and list entries go through it as well as text values.
std::uint16_t length16(const std::string& text) {
    return static_cast<std::uint16_t>(text.size() > kMaxTextLength ? kMaxTextLength : text.size());
}

}  // namespace

void BaseNotesDocument::replaceItemValueText(const std::string& name, const std::string& text) {
    if (invalid) return;
    // The platform takes a 16-bit length: a longer text keeps its first 65,535 bytes rather
    // than wrapping round to a short remainder.
    plat::Status status = plat::itemSetText(noteHandle, name.c_str(), text.data(), length16(text));
    if (status != plat::kNoError) throw NotesException(contextWithId("replaceItemValueText", noteID), status);
}

void BaseNotesDocument::replaceItemValueNumber(const std::string& name, double value) {
    if (invalid) return;
    plat::Status status = plat::itemSetNumber(noteHandle, name.c_str(), &value);
    if (status != plat::kNoError) throw NotesException(contextWithId("replaceItemValueNumber", noteID), status);
}

void BaseNotesDocument::replaceItemValueTimeDate(const std::string& name, const plat::Timestamp& value) {
    if (invalid) return;
    plat::Status status = plat::itemSetTime(noteHandle, name.c_str(), &value);
    if (status != plat::kNoError) throw NotesException(contextWithId("replaceItemValueTimeDate", noteID), status);
}

void BaseNotesDocument::replaceItemValueTextList(const std::string& name, const std::vector<std::string>& values) {
    if (invalid) return;
    const std::string context = contextWithId("replaceItemValueTextList", noteID);
    // Tested before anything is allocated or removed, so an oversized list leaves the old item in
    // place. The limit also keeps the 16-bit cast of the entry index below exact.
    if (values.size() > kMaxEntries) throw NotesException(context, std::string("Too many entries for one item"));
    OwnedMemory list;
    void* locked = nullptr;
    std::uint16_t listSize = 0;
    plat::Status status = plat::listAllocate(0, 0, false, list.out(), &locked, &listSize);
    if (status != plat::kNoError) throw NotesException(context, status);
    // listAllocate hands the block back locked. The entries are added through the handle, and
    // LockedMemory locks it again for the append.
    plat::memUnlock(list.get());
    for (std::size_t entry = 0; entry < values.size(); ++entry) {
        const std::string& text = values[entry];
        status = plat::listAddEntry(list.get(), false, &listSize, static_cast<std::uint16_t>(entry), text.data(),
                                    length16(text));
        if (status != plat::kNoError) throw NotesException(context, status);
    }
    // The old item goes once the list is complete, so a failure while building it leaves the note
    // unchanged. Without this step the append would add to the old item instead of replacing it.
    removeItem(name);
    {
        LockedMemory block(list.get());
        status = plat::itemAppend(noteHandle, plat::kItemSummary, name.c_str(), length16(name), plat::type::kTextList,
                                  block.data(), listSize);
    }
    // The inner scope has already ended the lock, so the memory is freed unlocked, and before a
    // bad status can throw.
    list.reset();
    if (status != plat::kNoError) throw NotesException(context, status);
}

void BaseNotesDocument::replaceItemValueTimeDateList(const std::string& name,
                                                     const std::vector<plat::Timestamp>& values) {
    if (invalid) return;
    // A failure on this path carries the replaceItemValueTimeDate context, not the list one.
    if (values.size() == 1) {
        replaceItemValueTimeDate(name, values.front());
        return;
    }
    const std::string context = contextWithId("replaceItemValueTimeDateList", noteID);
    if (values.size() > kMaxEntries) throw NotesException(context, std::string("Too many entries for one item"));
    // Entry count, range count 0, then the timestamps; the type travels separately.
    std::vector<std::uint8_t> value(4 + sizeof(plat::Timestamp) * values.size(), 0);
    // Low byte first: 300 entries (0x012C) are stored as 0x2C, 0x01. The limit above keeps the
    // high part within one byte.
    value[0] = static_cast<std::uint8_t>(values.size() & 0xFF);
    value[1] = static_cast<std::uint8_t>(values.size() >> 8);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(value.data() + 4, values.data(), sizeof(plat::Timestamp) * values.size());
    removeItem(name);
    plat::Status status = plat::itemAppend(noteHandle, plat::kItemSummary, name.c_str(), length16(name),
                                           plat::type::kTimeList, value.data(), static_cast<std::uint32_t>(value.size()));
    if (status != plat::kNoError) throw NotesException(context, status);
}

void BaseNotesDocument::removeItem(const std::string& name) {
    if (invalid) return;
    // With no output pointers this is a pure existence test, and a status other than kNoError
    // counts as absent. That lets the list writers call removeItem without checking first.
    if (plat::itemInfo(noteHandle, name.c_str(), length16(name), nullptr, nullptr, nullptr, nullptr) != plat::kNoError)
        return;
    plat::Status status = plat::itemDelete(noteHandle, name.c_str(), length16(name));
    if (status != plat::kNoError) throw NotesException(contextWithId("removeItem", noteID), status);
}

void BaseNotesDocument::save() {
    plat::Status status = plat::noteUpdate(noteHandle, 0);
    if (status != plat::kNoError) throw NotesException(contextWithId("save", noteID), status);
}

void BaseNotesDocument::createNewNote() {
    if (isOpen) closeNote();  // a second call must not leave the first note open
    plat::NoteHandle note = 0;
    plat::Status status = plat::noteCreate(db(), &note);
    if (status != plat::kNoError) throw NotesException("BaseNotesDocument::createNewNote", status);
    // The fields change once noteCreate has succeeded, so a refused creation does not mark the
    // object as open.
    noteHandle = note;
    noteID = 0;
    invalid = false;
    isOpen = true;
}

void BaseNotesDocument::remove() {
    if (!isOpen) return;
    // Copied first so that neither the deletion nor its error text depends on what closing does to
    // noteID. If closeNote throws, the deletion is not attempted.
    const plat::NoteId kept = noteID;
    closeNote();
    plat::Status status = plat::noteDelete(db(), kept, 0);
    if (status != plat::kNoError) throw NotesException(contextWithId("remove", kept), status);
}
