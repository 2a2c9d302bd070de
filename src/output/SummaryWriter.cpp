// The "Main" document of one surveyed database, found by replica ID in $AllMain.
#include <cstdio>

#include "notes/NotesException.h"
#include "output/QuorvelDatabase.h"
#include "stats/QuorvelInfo.h"
#include "task/Configuration.h"
#include "task/Log.h"
#include "task/TaskGlobals.h"

namespace {

// A new summary document always carries the counters, also when no run ever accounts it.
void writeInitialItems(const NotesDocument& doc, const Configuration& configuration) {
    doc.replaceItemValueText("Form", "Main");
    // The zeros stand until a run that accounts the documents. writeDocumentCounters writes the
    // same seven items, so an item added to one list belongs in the other too.
    doc.replaceItemValueNumber("TotItem", 0);
    doc.replaceItemValueNumber("TotOldSize", 0);
    doc.replaceItemValueNumber("oldCount", 0);
    doc.replaceItemValueNumber("TotalAtt", 0);
    // Not zero like its neighbours: the configured month count is stored from the start.
    doc.replaceItemValueNumber("oldMonth", configuration.getOldDocumentMonths());
    doc.replaceItemValueNumber("mfEncryptedTotal", 0);
    doc.replaceItemValueNumber("excludedCount", 0);
}

// Runs on every write, for new and existing documents alike, and passes each value on without
// testing for empty. A value that only an accounting run fills must not go here, or a run without
// accounting would overwrite the stored one.
void writeFacts(const NotesDocument& doc, const QuorvelInfo& info) {
    // Set again on existing documents too; removeStatisticsWithoutSummary recognises a summary by
    // this value.
    doc.replaceItemValueText("Form", "Main");
    doc.replaceItemValueText("mfTitle", info.mfTitle);
    doc.replaceItemValueText("mfOwner", info.mfOwner);
    doc.replaceItemValueText("mfPath", info.mfPath);
    doc.replaceItemValueText("mfServer", info.mfServer);
    doc.replaceItemValueText("mfTemplateName", info.mfTemplateName);
    doc.replaceItemValueText("mfOwnerCheck", info.mfOwnerCheck);
    doc.replaceItemValueText("mfArchCheck", info.mfArchCheck);
    doc.replaceItemValueText("mfReplication", info.mfReplication);
    doc.replaceItemValueText("mfType", info.mfType);
    doc.replaceItemValueText("mfFTIndex", info.mfFTIndex);
    doc.replaceItemValueNumber("FTSize", info.FTSize);
    doc.replaceItemValueText("OooState", info.OooState);
    doc.replaceItemValueText("OooSub", info.OooSub);
    doc.replaceItemValueText("OooBody", info.OooBody);
    doc.replaceItemValueTimeDate("OooLeave", info.OooLeave);
    doc.replaceItemValueTimeDate("OooReturn", info.OooReturn);
    doc.replaceItemValueText("InetIgnore", info.InetIgnore);
    doc.replaceItemValueText("AltSubject", info.AltSubject);
    doc.replaceItemValueText("AltBody", info.AltBody);
    doc.replaceItemValueText("AltAddText", info.AltAddText);
    doc.replaceItemValueTextList("AltTo", info.AltTo);
    doc.replaceItemValueTextList("IgnoreList", info.IgnoreList);
    doc.replaceItemValueTextList("IgnoreSubjectList", info.IgnoreSubjectList);
    doc.replaceItemValueNumber("mfSize", info.mfSize);
    doc.replaceItemValueNumber("mfQuota", info.mfQuota);
    doc.replaceItemValueNumber("mfWarning", info.mfWarning);
    // The key writeSummary searches for in the next run. cleanEntries compares it with the
    // surveyed IDs byte for byte, so a change of letter case here would make a surveyed database
    // look stale.
    doc.replaceItemValueText("RepID", info.RepID);
    // The start time held in the record's config, not the moment of writing. writeYearItems stores
    // the same field, so summary and statistics documents from one record carry the same time.
    doc.replaceItemValueTimeDate("ItemStatsDate", info.config.startTime);
    doc.replaceItemValueText("mfIconFlags", info.mfIconFlags);
    // Written in every run, unlike TotItem, so after a run without accounting the two can stem
    // from different runs.
    doc.replaceItemValueNumber("mfDocCount", info.mfDocCount);
    doc.replaceItemValueNumber("mfPhysicalSize", info.mfPhysicalSize);
    doc.replaceItemValueNumber("mfCurrentUsage", info.mfCurrentUsage);
    doc.replaceItemValueNumber("mfFreeSpace", info.mfFreeSpace);
    doc.replaceItemValueNumber("mfDAOSSize", info.mfDAOSSize);
    doc.replaceItemValueNumber("mfDAOSCount", info.mfDAOSCount);
    doc.replaceItemValueText("DAOSState", info.DAOSState);
    doc.replaceItemValueNumber("SoftDeleteExpire", info.SoftDeleteExpire);
    doc.replaceItemValueText("TransLogState", info.TransLogState);
    doc.replaceItemValueNumber("docsArchived", info.docsArchived);
    doc.replaceItemValueNumber("docsReduced", info.docsReduced);
    doc.replaceItemValueNumber("docsDeleted", info.docsDeleted);
    doc.replaceItemValueTimeDate("archLastRun", info.archLastRun);
    doc.replaceItemValueText("arcLocation", info.arcLocation);
    doc.replaceItemValueTextList("aProfileName", info.aProfileName);
    doc.replaceItemValueTextList("aProfileLocation", info.aProfileLocation);
    doc.replaceItemValueTextList("aProfileState", info.aProfileState);
    doc.replaceItemValueText("Orphan", info.Orphan);
}

// The seven items are replaced together, which keeps oldMonth beside the counts of its own run. If
// the setting goes from 12 to 24 and the next run does not account documents, an existing document
// keeps 12 with its old counts.
void writeDocumentCounters(const NotesDocument& doc, const QuorvelInfo& info, const Configuration& configuration) {
    doc.replaceItemValueNumber("TotItem", info.TotItem);
    doc.replaceItemValueNumber("TotOldSize", info.TotOldSize);
    doc.replaceItemValueNumber("oldCount", info.oldCount);
    doc.replaceItemValueNumber("TotalAtt", info.TotalAtt);
    doc.replaceItemValueNumber("oldMonth", configuration.getOldDocumentMonths());
    doc.replaceItemValueNumber("mfEncryptedTotal", info.mfEncryptedTotal);
    doc.replaceItemValueNumber("excludedCount", info.excludedCount);
}

// Joins the operation and the note ID in upper-case hex: ID 2310 gives "operation 906". snprintf
// cuts the text at 95 characters, so a very long operation name would lose the ID at the end.
std::string withNoteId(const char* operation, plat::NoteId id) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %lX", operation, static_cast<unsigned long>(id));
    return text;
}

}  // namespace

