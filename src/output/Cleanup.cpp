// Removal of this server's summary and statistics documents whose database was not surveyed
// in this run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "notes/NotesException.h"
#include "output/QuorvelDatabase.h"
#include "task/Log.h"
#include "task/TaskGlobals.h"
#include "task/Text.h"

namespace {

// The replica IDs surveyed in this run, exact bytes, letter case included, gathered once: a
// server of ten thousand mailboxes would otherwise compare every summary with every entry. An
// empty replica ID belongs to an entry that was not surveyed and protects nothing.
std::unordered_set<std::string> surveyedThisRun(const std::vector<MailFileEntry>& entries) {
    std::unordered_set<std::string> surveyed;
    surveyed.reserve(entries.size());
    for (const MailFileEntry& entry : entries)
        if (!entry.replicaId.empty()) surveyed.insert(entry.replicaId);
    return surveyed;
}

// A text item of a summary buffer; absent when the buffer holds no text of that name.
const std::string* summaryText(const SummaryMap& summary, const std::string& name) {
    const auto found = summary.items.find(name);
    if (found == summary.items.end() || found->second.typeName != "TEXT") return nullptr;
    return &found->second.text;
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
    cleanedUp = true;
    try {
        // Invalid only when the view was not found; its index is not read here.
        NotesView view = getViewForKeyLookups(viewName);
        if (view.invalid) return;
        const std::vector<plat::NoteId> noteIDs = view.getAllDocsByKey(serverName);
        const std::unordered_set<std::string> surveyed = surveyedThisRun(entries);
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
            if (surveyed.count(rep) != 0) continue;
            removeByKey(rep, kMailStatsView);
            removeByKey(rep, kCalendarStatsView);
            summary.remove();
        }
    } catch (const NotesException& e) {
        logError(e);
    }
}

void QuorvelDatabase::removeStatisticsWithoutSummary(const std::string& serverName) {
    static const char* const kContext = "QuorvelDatabase::removeStatisticsWithoutSummary";
    if (stopRequested || !cleanedUp || !base) return;
    try {
        // Replica IDs with a summary document of any server and kind, letter case ignored as
        // the statistics views' keys ignore it; this server's statistics documents.
        std::unordered_set<std::string> summarized;
        std::vector<plat::NoteId> summariesToOpen;
        // Statistics documents in the order found, each with its replica ID given once per
        // mailbox: a server of ten thousand mailboxes has some two hundred thousand of them.
        std::vector<std::pair<plat::NoteId, std::uint32_t>> statistics;
        std::unordered_map<std::string, std::uint32_t> replicaIndex;  // replica ID -> its number
        static const std::vector<std::string> kItems{"Form", "RepID", "mfServer"};
        base->searchSummaries(kItems, [&](plat::NoteId id, const SummaryMap& summary) {
            const std::string* form = summaryText(summary, "Form");
            if (form == nullptr) return;
            const std::string* rep = summaryText(summary, "RepID");
            if (equalsIgnoreCase(*form, "Main")) {
                // A summary too large for its buffer may lack the ID there; it is read below.
                if (rep != nullptr)
                    summarized.insert(toLower(*rep));
                else
                    summariesToOpen.push_back(id);
                return;
            }
            if (*form != "mailStats" && *form != "calStats") return;
            const std::string* writer = summaryText(summary, "mfServer");
            if (rep != nullptr && writer != nullptr && equalsIgnoreCase(*writer, serverName)) {
                const auto at = replicaIndex.try_emplace(*rep, static_cast<std::uint32_t>(replicaIndex.size())).first;
                statistics.emplace_back(id, at->second);
            }
        });
        for (plat::NoteId id : summariesToOpen) {
            NotesDocument summary = getDocumentByNoteID(id);
            // Its statistics cannot be told from those without a summary: none are removed.
            if (summary.invalid) {
                char context[128];
                std::snprintf(context, sizeof context, "%s %lX", kContext, static_cast<unsigned long>(id));
                throw NotesException(context, std::string("Unable to open summary document"));
            }
            summarized.insert(toLower(summary.getItemValueString("RepID")));
        }
        std::vector<bool> withSummary(replicaIndex.size());
        for (const auto& [rep, number] : replicaIndex) withSummary[number] = summarized.count(toLower(rep)) != 0;
        for (const auto& [id, rep] : statistics) {
            if (withSummary[rep]) continue;
            getDocumentByNoteID(id).remove();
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
