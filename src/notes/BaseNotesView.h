// Owner of a view's collection while one operation runs: the index read and the key lookups.
// Each operation opens the collection, reads and closes it again, so no collection or entry
// buffer is held between calls. Exists only under std::shared_ptr (std::make_shared).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notes/BaseNotesDatabase.h"
#include "plat/types.h"

class BaseNotesView : public std::enable_shared_from_this<BaseNotesView> {
public:
    BaseNotesView(DbHandleCell dbHandle, plat::NoteId viewNoteID);
    // Closes the collection and frees the buffer when still held.
    ~BaseNotesView();
    BaseNotesView(const BaseNotesView&) = delete;
    BaseNotesView& operator=(const BaseNotesView&) = delete;

    // Appends the view's document IDs to list in index order: no category or total rows, each
    // ID once (also against what list held before). openFlags 0, or kCollectionRebuild.
    // Throws with context "NotesView::fetchIndex".
    void fetchIndex(std::uint16_t openFlags, std::vector<plat::NoteId>& list);
    // Every document under the key (whole key, letter case ignored), each once, in index
    // order. Throws with context "NotesView::getAllDocsByKey".
    const std::vector<plat::NoteId>& getAllDocsByKey(const std::string& key);
    // The first entry under the key; 0 when none. Throws with context "NotesView::getDocByKey".
    plat::NoteId getDocByKey(const std::string& key);
    // Frees the entry buffer, closes the collection, sets invalid.
    void close();

    plat::CollectionHandle collection = 0;
    bool invalid = true;
    plat::CollectionPosition position{};
    plat::MemHandle entryBuffer = 0;
    std::uint16_t signalFlags = 0;
    plat::NoteId viewNoteID = 0;
    std::uint32_t entryCount = 0;  // entries of the last index read, or matches of the last key lookup
    DbHandleCell dbHandle;
    std::vector<plat::NoteId> keyMatches;

private:
    void resetPosition();
    plat::DbHandle db() const { return dbHandle ? *dbHandle : 0; }
    // Opens the collection; on failure closes and throws with context.
    void openCollection(std::uint16_t openFlags, const char* context);
    // One read from position (skipNavigator, skip 1, onward, all entries, note IDs only) into
    // entryBuffer and signalFlags; answers the number of entries returned. On failure closes
    // and throws with context. Brings the collection up to date on the exact index-changed
    // signal.
    std::uint32_t readEntries(std::uint16_t skipNavigator, const char* context);
    // Hands the IDs of entryBuffer to take (until it answers false) and frees the buffer. A
    // buffer that cannot be decoded closes the view and throws with context.
    template <class Take>
    void takeEntries(std::uint32_t returned, const char* context, Take take);
    // Frees entryBuffer (unlocked) and sets it to 0.
    void releaseBuffer();
    // Closes the collection at the end of a good operation; invalid keeps its value.
    void closeCollection();
};
