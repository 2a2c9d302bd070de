/*
 * Walks a view's note IDs in order and looks up documents by key. The constructor and refresh()
 * let BaseNotesView fill noteIDs, then take count and invalid from the result. The cursor indexes
 * that list, and documentAt() makes the NotesDocument only when asked. Key lookups go to the
 * BaseNotesView and leave the cursor alone.
 */
#include "notes/NotesView.h"

#include "notes/BaseNotesDatabase.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "task/Log.h"

NotesView::NotesView(std::shared_ptr<BaseNotesDatabase> db, plat::NoteId viewNoteID) : database(std::move(db)) {
    if (!database) return;
    view = std::make_shared<BaseNotesView>(database->dbHandleCell, viewNoteID);
    try {
        view->fetchIndex(0, noteIDs);
    } catch (const NotesException& e) {
        logError(e);
    }
    count = static_cast<std::uint32_t>(noteIDs.size());
    cursor = 0;
    invalid = view->invalid;
}

NotesView NotesView::forKeyLookups(std::shared_ptr<BaseNotesDatabase> db, plat::NoteId viewNoteID) {
    NotesView lookups;
    lookups.database = std::move(db);
    if (!lookups.database) return lookups;
    lookups.view = std::make_shared<BaseNotesView>(lookups.database->dbHandleCell, viewNoteID);
    // No index read happens here to settle the flag, so it is derived from the ID: 0 means no
    // view.
    lookups.view->invalid = viewNoteID == 0;
    lookups.invalid = lookups.view->invalid;
    return lookups;
}

NotesDocument NotesView::documentAt(std::size_t index) const {
    if (index >= noteIDs.size() || !database) return NotesDocument();
    return NotesDocument(noteIDs[index], database);
}

NotesDocument NotesView::getFirstDocument() {
    if (noteIDs.empty()) return NotesDocument();
    cursor = 0;
    return documentAt(cursor);
}

NotesDocument NotesView::getNextDocument() {
    // The cursor stops at the list size: with three entries it goes 0, 1, 2, 3 and stays at 3. A
    // walk starts with getFirstDocument(), since this steps before it reads.
    if (cursor < noteIDs.size()) ++cursor;
    return documentAt(cursor);
}

NotesDocument NotesView::getDocumentByKey(const std::string& key) {
    if (!view || !database) return NotesDocument();
    const plat::NoteId id = view->getDocByKey(key);
    if (id == 0) return NotesDocument();
    return NotesDocument(id, database);
}

void NotesView::refresh() {
    // Cleared before the close and the read, so a failure in either leaves no stale IDs behind.
    noteIDs.clear();
    count = 0;
    cursor = 0;
    if (!view) return;
    view->close();
    try {
        view->fetchIndex(plat::kCollectionRebuild, noteIDs);
    } catch (const NotesException&) {
        // Keeps count in step with the IDs read before the failure.
        count = static_cast<std::uint32_t>(noteIDs.size());
        invalid = view->invalid;
        throw;
    }
    count = static_cast<std::uint32_t>(noteIDs.size());
    invalid = view->invalid;
}

std::vector<plat::NoteId> NotesView::getAllDocsByKey(const std::string& key) const {
    return view ? view->getAllDocsByKey(key) : std::vector<plat::NoteId>{};
}

plat::NoteId NotesView::getDocByKey(const std::string& key) const { return view ? view->getDocByKey(key) : 0; }
