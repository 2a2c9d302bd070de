// Databases: open and close, database facts, design note lookup, formulas and searches.
// The data directory opens like a database (path "" or a folder) and can then be searched
// for the database files below it.
#pragma once

#include "plat/types.h"

namespace plat {

// Opens a database (or a directory) by network path. Paths are relative to the data
// directory, either slash, letter case ignored; a path without an extension names the .nsf
// file. status::kFileMissing when there is no such file, another status for a damaged one.
Status dbOpen(const char* path, DbHandle* db);

Status dbClose(DbHandle db);

// A view of a design: its name, selection formula and key formula (sorted, letter case ignored).
struct ViewSpec {
    const char* name;
    const char* selection;
    const char* key;
};

// Makes a new database at a path relative to the data directory (its folders must exist; a
// name without an extension gets ".nsf") and opens it. Its design comes with it: info
// (kDbInfoSize bytes, parts separated by '\n' as dbInfoParse reads them; nullptr for none)
// names its title and design, and views (viewCount of them) index its documents from the
// start. A crash leaves either no file or the whole new one. A new replica ID, no quota, no
// documents. status::kFileExists when a file of that name is there already, kFormulaSyntax
// (or kFormulaFunction) for a view formula that does not compile.
Status dbCreate(const char* path, const char* info, const ViewSpec* views, std::uint16_t viewCount, DbHandle* db);

// The 128-byte information buffer; parts are read with dbInfoParse.
Status dbInfoGet(DbHandle db, char* info /* kDbInfoSize bytes */);

// Extracts one part (DbInfoPart) of an information buffer, cut to outSize - 1 and terminated.
void dbInfoParse(const char* info, std::uint16_t part, char* out, std::uint16_t outSize);

// Canonical and expanded paths (kMaxNameLength bytes each; either may be nullptr).
Status dbPathGet(DbHandle db, char* canonical, char* expanded);

Status dbOptionsGet(DbHandle db, std::uint32_t* options);

Status dbReplicaGet(DbHandle db, ReplicaRecord* replica);

Status dbQuotaGet(DbHandle db, QuotaRecord* quota);

// Bytes allocated to the file and bytes free inside it.
Status dbSpaceUsage(DbHandle db, std::uint32_t* allocatedBytes, std::uint32_t* freeBytes);

// Size in bytes of the full-text index of the database at a path (not a handle).
Status ftIndexSize(const char* path, std::uint32_t* bytes);

// Transaction logging state: logged is non-zero when the database is logged.
Status dbLogInfo(DbHandle db, std::uint32_t flags, std::uint32_t* logged, std::uint8_t* dbId /*16*/,
                 std::uint8_t* logId /*16*/, std::uint32_t* extent);

// Finds a design note by name and note class. flagPattern and options are reserved for the
// selection of design flags; the platform matches by class and name (letter case ignored).
// status::kEntryNotFound ("Entry not found in index") when there is none.
Status designFind(DbHandle db, const char* name, std::uint16_t noteClass, const char* flagPattern,
                  std::uint32_t options, NoteId* noteId);

// Compiles a selection formula into a memory block (free it with memFree). A syntax error
// answers status::kFormulaSyntax (or kFormulaFunction) and fills the error outputs: the
// error's status, line and column (1-based), offset and length in the text.
Status formulaCompile(const char* name, std::uint16_t nameLength, const char* text,
                      std::uint16_t textLength, MemHandle* formula, std::uint16_t* formulaLength,
                      Status* compileError, std::uint16_t* errorLine, std::uint16_t* errorColumn,
                      std::uint16_t* errorOffset, std::uint16_t* errorLength);

// Called once per match: the match record (kMatchRecordSize bytes, note ID at bytes 16 to 19)
// and, with kSearchSummary, the summary buffer and its length (nullptr and 0 otherwise).
// A non-zero answer ends the search with that status.
using SearchCallback = Status (*)(void* context, const std::uint8_t* match,
                                  const std::uint8_t* summary, std::uint32_t summaryLength);

// Searches the notes of a class mask (formula 0 selects every note), or, with
// kSearchFileType on a directory handle, the database files of a file-type mask.
// viewTitle, since and until are reserved (nullptr).
Status dbSearch(DbHandle db, MemHandle formula, const char* viewTitle, std::uint16_t searchFlags,
                std::uint16_t classOrFileMask, const Timestamp* since, SearchCallback callback,
                void* context, Timestamp* until);

}  // namespace plat
