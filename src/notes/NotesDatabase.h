// The database as the rest of the system holds it: open by server and path, the icon note
// facts, the getters, the document operations and the view lookup.
#pragma once

#include <memory>
#include <string>

#include "notes/BaseNotesDatabase.h"
#include "notes/NotesDocument.h"
#include "notes/NotesView.h"
#include "plat/types.h"

class NotesDatabase {
public:
    NotesDatabase() = default;
    ~NotesDatabase();
    NotesDatabase(const NotesDatabase&) = default;
    NotesDatabase& operator=(const NotesDatabase&) = default;

    // Opens the database (empty server: local). A missing file (status exactly 259) returns
    // normally with isOpen false; any other failure throws NotesException. A database held
    // already is let go first (closed when this was its last holder).
    void open(const std::string& server, const std::string& filePath);

    // These throw NotesException("NotesDatabase::<name>", "Database is not open") while
    // isOpen is false.
    std::string getTemplateBuildName() const;
    std::string getTemplateBuild() const;
    bool isReplication() const;
    bool isFullTextIndexed() const;
    double getSize() const;  // quota word 2, kilobytes
    // Throws "Unable to open view " + name when there is none; a view whose index cannot be
    // read comes back invalid.
    NotesView getView(const std::string& name) const;
    // Finds the view as getView does, with the same exceptions, but reads none of its index:
    // the view answers getAllDocsByKey, getDocByKey and getDocumentByKey and holds no IDs.
    // For callers that only look up keys, where the whole index of a large view is waste.
    NotesView getViewForKeyLookups(const std::string& name) const;
    // A note, profile or new note that cannot be had gives an invalid NotesDocument.
    NotesDocument getDocumentByNoteID(plat::NoteId noteID) const;
    NotesDocument getProfileDocument(const std::string& profileName) const;
    NotesDocument newDocument() const;
    // True exactly when profile "archive database profile" has ArchiveDatabase equal to "1".
    bool isArchiveDatabase() const;

    // Stored values, "" when no database is held.
    std::string getReplicaID() const;
    std::string getTemplateName() const;
    std::string getTitle() const;
    std::string getIconFlags() const { return iconFlags; }

    std::shared_ptr<BaseNotesDatabase> base;
    bool isOpen = false;
    std::string server;
    std::string filePath;
    std::string iconFlags;
    double softDeleteExpireHours = 0;

private:
    void readIconNoteInfo();
    void requireOpen(const char* operation) const;
};
