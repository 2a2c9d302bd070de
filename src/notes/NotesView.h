// A view as the system holds it: the whole index read once when it is made, walked in index
// order, and the key lookups of its BaseNotesView. Copies share the database and the
// BaseNotesView and copy the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notes/BaseNotesView.h"
#include "notes/NotesDocument.h"
#include "plat/types.h"

class BaseNotesDatabase;

class NotesView {
public:
    // Invalid, empty, holds nothing.
    NotesView() = default;
    // Makes the BaseNotesView and reads the index. A failed read is written to the console as
    // an error line and goes no further: the view is then invalid and holds the IDs read
    // before the failure.
    NotesView(std::shared_ptr<BaseNotesDatabase> database, plat::NoteId viewNoteID);
    // Makes the BaseNotesView without reading the index: valid for the key lookups, holds no
    // IDs, so the walk gives nothing and count stays 0.
    static NotesView forKeyLookups(std::shared_ptr<BaseNotesDatabase> database, plat::NoteId viewNoteID);

    // The document of the first entry; invalid when the view is empty.
    NotesDocument getFirstDocument();
    // The document of the next entry; invalid at and past the end, again and again.
    NotesDocument getNextDocument();
    // The document of the first entry under the key; invalid when none.
    NotesDocument getDocumentByKey(const std::string& key);
    // Re-reads the index with the rebuild request; exceptions pass to the caller.
    void refresh();

    // The key lookups of the view member, for callers that hold only the NotesView. Without a
    // view member: an empty list and 0.
    std::vector<plat::NoteId> getAllDocsByKey(const std::string& key) const;
    plat::NoteId getDocByKey(const std::string& key) const;

    bool invalid = true;
    std::shared_ptr<BaseNotesDatabase> database;
    std::shared_ptr<BaseNotesView> view;
    std::uint32_t count = 0;
    std::vector<plat::NoteId> noteIDs;  // every document of the view, index order, each once
    std::size_t cursor = 0;

private:
    NotesDocument documentAt(std::size_t index) const;
};
