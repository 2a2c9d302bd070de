/*
 * Opens a stored note or a profile note, gathers facts about it and reads its items as texts or
 * timestamps. Opening sets noteHandle, invalid and isOpen together, and the item readers test this
 * state through itemExists() and typeOf() before they touch the note. openNote() also reads the
 * creation time, encryption mark and sizes, walking all items once; the profile path only resets
 * these facts. A reader picks its platform call by the item's data type, and an absent item or
 * unsuitable type gives an empty result or the minimum time instead of an exception. Time lists
 * are decoded directly from platform memory, with their stored count checked against the value's
 * length.
 */
#include "notes/BaseNotesDocument.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "notes/ItemTypes.h"
#include "notes/NotesException.h"
#include "notes/PlatformMemory.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "plat/note.h"
#include "plat/time.h"
#include "task/Log.h"

namespace {

// Text and list-entry reads go through one buffer of this size, local to the call.
constexpr std::uint16_t kTextBufferSize = 0x8800;
constexpr std::size_t kMaxLookupName = 255;
constexpr std::uint32_t kTimeListEntries = 6;  // DATE_TIME_LIST: type, count, range count
constexpr std::uint32_t kTimestampSize = sizeof(plat::Timestamp);

// Clamps instead of wrapping: a plain cast would turn a length of 65,540 into 4 and so name a
// different item.
std::uint16_t length16(const std::string& text) {
    return static_cast<std::uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size());
}

// The size walk adds up 32-bit lengths; a sum past the type's range stays at its maximum.
std::uint32_t addSaturated(std::uint32_t a, std::uint32_t b) {
    // Compares b with the room left above a, because a + b itself could wrap. With a = 0xFFFFFFF0
    // the room is 0xF, so b = 0x20 gives 0xFFFFFFFF and not 0x10.
    return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// The starting value of the time readers, which stays in place when nothing can be read.
plat::Timestamp noTime() {
    plat::Timestamp value{};
    plat::timeConstant(plat::kTimeConstantMinimum, &value);
    return value;
}

// Entries of a DATE_TIME_LIST value that lie inside it; a count that the value cannot hold is
// reported and cut to what is there.
std::uint32_t readableTimeEntries(const ValueBytes& value, const std::string& name, plat::NoteId noteId) {
    if (value.length < kTimeListEntries) {
        logFormat(1, "Warning, Item %s of note %lX is damaged: the value is too short", name.c_str(),
                  static_cast<unsigned long>(noteId));
        return 0;
    }
    // The count is the second 16-bit word, after the type word.
    const std::uint32_t count = readWord(value.data + 2);
    // Whole entries that fit behind the header. A value of 30 bytes has room for (30 - 6) / 8 = 3,
    // so a stored count of 5 is logged and cut to 3.
    const std::uint32_t room = (value.length - kTimeListEntries) / kTimestampSize;
    if (count > room || !value.complete) {
        logFormat(1, "Warning, Item %s of note %lX is damaged: %u of %u entries are readable", name.c_str(),
                  static_cast<unsigned long>(noteId), count < room ? count : room, count);
    }
    return count < room ? count : room;
}

// Copies the bytes because an entry need not be aligned for a Timestamp. The index must be below
// readableTimeEntries(); entry 2 starts at byte 6 + 2 * 8 = 22.
plat::Timestamp timeEntry(const ValueBytes& value, std::uint32_t index) {
    plat::Timestamp entry{};
    std::memcpy(&entry, value.data + kTimeListEntries + index * kTimestampSize, kTimestampSize);
    return entry;
}

}  // namespace

BaseNotesDocument::BaseNotesDocument(plat::NoteId id, DbHandleCell cell) : dbHandle(std::move(cell)), noteID(id) {
    // openNote() returns at once when isOpen is set, so the closed state has to be in place before
    // the call.
    invalid = true;
    isOpen = false;
    openNote();
}

