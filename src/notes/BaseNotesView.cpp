/*
 * Reads note IDs out of a view's collection, either the whole index or the entries under one key.
 * An operation resets position, opens the collection, for a key lookup moves position to the first
 * match, then alternates readEntries and takeEntries before closing. The two share entryBuffer and
 * signalFlags: a read fills them, takeEntries decodes and frees the buffer, and the loops consult
 * the flags to decide whether to read again. Platform and decoding failures pass through close()
 * before the throw, so handles are released and invalid is set.
 */
#include "notes/BaseNotesView.h"

#include <cstdio>
#include <unordered_set>

#include "notes/NotesException.h"
#include "notes/PlatformMemory.h"
#include "plat/codes.h"
#include "plat/memory.h"
#include "plat/view.h"

namespace {

constexpr std::uint32_t kAllEntries = 0xFFFFFFFF;
constexpr std::uint32_t kIdSize = sizeof(plat::NoteId);

// Assembles the ID low byte first, so bytes 78 56 34 12 (hex) give 0x12345678. Going byte by byte
// needs no alignment of the buffer.
plat::NoteId idAt(const std::uint8_t* buffer, std::uint32_t index) {
    const std::uint8_t* p = buffer + index * kIdSize;
    return static_cast<plat::NoteId>(p[0]) | static_cast<plat::NoteId>(p[1]) << 8 |
           static_cast<plat::NoteId>(p[2]) << 16 | static_cast<plat::NoteId>(p[3]) << 24;
}

// Hands the IDs of a read's buffer to take, in order, until take answers false. Answers why the
// buffer cannot be decoded, or an empty text: a buffer that cannot be locked or measured, or
// holds fewer entries than the read returned, is a failed read, never fewer entries, as a key
// lookup answering "not found" for a key that is there makes a second document for it.
template <class Take>
std::string walkBuffer(plat::MemHandle buffer, std::uint32_t returned, Take take) {
    if (buffer == 0) return returned == 0 ? std::string() : "View read returned entries without a buffer";
    LockedMemory block(buffer);
    if (block.data() == nullptr) return "Unable to lock the view read buffer";
    // Rounds down, so a trailing partial ID does not count: with 4-byte IDs, 10 bytes have room
    // for 2, and a read claiming 3 fails. The test comes before the loop, so take sees nothing
    // from a short buffer.
    const std::uint32_t room = block.size() / kIdSize;
    if (returned > room) {
        char text[96];
        std::snprintf(text, sizeof text, "The view read buffer holds %u of %u entries", room, returned);
        return text;
    }
    for (std::uint32_t i = 0; i < returned; ++i)
        if (!take(idAt(block.data(), i))) break;
    // Also reached when take stopped early; that is a normal end, not a failure.
    return std::string();
}

// The list and a set of what it holds, so that the duplicate test of a read stays linear in
// the number of entries however large the view is.
class UniqueIds {
public:
    // Seeding the set from the list is what keeps IDs already there from being appended again. The
    // list is held by reference and must outlive this object.
    explicit UniqueIds(std::vector<plat::NoteId>& list) : list_(list), seen_(list.begin(), list.end()) {}
    void add(plat::NoteId id) {
        if ((id & plat::kCategoryIdBit) != 0) return;
        // insert reports whether the ID was new, so the list keeps the order of first appearance.
        if (seen_.insert(id).second) list_.push_back(id);
    }

private:
    std::vector<plat::NoteId>& list_;
    std::unordered_set<plat::NoteId> seen_;
};

}  // namespace

BaseNotesView::BaseNotesView(DbHandleCell cell, plat::NoteId viewNote) : viewNoteID(viewNote), dbHandle(std::move(cell)) {}

BaseNotesView::~BaseNotesView() { close(); }

// Needed at the start of an operation because position is a member and still holds where the last
// one ended. From this zero position, fetchIndex's kNavNext with skip 1 reaches the first entry.
void BaseNotesView::resetPosition() {
    position = plat::CollectionPosition{};
    position.level = 0;
    position.tumbler[0] = 0;
}

// Can be called repeatedly, as both helpers skip a zero handle; the destructor may therefore
// follow a close made on a failure path.
void BaseNotesView::close() {
    releaseBuffer();
    closeCollection();
    invalid = true;
}

void BaseNotesView::closeCollection() {
    if (collection != 0) plat::collectionClose(collection);
    collection = 0;
}

void BaseNotesView::releaseBuffer() {
    if (entryBuffer == 0) return;
    plat::memFree(entryBuffer);
    entryBuffer = 0;
}

// Overwrites collection without closing it, so the previous operation must have closed its own.
// The local handle keeps the member at 0 when opening fails.
void BaseNotesView::openCollection(std::uint16_t openFlags, const char* context) {
    plat::CollectionHandle opened = 0;
    plat::Status status = plat::collectionOpen(db(), db(), viewNoteID, openFlags, 0, &opened);
    if (status != plat::kNoError) {
        close();
        throw NotesException(context, status);
    }
    collection = opened;
}

