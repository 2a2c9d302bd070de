// The system's own database, quorvel.nsf: open and design check, the summary and statistics
// writers, the stale-entry clean-up and the additional-information stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "notes/NotesDatabase.h"
#include "notes/NotesDocument.h"
#include "notes/NotesView.h"
#include "plat/types.h"
#include "stats/YearStats.h"
#include "survey/MailFileEntry.h"

class Configuration;
class QuorvelInfo;

class QuorvelDatabase : public NotesDatabase {
public:
    static constexpr const char* kAllMainView = "$AllMain";
    static constexpr const char* kAllMainNonOrphanView = "$AllMainNonOrphan";
    static constexpr const char* kMailByServerView = "$AllMainMailByServer";
    static constexpr const char* kArchiveByServerView = "$AllMainArchiveByServer";
    static constexpr const char* kOrphanByServerView = "$AllMainOrphanByServer";
    static constexpr const char* kMailStatsView = "$AllMailStats";
    static constexpr const char* kCalendarStatsView = "$AllCalStats";

    // Opens the file on the local server, checks the design and opens $AllMain and
    // $AllMainNonOrphan (also when the design was refused). A missing file leaves opened
    // false; other failures, and a missing view, raise NotesException.
    void open(const std::string& fileName);
    void checkDesign();
    // True when $AllMainNonOrphan holds a summary document under the replica ID.
    bool hasNonOrphanEntry(const std::string& replicaId);

    // Creates or updates the "Main" document of the record's replica ID.
    void writeSummary(const QuorvelInfo& info, const Configuration& configuration);

    // Brings the per-year "mailStats" and "calStats" documents of the record up to date.
    void writeStatistics(const QuorvelInfo& info);
    // unknown: no document of the year was found, but one that could not be read may be it.
    enum class YearMatch { found, absent, unknown };
    YearMatch findYearDocument(const std::vector<plat::NoteId>& noteIDs, std::int32_t year, NotesDocument& document);
    void removeStaleYears(const std::vector<plat::NoteId>& noteIDs, const std::vector<YearStats>& years);

    // Remove this server's entries of one kind whose database was not surveyed this run.
    void cleanMailEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName);
    void cleanArchiveEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName);
    void cleanOrphanEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName);
    void cleanEntries(const std::vector<MailFileEntry>& entries, const std::string& serverName,
                      const std::string& viewName);
    void removeByKey(const std::string& key, const std::string& viewName);
    // After the run's clean-up passes (none when cleanedUp is false): removes this server's
    // statistics documents whose replica ID no summary document holds, of any server or kind.
    // Those whose removal failed when their summary went would otherwise stay for good.
    void removeStatisticsWithoutSummary(const std::string& serverName);

    // The additional-information stage: client data, last access and devices of every owner.
    void addAdditionalInfo(const std::string& serverName);

    NotesView allMain;
    NotesView allMainNonOrphan;
    bool opened = false;
    bool designValid = false;
    bool cleanedUp = false;  // a clean-up pass ran in this run

private:
    // The InfoDate years read so far from the documents of one category's ID list: a year
    // search passes over the documents already known to hold another year instead of opening
    // each again (a mailbox of 20 years would open 200 documents). Documents that could not
    // be read are not remembered, so they are tried and reported again as before.
    std::unordered_map<plat::NoteId, std::optional<std::int32_t>> yearsRead_;
};