BaseNotesDocument::BaseNotesDocument(DbHandleCell cell) : dbHandle(std::move(cell)) { createNewNote(); }

BaseNotesDocument::BaseNotesDocument(const std::string& profileName, const std::string& userName, DbHandleCell cell)
    : dbHandle(std::move(cell)) {
    getProfileNote(profileName, userName);
}

BaseNotesDocument::BaseNotesDocument(const std::string& profileName, const std::string& userName, NoThrow,
                                     DbHandleCell cell)
    : dbHandle(std::move(cell)) {
    // After a failure the object still exists, with invalid set and isOpen false. Callers must
    // check that state, and item reads give their empty results.
    const plat::Status status = openProfileNote(profileName, userName);
    // Made, not thrown: the failure still asks the platform for its text, as the thrown one does.
    if (status != plat::kNoError) NotesException("BaseNotesDocument::getProfileNote", status);
}

BaseNotesDocument::~BaseNotesDocument() {
    if (!isOpen) return;
    try {
        closeNote();
    } catch (const NotesException&) {
        // Destruction cannot pass the failure on.
    }
}

// Writes the ID in hexadecimal without padding, so openNote with 0x8FE gives
// "BaseNotesDocument::openNote 8FE".
std::string BaseNotesDocument::contextWithId(const char* operation, plat::NoteId id) {
    char text[128];
    std::snprintf(text, sizeof text, "BaseNotesDocument::%s %lX", operation, static_cast<unsigned long>(id));
    return text;
}

void BaseNotesDocument::openNote() {
    if (isOpen) return;
    plat::NoteHandle note = 0;
    plat::Status status = plat::noteOpen(db(), noteID, plat::kOpenSummaryAndObjects, &note);
    if (status != plat::kNoError) {
        // Kept for the message, since noteID is cleared before the exception is built.
        const plat::NoteId asked = noteID;
        invalid = true;
        isOpen = false;
        noteID = 0;
        noteHandle = 0;
        throw NotesException(contextWithId("openNote", asked), status);
    }
    noteHandle = note;
    // The open state must be complete before the facts are read: setEncrypted() skips its lookup
    // while invalid is set, and itemExists() answers false without isOpen and a handle.
    invalid = false;
    isOpen = true;
    try {
        setCreated();
        plat::noteGetInfo(noteHandle, plat::info::kAddedToFile, &addedToFile, sizeof addedToFile);
        setEncrypted();
        setSize();
        hasObjects = plat::noteHasObjects(noteHandle, nullptr) != 0;
    } catch (const NotesException&) {
        if (isOpen) {
            try {
                closeNote();
            } catch (const NotesException&) {
                // The failure that ended the open is the one the caller needs.
            }
        } else {
            invalid = true;
        }
        // The inner handler has ended by now, so this rethrows the failure of the fact step, not
        // one from closeNote().
        throw;
    }
}

void BaseNotesDocument::closeNote() {
    if (!isOpen) return;
    // The fields change only after a successful close. A failure leaves the note marked open, with
    // its handle and ID intact for the message and a later attempt.
    plat::Status status = plat::noteClose(noteHandle);
    if (status != plat::kNoError) throw NotesException(contextWithId("closeNote", noteID), status);
    invalid = true;
    isOpen = false;
    noteHandle = 0;
    noteID = 0;
}

// Looks the header up by note ID in the database, not through the open handle, so noteID must be
// set.
void BaseNotesDocument::setCreated() {
    plat::OriginRecord origin{};
    plat::Timestamp modified{};
    std::uint16_t noteClass = 0;
    plat::Status status = plat::noteHeaderById(db(), noteID, &origin, &modified, &noteClass);
    if (status != plat::kNoError) throw NotesException("BaseNotesDocument::setCreated", status);
    // Copied as bytes, since the timestamp sits at an offset inside a raw byte record.
    std::memcpy(&created, origin.bytes + plat::kOriginCreatedOffset, sizeof created);
}

