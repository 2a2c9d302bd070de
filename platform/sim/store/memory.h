// Blocks of platform memory behind handles. Callers' blocks must be freed by them; blocks that
// an open note hands out (item locations) belong to the note and go with it.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/types.h"

namespace sim::store::mem {

struct Block {
    std::vector<std::uint8_t> data;
    int locks = 0;
    bool noteOwned = false;
    std::any attachment;  // what the block stands for, such as a compiled formula
};

// Makes a zero-filled block without a fault point (for the emulator's own use).
plat::MemHandle allocate(std::size_t size, bool noteOwned = false);
Block* find(plat::MemHandle handle);
// Frees a block the emulator made for a note; a lock still held is listed by the audit.
void releaseNoteBlock(plat::MemHandle handle, const char* owner);
// Replaces a caller's block's content (used for buffers the emulator fills).
plat::MemHandle allocateWith(std::vector<std::uint8_t> data);

}  // namespace sim::store::mem