// Looks the document up by replica ID, opens or creates it, sets the items in up to three groups
// and saves once. A NotesException is logged and not passed on, so the caller does not learn that
// a write failed.
void QuorvelDatabase::writeSummary(const QuorvelInfo& info, const Configuration& configuration) {
    // Tested only here: a stop requested later does not interrupt a write already begun.
    if (stopRequested) return;
    try {
        NotesDocument doc;
        // Uses the view that open stored in allMain; 0 means no document has this replica ID.
        const plat::NoteId found = allMain.getDocByKey(info.RepID);
        if (found != 0) {
            doc = getDocumentByNoteID(found);
            // Creating a second summary document for the replica would leave a duplicate that
            // no later run updates or removes as a pair.
            if (doc.invalid)
                throw NotesException(withNoteId("QuorvelDatabase::writeSummary", found),
                                     std::string("Unable to open summary document"));
        } else {
            doc = newDocument();
            if (doc.invalid)
                throw NotesException("QuorvelDatabase::writeSummary",
                                     std::string("Unable to create summary document"));
            // Has to come before writeDocumentCounters, or the zeros would replace the counts just
            // taken.
            writeInitialItems(doc, configuration);
        }
        writeFacts(doc, info);
        // Counters of documents not accounted in this run ("-s" with "-R" for a mail file, an
        // archive without "-R") would overwrite those of the last survey that counted them.
        if (info.documentsAccounted) writeDocumentCounters(doc, info, configuration);
        // The only save, after all groups: an exception from any step above skips it.
        doc.save();
    } catch (const NotesException& e) {
        logError(e);
    }
}
