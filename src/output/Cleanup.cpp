// Removal of this server's summary and statistics documents whose database was not surveyed
// in this run.
#include <cstdio>

#include "notes/NotesException.h"
#include "output/QuorvelDatabase.h"
#include "task/Log.h"
#include "task/TaskGlobals.h"

namespace {

// Exact bytes, letter case included. An empty replica ID belongs to an entry that was not
// surveyed and protects nothing.
bool surveyedThisRun(const std::vector<MailFileEntry>& entries, const std::string& replicaId) {
    if (replicaId.empty()) return false;
    for (const MailFileEntry& entry : entries)
        if (entry.replicaId == replicaId) return true;
    return false;
}

}  // namespace

void QuorvelDatabase::cleanMailEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName) {
    cleanEntries(entries, serverName, kMailByServerView);
}

void QuorvelDatabase::cleanArchiveEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName) {
    cleanEntries(entries, serverName, kArchiveByServerView);
}

void QuorvelDatabase::cleanOrphanEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName) {
    cleanEntries(entries, serverName, kOrphanByServerView);
}

void QuorvelDatabase::cleanEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName,
                                   const std::string& viewName) {
    if (stopRequested) return;
    try {
        // Invalid only when the view was not found; its index is not read here.
        NotesView view = getViewForKeyLookups(viewName);
        if (view.invalid) return;
        const std::vector<plat::NoteId> noteIDs = view.getAllDocsByKey(serverName);
        for (plat::NoteId id : noteIDs) {
            NotesDocument summary = getDocumentByNoteID(id);
            // Its RepID cannot be read, so removing by an empty key would hit other entries.
            if (summary.invalid) {
                char context[96];
                std::snprintf(context, sizeof context, "QuorvelDatabase::cleanEntries %lX",
                              static_cast<unsigned long>(id));
                logError(NotesException(context, std::string("Unable to open summary document")));
                continue;
            }
            const std::string rep = summary.getItemValueString("RepID");
            if (surveyedThisRun(entries, rep)) continue;
            removeByKey(rep, kMailStatsView);
            removeByKey(rep, kCalendarStatsView);
            summary.remove();
        }
    } catch (const NotesException& e) {
        logError(e);
    }
}

void QuorvelDatabase::removeByKey(const std::string& key, const std::string& viewName) {
    if (stopRequested) return;
    try {
        const std::vector<plat::NoteId> noteIDs = getViewForKeyLookups(viewName).getAllDocsByKey(key);
        for (plat::NoteId id : noteIDs) getDocumentByNoteID(id).remove();
    } catch (const NotesException& e) {
        logError(e);
    }
}
