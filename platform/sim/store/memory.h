// Blocks of platform memory behind handles. Callers' blocks must be freed by them; blocks that
// an open note hands out (item locations) belong to the note and go with it.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/types.h"

namespace sim::store::mem {

struct Block {
    std::vector<std::uint8_t> data;
    // A note's block is a window on the note's packed items instead of bytes of its own.
    std::shared_ptr<std::uint8_t[]> shared;
    std::size_t from = 0, length = 0;
    int locks = 0;
    bool noteOwned = false;
    std::any attachment;  // what the block stands for, such as a compiled formula

    std::uint8_t* bytes() { return shared ? shared.get() + from : data.data(); }
    std::size_t size() const { return shared ? length : data.size(); }
};

// Makes a zero-filled block without a fault point (for the emulator's own use).
plat::MemHandle allocate(std::size_t size, bool noteOwned = false);
Block* find(plat::MemHandle handle);
// A note-owned block showing length bytes of the note's packed items from `from` on.
plat::MemHandle allocateWindow(std::shared_ptr<std::uint8_t[]> bytes, std::size_t from, std::size_t length);
// Frees a block the emulator made for a note; answers false when it was still locked, which
// the caller then reports with reportLateLock (so that the owner's name is built only then).
bool releaseNoteBlock(plat::MemHandle handle);
void reportLateLock(plat::MemHandle handle, const std::string& owner);
// Replaces a caller's block's content (used for buffers the emulator fills).
plat::MemHandle allocateWith(std::vector<std::uint8_t> data);

}  // namespace sim::store::mem
