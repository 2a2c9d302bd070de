/*
 * Opens one database, copies its facts into member fields and runs document searches over the open
 * handle. The constructor builds the network path and calls open(), which puts the handle into a
 * shared cell before any fact is read, because the steps fetch it through handle(). Their order
 * matters: parseDbInfo() reads the buffer that setDbInfo() fills, and setFtSize() needs the option
 * bits and the canonical path. Searches run through platform callbacks that fill a member vector
 * or call a visitor. Platform failures mostly surface as NotesException, while a missing template
 * note just leaves its fields empty.
 */
#include "notes/BaseNotesDatabase.h"

#include <cstdio>
#include <cstring>

#include "notes/NotesException.h"
#include "notes/PlatformMemory.h"
#include "plat/codes.h"
#include "plat/db.h"
#include "plat/env.h"
#include "plat/item.h"
#include "plat/note.h"

namespace {

constexpr std::uint16_t kShortTextBuffer = 128;  // texts kept to 127 characters

std::string cut(const std::string& text, std::size_t length) { return text.substr(0, length); }

void check(plat::Status status, const char* context) {
    if (status != plat::kNoError) throw NotesException(context, status);
}

// Reads a text item of an open note into a 128-byte buffer (at most 127 characters).
std::string readShortText(plat::NoteHandle note, const char* name) {
    // The read's result is not tested. The zero fill makes a read that writes nothing come out as
    // an empty text.
    char buffer[kShortTextBuffer] = {0};
    plat::itemGetText(note, name, buffer, sizeof buffer);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// Passes null for every output, so the status alone answers. Any failure, not just a missing item,
// counts as absent.
bool noteHasItem(plat::NoteHandle note, const char* name) {
    return plat::itemInfo(note, name, static_cast<std::uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr,
                          nullptr) == plat::kNoError;
}

}  // namespace

BaseNotesDatabase::BaseNotesDatabase(const std::string& server, const std::string& fileName) {
    const std::string serverName = cut(server, kMaxDatabaseName);
    const std::string file = cut(fileName, kMaxDatabaseName);
    char netPath[plat::kMaxNameLength] = {0};
    plat::Status status = plat::buildNetPath(nullptr, serverName.c_str(), file.c_str(), netPath);
    // Without a path there is nothing to open; the file name stands in for it in the message.
    if (status != plat::kNoError) throw NotesException("Unable to open database " + file, status);
    // strnlen bounds the copy to the array even if no terminator was written.
    path.assign(netPath, strnlen(netPath, sizeof netPath));
    isOpen = false;
    open();
}

// close() clears isOpen before it can fail, so a close that already threw is not tried again here.
BaseNotesDatabase::~BaseNotesDatabase() {
    if (!isOpen) return;
    try {
        close();
    } catch (const NotesException&) {
        // Destruction cannot pass the failure on.
    }
}

void BaseNotesDatabase::open() {
    // The cell holds 0 until dbOpen succeeds, so a failed open leaves handle() at 0.
    dbHandleCell = std::make_shared<plat::DbHandle>(0);
    plat::DbHandle handle = 0;
    plat::Status status = plat::dbOpen(path.c_str(), &handle);
    if (status != plat::kNoError) throw NotesException("Unable to open database " + path, status);
    *dbHandleCell = handle;
    ftSizeKB = 0;
    usagePercent = 0;
    freeSpaceKB = 0;
    // Must be set before the fact steps: setLogged() returns at once while isOpen is false.
    isOpen = true;
    try {
        setDbInfo();
        parseDbInfo();
        setPath();
        readDatabaseOptions();
        SetTemplateInfo();
        setReplicaID();
        setQuotaInfo();
        // Depends on setReplicaID() above, which fills replicaRecord.
        replicationEnabled = (replicaRecord.flags & plat::kReplicaDisabled) == 0;
        // The index size is asked for only when the option bit is set; otherwise ftSizeKB keeps
        // the 0 assigned above.
        if ((options & plat::kDbOptionFullTextIndex) != 0) {
            ftIndexed = true;
            setFtSize();
        } else {
            ftIndexed = false;
        }
        setLogged();
    } catch (const NotesException&) {
        // The destructor does not run when the constructor throws, so the handle has to be closed
        // here or it would leak.
        close();  // a failing close throws its own exception instead
        throw;
    }
}

// The cell goes to 0 only after the platform reports success, and every holder of the shared cell
// sees that at its next use. A second call then finds 0 and returns without touching the platform.
void BaseNotesDatabase::close() {
    isOpen = false;
    if (!dbHandleCell || *dbHandleCell == 0) return;
    plat::Status status = plat::dbClose(*dbHandleCell);
    if (status != plat::kNoError) throw NotesException("Unable to close database " + path, status);
    *dbHandleCell = 0;
}

void BaseNotesDatabase::setDbInfo() { check(plat::dbInfoGet(handle(), dbInfo.data()), "BaseNotesDatabase::setDbInfo"); }

void BaseNotesDatabase::parseDbInfo() {
    char part[kShortTextBuffer] = {0};
    plat::dbInfoParse(dbInfo.data(), plat::kInfoInheritFrom, part, sizeof part);
    templateName.assign(part, strnlen(part, sizeof part));
    // Without this, a title read that writes nothing would return the template name left in the
    // buffer.
    std::memset(part, 0, sizeof part);
    plat::dbInfoParse(dbInfo.data(), plat::kInfoTitle, part, sizeof part);
    title.assign(part, strnlen(part, sizeof part));
}

void BaseNotesDatabase::setPath() {
    char canonical[plat::kMaxNameLength] = {0};
    char expanded[plat::kMaxNameLength] = {0};
    // The call delivers both path forms; the canonical one is kept, and setFtSize() later names
    // the index by it.
    check(plat::dbPathGet(handle(), canonical, expanded), "BaseNotesDatabase::setPath");
    canonicalPath.assign(canonical, strnlen(canonical, sizeof canonical));
}

void BaseNotesDatabase::readDatabaseOptions() {
    check(plat::dbOptionsGet(handle(), &options), "BaseNotesDatabase::readDatabaseOptions");
}

void BaseNotesDatabase::SetTemplateInfo() {
    // Cleared first, so that the early return below leaves both texts empty.
    templateBuildName.clear();
    templateBuild.clear();
    plat::NoteId noteId = 0;
    // Any failure of the lookup means the database carries no template information.
    if (plat::designFind(handle(), "$TemplateBuild", plat::noteclass::kField, nullptr, 0, &noteId) != plat::kNoError)
        return;
    plat::NoteHandle note = 0;
    check(plat::noteOpen(handle(), noteId, 0, &note), "BaseNotesDatabase::SetTemplateInfo");
    // The build text is read only beside a build name; a note without the name item leaves both
    // fields empty.
    if (noteHasItem(note, "$TemplateBuildName")) {
        templateBuildName = readShortText(note, "$TemplateBuildName");
        if (noteHasItem(note, "$TemplateBuild")) templateBuild = readShortText(note, "$TemplateBuild");
    }
    check(plat::noteClose(note), "BaseNotesDatabase::SetTemplateInfo");
}

void BaseNotesDatabase::setReplicaID() {
    check(plat::dbReplicaGet(handle(), &replicaRecord), "BaseNotesDatabase::setReplicaID");
    // Sixteen digits plus the terminator. Zero padding keeps the width fixed: id[1] = 0xC1257A00
    // and id[0] = 0x1B give "C1257A000000001B".
    char text[17] = {0};
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(replicaRecord.id[1]),
                  static_cast<unsigned>(replicaRecord.id[0]));
    replicaID = text;
}