void BaseNotesDocument::setEncrypted() {
    encrypted = false;
    static constexpr char kSealData[] = "$SealData";
    // The size without the terminator, 9 characters, is what the lookup expects.
    if (!invalid && itemExists(kSealData, sizeof kSealData - 1)) encrypted = true;
}

// Adds up the value lengths of all items, plus the stored size of each attached file. Items of 100
// and 50 bytes, the second naming a file of 2000 bytes, give 2150. A note without items keeps size
// 0.
void BaseNotesDocument::setSize() {
    size = 0;
    plat::ItemLocation item{};
    std::uint16_t dataType = 0;
    plat::ValueLocation value{};
    std::uint32_t valueLength = 0;
    // An empty name of length 0 matches every item, so this finds the first one and the loop goes
    // on from there.
    plat::Status status = plat::itemInfo(noteHandle, "", 0, &item, &dataType, &value, &valueLength);
    if (plat::errorCode(status) == plat::status::kItemNotFound) return;
    if (status != plat::kNoError) throw NotesException("BaseNotesDocument::setSize", status);
    for (;;) {
        size = addSaturated(size, valueLength);
        if (dataType == plat::type::kObject) appendObjectInfo(value, valueLength);
        // The next lookup writes its result into item, so the position it starts from needs its
        // own copy.
        const plat::ItemLocation current = item;
        status = plat::itemInfoNext(noteHandle, current, "", 0, &item, &dataType, &value, &valueLength);
        if (status == plat::kNoError) continue;
        if (plat::errorCode(status) == plat::status::kItemNotFound) return;
        throw NotesException("BaseNotesDocument::setSize", status);
    }
}

void BaseNotesDocument::appendObjectInfo(plat::ValueLocation value, std::uint32_t valueLength) {
    LockedMemory block(value.memory);
    if (block.data() == nullptr) return;
    const ValueBytes bytes = valueBytes(block, value.offset, valueLength);
    const std::uint32_t descriptorLength = plat::storedLength(plat::structkind::kObjectDescriptor);
    // The value starts with a 2-byte type word, and the descriptor follows it. The length is
    // checked before decoding, which would otherwise read past the end of a short value.
    if (descriptorLength == 0 || bytes.length < 2u + descriptorLength) {
        logFormat(1, "Warning, Object item of note %lX is damaged: the descriptor is incomplete",
                  static_cast<unsigned long>(noteID));
        return;
    }
    plat::ObjectDescriptor descriptor{};
    plat::storedToMemory(bytes.data + 2, plat::structkind::kObjectDescriptor, &descriptor);
    // Other kinds of object count only with their item value, which setSize() has already added.
    if (descriptor.objectType != plat::kObjectFile) return;
    std::uint32_t objectBytes = 0;
    plat::Status status = plat::objectSize(db(), descriptor.objectId, plat::kObjectFile, &objectBytes, nullptr, nullptr);
    if (status != plat::kNoError) {
        // The lock is released before the exception is built, because building it calls the
        // platform for the status text.
        block.unlock();
        throw NotesException(contextWithId("appendObjectInfo", noteID), status);
    }
    attachmentSizes.push_back(objectBytes);
    size = addSaturated(size, objectBytes);
}

void BaseNotesDocument::getProfileNote(const std::string& profileName, const std::string& userName) {
    const plat::Status status = openProfileNote(profileName, userName);
    if (status != plat::kNoError) throw NotesException("BaseNotesDocument::getProfileNote", status);
}

