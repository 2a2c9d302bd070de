// Platform memory: blocks behind handles, and text lists built in them.
//
// A text list in memory: 16-bit entry count, then count 16-bit entry lengths, then the entry
// texts one after the other, not terminated. With a type prefix the list is preceded by the
// 16-bit TEXT_LIST type word.
#pragma once

#include "plat/types.h"

namespace plat {

// Allocates a block of size bytes (zero-filled).
Status memAlloc(std::uint32_t size, MemHandle* handle);

// Locks a block and answers its base address; nullptr for an unknown handle. Locks nest.
void* memLock(MemHandle handle);

// Undoes one lock; false when the block was not locked.
bool memUnlock(MemHandle handle);

// Frees a block (locked or not); unknown handles are ignored.
void memFree(MemHandle handle);

// Size of a block in bytes; 0 for an unknown handle.
std::uint32_t memSize(MemHandle handle);

// Allocates a text list with entryCount empty entries and room for textSize bytes of text.
// Answers the handle, the locked list (the caller unlocks it) and its size in bytes.
Status listAllocate(std::uint16_t entryCount, std::uint16_t textSize, bool typePrefix,
                    MemHandle* handle, void** list, std::uint16_t* listSize);

// Adds (or replaces, when entry < count) entry number entry of a list; grows the block.
// listSize is updated. Entries must be added in order: entry may be at most the count.
Status listAddEntry(MemHandle handle, bool typePrefix, std::uint16_t* listSize,
                    std::uint16_t entry, const char* text, std::uint16_t length);

// Answers where entry number entry of a list in memory starts and how long it is.
// status::kBadArgument when the list has fewer entries.
Status listGetEntry(const void* list, bool typePrefix, std::uint16_t entry, const char** text,
                    std::uint16_t* length);

// Stored length of a platform structure kind (structkind::...); 0 for an unknown kind.
std::uint16_t storedLength(std::uint16_t kind);

// Converts one stored structure (at stored) into its memory form (at out). For
// structkind::kObjectDescriptor out is an ObjectDescriptor; for kTimestamp a Timestamp.
void storedToMemory(const void* stored, std::uint16_t kind, void* out);

}  // namespace plat