void BaseNotesDatabase::setQuotaInfo() {
    check(plat::dbQuotaGet(handle(), &quotaRecord), "BaseNotesDatabase::setQuotaInfo");
    std::uint32_t allocatedBytes = 0;
    std::uint32_t freeBytes = 0;
    check(plat::dbSpaceUsage(handle(), &allocatedBytes, &freeBytes), "BaseNotesDatabase::setQuotaInfo");
    // Floating-point scaling keeps fractions: 1536 bytes become 1.5 KB, where integer division
    // would give 1.
    freeSpaceKB = freeBytes * (1.0 / 1024);
    const std::uint32_t currentSize = quotaRecord.words[plat::kQuotaCurrentSize];
    const std::uint32_t inUse = quotaRecord.words[plat::kQuotaInUse];
    // An empty quota record (size word 0) would divide by zero; it means no usage to show.
    if (currentSize == 0) {
        usagePercent = 0;
    } else {
        // Both words are converted before dividing, since integer division would drop the
        // fraction: 750 in use of 1000 gives 75, not 0.
        usagePercent = static_cast<double>(static_cast<float>(inUse) / static_cast<float>(currentSize) * 100.0f);
    }
}

void BaseNotesDatabase::setFtSize() {
    std::uint32_t bytes = 0;
    check(plat::ftIndexSize(canonicalPath.c_str(), &bytes), "BaseNotesDatabase::setFtSize");
    ftSizeKB = bytes * (1.0 / 1024);
}

void BaseNotesDatabase::setLogged() {
    if (!isOpen) return;
    logged = false;
    std::uint32_t loggedFlag = 0;
    std::uint8_t databaseId[16] = {0};
    std::uint8_t logId[16] = {0};
    std::uint32_t extent = 0;
    check(plat::dbLogInfo(handle(), 0, &loggedFlag, databaseId, logId, &extent), "BaseNotesDatabase::setLogged");
    logged = loggedFlag != 0;
}