// Returns the status so that one constructor can throw and the other can carry on. The facts reset
// here are not read again after a successful open, so a size of 0 or encrypted being false says
// nothing about a profile note.
plat::Status BaseNotesDocument::openProfileNote(const std::string& profileName, const std::string& userName) {
    attachmentSizes.clear();
    created = plat::Timestamp{};
    addedToFile = plat::Timestamp{};
    size = 0;
    hasObjects = false;
    encrypted = false;
    invalid = true;
    isOpen = false;
    plat::NoteHandle note = 0;
    plat::Status status = plat::profileOpen(db(), profileName.c_str(), length16(profileName), userName.c_str(),
                                            length16(userName), plat::kProfileOpenExisting, &note);
    if (status != plat::kNoError) return status;
    noteHandle = note;
    // The profile is found by its names, so its ID is known only once it is open. Warnings and the
    // close message use it.
    plat::noteGetInfo(noteHandle, plat::info::kNoteId, &noteID, sizeof noteID);
    invalid = false;
    isOpen = true;
    return plat::kNoError;
}

bool BaseNotesDocument::itemExists(const char* name, std::size_t length) const {
    if (!isOpen || noteHandle == 0) return false;
    // The platform reads the name by its length, so the cut needs no copy.
    const auto lookupLength = static_cast<std::uint16_t>(length < kMaxLookupName ? length : kMaxLookupName);
    return plat::itemInfo(noteHandle, name, lookupLength, nullptr, nullptr, nullptr, nullptr) == plat::kNoError;
}

// A closed note and a failed lookup both give kNoType, so callers simply compare the type and need
// no error path of their own.
std::uint32_t BaseNotesDocument::typeOf(const std::string& name) const {
    if (!isOpen || noteHandle == 0) return kNoType;
    std::uint16_t dataType = 0;
    if (plat::itemInfo(noteHandle, name.c_str(), length16(name), nullptr, &dataType, nullptr, nullptr) !=
        plat::kNoError)
        return kNoType;
    return dataType;
}

std::string BaseNotesDocument::getItemType(const std::string& name) {
    const std::uint32_t dataType = typeOf(name);
    return dataType == kNoType ? "UNKNOWN" : itemTypeName(static_cast<std::uint16_t>(dataType));
}

bool BaseNotesDocument::hasItem(const std::string& name) {
    if (invalid) return false;
    return itemExists(name);
}

// A text gives one element, even when it is empty, and a text list gives one per entry. An empty
// vector therefore means an absent item, another type or a list without entries.
std::vector<std::string> BaseNotesDocument::getItemValue(const std::string& name) {
    std::vector<std::string> values;
    if (!itemExists(name)) return values;
    // Not zero-filled: 34 KB per read would dominate the accounting; the platform terminates.
    std::array<char, kTextBufferSize> buffer;
    // Ends the text at once if the read writes nothing; otherwise strnlen would run over
    // uninitialized bytes.
    buffer[0] = '\0';
    if (typeOf(name) == plat::type::kText) {
        plat::itemGetText(noteHandle, name.c_str(), buffer.data(), kTextBufferSize);
        values.emplace_back(buffer.data(), strnlen(buffer.data(), buffer.size()));
    } else if (typeOf(name) == plat::type::kTextList) {
        const std::uint16_t count = plat::itemTextListCount(noteHandle, name.c_str());
        for (std::uint16_t entry = 0; entry < count; ++entry) {
            // Reset in each round, so an entry that cannot be read comes out empty and does not
            // repeat the one before.
            buffer[0] = '\0';
            plat::itemTextListEntry(noteHandle, name.c_str(), entry, buffer.data(), kTextBufferSize);
            values.emplace_back(buffer.data(), strnlen(buffer.data(), buffer.size()));
        }
    }
    return values;
}

