// Notes: open by ID, create, close, save, delete, profile notes and header facts.
#pragma once

#include "plat/types.h"

namespace plat {

// Opens an existing note. status::kNoteMissing / kNoteDeleted when there is none.
Status noteOpen(DbHandle db, NoteId noteId, std::uint32_t openFlags, NoteHandle* note);

// Makes a new note (class document) in a database; it has note ID 0 until saved.
Status noteCreate(DbHandle db, NoteHandle* note);

Status noteClose(NoteHandle note);

// Stores the note in its database in one transaction; a new note gets its ID here.
Status noteUpdate(NoteHandle note, std::uint16_t updateFlags);

Status noteDelete(DbHandle db, NoteId noteId, std::uint16_t deleteFlags);

// Opens the profile note of a name (and user name; empty for none). status::kEntryNotFound
// when the database has no such profile and flags has kProfileOpenExisting.
Status profileOpen(DbHandle db, const char* profileName, std::uint16_t profileNameLength,
                   const char* userName, std::uint16_t userNameLength, std::uint32_t flags,
                   NoteHandle* note);

// Header facts by note ID, without opening the note: the origin record (creation time at
// bytes 8 to 15), the last modification time and the note class (each output may be nullptr).
Status noteHeaderById(DbHandle db, NoteId noteId, OriginRecord* origin, Timestamp* modified,
                      std::uint16_t* noteClass);

// One header fact of an open note by selector (info::...), copied into out (outSize bytes:
// 4 for the note ID, 2 for the class, 8 for a timestamp).
Status noteGetInfo(NoteHandle note, std::uint16_t selector, void* out, std::uint16_t outSize);

// Non-zero when the note carries stored objects; firstObject (optional) receives the location
// of the first object item.
int noteHasObjects(NoteHandle note, ItemLocation* firstObject);

// Size in bytes of an object stored with a database; objectClass and privileges may be nullptr.
Status objectSize(DbHandle db, std::uint32_t objectId, std::uint16_t objectType, std::uint32_t* size,
                  std::uint16_t* objectClass, std::uint16_t* privileges);

}  // namespace plat
