// Basic types of the platform interface: status words, opaque handles, timestamps and the
// fixed-layout records the system decodes. Everything here is plain data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// 16-bit status word; 0 is success. The error code is (status & kErrorMask); the two top bits
// are flags that never change what the status means.
using Status = std::uint16_t;
constexpr Status kNoError = 0;
constexpr Status kErrorMask = 0x3FFF;
constexpr Status errorCode(Status s) { return static_cast<Status>(s & kErrorMask); }

// Opaque handles. 0 is never a valid handle.
using DbHandle = std::uint32_t;          // database, or the data directory opened as one
using NoteHandle = std::uint32_t;        // an open note
using MemHandle = std::uint32_t;         // a block of platform memory (lock to use)
using QueueHandle = std::uint32_t;       // message queue
using StatusLineHandle = std::uint32_t;  // a line of the task status list
using CollectionHandle = std::uint16_t;  // an open view collection
using ModuleHandle = std::uintptr_t;     // the task's module

using NoteId = std::uint32_t;

// The widths the system decodes and stores: the same on every target (long is 32 bits on
// 64-bit Windows, 64 on Linux, so nothing here may be a long).
static_assert(sizeof(Status) == 2);
static_assert(sizeof(NoteId) == 4);
static_assert(sizeof(DbHandle) == 4 && sizeof(NoteHandle) == 4 && sizeof(MemHandle) == 4);
static_assert(sizeof(QueueHandle) == 4 && sizeof(StatusLineHandle) == 4);
static_assert(sizeof(CollectionHandle) == 2);
static_assert(sizeof(ModuleHandle) == sizeof(void*));

// Timestamp: two 32-bit words whose meaning belongs to the platform. Only the time operations
// make, compare, shift, format or break one down; the system copies it whole.
struct Timestamp {
    std::uint32_t words[2];
};
static_assert(sizeof(Timestamp) == 8 && sizeof(Timestamp::words[0]) == 4);

// Location of an item value: the value begins at lock(memory) + offset with its 16-bit type
// word first.
struct ValueLocation {
    MemHandle memory;
    std::uint16_t offset;
};

// Location of an item inside an open note, used to walk the items one after the other.
struct ItemLocation {
    MemHandle memory;
    std::uint16_t offset;
};

// Replica record as the platform hands it out (20 bytes).
struct ReplicaRecord {
    std::uint32_t id[2];           // replica ID, word 0 and word 1
    std::uint16_t flags;           // kReplicaDisabled and others
    std::uint16_t cutoffInterval;  // days
    Timestamp cutoff;
};
static_assert(sizeof(ReplicaRecord) == 20);
constexpr std::uint16_t kReplicaDisabled = 0x0004;

// Quota record: ten words; 0 warning threshold, 1 quota limit, 2 current size, 5 space in use,
// all in kilobytes. The other words are reserved.
struct QuotaRecord {
    std::uint32_t words[10];
};
static_assert(sizeof(QuotaRecord) == 40);
enum QuotaWord : int { kQuotaWarning = 0, kQuotaLimit = 1, kQuotaCurrentSize = 2, kQuotaInUse = 5 };

// Database option bits.
constexpr std::uint32_t kDbOptionFullTextIndex = 0x1;

// Parts of the 128-byte database information buffer.
constexpr std::size_t kDbInfoSize = 128;
enum DbInfoPart : std::uint16_t { kInfoTitle = 0, kInfoCategories = 1, kInfoClass = 2, kInfoInheritFrom = 3 };

// Origin record of a note, 28 bytes: file ID (8), creation timestamp (bytes 8 to 15), sequence
// number (4), sequence timestamp (8).
struct OriginRecord {
    std::uint8_t bytes[28];
};
static_assert(sizeof(OriginRecord) == 28);
constexpr std::size_t kOriginCreatedOffset = 8;

// Collection position: where a view read or a key find starts or stopped.
struct CollectionPosition {
    std::uint16_t level;
    std::uint8_t minLevel;
    std::uint8_t maxLevel;
    std::uint32_t tumbler[32];
};
static_assert(sizeof(CollectionPosition) == 132);

// Local time record: ten signed 32-bit fields, then the timestamp to convert.
struct LocalTimeFields {
    std::int32_t year;
    std::int32_t month;    // 1..12
    std::int32_t day;      // 1..31
    std::int32_t weekday;  // 1 (Sunday) .. 7
    std::int32_t hour;
    std::int32_t minute;
    std::int32_t second;
    std::int32_t hundredth;
    std::int32_t daylightSaving;  // 1 while daylight saving time is in force
    std::int32_t utcOffsetMinutes;
    Timestamp value;
};
static_assert(sizeof(LocalTimeFields) == 48);

// Search match record handed to a search callback: the note ID stands at bytes 16 to 19
// (little-endian), the note class at bytes 20 to 21.
constexpr std::size_t kMatchRecordSize = 24;
constexpr std::size_t kMatchNoteIdOffset = 16;
constexpr std::size_t kMatchClassOffset = 20;

}  // namespace plat