std::string BaseNotesDocument::getItemValueString(const std::string& name) {
    if (!itemExists(name)) return "";
    std::array<char, kTextBufferSize> buffer;
    buffer[0] = '\0';
    if (typeOf(name) == plat::type::kText) {
        plat::itemGetText(noteHandle, name.c_str(), buffer.data(), kTextBufferSize);
    } else if (typeOf(name) == plat::type::kTextList) {
        // Entry 0 stands for the whole list; the count is not asked for, and a read that writes
        // nothing leaves the empty text.
        plat::itemTextListEntry(noteHandle, name.c_str(), 0, buffer.data(), kTextBufferSize);
    } else {
        return "";
    }
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

plat::Timestamp BaseNotesDocument::getItemValueTimeDate(const std::string& name) {
    plat::Timestamp result = noTime();
    if (!itemExists(name)) return result;
    if (typeOf(name) == plat::type::kRfc822Text) {
        std::string writable = name;  // the conversion wants a writable, terminated name
        // Converts the item within the open note first, so that the time read below finds a time
        // value under the same name.
        plat::Status status = plat::convertRfc822Item(noteHandle, writable.data(), length16(name));
        if (status != plat::kNoError)
            throw NotesException("BaseNotesDocument::getItemValueTimeDate::MIMEConvertRFC822TextItem", status);
        plat::Timestamp read = result;
        // This call answers nonzero for success, the reverse of a status. Reading into a separate
        // variable keeps the minimum in result when it fails.
        if (plat::itemGetTime(noteHandle, name.c_str(), &read) != 0) result = read;
    } else if (typeOf(name) == plat::type::kTime) {
        plat::Timestamp read = result;
        if (plat::itemGetTime(noteHandle, name.c_str(), &read) != 0) result = read;
    } else if (typeOf(name) == plat::type::kTimeList) {
        const std::vector<plat::Timestamp> first = timeListEntries(name, 1);
        // A list that holds only ranges has no single entries, so the minimum stays.
        if (!first.empty()) result = first.front();
    }
    return result;
}

// Takes time and time list items only; an RFC 822 text, which the single-value reader converts,
// gives an empty list here.
std::vector<plat::Timestamp> BaseNotesDocument::getItemValueTimeDateList(const std::string& name) {
    std::vector<plat::Timestamp> values;
    if (!itemExists(name)) return values;
    if (typeOf(name) == plat::type::kTime) {
        plat::Timestamp read = noTime();
        // The answer is not tested. A time item always yields one element, which stays the minimum
        // if nothing is read.
        plat::itemGetTime(noteHandle, name.c_str(), &read);
        values.push_back(read);
    } else if (typeOf(name) == plat::type::kTimeList) {
        // The largest value means no limit, so only the number of readable entries ends the list.
        values = timeListEntries(name, std::numeric_limits<std::uint32_t>::max());
    }
    return values;
}

// Copies at most the given number of single entries out of the item's value; ranges stored after
// them are not read. A failed lookup throws, whereas a damaged value gives a shorter or empty list
// and a warning.
std::vector<plat::Timestamp> BaseNotesDocument::timeListEntries(const std::string& name, std::uint32_t most) {
    std::vector<plat::Timestamp> entries;
    plat::ValueLocation location{};
    std::uint32_t valueLength = 0;
    plat::Status status =
        plat::itemInfo(noteHandle, name.c_str(), length16(name), nullptr, nullptr, &location, &valueLength);
    if (status != plat::kNoError) throw NotesException("BaseNotesDocument::getItemValueTimeDate", status);
    // Must stay in scope while value is used, since value points into the locked memory.
    LockedMemory block(location.memory);
    const ValueBytes value = valueBytes(block, location.offset, valueLength);
    if (value.data == nullptr) return entries;
    const std::uint32_t readable = readableTimeEntries(value, name, noteID);
    for (std::uint32_t entry = 0; entry < readable && entry < most; ++entry) entries.push_back(timeEntry(value, entry));
    return entries;
}

std::string BaseNotesDocument::getNoteID() const {
    // Two digits per byte is the longest possible result. No terminator is needed, because the
    // string is built from a start and an end.
    char text[2 * sizeof(plat::NoteId)];
    char* start = std::end(text);
    plat::NoteId id = noteID;
    // Fills the buffer from the back, lowest digit first: 0x8FE stores E, F, 8 and reads "8FE".
    // Testing after the step makes an ID of 0 give "0" instead of an empty text.
    do {
        *--start = "0123456789ABCDEF"[id & 0xF];
        id >>= 4;
    } while (id != 0);
    return std::string(start, std::end(text));
}
