// Guards for platform memory blocks, so that every lock is undone and every block the system
// allocated is freed inside the operation that got it, on its failure paths too.
#pragma once

#include <cstdint>

#include "plat/memory.h"
#include "plat/types.h"

// Holds one lock on a block for its lifetime.
class LockedMemory {
public:
    explicit LockedMemory(plat::MemHandle handle)
        : handle_(handle), base_(handle != 0 ? static_cast<std::uint8_t*>(plat::memLock(handle)) : nullptr) {}
    ~LockedMemory() { unlock(); }
    LockedMemory(const LockedMemory&) = delete;
    LockedMemory& operator=(const LockedMemory&) = delete;

    std::uint8_t* data() const { return base_; }
    // Size of the whole block; 0 when it could not be locked.
    std::uint32_t size() const { return base_ != nullptr ? plat::memSize(handle_) : 0; }
    void unlock() {
        if (base_ != nullptr) plat::memUnlock(handle_);
        base_ = nullptr;
    }

private:
    plat::MemHandle handle_;
    std::uint8_t* base_;
};

// Frees a block that the system allocated when it goes out of scope.
class OwnedMemory {
public:
    explicit OwnedMemory(plat::MemHandle handle = 0) : handle_(handle) {}
    ~OwnedMemory() { reset(); }
    OwnedMemory(const OwnedMemory&) = delete;
    OwnedMemory& operator=(const OwnedMemory&) = delete;

    plat::MemHandle get() const { return handle_; }
    plat::MemHandle* out() {
        reset();
        return &handle_;
    }
    void reset() {
        if (handle_ != 0) plat::memFree(handle_);
        handle_ = 0;
    }

private:
    plat::MemHandle handle_;
};

// The bytes of an item value as far as they lie inside the locked block: a value location
// whose offset or length runs past the block's end is cut at the end (complete is then false).
struct ValueBytes {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    bool complete = false;
};

inline ValueBytes valueBytes(const LockedMemory& block, std::uint32_t offset, std::uint32_t length) {
    ValueBytes value;
    const std::uint32_t blockSize = block.size();
    if (block.data() == nullptr || offset >= blockSize) return value;
    value.data = block.data() + offset;
    value.length = blockSize - offset < length ? blockSize - offset : length;
    value.complete = value.length == length;
    return value;
}

inline std::uint16_t readWord(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
