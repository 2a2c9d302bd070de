// View collections: open, read entries in buffers, find by key, bring up to date, close.
//
// A view's index is kept up to date as notes are saved and deleted. A collection sees the
// index as it was when opened or last updated; when notes change while it is open, the next
// read answers kSignalIndexChanged and collectionUpdate brings it up to date.
#pragma once

#include "plat/types.h"

namespace plat {

// Opens the collection of a view. openFlags kCollectionRebuild rebuilds the index first.
// unreadList is reserved (0).
Status collectionOpen(DbHandle viewDb, DbHandle dataDb, NoteId viewNoteId, std::uint16_t openFlags,
                      MemHandle unreadList, CollectionHandle* collection);

// Reads entries starting at position: first skips skipCount entries with skipNavigator, then
// returns up to returnCount entries going returnNavigator. With kReturnNoteId the buffer holds
// 32-bit note IDs, one per entry (category rows have kCategoryIdBit set). The buffer is bounded
// in size (a server setting); kSignalMore says that more entries follow. The caller frees the
// buffer (0 when no entry was returned). Outputs may be nullptr.
//
// Positions: a key find leaves position ON the first match, so kNavCurrent starts there and
// kNavNext with count 1 at the entry after it. A read leaves position BETWEEN the last entry it
// returned and the next one, and so does the start position (level 0, tumbler 0 = 0, before
// the first entry): from there kNavCurrent and kNavNext with count 1 both lead to the first
// entry not yet returned, so a read can be continued with either navigator.
Status collectionRead(CollectionHandle collection, CollectionPosition* position,
                      std::uint16_t skipNavigator, std::uint32_t skipCount,
                      std::uint16_t returnNavigator, std::uint32_t returnCount,
                      std::uint32_t returnMask, MemHandle* buffer, std::uint32_t* bufferLength,
                      std::uint32_t* skipped, std::uint32_t* returned, std::uint16_t* signalFlags);

// Finds the first entry whose key equals key (kFindWholeKeyCaseInsensitive); position is set
// on it and matches receives the number of entries with that key. status::kEntryNotFound
// when no entry has the key.
Status collectionFindByKey(CollectionHandle collection, std::uint16_t findFlags, const char* key,
                           CollectionPosition* position, std::uint32_t* matches);

// Brings an open collection up to date with the view's index.
Status collectionUpdate(CollectionHandle collection);

Status collectionClose(CollectionHandle collection);

}  // namespace plat
