/*
 * Opens the documents of one database in turn and adds each to the survey record, pausing
 * regularly for the server.
 */
#include "survey/DocumentAccounting.h"

#include "notes/NotesDatabase.h"
#include "stats/QuorvelInfo.h"
#include "task/TaskGlobals.h"
#include "task/TaskQueue.h"

namespace {

constexpr std::size_t kDocumentsPerYield = 100;

}  // namespace

void accountDocuments(NotesDatabase& database, const std::vector<plat::NoteId>& noteIDs, QuorvelInfo& info) {
    std::size_t counted = 0;
    for (plat::NoteId id : noteIDs) {
        {
            // The inner block releases the document before the yield below.
            NotesDocument document = database.getDocumentByNoteID(id);
            info.addDocInfo(document);
        }
        if (++counted % kDocumentsPerYield == 0 && yieldToServer()) {
            stopRequested = true;
            return;
        }
    }
    // Reached only when the loop ran to its end, so a stopped run is distinguishable.
    info.documentsAccounted = true;
}
