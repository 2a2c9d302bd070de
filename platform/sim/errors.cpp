// The one table from error code to text.
#include <cstring>

#include "errors.h"
#include "plat/codes.h"
#include "plat/env.h"
#include "runtime.h"

namespace sim {

// Returns string literals, which live as long as the program, so the caller has nothing to free.
// No path returns null, so errorText can measure the result without a check.
const char* errorTextFor(plat::Status code) {
    using namespace plat::status;
    // errorCode strips the flag bits first; with them left in, a flagged code would match no case
    // and end in the default.
    switch (plat::errorCode(code)) {
        case kInvalidHandle: return "Invalid handle";
        case kNoMemory: return "Insufficient memory";
        case kFileMissing: return "File does not exist";
        case kDatabaseDamaged: return "Database is damaged and cannot be opened";
        case kBadPath: return "Invalid file name or path";
        case kNoteMissing: return "Note does not exist";
        case kNoteDeleted: return "Note has been deleted";
        case kIoError: return "Database file could not be read or written";
        case kBufferTooSmall: return "Buffer is too small";
        case kBadArgument: return "Invalid argument";
        case kNotDirectory: return "Operation needs a database, not a directory";
        case kItemNotFound: return "Note item not found";
        case kItemTooLarge: return "Item value is too large";
        case kBadItemValue: return "Item value is malformed";
        case kFormulaSyntax: return "Formula syntax error";
        case kFormulaFunction: return "Unknown @function in formula";
        case kFormulaEval: return "Formula could not be evaluated";
        case kEntryNotFound: return "Entry not found in index";
        case kCollectionInvalid: return "View collection is not valid";
        case kObjectMissing: return "Object does not exist";
        case kTimeText: return "Unable to interpret time or date";
        case kTimeInvalid: return "Time value is out of range";
        case kNoServerName: return "Server name is not configured";
        case kDiskFull: return "The disk is full";
        case kFileExists: return "A file of that name exists already";
        case kNameSyntax: return "Distinguished name is malformed";
        case kQueueExists: return "Message queue already exists";
        case kQueueMissing: return "Message queue does not exist";
        case kQueueNotCreated: return "Message queue could not be created: the server's run folder cannot be written";
        case kNotInitialized: return "Platform runtime is not initialized";
        default: return "";
    }
}

}  // namespace sim

namespace plat {

// Copies as much of the text as fits, with a terminating zero whenever there is a buffer, and
// returns the length without that zero. The unnamed first argument is not used.
std::uint16_t errorText(const void*, Status code, char* buffer, std::uint16_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) return 0;
    // Set before the operation is entered, so the early return below leaves an empty string and
    // not the buffer's old content.
    buffer[0] = '\0';
    SIM_OPERATION("errorText");
    if (simCall_.status) return 0;
    const char* text = sim::errorTextFor(code);
    std::size_t n = std::strlen(text);
    // Keeps one byte for the zero: a buffer of 8 gets "Invalid" from "Invalid handle" and 7 is
    // returned; a buffer of 1 gets just the zero.
    if (n > static_cast<std::size_t>(bufferSize - 1)) n = bufferSize - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<std::uint16_t>(n);
}

}  // namespace plat
