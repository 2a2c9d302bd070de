#include "store/dbfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

#include "plat/codes.h"
#include "store/pages.h"
#include "store/paths.h"
#include "store/summarybuffer.h"

namespace sim::store {

namespace fs = std::filesystem;
using values::Item;

namespace {

std::string& failureText() {
    static std::string text;
    return text;
}

std::map<std::string, std::weak_ptr<DatabaseFile>>& openFiles() {
    static std::map<std::string, std::weak_ptr<DatabaseFile>> files;
    return files;
}

// Resets a cached statement however the use of it ends.
struct Use {
    sql::Statement& s;
    explicit Use(sql::Statement& st) : s(st) {}
    ~Use() { s.reset(); }
};

// The same for a statement given borrowed bytes: they are let go of with the use.
struct UseBorrowing {
    sql::Statement& s;
    explicit UseBorrowing(sql::Statement& st) : s(st) {}
    ~UseBorrowing() {
        s.reset();
        s.clearBindings();
    }
};

plat::Status damaged(std::string why, std::string* detail) {
    failureText() = std::move(why);
    if (detail) *detail = failureText();
    return plat::status::kDatabaseDamaged;
}

// What the first 100 bytes of the file say: an SQLite file, and not shorter than its header
// says it was when last written whole. `start` is what a read from offset 0 brought; `wal`
// tells whether the header is in WAL mode. A file shorter than its page count is only
// suspect: a -wal beside it (or one removed meanwhile) may hold the pages past its end, as
// it does after a checkpoint cut short, so SQLite decides; `why` then says what was seen.
enum class HeaderCheck { sound, unsure, damaged };

HeaderCheck checkHeader(const fs::path& file, const FileState::Stamp& stamp, std::span<const std::uint8_t> start,
                        std::string& why, bool& wal) {
    if (!stamp.exists) {
        std::error_code ec;
        bool gone = fs::file_size(file, ec) == static_cast<std::uintmax_t>(-1) && ec;
        why = "cannot read the file: " + (gone ? ec.message() : std::string("it changed while being read"));
        return HeaderCheck::damaged;
    }
    std::uintmax_t size = stamp.size;
    if (size < 100 || start.size() < 100) {
        why = size == 0 ? "the file is empty" : "the file is too short to be a database";
        return HeaderCheck::damaged;
    }
    const std::uint8_t* h = start.data();
    if (std::memcmp(h, "SQLite format 3\0", 16) != 0) {
        why = "the file is not a database file of this server";
        return HeaderCheck::damaged;
    }
    std::uint32_t pageSize = (h[16] << 8) | h[17];
    if (pageSize == 1) pageSize = 65536;
    auto be32 = [&](int at) {
        return (static_cast<std::uint32_t>(h[at]) << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3];
    };
    std::uint32_t pages = be32(28);
    wal = h[18] == 2 && h[19] == 2;
    if (be32(92) == be32(24) && pages > 0 && size < static_cast<std::uintmax_t>(pages) * pageSize) {
        why = "the file is truncated (" + std::to_string(size) + " of " +
              std::to_string(static_cast<std::uintmax_t>(pages) * pageSize) + " bytes)";
        return HeaderCheck::unsure;
    }
    return HeaderCheck::sound;
}

bool readFactsRow(sql::Connection& conn, Facts& f, std::string& why) {
    auto version = conn.prepare("SELECT version FROM store_format");
    if (!version.step()) {
        why = "the file has no format record";
        return false;
    }
    if (version.integer(0) != kFormatVersion) {
        why = "the file has store format " + std::to_string(version.integer(0)) + ", this server reads " +
              std::to_string(kFormatVersion);
        return false;
    }
    auto s = conn.prepare(
        "SELECT info, options, replica, quota, allocated_bytes, free_bytes, ft_index_bytes, logged, "
        "daos_stored_bytes, daos_object_count, daos_state, open_status FROM database WHERE id = 1");
    if (!s.step()) {
        why = "the file has no database record";
        return false;
    }
    if (s.blobSize(0) != plat::kDbInfoSize || s.blobSize(2) != sizeof(plat::ReplicaRecord) ||
        s.blobSize(3) != sizeof(plat::QuotaRecord)) {
        why = "the database record is malformed";
        return false;
    }
    f.setStored(s.blobData(0), s.blobData(2), s.blobData(3));
    f.options = static_cast<std::uint32_t>(s.integer(1));
    f.allocatedBytes = static_cast<std::uint32_t>(s.integer(4));
    f.freeBytes = static_cast<std::uint32_t>(s.integer(5));
    f.ftIndexBytes = static_cast<std::uint32_t>(s.integer(6));
    f.logged = s.integer(7) != 0;
    if (!s.isNull(8)) {
        DaosFigures d;
        d.storedBytes = s.real(8);
        d.objectCount = s.real(9);
        if (s.columnType(10) == SQLITE_TEXT)
            d.state = s.text(10);
        else
            d.state = s.real(10);
        f.daos = d;
    }
    f.openStatus = static_cast<plat::Status>(s.integer(11));
    return true;
}


enum class FactsRead { Read, Damaged, Failed };  // Failed: a failure of the moment (busy, I/O)

FactsRead readFactsOnce(const fs::path& file, const FileState::Stamp& stamp, bool unchanging, Facts& f) {
    std::string why;
    bool wal = false;
    {
        pages::File start(file);
        const HeaderCheck header = checkHeader(file, stamp, start.start(), why, wal);
        if (header == HeaderCheck::damaged) return stamp.exists ? FactsRead::Damaged : FactsRead::Failed;
        if (unchanging && header == HeaderCheck::sound) {
            // The pages answer for a file of this server's schema without a connection of its own.
            if (std::optional<Facts> read = pages::readFacts(start)) {
                f = *read;
                return FactsRead::Read;
            }
        }
    }
    try {
        auto conn = unchanging ? sql::Connection::openUnchanging(file) : sql::Connection::open(file, false);
        return readFactsRow(*conn, f, why) ? FactsRead::Read : FactsRead::Damaged;
    } catch (const sql::SqlException& e) {
        return e.damaged() || (e.code() & 0xFF) == SQLITE_ERROR ? FactsRead::Damaged : FactsRead::Failed;
    }
}

// Takes a shared lock of the file as SQLite's readers take one, on a descriptor of its own and
// as a lock of that descriptor (which no close of another descriptor lets go of): the last
// connection of another process then cannot take the file for the checkpoint it makes as it
// closes, and the pages a read without SQLite walks stay as they are. -1 when it is refused
// (such a checkpoint is under way).
int holdAgainstCheckpoints(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = 0x40000002;  // SQLite's shared range: its pending byte + 2, 510 bytes
    shared.l_len = 510;
    if (::fcntl(fd, F_OFD_SETLK, &shared) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Drops the entries of files closed since, once they are as many as the open ones.
void forgetClosedFiles(std::map<std::string, std::weak_ptr<DatabaseFile>>& files) {
    static std::size_t sweepAt = 64;
    if (files.size() < sweepAt) return;
    std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
    sweepAt = std::max<std::size_t>(64, 2 * files.size());
}

}  // namespace

const std::string& lastFailure() { return failureText(); }

const char* schemaSql() {
    return R"sql(
CREATE TABLE store_format(version INTEGER NOT NULL);
CREATE TABLE database(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  info BLOB NOT NULL,
  options INTEGER NOT NULL,
  replica BLOB NOT NULL,
  quota BLOB NOT NULL,
  allocated_bytes INTEGER NOT NULL,
  free_bytes INTEGER NOT NULL,
  ft_index_bytes INTEGER NOT NULL,
  logged INTEGER NOT NULL,
  daos_stored_bytes REAL,
  daos_object_count REAL,
  daos_state,
  open_status INTEGER NOT NULL,
  next_note_id INTEGER NOT NULL,
  next_object_id INTEGER NOT NULL);
CREATE TABLE notes(
  id INTEGER PRIMARY KEY,
  class INTEGER NOT NULL,
  profile TEXT,
  origin BLOB NOT NULL,
  modified BLOB NOT NULL,
  added BLOB NOT NULL,
  items BLOB NOT NULL);
CREATE INDEX notes_profile ON notes(profile COLLATE NOCASE) WHERE profile IS NOT NULL;
CREATE TABLE deleted_notes(id INTEGER PRIMARY KEY);
CREATE TABLE design_names(
  class INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  note INTEGER NOT NULL,
  PRIMARY KEY (name, class)) WITHOUT ROWID;
CREATE TABLE objects(
  id INTEGER PRIMARY KEY,
  note INTEGER NOT NULL,
  type INTEGER NOT NULL,
  size INTEGER NOT NULL);
CREATE INDEX objects_note ON objects(note);
CREATE TABLE view_entries(
  view INTEGER NOT NULL,
  key TEXT NOT NULL COLLATE NOCASE,
  note INTEGER NOT NULL,
  PRIMARY KEY (view, key, note)) WITHOUT ROWID;
CREATE INDEX view_entries_note ON view_entries(note, view);
)sql";
}

void writeFacts(sql::Connection& conn, const Facts& f, plat::NoteId nextNoteId, std::uint32_t nextObjectId) {
    conn.prepare("INSERT INTO store_format(version) VALUES (?1)").bind(1, std::int64_t{kFormatVersion}).step();
    std::vector<std::uint8_t> replica;
    values::append32(replica, f.replica.id[0]);
    values::append32(replica, f.replica.id[1]);
    values::append16(replica, f.replica.flags);
    values::append16(replica, f.replica.cutoffInterval);
    values::appendTime(replica, f.replica.cutoff);
    std::vector<std::uint8_t> quota;
    for (std::uint32_t w : f.quota.words) values::append32(quota, w);
    auto s = conn.prepare(
        "INSERT INTO database(id, info, options, replica, quota, allocated_bytes, free_bytes, ft_index_bytes, "
        "logged, daos_stored_bytes, daos_object_count, daos_state, open_status, next_note_id, next_object_id) "
        "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    s.bindBlob(1, f.info, plat::kDbInfoSize)
        .bind(2, std::int64_t{f.options})
        .bindBlob(3, replica.data(), replica.size())
        .bindBlob(4, quota.data(), quota.size())
        .bind(5, std::int64_t{f.allocatedBytes})
        .bind(6, std::int64_t{f.freeBytes})
        .bind(7, std::int64_t{f.ftIndexBytes})
        .bind(8, std::int64_t{f.logged ? 1 : 0});
    if (f.daos) {
        s.bind(9, f.daos->storedBytes).bind(10, f.daos->objectCount);
        if (const auto* text = std::get_if<std::string>(&f.daos->state))
            s.bind(11, std::string_view(*text));
        else
            s.bind(11, std::get<double>(f.daos->state));
    } else {
        s.bindNull(9).bindNull(10).bindNull(11);
    }
    s.bind(12, std::int64_t{f.openStatus}).bind(13, std::int64_t{nextNoteId}).bind(14, std::int64_t{nextObjectId});
    s.step();
}

plat::OriginRecord originRecord(const plat::ReplicaRecord& replica, const plat::Timestamp& created,
                                const plat::Timestamp& modified) {
    plat::OriginRecord origin{};
    values::put32(origin.bytes, replica.id[0]);
    values::put32(origin.bytes + 4, replica.id[1]);
    values::put32(origin.bytes + plat::kOriginCreatedOffset, created.words[0]);
    values::put32(origin.bytes + plat::kOriginCreatedOffset + 4, created.words[1]);
    values::put32(origin.bytes + 16, 1);
    values::put32(origin.bytes + 20, modified.words[0]);
    values::put32(origin.bytes + 24, modified.words[1]);
    return origin;
}

void nextSequence(plat::OriginRecord& origin, const plat::Timestamp& modified) {
    values::put32(origin.bytes + 16, values::get32(origin.bytes + 16) + 1);
    values::put32(origin.bytes + 20, modified.words[0]);
    values::put32(origin.bytes + 24, modified.words[1]);
}

plat::Timestamp NoteRecord::created() const { return values::getTime(origin.bytes + plat::kOriginCreatedOffset); }

void NoteRecord::wrote(std::string_view itemName) {
    if (writtenMany) return;
    const std::uint64_t hash = values::nameHash(itemName);
    for (std::size_t i = 0; i < writtenCount; ++i)
        if (written[i] == hash) return;
    if (writtenCount == kWrittenNames) {
        writtenMany = true;
        return;
    }
    written[writtenCount++] = hash;
}

void Reader::Rows::add(std::string_view key, plat::NoteId note) {
    if (keyStarts.empty() || std::string_view(keys).substr(keyStarts.back()) != key) {
        keyStarts.push_back(static_cast<std::uint32_t>(keys.size()));
        keys.append(key);
    }
    rows.push_back(Row{static_cast<std::uint32_t>(keyStarts.size() - 1), note});
}

void Reader::Rows::readAll(sql::Statement& all, plat::NoteId view) {
    all.reset();
    all.bind(1, std::int64_t{view});
    while (all.step()) add(all.textView(0), static_cast<plat::NoteId>(all.integer(1)));
    all.reset();
    rows.shrink_to_fit();
    keyStarts.shrink_to_fit();
    keys.shrink_to_fit();
}

namespace {
constexpr const char* kAllRowsSql = "SELECT key, note FROM view_entries WHERE view = ?1 ORDER BY key, note";

// A reader whose snapshot ended without its rows: its reads fail as the keeping of them did.
[[noreturn]] void readerFailed(const Reader& r) { throw sql::SqlException(r.failedCode, r.failed); }
}  // namespace

bool Reader::holds() const { return held || (snapshot != 0 && file->holdsRows(view)); }

const Reader::Rows& Reader::rows() {
    if (!held) {
        if (snapshot == 0) readerFailed(*this);
        held = file->snapshotRows(view);
    }
    return *held;
}

sql::Statement& Reader::stepAfter(std::string_view key, std::int64_t note, std::uint64_t limit) {
    if (snapshot == 0) readerFailed(*this);
    sql::Statement& after = file->stmt(
        "SELECT key, note FROM view_entries WHERE view = ?1 AND (key, note) > (?2, ?3) ORDER BY key, note LIMIT ?4");
    after.reset();
    // One row past the limit tells whether more follow; a negative LIMIT is none.
    const std::int64_t rows =
        limit >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(limit) + 1;
    after.bind(1, std::int64_t{view}).bind(2, key).bind(3, note).bind(4, rows);
    return after;
}

std::uint32_t Reader::matches(std::string_view key, std::string& firstKey, plat::NoteId& firstNote) {
    if (snapshot == 0) readerFailed(*this);
    sql::Statement& m = file->stmt("SELECT key, note FROM view_entries WHERE view = ?1 AND key = ?2 ORDER BY key, note");
    Use use(m);
    m.bind(1, std::int64_t{view}).bind(2, key);
    std::uint32_t n = 0;
    for (bool more = m.step(); more; more = m.step()) {
        if (n++ == 0) {
            firstKey = m.text(0);
            firstNote = static_cast<plat::NoteId>(m.integer(1));
        }
    }
    return n;
}

bool DatabaseFile::holdsRows(plat::NoteId view) const {
    return viewRowsSnapshot_ == snapshot_ && viewRows_.count(view) != 0;
}

void DatabaseFile::checkViewRows() {
    if (viewRowsSnapshot_ == snapshot_) return;
    // The snapshot is taken by its first read: its data version holds from then on.
    auto& first = stmt("PRAGMA schema_version");
    {
        Use use(first);
        first.step();
    }
    const std::uint32_t version = dataVersion();
    if (viewRowsVersion_ != version) viewRows_.clear();
    viewRowsVersion_ = version;
    viewRowsSnapshot_ = snapshot_;
}

std::shared_ptr<const Reader::Rows> DatabaseFile::snapshotRows(plat::NoteId view) {
    checkViewRows();
    std::shared_ptr<const Reader::Rows>& slot = viewRows_[view];
    if (!slot) {
        auto rows = std::make_shared<Reader::Rows>();
        auto& all = stmt(kAllRowsSql);
        Use use(all);
        rows->readAll(all, view);
        slot = std::move(rows);
    }
    return slot;
}

void DatabaseFile::detachReaders() {
    for (Reader* r : attached_) {
        if (!r->held) {
            try {
                r->held = snapshotRows(r->view);
            } catch (const sql::SqlException& e) {
                r->failed = e.what();
                r->failedCode = e.code();
            }
        }
        r->snapshot = 0;
    }
    attached_.clear();
}

namespace {
// Reads map the file instead of copying each page through a system call.
constexpr const char* kReadPragmas = "PRAGMA mmap_size=268435456; PRAGMA cache_size=-512";
constexpr const char* kUnmappedReadPragmas = "PRAGMA mmap_size=0; PRAGMA cache_size=-512";
// A checkpoint waits for the disk twice; letting the log grow to 32 MB first spares most of them
// when a run saves thousands of notes (the log is emptied when the file is closed).
constexpr const char* kCheckpointPragma = "PRAGMA wal_autocheckpoint=8192";

std::unique_ptr<sql::Connection> ordinaryConnection(const fs::path& file, bool wal) {
    auto conn = sql::Connection::open(file, false);
    if (!wal) conn->exec("PRAGMA journal_mode=WAL");
    conn->exec("PRAGMA synchronous=NORMAL");
    conn->exec(kReadPragmas);
    conn->exec(kCheckpointPragma);
    return conn;
}
}  // namespace

void DatabaseFile::connect() {
    auto conn = sql::Connection::openUnchanging(file_);
    // Beside the note pages' own map, SQLite reads what they leave to it (views, designs they
    // are unsure of) through its bounded cache: a second map would make the file resident twice.
    conn->exec(pages_ ? kUnmappedReadPragmas : kReadPragmas);
    conn_ = std::move(conn);
    forgetViewRows();
}

void DatabaseFile::leaveUnchanging() {
    if (!unchanging_) return;
    recall_.reset();
    endRead();
    pages_.reset();
    statements_.clear();
    cursor_.forget();
    objects_.forget();
    // Let go of before the connection is made: the close would take SQLite's locks with it.
    conn_.reset();
    releaseGuard();
    conn_ = ordinaryConnection(file_, false);
    forgetViewRows();
    unchanging_ = false;
    unmapped_ = false;
}

void DatabaseFile::beginUnchangingSnapshot() {
    if (!unchanging_) return;
    // The lock first, then the check: no closing checkpoint can change the file after both.
    if (guard_ < 0) guard_ = holdAgainstCheckpoints(file_);
    if (guard_ < 0)
        leaveUnchanging();  // such a checkpoint is under way
    else
        leaveUnchangingIfChanged();
}

void DatabaseFile::leaveUnchangingIfChanged() {
    if (!unchanging_) return;
    const FileState now = FileState::of(file_);
    // A file removed or replaced since the open is read on as it was: the connection holds it.
    if (!now.file.exists || now.file.device != openedIn_.file.device || now.file.inode != openedIn_.file.inode) return;
    if (!now.sameAs(openedIn_)) leaveUnchanging();
}

plat::Status DatabaseFile::open(const fs::path& file, const std::string& relative, std::shared_ptr<DatabaseFile>& out,
                                std::string* detail, bool retrying) {
    out.reset();
    std::string key = paths::normalText(file);
    auto& files = openFiles();
    if (auto it = files.find(key); it != files.end()) {
        if (auto shared = it->second.lock()) {
            out = shared;
            return plat::kNoError;
        }
        files.erase(it);
    }
    FileState state = FileState::of(file);
    if (!state.file.regular) return plat::status::kFileMissing;
    const std::optional<Facts>* known = factsCache().find(key, state);
    const bool quiet = !state.wal.exists && !state.journal.exists;
    std::string why;
    bool wal = false;
    std::optional<Facts> fromPages;
    std::string suspect;  // what the header check saw that SQLite then had to decide
    // Facts remembered for this very state were read after its header passed the check.
    if (!(known && *known && quiet)) {
        // Closed before any connection to the file is made: closing another descriptor of a
        // file lets go of the locks SQLite holds on it.
        pages::File start(file);
        const HeaderCheck header = checkHeader(file, state.file, start.start(), why, wal);
        if (header == HeaderCheck::damaged) return damaged(why, detail);
        if (header == HeaderCheck::unsure) suspect = why;
        // The pages answer for a file of exactly this server's schema, which SQLite takes
        // too: the connection then waits for the first read that needs it. Anything else,
        // and a file known to be damaged, is read through SQLite for its answer and message.
        if (quiet && !known && state.settled() && header == HeaderCheck::sound) {
            fromPages = pages::readFacts(start);
            if (fromPages && !FileState::of(file).sameAs(state)) fromPages.reset();
        }
    }
    std::shared_ptr<DatabaseFile> db(new DatabaseFile());
    db->file_ = file;
    db->relative_ = relative;
    try {
        if (quiet) {
            // Nobody has it open for writing: most files a survey opens are only read.
            db->unchanging_ = true;
            db->openedIn_ = state;
            db->key_ = key;
            // Lookups are recalled only for a state that proves later changes.
            if (state.settled()) {
                db->recall_ = recallCache().take(key, state);
                if (!db->recall_) db->recall_.emplace();
            }
            // Facts read before in this state were read through a schema SQLite takes.
            if (!(known && *known) && !fromPages) db->connect();
        } else {
            db->conn_ = ordinaryConnection(file, wal);
        }
        if (known && *known) {
            db->facts_ = **known;
        } else if (fromPages) {
            db->facts_ = *fromPages;
            factsCache().remember(key, state, db->facts_);
        } else {
            if (!readFactsRow(*db->conn_, db->facts_, why)) return damaged(why, detail);
            factsCache().remember(key, state, db->facts_);
        }
    } catch (const sql::SqlException& e) {
        if ((e.code() & 0xFF) == SQLITE_BUSY || (e.code() & 0xFF) == SQLITE_IOERR || (e.code() & 0xFF) == SQLITE_CANTOPEN) {
            failureText() = e.what();
            if (detail) *detail = e.what();
            return plat::status::kIoError;
        }
        if ((e.code() & 0xFF) == SQLITE_ERROR)
            return damaged(std::string("the file has another schema than this server's: ") + e.what(), detail);
        if (!suspect.empty()) {
            // Short while another process checkpoints into it: read again as it now stands.
            if (quiet && !FileState::of(file).sameAs(state) && !retrying) {
                db.reset();
                return open(file, relative, out, detail, true);
            }
            return damaged(suspect + ": " + e.what(), detail);
        }
        return damaged(std::string("the file is damaged: ") + e.what(), detail);
    }
    forgetClosedFiles(files);
    files[key] = db;
    out = db;
    return plat::kNoError;
}

std::optional<Facts> DatabaseFile::readFacts(const fs::path& file) {
    std::string key = paths::normalText(file);
    if (auto it = openFiles().find(key); it != openFiles().end())
        if (auto shared = it->second.lock()) return shared->facts_;
    FactsCache& cache = factsCache();
    FileState state = FileState::of(file);
    if (const std::optional<Facts>* known = cache.find(key, state)) return *known;
    Facts facts;
    // A file that no connection has open is read without locks and without making its -wal and
    // -shm files; a change meanwhile shows in its state afterwards, and then it is read again.
    if (!state.wal.exists && !state.journal.exists && state.settled()) {
        FactsRead outcome = readFactsOnce(file, state.file, true, facts);
        FileState after = FileState::of(file);
        if (outcome != FactsRead::Failed && after.sameAs(state)) {
            std::optional<Facts> result;
            if (outcome == FactsRead::Read) result = facts;
            cache.remember(key, state, result);
            return result;
        }
        state = after;
    }
    FactsRead outcome = readFactsOnce(file, state.file, false, facts);
    if (outcome == FactsRead::Failed) {
        cache.forget(key);
        return std::nullopt;
    }
    std::optional<Facts> result;
    if (outcome == FactsRead::Read) result = facts;
    cache.remember(key, state, result);
    return result;
}

std::optional<Facts> DatabaseFile::readFactsThroughSql(const fs::path& file) {
    Facts facts;
    if (readFactsOnce(file, FileState::of(file).file, false, facts) != FactsRead::Read) return std::nullopt;
    return facts;
}

DatabaseFile::~DatabaseFile() {
    try {
        endRead();
    } catch (const sql::SqlException&) {
    }
    statements_.clear();
    if (unchanging_ && recall_) recallCache().keep(key_, openedIn_, std::move(*recall_));
    cursor_.forget();
    objects_.forget();
    conn_.reset();
    releaseGuard();
}

void DatabaseFile::releaseGuard() {
    if (guard_ >= 0) ::close(guard_);
    guard_ = -1;
}

plat::Status DatabaseFile::failure(const sql::SqlException& e) {
    failureText() = e.what();
    detachReaders();
    dropCursors();
    reading_ = false;
    pagesReading_ = false;
    try {
        if (conn_ && sqlite3_get_autocommit(conn_->raw()) == 0) conn_->exec("ROLLBACK");
    } catch (const sql::SqlException&) {
    }
    if (e.damaged()) return plat::status::kDatabaseDamaged;
    return (e.code() & 0xFF) == SQLITE_FULL ? plat::status::kDiskFull : plat::status::kIoError;
}

sql::Statement& DatabaseFile::stmt(const char* text) {
    auto it = statements_.find(text);
    if (it == statements_.end()) it = statements_.emplace(text, conn_->prepare(text)).first;
    return it->second;
}

void DatabaseFile::ensureRead() {
    if (!reading_) {
        if (!pagesReading_) beginUnchangingSnapshot();
        if (!conn_) connect();
        // Prepared once: a read snapshot begins after every write.
        auto& begin = stmt("BEGIN");
        Use use(begin);
        begin.step();
        reading_ = true;
        ++snapshot_;
    }
}

void DatabaseFile::endRead() {
    detachReaders();
    dropCursors();
    pagesReading_ = false;
    if (reading_) {
        reading_ = false;
        auto& commit = stmt("COMMIT");
        Use use(commit);
        commit.step();
    }
}

namespace {
using btree::Found;

// The columns of a row of the note cursor or the header statement.
NoteColumns columnsOf(const sql::Statement& s, bool withItems) {
    enum NoteColumn { kId, kClass, kProfile, kOrigin, kModified, kAdded, kItems };
    NoteColumns c;
    c.noteClass = s.integer(kClass);
    // Most notes have no profile name; asking the type first spares the text call for them.
    c.hasProfile = !s.isNull(kProfile);
    if (c.hasProfile) c.profile = s.textView(kProfile);
    for (auto [column, bytes] : {std::pair{kOrigin, &c.origin}, {kModified, &c.modified}, {kAdded, &c.added}}) {
        bytes->data = s.blobData(column);
        bytes->size = static_cast<std::size_t>(s.blobSize(column));
    }
    if (withItems) c.items = {s.blobData(kItems), static_cast<std::size_t>(s.blobSize(kItems))};
    return c;
}
}  // namespace

NotePages* DatabaseFile::direct() {
    if (!unchanging_ || pagesRefused_) return nullptr;
    if (!reading_ && !pagesReading_) {
        // As a read through SQLite would: a file changed since the open is read anew through it.
        beginUnchangingSnapshot();
        if (!unchanging_) return nullptr;
        pagesReading_ = true;
        ++snapshot_;
    }
    if (!pages_) {
        pages_ = NotePages::open(file_);
        pagesRefused_ = !pages_;
        // As at a connection made after the pages: one map of the file.
        if (pages_ && conn_) conn_->exec("PRAGMA mmap_size=0");
    }
    return pages_.get();
}

plat::Status DatabaseFile::absence(plat::NoteId id) {
    if (NotePages* pages = direct()) {
        Found found = pages->deleted(id);
        if (found != Found::kUnsure) return found == Found::kRow ? plat::status::kNoteDeleted : plat::status::kNoteMissing;
        ensureRead();
    }
    auto& d = stmt("SELECT 1 FROM deleted_notes WHERE id = ?1");
    Use use(d);
    d.bind(1, std::int64_t{id});
    return d.step() ? plat::status::kNoteDeleted : plat::status::kNoteMissing;
}

void IdCursor::drop() {
    if (rows_.prepared()) rows_.reset();
    snapshot_ = 0;
    at_ = 0;
}

bool IdCursor::settle(bool hasRow) {
    if (!hasRow) {
        drop();
        return false;
    }
    at_ = static_cast<std::uint32_t>(rows_.integer(0));
    return true;
}

bool IdCursor::seek(std::uint32_t id) {
    rows_.reset();
    rows_.bind(1, std::int64_t{id});
    return settle(rows_.step());
}

bool IdCursor::moveTo(sql::Connection& conn, std::uint32_t id, std::uint64_t snapshot) {
    try {
        if (!rows_.prepared()) rows_ = conn.prepare(query_);
        if (snapshot == 0 || snapshot_ != snapshot || id < at_ || id - at_ > kReach) {
            snapshot_ = snapshot;
            if (!seek(id)) return false;
        } else {
            for (int steps = 0; at_ < id; ++steps) {
                if (steps == kMaxSteps) {
                    if (!seek(id)) return false;
                    break;
                }
                if (!settle(rows_.step())) return false;
            }
        }
        return at_ == id;
    } catch (const sql::SqlException&) {
        drop();
        throw;
    }
}

namespace {
// Everything of a note but its items, from a recalled note or a remembered header.
template <class Header>
void copyHeader(const Header& h, NoteRecord& out) {
    out.id = h.id;
    out.noteClass = h.noteClass;
    out.profile = h.profile;
    out.origin = h.origin;
    out.modified = h.modified;
    out.added = h.added;
}
}  // namespace

plat::Status DatabaseFile::read(plat::NoteId id, NoteRecord& out, bool withItems) {
    try {
        if (withItems) {
            if (const Recall::Note* n = recalledNote(id)) {
                copyHeader(*n, out);
                out.stored(std::nullopt);
                if (values::decodeItemsInto(n->items.data(), n->items.size(), out.items)) return plat::kNoError;
                failureText() = "note " + std::to_string(id) + " is malformed";
                return plat::status::kDatabaseDamaged;
            }
        }
        auto finish = [&](const NoteColumns& c) {
            plat::Status status = readRow(c, id, withItems, out);
            if (withItems) out.stored(contentsVersion());
            if (status == plat::kNoError && withItems && recall_ && recall_->wants(id))
                recall_->rememberNote(Recall::Note{out.id, out.noteClass, out.profile, out.origin, out.modified, out.added,
                                                   std::vector<std::uint8_t>(c.items.data, c.items.data + c.items.size)});
            return status;
        };
        if (NotePages* pages = direct()) {
            NoteColumns c;
            Found found = pages->note(id, withItems, c);
            if (found == Found::kRow) return finish(c);
            if (found == Found::kAbsent) return absence(id);
        }
        ensureRead();
        if (withItems || cursor_.isAt(id, snapshot_)) {
            if (!cursor_.moveTo(*conn_, id, snapshot_)) return absence(id);
            return finish(columnsOf(cursor_.row(), withItems));
        }
        // A header alone is looked up apart, so that the cursor stays where the loads of whole
        // notes go on.
        auto& s = stmt("SELECT id, class, profile, origin, modified, added FROM notes WHERE id = ?1");
        Use use(s);
        s.bind(1, std::int64_t{id});
        if (!s.step()) return absence(id);
        return finish(columnsOf(s, false));
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
}

plat::Status DatabaseFile::readRow(const NoteColumns& c, plat::NoteId id, bool withItems, NoteRecord& out) {
    out.id = id;
    out.noteClass = static_cast<std::uint16_t>(c.noteClass);
    out.profile.assign(c.profile);
    // Into the list the caller passes, which may bring room from a closed note.
    const bool itemsRead = !withItems || values::decodeItemsInto(c.items.data, c.items.size, out.items);
    const bool headerRead = c.origin.size == sizeof out.origin.bytes && c.modified.size == 8 && c.added.size == 8;
    if (headerRead) {
        std::memcpy(out.origin.bytes, c.origin.data, sizeof out.origin.bytes);
        out.modified = values::getTime(c.modified.data);
        out.added = values::getTime(c.added.data);
    }
    if (!headerRead || !itemsRead) {
        failureText() = "note " + std::to_string(id) + " is malformed";
        return plat::status::kDatabaseDamaged;
    }
    if (withItems) {
        RememberedHeader& slot = headerSlot(id);
        slot.snapshot = snapshot_;
        slot.header.id = id;
        slot.header.noteClass = out.noteClass;
        slot.header.profile = out.profile;
        slot.header.origin = out.origin;
        slot.header.modified = out.modified;
        slot.header.added = out.added;
    }
    return plat::kNoError;
}

plat::Status DatabaseFile::loadHeader(plat::NoteId id, NoteRecord& out) {
    // A recalled note's header too: the scan's second open reads the icon note's, and would
    // otherwise need a connection for it.
    try {
        if (const Recall::Note* n = recalledNote(id)) {
            copyHeader(*n, out);
            return plat::kNoError;
        }
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
    // Every write ends the read snapshot, and a snapshot sees no one else's commits.
    const RememberedHeader& slot = headerSlot(id);
    if ((reading_ || pagesReading_) && slot.snapshot == snapshot_ && slot.header.id == id) {
        // The header's fields only: a remembered header has no items to copy.
        copyHeader(slot.header, out);
        return plat::kNoError;
    }
    return read(id, out, false);
}

std::int64_t DatabaseFile::othersVersion() {
    auto& s = stmt("PRAGMA data_version");
    Use use(s);
    s.step();
    return s.integer(0);
}

namespace {
// Reading a view's rows costs about what a key lookup through the index costs for every
// hundred or so rows: a copy is read once the lookups since the view last changed have cost
// that much, so a view that changes between most lookups (a first run) is never copied.
constexpr std::uint64_t kLookupsBeforeCopy = 16;
constexpr std::size_t kRowsPerLookup = 128;
}  // namespace

std::shared_ptr<const Reader::Rows> DatabaseFile::viewCopy(plat::NoteId view) {
    if (unchanging_ || !conn_) return nullptr;
    const std::uint64_t version = viewVersion(view);
    ViewCopy& c = viewCopies_[view];
    if (!c.rows || c.version != version) {
        c.rows.reset();
        if (c.version != version) {
            c.version = version;
            c.lookups = 0;
        }
        if (++c.lookups < std::max<std::uint64_t>(kLookupsBeforeCopy, c.rowsLastRead / kRowsPerLookup)) return nullptr;
    }
    try {
        // Compared within the collection's snapshot: the copy answers for it when the other
        // connections' commits it sees are those seen when the copy was read.
        if (c.rows) {
            if (othersVersion() == c.othersVersion) return c.rows;
            c.rows.reset();
            c.lookups = 0;
            return nullptr;
        }
        ensureRead();
        auto rows = std::make_shared<Reader::Rows>();
        rows->rows.reserve(c.rowsLastRead);
        {
            auto& all = stmt(kAllRowsSql);
            Use use(all);
            rows->readAll(all, view);
        }
        c.othersVersion = othersVersion();  // of the snapshot the rows were read in
        c.rowsLastRead = rows->size();
        c.lookups = 0;
        c.rows = std::move(rows);
        return c.rows;
    } catch (const sql::SqlException&) {
        // The lookup goes to the index itself, and meets the failure there if it lasts.
        c.rows.reset();
        c.lookups = 0;
        return nullptr;
    }
}

std::uint32_t DatabaseFile::dataVersion() {
    unsigned int version = 0;
    sqlite3_file_control(conn_->raw(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

std::optional<std::uint32_t> DatabaseFile::contentsVersion() {
    // The connection of a file out of unchanging mode stays for good, so its versions compare.
    if (unchanging_ || !conn_) return std::nullopt;
    return dataVersion();
}

bool DatabaseFile::keysStand(const NoteRecord& note) {
    // Asked in the write transaction, after the note's row was written: its snapshot is the
    // newest, so a commit by anybody since the note was read shows in the version.
    if (!note.storedAt || note.writtenMany || note.storedAt != contentsVersion()) return false;
    loadViews();
    for (const ViewDesign& v : *views_)
        for (std::size_t i = 0; i < note.writtenCount; ++i)
            if (v.reads(note.written[i])) return false;
    return true;
}

plat::Status DatabaseFile::writeTransaction(const std::function<plat::Status()>& body) {
    // Collections out keep what they read: the read snapshot ends with the write.
    detachReaders();
    leaveUnchanging();
    // A read transaction still open becomes the write transaction when its snapshot is the
    // newest; otherwise the first write answers busy and the body runs again in a fresh one.
    bool upgrade = reading_;
    reading_ = false;
    // A write never runs beside a read cursor's position: the cursors start afresh after it.
    dropCursors();
    if (!unmapped_) {
        // A file this process writes is its own output, read again and again over a run:
        // through the bounded page cache rather than the map, so that it does not become
        // resident as a whole. (SQLite takes the change once no mapped page is in use.)
        conn_->exec("PRAGMA mmap_size=0");
        unmapped_ = true;
    }
    for (;;) {
        if (!upgrade) {
            auto& begin = stmt("BEGIN IMMEDIATE");
            Use use(begin);
            begin.step();
        }
        if (nextId_ && dataVersion() != nextIdVersion_) nextId_ = 0;
        plat::Status status = plat::kNoError;
        try {
            status = body();
        } catch (const sql::SqlException& e) {
            nextId_ = 0;
            if (!upgrade || (e.code() & 0xFF) != SQLITE_BUSY) throw;
            conn_->exec("ROLLBACK");
            upgrade = false;
            continue;
        }
        if (status != plat::kNoError) {
            nextId_ = 0;
            conn_->exec("ROLLBACK");
            return status;
        }
        try {
            auto& commit = stmt("COMMIT");
            Use use(commit);
            commit.step();
        } catch (const sql::SqlException&) {
            nextId_ = 0;
            throw;
        }
        if (nextId_) nextIdVersion_ = dataVersion();
        return plat::kNoError;
    }
}

plat::NoteId DatabaseFile::nextNoteId() {
    // IDs are never given twice: the next one follows the highest ever given, whether the note
    // is kept or deleted, and the counter stored when the file was made is a floor. So a new
    // note needs no write of the database row. The icon note's fixed ID does not count.
    if (nextId_ == 0) {
        auto& s = stmt(
            "SELECT max((SELECT next_note_id FROM database WHERE id = 1), "
            "coalesce((SELECT id FROM notes WHERE id != ?1 ORDER BY id DESC LIMIT 1) + 4, 0), "
            "coalesce((SELECT id FROM deleted_notes WHERE id != ?1 ORDER BY id DESC LIMIT 1) + 4, 0))");
        Use use(s);
        s.bind(1, std::int64_t{plat::kIconNoteId});
        s.step();
        nextId_ = static_cast<plat::NoteId>(s.integer(0));
    }
    plat::NoteId id = nextId_;
    nextId_ += 4;
    return id;
}

void DatabaseFile::writeChange(const Change& change, plat::NoteId note, values::ItemList* items) {
    if (!change.objects.empty()) {
        // Object IDs follow the highest in use and the floor the file was made with.
        auto& next = stmt(
            "SELECT max((SELECT next_object_id FROM database WHERE id = 1), coalesce((SELECT max(id) FROM objects), 0) + 1)");
        Use useNext(next);
        next.step();
        auto objectId = static_cast<std::uint32_t>(next.integer(0));
        auto& insert = stmt("INSERT INTO objects(id, note, type, size) VALUES (?1, ?2, ?3, ?4)");
        for (const auto& [type, size] : change.objects) {
            Use use(insert);
            insert.bind(1, std::int64_t{objectId}).bind(2, std::int64_t{note}).bind(3, std::int64_t{type}).bind(4, std::int64_t{size});
            insert.step();
            if (items) {
                const std::vector<std::uint8_t> descriptor = values::encodeObjectDescriptor(type, objectId);
                items->append(values::kObjectItemName, 0, plat::type::kObject, descriptor);
            }
            ++objectId;
        }
    }
    if (const auto& f = change.facts) {
        std::vector<std::uint8_t> quota;
        for (std::uint32_t w : f->quota.words) values::append32(quota, w);
        auto& s = stmt(
            "UPDATE database SET quota = ?1, allocated_bytes = ?2, free_bytes = ?3, daos_stored_bytes = ?4, "
            "daos_object_count = ?5 WHERE id = 1");
        Use use(s);
        s.bindBlob(1, quota.data(), quota.size()).bind(2, std::int64_t{f->allocatedBytes}).bind(3, std::int64_t{f->freeBytes});
        if (f->daos)
            s.bind(4, f->daos->storedBytes).bind(5, f->daos->objectCount);
        else
            s.bindNull(4).bindNull(5);
        s.step();
    }
}

std::vector<plat::NoteId> DatabaseFile::updateViewEntries(const NoteRecord& note, bool isNew) {
    loadViews();
    // The lists of the last save are filled again: their strings keep their room.
    std::vector<ViewEntry>& before = entriesBefore_;
    std::vector<ViewEntry>& after = entriesAfter_;
    std::size_t stored = 0, wanted = 0;
    auto put = [](std::vector<ViewEntry>& list, std::size_t& count, plat::NoteId view, std::string_view key) {
        if (count == list.size()) list.emplace_back();
        list[count].first = view;
        list[count].second.assign(key);
        ++count;
    };
    if (!isNew) {
        auto& old = stmt("SELECT view, key FROM view_entries WHERE note = ?1");
        Use use(old);
        old.bind(1, std::int64_t{note.id});
        while (old.step()) {
            const auto view = static_cast<plat::NoteId>(old.integer(0));
            put(before, stored, view, old.textView(1));
        }
    }
    for (const auto& v : *views_)
        for (const auto& k : v.keysFor(note.items)) put(after, wanted, v.noteId, k);
    const auto beforeEnd = before.begin() + static_cast<std::ptrdiff_t>(stored);
    const auto afterEnd = after.begin() + static_cast<std::ptrdiff_t>(wanted);
    std::sort(before.begin(), beforeEnd);
    std::sort(after.begin(), afterEnd);
    std::vector<plat::NoteId> changed;
    // A save that leaves the keys as they were (most of them) writes nothing to the index.
    if (stored == wanted && std::equal(before.begin(), beforeEnd, after.begin())) return changed;
    std::vector<ViewEntry> removed, added;
    std::set_difference(before.begin(), beforeEnd, after.begin(), afterEnd, std::back_inserter(removed));
    std::set_difference(after.begin(), afterEnd, before.begin(), beforeEnd, std::back_inserter(added));
    // Removals first: a key that only changes its letter case is the same row to the index.
    auto& del = stmt("DELETE FROM view_entries WHERE view = ?1 AND key = ?2 AND note = ?3");
    for (const auto& [view, key] : removed) {
        Use use(del);
        del.bind(1, std::int64_t{view}).bind(2, std::string_view(key)).bind(3, std::int64_t{note.id}).step();
    }
    auto& ins = stmt("INSERT INTO view_entries(view, key, note) VALUES (?1, ?2, ?3)");
    for (const auto& [view, key] : added) {
        Use use(ins);
        ins.bind(1, std::int64_t{view}).bind(2, std::string_view(key)).bind(3, std::int64_t{note.id}).step();
    }
    for (const auto* list : {&removed, &added})
        for (const auto& entry : *list)
            if (std::find(changed.begin(), changed.end(), entry.first) == changed.end()) changed.push_back(entry.first);
    return changed;
}

plat::Status DatabaseFile::saveNote(NoteRecord& note, const Change* change) {
    const bool isNew = note.id == 0;
    std::vector<plat::NoteId> changed;
    const std::size_t itemCount = note.items.size();
    // A change's object items are added afresh by each try of the transaction.
    auto dropObjectItems = [&] {
        while (note.items.size() > itemCount) note.items.erase(note.items.size() - 1);
    };
    try {
        std::vector<std::uint8_t> items = change ? std::vector<std::uint8_t>() : values::encodeItems(note.items);
        const std::array<std::uint8_t, 8> modified = values::timeBytes(note.modified);
        const std::array<std::uint8_t, 8> added = values::timeBytes(note.added);
        plat::Status status = writeTransaction([&]() -> plat::Status {
            if (isNew) note.id = nextNoteId();
            if (change) {
                dropObjectItems();
                writeChange(*change, note.id, &note.items);
                items = values::encodeItems(note.items);
            }
            if (isNew) {
                auto& ins = stmt(
                    "INSERT INTO notes(id, class, profile, origin, modified, added, items) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
                UseBorrowing use(ins);
                ins.bind(1, std::int64_t{note.id}).bind(2, std::int64_t{note.noteClass});
                if (note.profile.empty())
                    ins.bindNull(3);
                else
                    ins.bind(3, std::string_view(note.profile));
                ins.bindBlobBorrowed(4, note.origin.bytes, sizeof note.origin.bytes)
                    .bindBlobBorrowed(5, modified.data(), 8)
                    .bindBlobBorrowed(6, added.data(), 8)
                    .bindBlobBorrowed(7, items.data(), items.size());
                ins.step();
            } else {
                auto& up = stmt(
                    "UPDATE notes SET class = ?2, origin = ?3, modified = ?4, added = ?5, items = ?6 WHERE id = ?1");
                UseBorrowing use(up);
                up.bind(1, std::int64_t{note.id}).bind(2, std::int64_t{note.noteClass});
                up.bindBlobBorrowed(3, note.origin.bytes, sizeof note.origin.bytes)
                    .bindBlobBorrowed(4, modified.data(), 8)
                    .bindBlobBorrowed(5, added.data(), 8)
                    .bindBlobBorrowed(6, items.data(), items.size());
                up.step();
                if (sqlite3_changes(conn_->raw()) == 0) return plat::status::kNoteDeleted;
            }
            changed = note.isDocument() && (isNew || !keysStand(note)) ? updateViewEntries(note, isNew)
                                                                      : std::vector<plat::NoteId>{};
            return plat::kNoError;
        });
        if (status != plat::kNoError) {
            if (isNew) note.id = 0;
            dropObjectItems();
            return status;
        }
        note.stored(contentsVersion());
    } catch (const sql::SqlException& e) {
        if (isNew) note.id = 0;
        dropObjectItems();
        return failure(e);
    }
    if (change && change->facts) facts_ = *change->facts;
    for (plat::NoteId v : changed) ++versions_[v];
    return plat::kNoError;
}

plat::Status DatabaseFile::deleteNote(plat::NoteId id, const Change* change) {
    std::vector<plat::NoteId> changed;
    bool wasDesign = false;
    try {
        plat::Status status = writeTransaction([&]() -> plat::Status {
            changed.clear();
            {
                auto& s = stmt("SELECT class FROM notes WHERE id = ?1");
                Use use(s);
                s.bind(1, std::int64_t{id});
                if (!s.step()) return absence(id);
                wasDesign = s.integer(0) != plat::noteclass::kDocument;
            }
            {
                auto& v = stmt("SELECT DISTINCT view FROM view_entries WHERE note = ?1");
                Use use(v);
                v.bind(1, std::int64_t{id});
                while (v.step()) changed.push_back(static_cast<plat::NoteId>(v.integer(0)));
            }
            for (const char* text : {"DELETE FROM view_entries WHERE note = ?1", "DELETE FROM objects WHERE note = ?1",
                                     "DELETE FROM design_names WHERE note = ?1", "DELETE FROM notes WHERE id = ?1",
                                     "INSERT OR IGNORE INTO deleted_notes(id) VALUES (?1)"}) {
                auto& s = stmt(text);
                Use use(s);
                s.bind(1, std::int64_t{id}).step();
            }
            if (wasDesign) {
                auto& s = stmt("DELETE FROM view_entries WHERE view = ?1");
                Use use(s);
                s.bind(1, std::int64_t{id}).step();
            }
            if (change) writeChange(*change, id, nullptr);
            return plat::kNoError;
        });
        if (status != plat::kNoError) return status;
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
    if (change && change->facts) facts_ = *change->facts;
    if (wasDesign) {
        views_.reset();
        viewCopies_.erase(id);
    }
    for (plat::NoteId v : changed) ++versions_[v];
    return plat::kNoError;
}

bool DatabaseFile::recallHolds() {
    if (!recall_) return false;
    if (!recallChecked_ && !reading_) {
        // As a read would: a file changed since the open is read anew, through SQLite. A read
        // of the pages under way checked it when it began.
        if (!pagesReading_) leaveUnchangingIfChanged();
        recallChecked_ = true;
    }
    return recall_.has_value();
}

const Recall::Lookup* DatabaseFile::recalled(const std::string& name, bool profile, std::uint16_t noteClass) {
    // The file's state is checked only for an answer: a lookup not recalled goes on to a read,
    // which checks it itself.
    const Recall::Lookup* known = recall_ ? recall_->lookup(name, profile, noteClass) : nullptr;
    return known && recallHolds() ? known : nullptr;
}

const Recall::Note* DatabaseFile::recalledNote(plat::NoteId id) {
    return recall_ && recall_->note(id) && recallHolds() ? recall_->note(id) : nullptr;
}

plat::Status DatabaseFile::findDesign(const std::string& name, std::uint16_t noteClass, plat::NoteId& id) {
    try {
        if (const Recall::Lookup* known = recalled(name, false, noteClass)) {
            if (known->status == plat::kNoError) id = known->id;
            return known->status;
        }
        Found found = Found::kUnsure;
        if (NotePages* pages = direct()) found = pages->design(name, noteClass, id);
        if (found == Found::kUnsure) {
            ensureRead();
            auto& s = stmt("SELECT note FROM design_names WHERE name = ?1 AND (class & ?2) != 0 ORDER BY class LIMIT 1");
            Use use(s);
            s.bind(1, std::string_view(name)).bind(2, std::int64_t{noteClass});
            found = s.step() ? Found::kRow : Found::kAbsent;
            if (found == Found::kRow) id = static_cast<plat::NoteId>(s.integer(0));
        }
        const plat::Status status = found == Found::kRow ? plat::kNoError : plat::status::kEntryNotFound;
        if (recall_) recall_->rememberLookup(name, false, noteClass, status, id);
        return status;
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
}

plat::Status DatabaseFile::findProfile(const std::string& key, plat::NoteId& id) {
    try {
        if (const Recall::Lookup* known = recalled(key, true, 0)) {
            if (known->status == plat::kNoError) id = known->id;
            return known->status;
        }
        Found found = Found::kUnsure;
        if (NotePages* pages = direct()) found = pages->profile(key, id);
        if (found == Found::kUnsure) {
            ensureRead();
            auto& s = stmt("SELECT id FROM notes WHERE profile = ?1 COLLATE NOCASE ORDER BY id LIMIT 1");
            Use use(s);
            s.bind(1, std::string_view(key));
            found = s.step() ? Found::kRow : Found::kAbsent;
            if (found == Found::kRow) id = static_cast<plat::NoteId>(s.integer(0));
        }
        const plat::Status status = found == Found::kRow ? plat::kNoError : plat::status::kEntryNotFound;
        if (recall_) recall_->rememberLookup(key, true, 0, status, id);
        return status;
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
}

plat::Status DatabaseFile::objectSize(std::uint32_t objectId, std::uint16_t objectType, std::uint32_t& size) {
    try {
        std::int64_t type = 0, bytes = 0;
        Found found = Found::kUnsure;
        if (NotePages* pages = direct()) found = pages->object(objectId, type, bytes);
        if (found != Found::kUnsure) {
            if (found == Found::kAbsent || type != objectType) return plat::status::kObjectMissing;
            size = static_cast<std::uint32_t>(bytes);
            return plat::kNoError;
        }
        ensureRead();
        if (!objects_.moveTo(*conn_, objectId, snapshot_) || objects_.row().integer(1) != objectType)
            return plat::status::kObjectMissing;
        size = static_cast<std::uint32_t>(objects_.row().integer(2));
        return plat::kNoError;
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
}

plat::Status DatabaseFile::scan(plat::NoteId after, int limit, ScanItems what, std::vector<Row>& out) {
    const bool withItems = what != ScanItems::none;
    // The rows of the last batch are filled again in place: a row's item list keeps its room,
    // so that a search over thousands of notes does not allocate for each one.
    std::size_t filled = 0;
    auto finish = [&](plat::Status status) {
        out.resize(filled);
        return status;
    };
    // Room for a whole batch at once: growing a row at a time moves every row read so far.
    out.reserve(static_cast<std::size_t>(limit));
    try {
        if (NotePages* pages = direct()) {
            // LIMIT as SQLite takes it: a negative one is none.
            const std::size_t wanted = limit < 0 ? out.max_size() : static_cast<std::size_t>(limit);
            NotePages::Walk walk(*pages, after);
            NoteColumns c;
            Found found = Found::kRow;
            while (filled < wanted && (found = walk.next(withItems, c)) == Found::kRow)
                if (plat::Status status = addRow(c, what, out, filled)) return finish(status);
            if (found != Found::kUnsure) return finish(plat::kNoError);
            filled = 0;
        }
        ensureRead();
        auto& s = withItems ? stmt("SELECT id, class, profile IS NOT NULL, modified, items FROM notes "
                                   "WHERE id > ?1 ORDER BY id LIMIT ?2")
                            : stmt("SELECT id, class, profile IS NOT NULL, modified FROM notes "
                                   "WHERE id > ?1 ORDER BY id LIMIT ?2");
        Use use(s);
        s.bind(1, std::int64_t{after}).bind(2, std::int64_t{limit});
        std::int64_t last = after;
        while (s.step()) {
            NoteColumns c;
            c.id = s.integer(0);
            // Rows out of ID order come only from a damaged table; a caller that reads on
            // after the last ID would be handed them again and again.
            if (c.id <= last) {
                failureText() = "the note table is damaged: it answers note " + std::to_string(c.id) +
                                " for the notes after " + std::to_string(last);
                filled = 0;
                return finish(plat::status::kDatabaseDamaged);
            }
            last = c.id;
            c.noteClass = s.integer(1);
            c.hasProfile = s.integer(2) != 0;
            c.modified = {s.blobData(3), static_cast<std::size_t>(s.blobSize(3))};
            if (withItems) c.items = {s.blobData(4), static_cast<std::size_t>(s.blobSize(4))};
            if (plat::Status status = addRow(c, what, out, filled)) return finish(status);
        }
        return finish(plat::kNoError);
    } catch (const sql::SqlException& e) {
        filled = 0;
        out.clear();
        return failure(e);
    }
}

plat::Status DatabaseFile::addRow(const NoteColumns& c, ScanItems what, std::vector<Row>& out, std::size_t& filled) {
    if (filled == out.size()) out.emplace_back();
    Row& r = out[filled];
    r.id = static_cast<plat::NoteId>(c.id);
    r.noteClass = static_cast<std::uint16_t>(c.noteClass);
    r.profile = c.hasProfile;
    r.modified = c.modified.size == 8 ? values::getTime(c.modified.data) : plat::Timestamp{{0, 0}};
    if (what != ScanItems::items && !r.items.empty()) r.items = values::ItemList();
    if (what != ScanItems::summary) r.summary.clear();
    bool readable = true;
    if (what == ScanItems::items) {
        readable = values::decodeItemsInto(c.items.data, c.items.size, r.items);
    } else if (what == ScanItems::summary) {
        readable = values::viewItems(c.items.data, c.items.size, scanItems_);
        if (readable) summaryBuffer(scanItems_, true, r.summary, scanChosen_);
    }
    if (!readable) {
        failureText() = "note " + std::to_string(r.id) + " is malformed";
        return plat::status::kDatabaseDamaged;
    }
    ++filled;
    return plat::kNoError;
}

void DatabaseFile::loadViews() {
    if (views_) return;
    std::vector<ViewDesign> views;
    std::vector<plat::NoteId> ids;
    {
        auto& s = stmt("SELECT DISTINCT note FROM design_names WHERE class = ?1 ORDER BY note");
        Use use(s);
        s.bind(1, std::int64_t{plat::noteclass::kView});
        while (s.step()) ids.push_back(static_cast<plat::NoteId>(s.integer(0)));
    }
    for (plat::NoteId id : ids) {
        auto& s = stmt("SELECT items FROM notes WHERE id = ?1");
        Use use(s);
        s.bind(1, std::int64_t{id});
        if (!s.step()) continue;
        auto items = values::decodeItems(s.blobData(0), static_cast<std::size_t>(s.blobSize(0)));
        if (items) views.push_back(ViewDesign::fromItems(id, *items));
    }
    views_ = std::move(views);
}

const ViewDesign* DatabaseFile::view(plat::NoteId id) {
    try {
        if (!views_) {
            ensureRead();
            loadViews();
        }
    } catch (const sql::SqlException& e) {
        failure(e);
        return nullptr;
    }
    for (const auto& v : *views_)
        if (v.noteId == id) return &v;
    return nullptr;
}

std::vector<const ViewDesign*> DatabaseFile::views() {
    std::vector<const ViewDesign*> out;
    if (view(0) == nullptr && !views_) return out;
    for (const auto& v : *views_) out.push_back(&v);
    return out;
}

std::uint64_t DatabaseFile::viewVersion(plat::NoteId id) const {
    auto it = versions_.find(id);
    return it == versions_.end() ? 0 : it->second;
}

plat::Status DatabaseFile::rebuildView(plat::NoteId id) {
    const ViewDesign* v = view(id);
    if (!v) return plat::status::kCollectionInvalid;
    try {
        leaveUnchanging();
        endRead();
        sql::Transaction tx(*conn_, true);
        {
            auto& del = stmt("DELETE FROM view_entries WHERE view = ?1");
            Use use(del);
            del.bind(1, std::int64_t{id}).step();
        }
        auto all = conn_->prepare("SELECT id, items FROM notes WHERE class = 1 AND profile IS NULL ORDER BY id");
        auto& ins = stmt("INSERT INTO view_entries(view, key, note) VALUES (?1, ?2, ?3)");
        // The keys come from the stored records as they lie: nothing is copied for the notes
        // that the view does not list.
        std::vector<values::ItemView> items;
        while (all.step()) {
            if (!values::viewItems(all.blobData(1), static_cast<std::size_t>(all.blobSize(1)), items)) continue;
            for (const auto& k : v->keysFor(items)) {
                Use use(ins);
                ins.bind(1, std::int64_t{id}).bind(2, std::string_view(k)).bind(3, all.integer(0)).step();
            }
        }
        all.reset();
        tx.commit();
    } catch (const sql::SqlException& e) {
        return failure(e);
    }
    ++versions_[id];
    return plat::kNoError;
}

std::unique_ptr<Reader> DatabaseFile::borrowReader(plat::NoteId view) {
    auto r = std::make_unique<Reader>();
    r->file = this;
    r->view = view;
    // In the snapshot under way, if any: the caller's reads since its last write all see one
    // state of the file.
    ensureRead();
    if (!viewRows_.empty()) checkViewRows();
    r->snapshot = snapshot_;
    attached_.push_back(r.get());
    return r;
}

void DatabaseFile::returnReader(std::unique_ptr<Reader> reader) {
    std::erase(attached_, reader.get());
}

void DatabaseFile::renewSnapshot(Reader& reader) {
    std::erase(attached_, &reader);
    reader.held.reset();
    reader.failed.clear();
    reader.snapshot = 0;
    try {
        endRead();
        ensureRead();
        // Rows read in an earlier snapshot answer for this one when nothing was committed since.
        if (!viewRows_.empty()) checkViewRows();
    } catch (const sql::SqlException& e) {
        reader.failed = e.what();
        reader.failedCode = e.code();
        throw;
    }
    reader.snapshot = snapshot_;
    attached_.push_back(&reader);
}

}  // namespace sim::store