// Returns a reference to the member vector, so the next call overwrites what an earlier caller
// still refers to. Copy the list to keep it.
const std::vector<plat::NoteId>& BaseNotesDatabase::getAllDocuments() {
    allDocuments.clear();
    if (!isOpen) return allDocuments;
    // A formula handle of 0 applies no selection, so the class mask alone decides what is
    // collected.
    plat::Status status = plat::dbSearch(handle(), 0, nullptr, 0, plat::noteclass::kDocument, nullptr,
                                         &BaseNotesDatabase::collectNoteID, &allDocuments, nullptr);
    if (status != plat::kNoError) throw NotesException("BaseNotesDatabase::getAllDocuments", status);
    return allDocuments;
}

// Compiles the formula first, then runs it over the documents. The result vector is reused by the
// next search, and both a compile error and a failed search throw.
const std::vector<plat::NoteId>& BaseNotesDatabase::search(const std::string& formula) {
    searchResults.clear();
    if (!isOpen) return searchResults;
    // The compiler takes a 16-bit length; a longer text would be cut into another formula.
    if (formula.size() > 0xFFFF) throw NotesException("BaseNotesDatabase::search", std::string("Formula is too long"));
    OwnedMemory compiled;
    std::uint16_t compiledLength = 0;
    plat::Status compileError = 0;
    std::uint16_t line = 0, column = 0, offset = 0, length = 0;
    plat::Status status = plat::formulaCompile(nullptr, 0, formula.data(), static_cast<std::uint16_t>(formula.size()),
                                               compiled.out(), &compiledLength, &compileError, &line, &column,
                                               &offset, &length);
    if (status != plat::kNoError) throw NotesException("BaseNotesDatabase::search", status);
    status = plat::dbSearch(handle(), compiled.get(), nullptr, 0, plat::noteclass::kDocument, nullptr,
                            &BaseNotesDatabase::collectNoteID, &searchResults, nullptr);
    if (status != plat::kNoError) throw NotesException("BaseNotesDatabase::search", status);
    return searchResults;
}

void BaseNotesDatabase::searchSummaries(const std::vector<std::string>& names, const SummaryVisitor& take) {
    if (!isOpen) return;
    // The callback receives a single context pointer, so both references travel in this local
    // struct. It is valid only while dbSearch runs.
    struct Search {
        const std::vector<std::string>& names;
        const SummaryVisitor& take;
    } search{names, take};
    // Captures nothing, so that it converts to a plain function pointer; everything it needs comes
    // through context.
    auto visit = [](void* context, const std::uint8_t* match, const std::uint8_t* summary,
                    std::uint32_t summaryLength) -> plat::Status {
        if (context == nullptr || match == nullptr) return plat::kNoError;
        const Search& running = *static_cast<const Search*>(context);
        // Built anew for each match, so no value of one document carries over to the next.
        SummaryMap values;
        values.decode(summary, summaryLength, &running.names);
        running.take(matchNoteId(match), values);
        return plat::kNoError;
    };
    plat::Status status = plat::dbSearch(handle(), 0, nullptr, plat::kSearchSummary, plat::noteclass::kDocument,
                                         nullptr, visit, &search, nullptr);
    if (status != plat::kNoError) throw NotesException("BaseNotesDatabase::searchSummaries", status);
}

// Joins the bytes lowest first, which works at any alignment and byte order of the machine: 5A 12
// 00 00 gives 0x125A.
plat::NoteId BaseNotesDatabase::matchNoteId(const std::uint8_t* match) {
    const std::uint8_t* id = match + plat::kMatchNoteIdOffset;
    return static_cast<plat::NoteId>(id[0]) | static_cast<plat::NoteId>(id[1]) << 8 |
           static_cast<plat::NoteId>(id[2]) << 16 | static_cast<plat::NoteId>(id[3]) << 24;
}

plat::Status BaseNotesDatabase::collectNoteID(void* list, const std::uint8_t* match, const std::uint8_t*,
                                              std::uint32_t) {
    if (list == nullptr || match == nullptr) return plat::kNoError;
    static_cast<std::vector<plat::NoteId>*>(list)->push_back(matchNoteId(match));
    return plat::kNoError;
}

// Has no isOpen check, unlike the searches: after close() the lookup runs with handle 0 and its
// failing status becomes the exception.
plat::NoteId BaseNotesDatabase::findView(const std::string& name) {
    plat::NoteId noteId = 0;
    plat::Status status = plat::designFind(handle(), name.c_str(), plat::noteclass::kView, "-G40n^", 0, &noteId);
    if (status != plat::kNoError) throw NotesException("Unable to open view " + name, status);
    return noteId;
}
