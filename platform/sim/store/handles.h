// The handles of the store: open databases (and the data directory opened as one) and open
// notes. The audit lists what is still open; resetAll releases it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/types.h"
#include "store/dbfile.h"

namespace sim::store {

struct OpenDatabase {
    std::shared_ptr<DatabaseFile> file;  // empty for the data directory
    std::filesystem::path directory;     // the folder, when this is a directory handle
    std::string relative;                // as the server writes it
    bool isDirectory() const { return !file; }
};

struct OpenNote {
    std::shared_ptr<DatabaseFile> file;
    NoteRecord record;
    // The blocks behind the item locations handed out since the note was opened or last
    // changed, each with the offset in the packed items where it begins.
    struct Segment {
        plat::MemHandle block = 0;
        std::size_t start = 0;
    };
    std::vector<Segment> segments;
    // Index of the item the last lookup by name (from the first item) found: a document's reads
    // ask for one name several times in a row. Forgotten whenever the items change.
    mutable int lastFound = -1;
    // Hashes of the items' names (A-Z folded), sorted, while they are all different (unknown
    // until a write asks): then any item of a name is its first and only one. Writers set the
    // items of a note in the order it stores them, so a write looks first after the last one.
    std::optional<std::vector<std::uint64_t>> uniqueNames;
    std::size_t nextWrite = 0;

    ~OpenNote();
    std::string describe() const;  // "note 20E of mail\jdoe.nsf", for the audit
    void layout();       // makes the blocks when locations are first wanted
    void invalidate();   // the note changed: every location handed out so far is void
    // Where item i and its value are (after layout).
    plat::ItemLocation itemAt(std::size_t i) const;
    plat::ValueLocation valueAt(plat::ItemLocation item, std::size_t i) const;  // item: itemAt(i)
    int indexOf(plat::ItemLocation location) const;  // -1 when not one of this note's

private:
    const Segment& segmentOf(std::size_t packedOffset) const;
    const Segment* segmentNamed(plat::MemHandle block) const;
    // Item walks ask for the item after the one they were just given: look there first.
    mutable std::size_t lastIndex_ = 0;
};

plat::DbHandle addDatabase(std::shared_ptr<OpenDatabase> db);
std::shared_ptr<OpenDatabase> findDatabase(plat::DbHandle handle);
OpenDatabase* databaseAt(plat::DbHandle handle);  // nullptr when not open; valid until closed
bool removeDatabase(plat::DbHandle handle);

plat::NoteHandle addNote(std::shared_ptr<OpenNote> note);
OpenNote* findNote(plat::NoteHandle handle);  // nullptr when not open; valid until closed
bool removeNote(plat::NoteHandle handle);

// The data directory of the running server (empty without a runtime).
std::filesystem::path dataDirectory();

}  // namespace sim::store
