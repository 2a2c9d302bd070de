/*
 * Surveys the mail files of the work queue one after another. processWorkQueue opens one listing
 * of the data folder for the whole run and passes it with each entry to processMailFile, which
 * opens the database, checks its template, gathers the record and writes it. The replica ID found
 * there goes back into the queue entry, and the queue then serves as the reference for the
 * clean-up. A stop, from the server or from inside a document loop, reaches the later steps
 * through stopRequested.
 */
#include "survey/ProcessingLoop.h"

#include <vector>

#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "notes/NotesFileNavigator.h"
#include "output/QuorvelDatabase.h"
#include "stats/QuorvelInfo.h"
#include "survey/DocumentAccounting.h"
#include "task/Configuration.h"
#include "task/Log.h"
#include "task/StatusLine.h"
#include "task/TaskGlobals.h"
#include "task/TaskQueue.h"
#include "task/Text.h"

bool isMailTemplate(const std::string& templateBuildName) {
    const std::string name = toLower(templateBuildName);
    // The length test keeps size() - 4 from wrapping. "StdR85Mail" passes as "stdr85mail";
    // "StdMailJournaling" fails at its fourth letter.
    return name.size() >= 4 && name.compare(0, 4, "stdr") == 0 && name.compare(name.size() - 4, 4, "mail") == 0;
}

void processMailFile(MailFileEntry& entry, const Configuration& configuration, QuorvelDatabase& quorvel,
                     NotesFileNavigator& navigator) {
    try {
        NotesDatabase database;
        database.open("", entry.mailFile);
        bool valid = false;
        bool survey = false;
        if (database.isOpen) {
            valid = isMailTemplate(database.getTemplateBuildName());
            survey = valid && !stopRequested;
        }
        if (survey) {
            const SummaryMap summary = navigator.getSummary(entry.mailFile);
            QuorvelInfo info;
            info.setMailFileInfo(database, entry, configuration, summary);
            // Written through the reference into the queue, where the clean-up finds it. An entry
            // that was not surveyed keeps it empty.
            entry.replicaId = database.getReplicaID();
            // A mismatch, like the archive case below, is only reported; the survey goes on.
            if (info.mfOwnerCheck == "1")
                logFormat(1, "Warning, Mail file owner does not match person/mail-in database documemt - %s",
                          entry.mailFile.c_str());
            if (database.isArchiveDatabase())
                logFormat(1, "Warning, Mail file is an archive - %s", entry.mailFile.c_str());

            // A copy: the database's own list is replaced by its next listing.
            const std::vector<plat::NoteId> noteIDs = database.base->getAllDocuments();
            const auto n = static_cast<int>(noteIDs.size());
            info.mfDocCount += n;
            if (!configuration.isDocumentProcessingDisabled() && !stopRequested) {
                accountDocuments(database, noteIDs, info);
                logFormat(globalDebug, "Debug, Processed %d of %d documents in %s",
                          n - static_cast<int>(info.skippedCount), n, entry.mailFile.c_str());
                quorvel.writeStatistics(info);
            }
            // Written even when documents were not processed, so the summary exists with its
            // document count alone.
            quorvel.writeSummary(info, configuration);
        } else if (database.isOpen) {
            // A valid mail file that was left out because of a stop gets no message.
            if (!valid)
                logFormat(1, "Info, No further processing required due to invalid template - %s",
                          entry.mailFile.c_str());
        } else {
            logFormat(1, "Error, Unable to open %s - missing or corrupt", entry.mailFile.c_str());
        }
    } catch (const NotesException& e) {
        logError(e);
    }
}

void processWorkQueue(WorkQueue& queue, StatusLine& statusLine, const Configuration& configuration,
                      QuorvelDatabase& quorvel, bool directoryComplete) {
    // Returning here also skips the clean-up, so an empty queue does not lead to the removal of
    // existing mail file entries.
    if (queue.empty()) return;
    NotesFileNavigator navigator;
    navigator.open("", "");
    const auto n = static_cast<int>(queue.size());
    int i = 0;
    for (MailFileEntry& entry : queue) {
        ++i;
        try {
            logFormat(1, "Processing[%dof%d] %s", i, n, entry.mailFile.c_str());
            statusLine.setTextFormat("Processing[%dof%d] %s", i, n, entry.mailFile.c_str());
            processMailFile(entry, configuration, quorvel, navigator);
            const bool terminate = isTerminationRequested();
            // Both calls are made before the test, so the server gets its yield after each entry
            // even when termination was already requested.
            const bool yielded = yieldToServer();
            // A stop seen only inside a document loop is silent: later entries are still opened
            // (not surveyed, since stopRequested stays set) and the clean-up is skipped below.
            if (terminate || yielded) {
                logText(1, "Terminating...");
                statusLine.setText("Terminating...");
                // Set before leaving, also when the stop comes after the last entry; the clean-up
                // is then skipped although the queue was finished.
                stopRequested = true;
                break;
            }
        } catch (const NotesException& e) {
            // processMailFile handles its own Notes failures; this covers the steps around it, so
            // that the next entry is still processed.
            logError(e, entry.mailFile);
        }
    }
    // A queue from a directory read that failed partway misses mail files that still exist;
    // cleaning up against it would remove their documents.
    if (!stopRequested && !directoryComplete) {
        logText(1, "Warning, Directory could not be read completely - mail file entries are not cleaned up");
    } else if (!stopRequested) {
        statusLine.setText("Database cleanup - mail file entries...");
        logText(1, "Cleaning up Quorvel database - mail file entries...");
        quorvel.cleanMailEntries(queue, configuration.fullServerName);
    }
    if (navigator.isOpen) navigator.close();
}
