// Numeric codes shared by the system and the platform: status codes, item data types, note
// classes and the flag words of the operations. The system relies on the values that its own
// documentation names (546, 1121, 259, the type words); the rest are this platform's choice.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat {

// ---- status codes (error code part of a status word) ----
namespace status {
constexpr Status kInvalidHandle = 257;      // "Invalid handle"
constexpr Status kNoMemory = 258;           // "Insufficient memory"
constexpr Status kFileMissing = 259;        // "File does not exist" (whole status, tested)
constexpr Status kDatabaseDamaged = 260;    // "Database is damaged and cannot be opened"
constexpr Status kBadPath = 261;            // "Invalid file name or path"
constexpr Status kNoteMissing = 262;        // "Note does not exist"
constexpr Status kNoteDeleted = 263;        // "Note has been deleted"
constexpr Status kIoError = 264;            // "Database file could not be read or written"
constexpr Status kBufferTooSmall = 265;     // "Buffer is too small"
constexpr Status kBadArgument = 266;        // "Invalid argument"
constexpr Status kNotDirectory = 267;       // "Operation needs a database, not a directory"
constexpr Status kDiskFull = 268;           // "The disk is full"
constexpr Status kFileExists = 269;         // "A file of that name exists already"
constexpr Status kItemNotFound = 546;       // "Note item not found" (end of an item walk)
constexpr Status kItemTooLarge = 547;       // "Item value is too large"
constexpr Status kBadItemValue = 548;       // "Item value is malformed"
constexpr Status kFormulaSyntax = 640;      // "Formula syntax error"
constexpr Status kFormulaFunction = 641;    // "Unknown @function in formula"
constexpr Status kFormulaEval = 642;        // "Formula could not be evaluated"
constexpr Status kEntryNotFound = 700;      // "Entry not found in index" (exact text, tested)
constexpr Status kCollectionInvalid = 701;  // "View collection is not valid"
constexpr Status kObjectMissing = 702;      // "Object does not exist"
constexpr Status kTimeText = 800;           // "Unable to interpret time or date"
constexpr Status kTimeInvalid = 801;        // "Time value is out of range"
constexpr Status kNoServerName = 900;       // "Server name is not configured"
constexpr Status kNameSyntax = 901;         // "Distinguished name is malformed"
constexpr Status kQueueExists = 1121;       // "Message queue already exists" (whole status, tested)
constexpr Status kQueueMissing = 1122;      // "Message queue does not exist"
constexpr Status kQueueNotCreated = 1123;   // the claim could not be written (not held by anyone)
constexpr Status kNotInitialized = 1200;    // "Platform runtime is not initialized"
}  // namespace status

// ---- item data type words ----
namespace type {
constexpr std::uint16_t kRichText = 0x0001;
constexpr std::uint16_t kObject = 0x0003;
constexpr std::uint16_t kNumber = 0x0300;
constexpr std::uint16_t kNumberList = 0x0301;
constexpr std::uint16_t kTime = 0x0400;
constexpr std::uint16_t kTimeList = 0x0401;
constexpr std::uint16_t kText = 0x0500;
constexpr std::uint16_t kTextList = 0x0501;
constexpr std::uint16_t kRfc822Text = 0x0502;
}  // namespace type

// ---- item flags (append) ----
constexpr std::uint16_t kItemSummary = 0x0004;

// ---- note classes (bit mask) ----
namespace noteclass {
constexpr std::uint16_t kDocument = 0x0001;
constexpr std::uint16_t kInfo = 0x0002;
constexpr std::uint16_t kForm = 0x0004;
constexpr std::uint16_t kView = 0x0008;
constexpr std::uint16_t kIcon = 0x0010;
constexpr std::uint16_t kDesign = 0x0020;
constexpr std::uint16_t kAcl = 0x0040;
constexpr std::uint16_t kHelpIndex = 0x0080;
constexpr std::uint16_t kHelp = 0x0100;
constexpr std::uint16_t kFilter = 0x0200;
constexpr std::uint16_t kField = 0x0400;  // shared field, such as $TemplateBuild
constexpr std::uint16_t kReplicationFormula = 0x0800;
constexpr std::uint16_t kPrivate = 0x1000;
constexpr std::uint16_t kAll = 0x7FFF;
}  // namespace noteclass

// The icon note stands at this fixed ID in every database.
constexpr NoteId kIconNoteId = 0xFFFF0010;

// ---- note open flags, header selectors ----
constexpr std::uint32_t kOpenSummaryAndObjects = 0x3000000;  // what the system passes
namespace info {
constexpr std::uint16_t kNoteId = 1;       // 4 bytes
constexpr std::uint16_t kNoteClass = 3;    // 2 bytes
constexpr std::uint16_t kModified = 4;     // 8 bytes
constexpr std::uint16_t kAddedToFile = 13; // 8 bytes
}  // namespace info

// ---- profile open flags ----
constexpr std::uint32_t kProfileOpenExisting = 1;

// ---- stored structure kinds (stored length, stored-to-memory conversion) ----
namespace structkind {
constexpr std::uint16_t kTimestamp = 10;         // 8 bytes stored
constexpr std::uint16_t kSummaryHeader = 18;     // 4 bytes stored: total length, item count
constexpr std::uint16_t kObjectDescriptor = 58;  // 10 bytes stored, see ObjectDescriptor
}  // namespace structkind

// Memory form of a stored object descriptor.
struct ObjectDescriptor {
    std::uint16_t objectType;  // kObjectFile for a file attachment
    std::uint32_t objectId;
};
constexpr std::uint16_t kObjectFile = 0;

// ---- search ----
constexpr std::uint16_t kSearchSummary = 0x0002;   // hand each match's summary buffer
constexpr std::uint16_t kSearchFileType = 0x0004;  // directory listing instead of notes
// File-type mask for a directory search (low byte: kind of file).
constexpr std::uint16_t kFileAnyDatabase = 0x0004;
constexpr std::uint16_t kFileRecursive = 0x2000;
constexpr std::uint16_t kFileNoParentEntries = 0x4000;

// ---- collections ----
constexpr std::uint16_t kCollectionRebuild = 0x0001;  // open flag: rebuild the index first
// Navigators of a collection read.
constexpr std::uint16_t kNavCurrent = 0;
constexpr std::uint16_t kNavNext = 1;
// Return mask bit: note IDs only.
constexpr std::uint32_t kReturnNoteId = 0x00000001;
// Signal word bits of a collection read.
constexpr std::uint16_t kSignalIndexChanged = 0x0004;
constexpr std::uint16_t kSignalMore = 0x0020;
// Find flags: the whole key must match, letter case ignored; position at the first match.
constexpr std::uint16_t kFindWholeKeyCaseInsensitive = 0x0002;
// Note IDs of category rows (and other non-document rows) carry the top bit.
constexpr NoteId kCategoryIdBit = 0x80000000;

// ---- time ----
constexpr std::uint16_t kTimeConstantMinimum = 0;  // the fixed value that stands for "no time"

}  // namespace plat
