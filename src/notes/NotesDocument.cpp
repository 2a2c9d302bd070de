/*
 * Forwards item reads and writes to a shared BaseNotesDocument and turns a failed construction
 * into an invalid handle. The constructors take over the database reference and pass their
 * arguments to construct(), which makes the document and copies its invalid flag. Each forwarder
 * tests document first, so a handle without one gives a fallback value or ignores the write.
 * Exceptions from a held document pass through to the caller.
 */
#include "notes/NotesDocument.h"

#include "notes/BaseNotesDatabase.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/time.h"

namespace {

// Makes the BaseNotesDocument; a NotesException from that leaves the document invalid.
template <class... Args>
void construct(NotesDocument& doc, Args&&... args) {
    // Without a database the member defaults stand: invalid is true and document is empty.
    if (!doc.database) return;
    try {
        // The handle cell goes last, after the caller's arguments: an existing note passes
        // (noteID, cell), a new note just (cell).
        doc.document = std::make_shared<BaseNotesDocument>(std::forward<Args>(args)..., doc.database->dbHandleCell);
        doc.invalid = doc.document->invalid;
    } catch (const NotesException&) {
        // Only NotesException is absorbed; another exception, such as std::bad_alloc, still leaves
        // the constructor.
        doc.document.reset();
        doc.invalid = true;
    }
}

}  // namespace

// The parameter db is empty after the move, so construct() reads the database member instead.
NotesDocument::NotesDocument(plat::NoteId noteID, std::shared_ptr<BaseNotesDatabase> db) : database(std::move(db)) {
    construct(*this, noteID);
}

NotesDocument::NotesDocument(std::shared_ptr<BaseNotesDatabase> db) : database(std::move(db)) { construct(*this); }

NotesDocument::NotesDocument(const std::string& profileName, std::shared_ptr<BaseNotesDatabase> db)
    : database(std::move(db)) {
    // construct() copies the invalid flag before the reset below, so the handle stays invalid once
    // its document is dropped.
    construct(*this, profileName, std::string(), BaseNotesDocument::NoThrow{});
    // A profile that is not there leaves no document behind, as a failed open by ID does.
    if (document && document->invalid) document.reset();
}

std::vector<std::string> NotesDocument::getItemValue(const std::string& name) const {
    return document ? document->getItemValue(name) : std::vector<std::string>{};
}

std::string NotesDocument::getItemValueString(const std::string& name) const {
    return document ? document->getItemValueString(name) : std::string();
}

plat::Timestamp NotesDocument::getItemValueTimeDate(const std::string& name) const {
    if (document) return document->getItemValueTimeDate(name);
    plat::Timestamp none{};
    // The fallback is the platform's minimum time constant, not the zeroed Timestamp.
    plat::timeConstant(plat::kTimeConstantMinimum, &none);
    return none;
}

std::vector<plat::Timestamp> NotesDocument::getItemValueTimeDateList(const std::string& name) const {
    return document ? document->getItemValueTimeDateList(name) : std::vector<plat::Timestamp>{};
}

std::string NotesDocument::getItemType(const std::string& name) const {
    return document ? document->getItemType(name) : std::string("UNKNOWN");
}

bool NotesDocument::hasItem(const std::string& name) const { return document && document->hasItem(name); }

std::string NotesDocument::getNoteID() const { return document ? document->getNoteID() : std::string("0"); }

// The writers can be const because they change the shared document, not this handle; copies of the
// handle see the change.
void NotesDocument::replaceItemValueText(const std::string& name, const std::string& text) const {
    if (document) document->replaceItemValueText(name, text);
}

void NotesDocument::replaceItemValueNumber(const std::string& name, double value) const {
    if (document) document->replaceItemValueNumber(name, value);
}

void NotesDocument::replaceItemValueTimeDate(const std::string& name, const plat::Timestamp& value) const {
    if (document) document->replaceItemValueTimeDate(name, value);
}

void NotesDocument::replaceItemValueTextList(const std::string& name, const std::vector<std::string>& values) const {
    if (document) document->replaceItemValueTextList(name, values);
}

void NotesDocument::replaceItemValueTimeDateList(const std::string& name,
                                                 const std::vector<plat::Timestamp>& values) const {
    if (document) document->replaceItemValueTimeDateList(name, values);
}

void NotesDocument::removeItem(const std::string& name) const {
    if (document) document->removeItem(name);
}

// Returns normally without a document, so a caller that must know the note was written checks
// document first.
void NotesDocument::save() const {
    if (document) document->save();
}

// This handle keeps its document reference and its invalid flag after the removal.
void NotesDocument::remove() const {
    if (document) document->remove();
}