std::uint32_t BaseNotesView::readEntries(std::uint16_t skipNavigator, const char* context) {
    // collectionRead overwrites entryBuffer, so a buffer still held would leak.
    releaseBuffer();
    std::uint32_t returned = 0;
    plat::Status status = plat::collectionRead(collection, &position, skipNavigator, 1, plat::kNavNext, kAllEntries,
                                               plat::kReturnNoteId, &entryBuffer, nullptr, nullptr, &returned,
                                               &signalFlags);
    // The flags are compared whole, not masked, so the signal combined with another flag brings no
    // update. A failed update takes the same close-and-throw path as a failed read.
    if (status == plat::kNoError && signalFlags == plat::kSignalIndexChanged)
        status = plat::collectionUpdate(collection);
    if (status != plat::kNoError) {
        close();
        throw NotesException(context, status);
    }
    return returned;
}

// walkBuffer's lock ends when it returns, so the buffer is already unlocked when it is freed here,
// on success or through close().
template <class Take>
void BaseNotesView::takeEntries(std::uint32_t returned, const char* context, Take take) {
    const std::string failure = walkBuffer(entryBuffer, returned, take);
    if (!failure.empty()) {
        close();
        throw NotesException(context, failure);
    }
    releaseBuffer();
}

void BaseNotesView::fetchIndex(std::uint16_t openFlags, std::vector<plat::NoteId>& list) {
    static const char* const kContext = "NotesView::fetchIndex";
    if (viewNoteID == 0 || db() == 0) return;
    resetPosition();
    openCollection(openFlags, kContext);
    // A later failure in the loop sets this back to true through close(). IDs appended by earlier
    // reads stay in the list then.
    invalid = false;
    UniqueIds ids(list);
    do {
        // Replaced on each pass, not summed: reads of 700 and 500 entries leave entryCount at 500.
        entryCount = readEntries(plat::kNavNext, kContext);
        takeEntries(entryCount, kContext, [&ids](plat::NoteId id) {
            ids.add(id);
            return true;
        });
        // A read that returns nothing cannot bring the end nearer; stop rather than spin.
    } while ((signalFlags & plat::kSignalMore) != 0 && entryCount != 0);
    closeCollection();
}

// Answers a reference to keyMatches, which the next call clears; a caller that needs the IDs
// longer must copy them.
const std::vector<plat::NoteId>& BaseNotesView::getAllDocsByKey(const std::string& key) {
    static const char* const kContext = "NotesView::getAllDocsByKey";
    keyMatches.clear();
    resetPosition();
    if (db() == 0) return keyMatches;
    openCollection(0, kContext);
    plat::Status status = plat::collectionFindByKey(collection, plat::kFindWholeKeyCaseInsensitive, key.c_str(),
                                                    &position, &entryCount);
    // An absent key is an ordinary answer, so the collection is closed without setting invalid and
    // nothing is thrown.
    if (plat::errorCode(status) == plat::status::kEntryNotFound) {
        closeCollection();
        return keyMatches;
    }
    if (status != plat::kNoError) {
        close();
        throw NotesException(kContext, status);
    }
    UniqueIds ids(keyMatches);
    std::uint32_t taken = 0;
    std::uint32_t returned = 0;
    do {
        // The lookup left position on the first match; kNavCurrent starts there, where kNavNext
        // would step past it.
        returned = readEntries(plat::kNavCurrent, kContext);
        takeEntries(returned, kContext, [&](plat::NoteId id) {
            // Reads run on past the key to the end of the index, so entryCount marks where the
            // matches stop. With 5 matches and a first read of 3, the second read gives 2 more and
            // the next ID is refused. Rows that ids.add drops still count as taken, since
            // entryCount counts index entries.
            if (taken >= entryCount) return false;
            ++taken;
            ids.add(id);
            return true;
        });
    } while ((signalFlags & plat::kSignalMore) != 0 && taken < entryCount && returned != 0);
    closeCollection();
    return keyMatches;
}

plat::NoteId BaseNotesView::getDocByKey(const std::string& key) {
    static const char* const kContext = "NotesView::getDocByKey";
    resetPosition();
    if (db() == 0) return 0;
    openCollection(0, kContext);
    plat::Status status = plat::collectionFindByKey(collection, plat::kFindWholeKeyCaseInsensitive, key.c_str(),
                                                    &position, &entryCount);
    if (plat::errorCode(status) == plat::status::kEntryNotFound) {
        closeCollection();
        return 0;
    }
    if (status != plat::kNoError) {
        close();
        throw NotesException(kContext, status);
    }
    plat::NoteId result = 0;
    const std::uint32_t returned = readEntries(plat::kNavCurrent, kContext);
    // Refusing after the first ID ends the walk at once. If the read returns no entries, the
    // lambda is not called and result stays 0.
    takeEntries(returned, kContext, [&result](plat::NoteId id) {
        result = id;
        return false;
    });
    closeCollection();
    return result;
}
