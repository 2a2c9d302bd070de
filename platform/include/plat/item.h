// Items of an open note: lookup and walk, typed reads, replace, append, delete, the RFC822
// conversion.
//
// Stored value layouts (each begins with its 16-bit type word, little-endian):
//   TEXT            type, bytes
//   TEXT_LIST       type, count (16), count lengths (16 each), texts
//   NUMBER          type, 8-byte IEEE double
//   NUMBER_LIST     type, count (16), range count (16), count doubles
//   DATE_TIME       type, 8-byte timestamp
//   DATE_TIME_LIST  type, count (16) at byte 2, range count (16) at byte 4, timestamps from byte 6
//   object          type, stored object descriptor (structkind::kObjectDescriptor)
// The memory behind an ItemLocation or ValueLocation belongs to the open note: lock and unlock
// it, never free it; it stays valid until the note is changed or closed.
#pragma once

#include "plat/types.h"

namespace plat {

// Looks an item up by name (letter case ignored). nameLength 0 names the note's first item.
// Every output may be nullptr. status::kItemNotFound when there is no such item.
Status itemInfo(NoteHandle note, const char* name, std::uint16_t nameLength, ItemLocation* item,
                std::uint16_t* dataType, ValueLocation* value, std::uint32_t* valueLength);

// The item after previous (with a name: the next item of that name). status::kItemNotFound at
// the end of the note.
Status itemInfoNext(NoteHandle note, ItemLocation previous, const char* name,
                    std::uint16_t nameLength, ItemLocation* item, std::uint16_t* dataType,
                    ValueLocation* value, std::uint32_t* valueLength);

// Reads a TEXT item (or the first entry of a TEXT_LIST) into buffer, cut to bufferSize - 1
// bytes and terminated; answers the length. 0 and an empty buffer for a missing item.
std::uint16_t itemGetText(NoteHandle note, const char* name, char* buffer, std::uint16_t bufferSize);

// Number of entries of a TEXT_LIST item (1 for a TEXT item, 0 when missing).
std::uint16_t itemTextListCount(NoteHandle note, const char* name);

// Reads one entry of a TEXT_LIST (entry 0 of a TEXT item) like itemGetText.
std::uint16_t itemTextListEntry(NoteHandle note, const char* name, std::uint16_t entry,
                                char* buffer, std::uint16_t bufferSize);

// Reads a DATE_TIME item (the first entry of a DATE_TIME_LIST). Non-zero when found and read.
int itemGetTime(NoteHandle note, const char* name, Timestamp* out);

// Reads a NUMBER item (the first entry of a NUMBER_LIST). Non-zero when found and read.
int itemGetNumber(NoteHandle note, const char* name, double* out);

// Replace (or create) an item of one value; the new item takes the place of the old one.
Status itemSetText(NoteHandle note, const char* name, const char* text, std::uint16_t length);
Status itemSetNumber(NoteHandle note, const char* name, const double* value);
Status itemSetTime(NoteHandle note, const char* name, const Timestamp* value);

// Appends an item at the end of the note. value is the stored value without its type word.
Status itemAppend(NoteHandle note, std::uint16_t itemFlags, const char* name,
                  std::uint16_t nameLength, std::uint16_t dataType, const void* value,
                  std::uint32_t valueLength);

// Deletes every item of a name. status::kItemNotFound when there is none.
Status itemDelete(NoteHandle note, const char* name, std::uint16_t nameLength);

// Turns an RFC822_TEXT date item of the open note into a DATE_TIME item of the same name.
// name must be writable and terminated. status::kTimeText when its text is no date.
Status convertRfc822Item(NoteHandle note, char* name, std::uint16_t nameLength);

}  // namespace plat
