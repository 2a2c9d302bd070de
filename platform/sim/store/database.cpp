// Databases: open and close, the facts of a database, design note lookup.
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "plat/codes.h"
#include "plat/db.h"
#include "plat/env.h"
#include "runtime.h"
#include "store/builder.h"
#include "store/handles.h"
#include "store/paths.h"
#include "time/timecore.h"

namespace {

using namespace sim::store;

// Copies at most size - 1 bytes and always ends them with a NUL: ten characters into a buffer of 8
// give seven and the terminator. A null buffer is skipped, so callers can pass optional outputs
// straight through.
void copyCut(const std::string& text, char* out, std::size_t size) {
    // A size of 0 has to leave here, because size - 1 would wrap round to the largest value and
    // the copy would run past the buffer.
    if (!out || size == 0) return;
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The open database behind a handle; kInvalidHandle for none, kNotDirectory for the directory.
plat::Status database(plat::DbHandle handle, std::shared_ptr<OpenDatabase>& out) {
    // The caller gets a shared owner, so the database stays alive for the length of its call even
    // if the handle is closed meanwhile.
    out = findDatabase(handle);
    if (!out) return plat::status::kInvalidHandle;
    // A directory's entry has no DatabaseFile behind it (dbOpen fills only its directory), so
    // callers may follow d->file only after this check.
    if (out->isDirectory()) return plat::status::kNotDirectory;
    return plat::kNoError;
}

// Copies one fact of an open database to the caller.
template <class T, class Get>
plat::Status copyFact(plat::DbHandle handle, T* out, Get get) {
    std::shared_ptr<OpenDatabase> d;
    // The handle is judged before the output pointer: a bad handle with a null pointer reports the
    // handle.
    if (plat::Status s = database(handle, d)) return s;
    if (!out) return plat::status::kBadArgument;
    *out = get(d->file->facts());
    return plat::kNoError;
}

}  // namespace

namespace plat {

// A null path is resolved like an empty one. Once the output pointer is accepted, *db is 0 until a
// handle exists, so a later failure leaves no stale handle with the caller.
Status dbOpen(const char* path, DbHandle* db) {
    SIM_FAULT_POINT("dbOpen");
    if (!db) return status::kBadArgument;
    *db = 0;
    if (!sim::Runtime::running()) return status::kNotInitialized;
    paths::Resolved where;
    if (Status s = paths::resolve(dataDirectory(), path ? path : "", where)) return s;
    auto open = std::make_shared<OpenDatabase>();
    open->relative = where.relative;
    if (where.kind == paths::Resolved::Kind::Directory) {
        open->directory = where.absolute;
    } else {
        // Opening a file that is already open gives the same DatabaseFile, so several handles can
        // share one connection and one set of facts.
        if (Status s = DatabaseFile::open(where.absolute, where.relative, open->file)) return s;
        // A file can be read well and still carry a stored status that refuses the open. That
        // status goes to the caller, and no handle is made.
        if (Status s = open->file->facts().openStatus) return s;
    }
    *db = addDatabase(std::move(open));
    return kNoError;
}

Status dbCreate(const char* path, const char* info, const ViewSpec* views, std::uint16_t viewCount, DbHandle* db) {
    SIM_FAULT_POINT("dbCreate");
    if (!db || (viewCount && !views)) return status::kBadArgument;
    // Every view is checked before anything touches the disk, so a null string in the last one
    // cannot leave a half-made database.
    for (std::uint16_t i = 0; i < viewCount; ++i)
        if (!views[i].name || !views[i].selection || !views[i].key) return status::kBadArgument;
    *db = 0;
    if (!sim::Runtime::running()) return status::kNotInitialized;
    if (!path) return status::kBadPath;
    // A full path names the same file as its part below the data directory (resolve checks it).
    std::string relative = path;
    for (char& c : relative)
        if (c == '\\') c = '/';
    const std::string base = dataDirectory().generic_string() + "/";
    // With the data directory /srv/data, the path /srv/data/mail/a becomes mail/a; a path already
    // relative stays as it is.
    if (relative.compare(0, base.size(), base) == 0) relative = relative.substr(base.size());
    std::vector<std::string> parts;
    if (!paths::components(relative, parts) || parts.empty()) return status::kBadPath;
    paths::Resolved where;
    Status s = paths::resolve(dataDirectory(), path, where);
    // Here success of the lookup is the failure: something already stands at the path, and nothing
    // existing is overwritten. Only kFileMissing lets the creation go on.
    if (s == kNoError) return where.kind == paths::Resolved::Kind::Directory ? status::kNotDirectory : status::kFileExists;
    if (s != status::kFileMissing) return s;
    std::string folder;
    // Joins all parts but the last: a, b, c give the folder a/b, and a single part leaves it
    // empty. The folder must already exist, as none is created here.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += (folder.empty() ? "" : "/") + parts[i];
    paths::Resolved parent;
    if (Status p = paths::resolve(dataDirectory(), folder, parent)) return p;
    if (parent.kind != paths::Resolved::Kind::Directory) return status::kBadPath;
    std::string name = parts.back();
    if (name.find('.') == std::string::npos) name += ".nsf";
    const std::filesystem::path file = parent.absolute / name;
    if (!paths::isDatabaseFile(file)) return status::kBadPath;

    Facts facts;
    if (info) {
        // Reads the full kDbInfoSize bytes whatever the text's length, so the caller's buffer must
        // be that large. The last byte is then overwritten to guarantee a terminator.
        std::memcpy(facts.info, info, kDbInfoSize);
        facts.info[kDbInfoSize - 1] = '\0';
    }
    // A replica ID of its own: the clock's ticks and the path, as a server stamps a new file.
    std::uint64_t h = 1469598103934665603ull ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The cast keeps bytes above 127 from being sign-extended, which would flip all the upper bits
    // of the hash.
    for (char c : file.string()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    facts.replica.id[0] = static_cast<std::uint32_t>(h);
    facts.replica.id[1] = static_cast<std::uint32_t>(h >> 32);
    facts.replica.cutoff = sim::timecore::now();
    try {
        Builder builder(file, facts);
        for (std::uint16_t i = 0; i < viewCount; ++i) {
            try {
                builder.addView(views[i].name, views[i].selection, views[i].key, false);
            } catch (const std::runtime_error& e) {
                // The builder names a formula it cannot compile; nothing was made.
                if (std::string(e.what()).find("view ") == 0) return status::kFormulaSyntax;
                throw;
            }
        }
        builder.finish();
    } catch (const std::exception&) {
        // The error_code form does not throw for a failed query, which then counts as kIoError.
        // Less than 1 MiB free (1 << 20 bytes) is reported as a full disk.
        std::error_code ec;
        const auto space = std::filesystem::space(parent.absolute, ec);
        return !ec && space.available < (1u << 20) ? status::kDiskFull : status::kIoError;
    }
    return dbOpen(path, db);
}

Status dbClose(DbHandle db) {
    SIM_FAULT_POINT("dbClose");
    // Only the handle's entry goes. The file itself closes with the last owner of its
    // DatabaseFile, which may be another handle or a call still running.
    return removeDatabase(db) ? kNoError : status::kInvalidHandle;
}

Status dbInfoGet(DbHandle db, char* info) {
    SIM_FAULT_POINT("dbInfoGet");
    std::shared_ptr<OpenDatabase> d;
    if (Status s = database(db, d)) return s;
    if (!info) return status::kBadArgument;
    std::memcpy(info, d->file->facts().info, kDbInfoSize);
    return kNoError;
}

void dbInfoParse(const char* info, std::uint16_t part, char* out, std::uint16_t outSize) {
    if (!out || outSize == 0) return;
    // Set first, so that each later return leaves an empty string; with no status to return, that
    // is all a caller sees of a failure.
    out[0] = '\0';
    SIM_OPERATION("dbInfoParse");
    if (simCall_.status || !info) return;
    copyCut(infoPart(info, kDbInfoSize, part), out, outSize);
}

Status dbPathGet(DbHandle db, char* canonical, char* expanded) {
    SIM_FAULT_POINT("dbPathGet");
    std::shared_ptr<OpenDatabase> d;
    if (Status s = database(db, d)) return s;
    // Either buffer may be null, but one that is given must have room for kMaxNameLength bytes.
    copyCut(d->relative, canonical, kMaxNameLength);
    copyCut(d->file->file().string(), expanded, kMaxNameLength);
    return kNoError;
}

Status dbOptionsGet(DbHandle db, std::uint32_t* options) {
    SIM_FAULT_POINT("dbOptionsGet");
    return copyFact(db, options, [](const Facts& f) { return f.options; });
}

Status dbReplicaGet(DbHandle db, ReplicaRecord* replica) {
    SIM_FAULT_POINT("dbReplicaGet");
    return copyFact(db, replica, [](const Facts& f) { return f.replica; });
}

Status dbQuotaGet(DbHandle db, QuotaRecord* quota) {
    SIM_FAULT_POINT("dbQuotaGet");
    return copyFact(db, quota, [](const Facts& f) { return f.quota; });
}

Status dbSpaceUsage(DbHandle db, std::uint32_t* allocatedBytes, std::uint32_t* freeBytes) {
    SIM_FAULT_POINT("dbSpaceUsage");
    std::shared_ptr<OpenDatabase> d;
    if (Status s = database(db, d)) return s;
    // These are the recorded figures held in memory, replaced when a save or delete brings new
    // facts; the file is not measured.
    if (allocatedBytes) *allocatedBytes = d->file->facts().allocatedBytes;
    if (freeBytes) *freeBytes = d->file->facts().freeBytes;
    return kNoError;
}

Status ftIndexSize(const char* path, std::uint32_t* bytes) {
    SIM_FAULT_POINT("ftIndexSize");
    if (!bytes) return status::kBadArgument;
    *bytes = 0;
    if (!sim::Runtime::running()) return status::kNotInitialized;
    paths::Resolved where;
    if (Status s = paths::resolve(dataDirectory(), path ? path : "", where)) return s;
    if (where.kind == paths::Resolved::Kind::Directory) return status::kNotDirectory;
    // No handle is involved: this local owner is dropped on return, which closes the file unless
    // somebody else has it open.
    std::shared_ptr<DatabaseFile> file;
    if (Status s = DatabaseFile::open(where.absolute, where.relative, file)) return s;
    *bytes = file->facts().ftIndexBytes;
    return kNoError;
}

Status dbLogInfo(DbHandle db, std::uint32_t, std::uint32_t* logged, std::uint8_t* dbId, std::uint8_t* logId,
                 std::uint32_t* extent) {
    SIM_FAULT_POINT("dbLogInfo");
    std::shared_ptr<OpenDatabase> d;
    if (Status s = database(db, d)) return s;
    const auto& f = d->file->facts();
    if (logged) *logged = f.logged ? 1 : 0;
    // The identifiers only need to be stable: the replica ID stands in for both.
    if (dbId) {
        std::memset(dbId, 0, 16);
        // The two 16-byte identifiers carry the same 8 bytes in different halves, first here and
        // last in logId, so they differ from each other. An unlogged database gets zeros in both.
        if (f.logged) std::memcpy(dbId, f.replica.id, 8);
    }
    if (logId) {
        std::memset(logId, 0, 16);
        if (f.logged) std::memcpy(logId + 8, f.replica.id, 8);
    }
    if (extent) *extent = 0;
    return kNoError;
}

Status designFind(DbHandle db, const char* name, std::uint16_t noteClass, const char*, std::uint32_t,
                  NoteId* noteId) {
    SIM_FAULT_POINT("designFind");
    std::shared_ptr<OpenDatabase> d;
    if (Status s = database(db, d)) return s;
    if (!name || !noteId) return status::kBadArgument;
    *noteId = 0;
    // noteClass works as a bit mask: with 12, designs of class 4 and of class 8 both match, and
    // the index query takes the lowest class. No match gives kEntryNotFound.
    return d->file->findDesign(name, noteClass, *noteId);
}

}  // namespace plat
