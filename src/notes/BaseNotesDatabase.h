// Owner of one open database handle and of every database-level fact, read once at opening.
// Exists only under std::shared_ptr (created with std::make_shared); views and documents keep
// it alive through their shared references.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notes/SummaryMap.h"
#include "plat/types.h"

// The cell through which views and documents read the database handle at each use. close()
// sets it to 0, so a holder that outlives the handle gets the platform's invalid-handle status
// instead of reaching a closed or reused handle.
using DbHandleCell = std::shared_ptr<plat::DbHandle>;

// Server and file names are cut to this many characters before a database is opened.
constexpr std::size_t kMaxDatabaseName = 255;

class BaseNotesDatabase : public std::enable_shared_from_this<BaseNotesDatabase> {
public:
    // Builds the network path from server (empty: local) and file name and opens the database,
    // reading every fact. Throws NotesException when it cannot be opened or a fact cannot be
    // read; nothing is left open then.
    BaseNotesDatabase(const std::string& server, const std::string& fileName);
    // Closes the handle when still open; a close failure is swallowed here.
    ~BaseNotesDatabase();
    BaseNotesDatabase(const BaseNotesDatabase&) = delete;
    BaseNotesDatabase& operator=(const BaseNotesDatabase&) = delete;

    // Clears isOpen, then closes the handle. Throws "Unable to close database " + path.
    void close();

    // Note IDs of every document (class 1), in the platform's order. Empty when not open.
    // Throws with context "BaseNotesDatabase::getAllDocuments".
    const std::vector<plat::NoteId>& getAllDocuments();
    // Note IDs of the documents a selection formula selects. Empty when not open. Throws with
    // context "BaseNotesDatabase::search" (compile error or failed search).
    const std::vector<plat::NoteId>& search(const std::string& formula);
    // Hands the note ID and the summary values of the named items of every document (class 1)
    // to take, in the platform's order; take must not throw. Nothing when not open. Throws
    // with context "BaseNotesDatabase::searchSummaries".
    using SummaryVisitor = std::function<void(plat::NoteId, const SummaryMap&)>;
    void searchSummaries(const std::vector<std::string>& names, const SummaryVisitor& take);
    // Search callback: appends the note ID at bytes 16 to 19 of the match record to the
    // std::vector<plat::NoteId> given as context; answers 0 so that the search goes on.
    static plat::Status collectNoteID(void* list, const std::uint8_t* match, const std::uint8_t* summary,
                                      std::uint32_t summaryLength);

    // Note ID of the view design note of that name. Throws "Unable to open view " + name.
    plat::NoteId findView(const std::string& name);

    // The handle as the cell holds it now (0 once closed).
    plat::DbHandle handle() const { return dbHandleCell ? *dbHandleCell : 0; }

    std::string path;
    bool isOpen = false;
    std::string templateBuild;      // at most 127 characters
    std::string templateBuildName;  // at most 127 characters
    std::string templateName;       // information buffer part 3, at most 127 characters
    std::string title;              // information buffer part 0, at most 127 characters
    plat::ReplicaRecord replicaRecord{};
    std::string replicaID;  // 16 upper-case hexadecimal digits, word 1 first
    plat::QuotaRecord quotaRecord{};
    double usagePercent = 0;  // in-use word of the current size word; 0 when the size word is 0
    double freeSpaceKB = 0;
    bool replicationEnabled = false;
    bool ftIndexed = false;
    double ftSizeKB = 0;
    std::string canonicalPath;
    std::uint32_t options = 0;
    std::array<char, plat::kDbInfoSize> dbInfo{};
    DbHandleCell dbHandleCell;
    bool logged = false;
    std::vector<plat::NoteId> allDocuments;
    std::vector<plat::NoteId> searchResults;

private:
    // The note ID at bytes 16 to 19 of a search match record.
    static plat::NoteId matchNoteId(const std::uint8_t* match);
    // The steps of opening, in the order open() runs them.
    void open();
    void setDbInfo();
    void parseDbInfo();
    void setPath();
    void readDatabaseOptions();
    void SetTemplateInfo();
    void setReplicaID();
    void setQuotaInfo();
    void setFtSize();
    void setLogged();
};
