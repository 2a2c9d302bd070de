// Notes: open, create, close, save, delete, profiles, header facts, objects.
#include <cstring>

#include "plat/codes.h"
#include "plat/note.h"
#include "runtime.h"
#include "store/handles.h"
#include "store/recycling.h"
#include "time/timecore.h"

namespace {

using namespace sim::store;

// Resolves a handle for the calls that need notes; a directory gets an error of its own. Callers
// must look at the status, since out is set for a directory too.
plat::Status database(plat::DbHandle handle, OpenDatabase*& out) {
    out = databaseAt(handle);
    if (!out) return plat::status::kInvalidHandle;
    if (out->isDirectory()) return plat::status::kNotDirectory;
    return plat::kNoError;
}

// A note that was never saved: the creation time is now, the file ID the replica ID.
NoteRecord freshNote(const DatabaseFile& file) {
    NoteRecord r;
    r.items = values::takeSpareList();  // with room for the items to come
    plat::Timestamp now = sim::timecore::now();
    r.origin = originRecord(file.facts().replica, now, now);
    r.modified = now;
    // The minimum time marks a note not yet added to the file; noteUpdate looks for it and puts
    // the time of the save in its place.
    r.added = sim::timecore::minimum();
    return r;
}

// The note holds its own share of the file, so the DatabaseFile lasts at least as long as the
// note. The record and its item list are moved in, not copied.
plat::NoteHandle open(const std::shared_ptr<DatabaseFile>& file, NoteRecord record) {
    auto n = std::allocate_shared<OpenNote>(Recycling<OpenNote>());
    n->file = file;
    n->record = std::move(record);
    return addNote(std::move(n));
}

}  // namespace

