// Formulas and searches: notes of a database by class and selection formula, and the database
// files below a directory with their summary values.
#include <algorithm>
#include <cstring>

#include "formula/formula.h"
#include "plat/codes.h"
#include "plat/db.h"
#include "runtime.h"
#include "store/handles.h"
#include "store/memory.h"
#include "store/paths.h"
#include "store/summarybuffer.h"
#include "time/timecore.h"

namespace {

using namespace sim::store;
using values::Item;
using values::numberItem;
using values::textItem;
namespace fs = std::filesystem;

using CompiledFormula = std::shared_ptr<const sim::formula::Formula>;

void matchRecord(std::uint8_t (&m)[plat::kMatchRecordSize], const plat::ReplicaRecord* replica, plat::Timestamp modified,
                 plat::NoteId id, std::uint16_t noteClass) {
    // m is a reference to an array, so sizeof covers all kMatchRecordSize bytes. With a null
    // replica the first eight therefore stay zero.
    std::memset(m, 0, sizeof m);
    if (replica) {
        values::put32(m, replica->id[0]);
        values::put32(m + 4, replica->id[1]);
    }
    values::put32(m + 8, modified.words[0]);
    values::put32(m + 12, modified.words[1]);
    values::put32(m + plat::kMatchNoteIdOffset, id);
    values::put16(m + plat::kMatchClassOffset, noteClass);
}

// Reads the notes in batches, with the last id seen as the cursor, until a batch comes back empty.
// A callback status other than zero ends the search at once and becomes its result. Without a
// formula, each note that is not a profile and shares a bit with classMask matches.
plat::Status searchNotes(OpenDatabase& db, const sim::formula::Formula* formula, std::uint16_t flags,
                         std::uint16_t classMask, plat::SearchCallback callback, void* context) {
    bool wantSummary = (flags & plat::kSearchSummary) != 0;
    // Without a formula the summary is made from each stored record as the scan reads it.
    const auto what = formula       ? DatabaseFile::ScanItems::items
                      : wantSummary ? DatabaseFile::ScanItems::summary
                                    : DatabaseFile::ScanItems::none;
    DatabaseFile& file = *db.file;
    std::vector<DatabaseFile::Row> rows;
    std::vector<std::uint8_t> summary;
    std::vector<const values::ItemView*> chosen;
    plat::NoteId after = 0;
    do {
        // Matches are handed out after the batch is read, so a callback may use the database.
        if (plat::Status s = file.scan(after, what != DatabaseFile::ScanItems::none ? 256 : 4096, what, rows)) return s;
        for (auto& row : rows) {
            // The cursor moves before the filters. Otherwise a batch whose rows are all skipped
            // would leave it unchanged and be read again without end.
            after = row.id;
            if (row.profile || !(row.noteClass & classMask)) continue;
            if (formula && !formula->selects(NoteItemSource(row.items))) continue;
            std::uint8_t match[plat::kMatchRecordSize];
            matchRecord(match, &file.facts().replica, row.modified, row.id, row.noteClass);
            const std::vector<std::uint8_t>* buffer = nullptr;
            // With a formula the rows were scanned for their items, so the summary is packed here,
            // from the items flagged as summary only. summary and chosen are reused from note to
            // note to save allocations.
            if (wantSummary && formula) {
                summaryBuffer(std::span<const values::ItemView>(row.items.begin(), row.items.end()), true, summary, chosen);
                buffer = &summary;
            } else if (wantSummary) {
                buffer = &row.summary;
            }
            // match and the summary bytes do not last beyond this step of the loop or batch, so
            // the callback must copy what it wants to keep. Without kSearchSummary it gets a null
            // pointer and length 0.
            if (plat::Status s = callback(context, match, buffer ? buffer->data() : nullptr,
                                          buffer ? static_cast<std::uint32_t>(buffer->size()) : 0))
                return s;
        }
    } while (!rows.empty());
    return plat::kNoError;
}

// A file whose facts can't be read still yields $Path, so it stays in the listing unless the
// formula turns it away.
std::vector<Item> listingItems(const fs::path& file, const std::string& relative) {
    std::vector<Item> items;
    items.push_back(textItem("$Path", relative));
    auto facts = DatabaseFile::readFacts(file);
    if (!facts) return items;
    items.push_back(textItem("$TITLE", facts->infoPart(plat::kInfoTitle)));
    if (facts->daos) {
        items.push_back(numberItem("$DAOSSTOREDBYTES", facts->daos->storedBytes));
        items.push_back(numberItem("$DAOSOBJCOUNT", facts->daos->objectCount));
        if (const auto* text = std::get_if<std::string>(&facts->daos->state))
            items.push_back(textItem("$DAOSSTATE", *text));
        else
            items.push_back(numberItem("$DAOSSTATE", std::get<double>(facts->daos->state)));
    }
    return items;
}

plat::Status searchFiles(OpenDatabase& dir, const sim::formula::Formula* formula, std::uint16_t fileMask,
                         plat::SearchCallback callback, void* context) {
    if ((fileMask & 0xFF) != plat::kFileAnyDatabase) return plat::status::kBadArgument;
    fs::path data = dataDirectory();
    // Names only: a path object keeps each of its components besides, several times the size.
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    auto consider = [&](const fs::directory_entry& e) {
        // A separate error code keeps a failed check of one entry out of ec: that entry is skipped
        // and the walk goes on.
        std::error_code fec;
        if (e.is_regular_file(fec) && paths::isDatabaseFile(e.path()))
            files.emplace_back(paths::relativeText(data, e.path()), e.path().native());
    };
    if (fileMask & plat::kFileRecursive) {
        for (fs::recursive_directory_iterator it(dir.directory, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            consider(*it);
    } else {
        for (fs::directory_iterator it(dir.directory, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
    }
    // Checked before any callback runs, so a walk that breaks off yields kIoError and no partial
    // listing.
    if (ec) return plat::status::kIoError;
    // Directory order is unspecified; sorting by relative path makes the callbacks come in a
    // repeatable order. The comparison is by bytes, so "B.nsf" comes before "a.nsf".
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> summary;
    std::vector<const values::ItemView*> chosen;
    for (const auto& [relative, path] : files) {
        values::ItemList items = listingItems(fs::path(path), relative);
        // The formula is given only the items from listingItems, such as $Path and $TITLE, not the
        // notes in the file.
        if (formula && !formula->selects(NoteItemSource(items))) continue;
        std::uint8_t match[plat::kMatchRecordSize];
        // There is no note behind this match, so the record is all zero and the callback tells
        // files apart by $Path in the summary.
        matchRecord(match, nullptr, plat::Timestamp{{0, 0}}, 0, 0);
        summaryBuffer(std::span<const values::ItemView>(items.begin(), items.end()), false, summary, chosen);
        if (plat::Status s = callback(context, match, summary.data(), static_cast<std::uint32_t>(summary.size())))
            return s;
    }
    return plat::kNoError;
}

}  // namespace

namespace plat {

Status formulaCompile(const char*, std::uint16_t, const char* text, std::uint16_t textLength, MemHandle* formula,
                      std::uint16_t* formulaLength, Status* compileError, std::uint16_t* errorLine,
                      std::uint16_t* errorColumn, std::uint16_t* errorOffset, std::uint16_t* errorLength) {
    SIM_FAULT_POINT("formulaCompile");
    if (formula) *formula = 0;
    if (formulaLength) *formulaLength = 0;
    if (compileError) *compileError = 0;
    if (errorLine) *errorLine = 0;
    if (errorColumn) *errorColumn = 0;
    if (errorOffset) *errorOffset = 0;
    if (errorLength) *errorLength = 0;
    if (!formula || (!text && textLength)) return status::kBadArgument;
    std::string source(text ? text : "", textLength);
    sim::formula::CompileError error;
    auto compiled = sim::formula::Formula::compile(source, &error);
    if (!compiled) {
        // A failed compile without a status of its own is reported as kFormulaSyntax, so the
        // caller does not take it for success.
        Status s = error.status ? error.status : status::kFormulaSyntax;
        if (compileError) *compileError = s;
        if (errorLine) *errorLine = error.line;
        if (errorColumn) *errorColumn = error.column;
        if (errorOffset) *errorOffset = error.offset;
        if (errorLength) *errorLength = error.length;
        return s;
    }
    // The block holds the formula's text; the compiled form travels with it.
    MemHandle h = mem::allocateWith(values::encodeText(source));
    // The attachment must hold exactly a CompiledFormula, a pointer to const: dbSearch asks
    // std::any for that type, and a plain shared_ptr to a non-const Formula stored here would not
    // be found.
    mem::find(h)->attachment = CompiledFormula(std::make_shared<sim::formula::Formula>(std::move(*compiled)));
    *formula = h;
    if (formulaLength) *formulaLength = static_cast<std::uint16_t>(std::min<std::size_t>(source.size(), 0xFFFF));
    return kNoError;
}

Status dbSearch(DbHandle db, MemHandle formula, const char*, std::uint16_t searchFlags, std::uint16_t classOrFileMask,
                const Timestamp*, SearchCallback callback, void* context, Timestamp* until) {
    SIM_FAULT_POINT("dbSearch");
    auto d = findDatabase(db);
    if (!d) return status::kInvalidHandle;
    if (!callback) return status::kBadArgument;
    CompiledFormula compiled;
    if (formula) {
        auto* block = mem::find(formula);
        // The pointer form of any_cast gives null for a block that holds something else, so such a
        // handle ends in kInvalidHandle instead of an exception.
        const CompiledFormula* f = block ? std::any_cast<CompiledFormula>(&block->attachment) : nullptr;
        if (!f || !*f) return status::kInvalidHandle;
        // This copy shares ownership, so the compiled formula outlives a callback that frees the
        // formula's block.
        compiled = *f;
    }
    // Taken before the first read, so it marks the start of the search, not its end.
    if (until) *until = sim::timecore::now();
    // The mask argument holds file types and flags here and note classes below, so the handle must
    // be of the matching kind: a directory for files, a database for notes.
    if (searchFlags & kSearchFileType) {
        if (!d->isDirectory()) return status::kBadArgument;
        return searchFiles(*d, compiled.get(), classOrFileMask, callback, context);
    }
    if (d->isDirectory()) return status::kNotDirectory;
    return searchNotes(*d, compiled.get(), searchFlags, classOrFileMask, callback, context);
}

}  // namespace plat
