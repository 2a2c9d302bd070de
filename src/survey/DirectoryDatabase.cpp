/*
 * Turns the server directory into the work queue of the survey. DirectoryDatabase must be opened
 * first; until that succeeds, addEntries does nothing. buildWorkQueue then calls addEntries once
 * for each mail view, and addEntries filters the documents found under a key and appends those of
 * this server. Failures are logged and counted, not passed on, so a queue may be incomplete and
 * viewReadFailures is the sign of it.
 */
#include "survey/DirectoryDatabase.h"

#include "notes/NotesException.h"
#include "task/Configuration.h"
#include "task/Log.h"
#include "task/NameTables.h"
#include "task/StatusLine.h"
#include "task/TaskGlobals.h"
#include "task/Text.h"

namespace {

const char* const kDirectoryFile = "names.nsf";
const char* const kUsersView = "$Users";
const char* const kMailInKey = "Databases";

}  // namespace

void DirectoryDatabase::open(const std::string& serverFullName) {
    NotesDatabase::open("", kDirectoryFile);
    if (!isOpen) return;
    usersView = getView(kUsersView);
    fullServerName = serverFullName;
    // Set last, so that an exception from getView leaves the object not ready.
    notReady = false;
}

void DirectoryDatabase::addEntries(const std::string& viewName, const std::string& key, MailFileKind kind,
                                   WorkQueue& queue) {
    if (notReady) return;
    std::vector<plat::NoteId> noteIDs;
    try {
        NotesView view = getView(viewName);
        try {
            // When this throws, the assignment does not happen and noteIDs stays empty; the catch
            // then takes the partial matches from the view itself.
            noteIDs = view.getAllDocsByKey(key);
        } catch (const NotesException& e) {
            // The documents found before the read failed are still this server's; they are
            // queued, and the view contributes nothing more.
            logError(e);
            ++viewReadFailures;
            if (view.view) noteIDs = view.view->keyMatches;
            if (noteIDs.empty()) return;
        }
        for (plat::NoteId noteID : noteIDs) {
            NotesDocument document = getDocumentByNoteID(noteID);
            // Finding a document under the key is not proof enough: its mail server must also be
            // this one, by full name and ignoring letter case.
            if (!equalsIgnoreCase(document.getItemValueString("MailServer"), fullServerName)) continue;
            // A mail-in database document passes by its form alone; other documents need "1" in
            // MailSystem.
            if (document.getItemValueString("MailSystem") != "1" && document.getItemValueString("Form") != "Database")
                continue;
            MailFileEntry entry;
            entry.kind = kind;
            entry.fullName = document.getItemValueString("FullName");
            entry.mailFile = document.getItemValueString("MailFile");
            if (entry.mailFile.empty()) {
                logFormat(1, "Warning, No mail file set for %s - skipping", entry.fullName.c_str());
                continue;
            }
            queue.push_back(std::move(entry));
        }
    } catch (const NotesException& e) {
        logError(e);
        // Entries already appended stay in the queue, but the rest of the view is lost, so this
        // counts as a failed read as well.
        ++viewReadFailures;
    }
}

void buildWorkQueue(DirectoryDatabase& directory, const Configuration& configuration, WorkQueue& queue,
                    StatusLine& statusLine) {
    logText(globalDebug, "Debug, Building work queue...");
    statusLine.setText("Building work queue...");
    for (std::size_t position = 0; position < mailViewNames.size(); ++position) {
        const std::string key = position == 0 ? configuration.serverName : std::string(kMailInKey);
        // The position is also the kind: 0 gives Person with the server name as key, 1 gives
        // MailInDatabase with "Databases". The order of mailViewNames must therefore follow the
        // values of MailFileKind.
        directory.addEntries(mailViewNames[position], key, static_cast<MailFileKind>(position), queue);
    }
    logFormat(globalDebug, "Debug, Number of databases to process is: %d", static_cast<int>(queue.size()));
}