namespace plat {

Status noteOpen(DbHandle db, NoteId noteId, std::uint32_t, NoteHandle* note) {
    SIM_FAULT_POINT("noteOpen");
    if (!note) return status::kBadArgument;
    *note = 0;
    OpenDatabase* d = nullptr;
    if (Status s = database(db, d)) return s;
    NoteRecord r;
    r.items = values::takeSpareList();
    // The spare list goes back when the load fails; otherwise it moves into the open note with the
    // record.
    if (Status s = d->file->loadNote(noteId, r)) {
        values::giveSpareList(std::move(r.items));
        return s;
    }
    *note = open(d->file, std::move(r));
    return kNoError;
}

// Writes no note to the file: the fresh one lives behind its handle until noteUpdate saves it.
Status noteCreate(DbHandle db, NoteHandle* note) {
    SIM_FAULT_POINT("noteCreate");
    if (!note) return status::kBadArgument;
    *note = 0;
    OpenDatabase* d = nullptr;
    if (Status s = database(db, d)) return s;
    *note = open(d->file, freshNote(*d->file));
    return kNoError;
}

Status noteClose(NoteHandle note) {
    SIM_FAULT_POINT("noteClose");
    return removeNote(note) ? kNoError : status::kInvalidHandle;
}

Status noteUpdate(NoteHandle note, std::uint16_t) {
    SIM_FAULT_POINT("noteUpdate");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    // Saved from the open note itself (a copy of its items would cost as much as the save's
    // own encoding); a failed save leaves its times as they were.
    NoteRecord& record = n->record;
    const Timestamp modified = record.modified;
    const Timestamp added = record.added;
    const Timestamp now = sim::timecore::now();
    record.modified = now;
    // Only a note without an ID or with the minimum time gets a new added time. One loaded with
    // added 10:05 and saved at 10:20 keeps 10:05 and gets modified 10:20.
    if (record.id == 0 || sim::timecore::isMinimum(record.added)) record.added = now;
    if (Status s = n->file->saveNote(record)) {
        record.modified = modified;
        record.added = added;
        return s;
    }
    return kNoError;
}

Status noteDelete(DbHandle db, NoteId noteId, std::uint16_t) {
    SIM_FAULT_POINT("noteDelete");
    OpenDatabase* d = nullptr;
    if (Status s = database(db, d)) return s;
    return d->file->deleteNote(noteId);
}

Status profileOpen(DbHandle db, const char* profileName, std::uint16_t profileNameLength, const char* userName,
                   std::uint16_t userNameLength, std::uint32_t flags, NoteHandle* note) {
    SIM_FAULT_POINT("profileOpen");
    if (!note) return status::kBadArgument;
    *note = 0;
    OpenDatabase* d = nullptr;
    if (Status s = database(db, d)) return s;
    if (!profileName || profileNameLength == 0) return status::kBadArgument;
    std::string key(profileName, profileNameLength);
    // The newline keeps name and user apart: "prefs" for "ann" becomes prefs, a line break, ann,
    // while no user leaves plain prefs.
    if (userName && userNameLength) key += "\n" + std::string(userName, userNameLength);
    NoteId id = 0;
    Status found = d->file->findProfile(key, id);
    if (found == kNoError) {
        NoteRecord r;
        if (Status s = d->file->loadNote(id, r)) return s;
        *note = open(d->file, std::move(r));
        return kNoError;
    }
    // Only a missing profile leads on to a new note, and only when the caller did not ask for an
    // existing one; other errors go back as they are.
    if (found != status::kEntryNotFound || (flags & kProfileOpenExisting)) return found;
    NoteRecord r = freshNote(*d->file);
    // The key travels in the record, to be saved with it by noteUpdate.
    r.profile = key;
    *note = open(d->file, std::move(r));
    return kNoError;
}

// Fills the results the caller asked for without opening the note; on failure they stay untouched.
Status noteHeaderById(DbHandle db, NoteId noteId, OriginRecord* origin, Timestamp* modified, std::uint16_t* noteClass) {
    SIM_FAULT_POINT("noteHeaderById");
    OpenDatabase* d = nullptr;
    if (Status s = database(db, d)) return s;
    NoteRecord r;
    if (Status s = d->file->loadHeader(noteId, r)) return s;
    if (origin) *origin = r.origin;
    if (modified) *modified = r.modified;
    if (noteClass) *noteClass = r.noteClass;
    return kNoError;
}

// Copies the field's fixed size, so a larger buffer is fine and its extra bytes stay as they were.
// The modified time takes 8 bytes: a buffer of 7 gives kBufferTooSmall and nothing is written.
Status noteGetInfo(NoteHandle note, std::uint16_t selector, void* out, std::uint16_t outSize) {
    SIM_FAULT_POINT("noteGetInfo");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    if (!out) return status::kBadArgument;
    switch (selector) {
        case info::kNoteId:
            if (outSize < 4) return status::kBufferTooSmall;
            std::memcpy(out, &n->record.id, 4);
            return kNoError;
        case info::kNoteClass:
            if (outSize < 2) return status::kBufferTooSmall;
            std::memcpy(out, &n->record.noteClass, 2);
            return kNoError;
        case info::kModified:
            if (outSize < 8) return status::kBufferTooSmall;
            std::memcpy(out, &n->record.modified, 8);
            return kNoError;
        case info::kAddedToFile:
            if (outSize < 8) return status::kBufferTooSmall;
            std::memcpy(out, &n->record.added, 8);
            return kNoError;
        default:
            return status::kBadArgument;
    }
}

// Stops at the first object item. 0 also stands for a bad handle or a failed call, so the answer
// cannot tell those from a note without objects.
int noteHasObjects(NoteHandle note, ItemLocation* firstObject) {
    SIM_OPERATION("noteHasObjects");
    if (simCall_.status) return 0;
    auto n = findNote(note);
    if (!n) return 0;
    for (std::size_t i = 0; i < n->record.items.size(); ++i) {
        if (n->record.items[i].type != type::kObject) continue;
        if (firstObject) {
            // Layout comes before itemAt and is done only when the caller wants the location; a
            // plain yes or no skips it.
            n->layout();
            *firstObject = n->itemAt(i);
        }
        return 1;
    }
    return 0;
}

Status objectSize(DbHandle db, std::uint32_t objectId, std::uint16_t objectType, std::uint32_t* size,
                  std::uint16_t* objectClass, std::uint16_t* privileges) {
    SIM_FAULT_POINT("objectSize");
    OpenDatabase* d = nullptr;
    if (Status s = database(db, d)) return s;
    // Read into a local first, so the caller's size changes only on success. Class and privileges
    // are answered as 0.
    std::uint32_t bytes = 0;
    if (Status s = d->file->objectSize(objectId, objectType, bytes)) return s;
    if (size) *size = bytes;
    if (objectClass) *objectClass = 0;
    if (privileges) *privileges = 0;
    return kNoError;
}

}  // namespace plat
