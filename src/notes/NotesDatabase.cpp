/*
 * Holds one shared BaseNotesDatabase and passes it to the views and documents made here, so the
 * base lives on while one of them remains. open() swaps in a new base, takes over its isOpen and
 * then reads two facts from the icon note. The calls that need an open database go through
 * requireOpen first; replica ID, template name and title need just a held base.
 */
#include "notes/NotesDatabase.h"

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/item.h"

namespace {

const char* const kArchiveProfile = "archive database profile";

}  // namespace

// Clears just this object's flag; the shared_ptr member then drops its own reference to the base.
NotesDatabase::~NotesDatabase() { isOpen = false; }

void NotesDatabase::open(const std::string& serverName, const std::string& path) {
    if (base) {
        // Views and documents made from the database keep it open until they go; only the
        // last holder closes it, and then a failure to close is reported here.
        std::shared_ptr<BaseNotesDatabase> previous = std::move(base);
        // The base is already moved out and the flag cleared before close() runs, so an exception
        // from it leaves this object closed and holding nothing.
        isOpen = false;
        if (previous.use_count() == 1 && previous->isOpen) previous->close();
    }
    isOpen = false;
    iconFlags.clear();
    softDeleteExpireHours = 0;
    try {
        base = std::make_shared<BaseNotesDatabase>(serverName, path);
        // isOpen has to be set before readIconNoteInfo(), which goes through getDocumentByNoteID()
        // and its requireOpen() check.
        isOpen = base->isOpen;
        server = serverName;
        filePath = path;
        readIconNoteInfo();
    } catch (const NotesException& e) {
        isOpen = false;
        base.reset();
        // The whole status word is compared, flag bits included, so a file-missing code that
        // carries a flag bit is rethrown.
        if (e.status == plat::status::kFileMissing) return;
        throw;
    }
}

void NotesDatabase::readIconNoteInfo() {
    NotesDocument icon = getDocumentByNoteID(plat::kIconNoteId);
    // Without an icon note the empty flags and 0 hours set by open() stand.
    if (icon.invalid) return;
    if (icon.hasItem("$Flags")) iconFlags = icon.getItemValueString("$Flags");
    softDeleteExpireHours = 0;
    if (icon.hasItem("$SoftDeleteExpireHours")) {
        double hours = 0;
        // A nonzero return means the number was read; otherwise the hours stay 0.
        if (plat::itemGetNumber(icon.document->noteHandle, "$SoftDeleteExpireHours", &hours) != 0)
            softDeleteExpireHours = hours;
    }
}

void NotesDatabase::requireOpen(const char* operation) const {
    if (!isOpen || !base) throw NotesException(std::string("NotesDatabase::") + operation, std::string("Database is not open"));
}

std::string NotesDatabase::getTemplateBuildName() const {
    requireOpen("getTemplateBuildName");
    return base->templateBuildName;
}

std::string NotesDatabase::getTemplateBuild() const {
    requireOpen("getTemplateBuild");
    return base->templateBuild;
}

bool NotesDatabase::isReplication() const {
    requireOpen("isReplication");
    return base->replicationEnabled;
}

bool NotesDatabase::isFullTextIndexed() const {
    requireOpen("isFullTextIndexed");
    return base->ftIndexed;
}

double NotesDatabase::getSize() const {
    requireOpen("getSize");
    return static_cast<double>(base->quotaRecord.words[plat::kQuotaCurrentSize]);
}

NotesView NotesDatabase::getView(const std::string& name) const {
    requireOpen("getView");
    const plat::NoteId viewNoteID = base->findView(name);
    return NotesView(base, viewNoteID);
}

NotesView NotesDatabase::getViewForKeyLookups(const std::string& name) const {
    requireOpen("getView");  // the same message as getView, so callers report alike
    return NotesView::forKeyLookups(base, base->findView(name));
}

NotesDocument NotesDatabase::getDocumentByNoteID(plat::NoteId noteID) const {
    requireOpen("getDocumentByNoteID");
    return NotesDocument(noteID, base);
}

NotesDocument NotesDatabase::getProfileDocument(const std::string& profileName) const {
    requireOpen("getProfileDocument");
    return NotesDocument(profileName, base);
}

NotesDocument NotesDatabase::newDocument() const {
    requireOpen("newDocument");
    return NotesDocument(base);
}

bool NotesDatabase::isArchiveDatabase() const {
    NotesDocument profile = getProfileDocument(kArchiveProfile);
    // A missing profile means false, but a database that is not open still throws from
    // getProfileDocument().
    if (profile.invalid) return false;
    return profile.getItemValueString("ArchiveDatabase") == "1";
}

// This getter and the two below test base, not isOpen, and do not throw; after a failed open(),
// which resets base, they return "".
std::string NotesDatabase::getReplicaID() const { return base ? base->replicaID : std::string(); }

std::string NotesDatabase::getTemplateName() const { return base ? base->templateName : std::string(); }

std::string NotesDatabase::getTitle() const { return base ? base->title : std::string(); }
