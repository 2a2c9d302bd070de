// One database file of the data directory, shared by every handle of this process that opens
// it: its SQLite connection, its facts, its notes, its view designs and their indexes.
//
// Durability: the file runs in WAL mode with synchronous=NORMAL and every note save or delete
// is one transaction. A commit is in the WAL file once COMMIT returns, so a process that is
// killed afterwards loses nothing (the kernel still writes the page cache out); only a power
// failure could drop the last commits, which FULL would prevent at one fsync per save. WAL
// never leaves a half-written note: a torn tail of the log is ignored on the next open.
//
// Where reads are answered from, and what keeps them consistent:
// - the file's one SQLite connection of this process: every write; every read of a file with a
//   -wal or -journal beside it or that this process has written; in unchanging mode (below) what
//   the pages leave to it, through SQLite's immutable mode;
// - the mapped pages (store/btree, store/notepages): notes, deleted IDs, attachment sizes,
//   design names and profiles of a file in unchanging mode, while they can vouch for them;
// - the page reader (store/pages) and the facts cache: the facts of a file for the listings and
//   the opens, remembered under the file's state (size, inode, times of it, its -wal, -journal);
// - the recall (store/recall): lookups and the small notes they named, of a file closed in
//   unchanging mode, while its state on disk stays the same;
// - the view rows (Reader::Rows): a view's rows read in a snapshot, reused while the file's data
//   version stays; the writer's copy (viewCopy), while neither this process changed the view
//   nor another connection committed; the note cursors and remembered headers, per snapshot.
// The rule: everything is answered from the file's current read snapshot, and whatever is kept
// beyond one is used only under the proof that the file has not changed since (its state, its
// data version). A snapshot is one read transaction of the connection; in unchanging mode the
// file as checked at its start (no -wal, no -journal, state as opened), which a shared lock of
// the file keeps as it is: no other process's closing checkpoint copies its log into the file
// meanwhile. A snapshot begins at the first read after a write of this process, after a
// failure, or when a collection is brought up to date, and lasts until the next of them (a
// collection opened meanwhile reads in it); so everything read between two writes, a view's
// rows, a search's list and the notes they name, comes from one state of the file, and another
// process's commits are seen from the next snapshot on. A collection still open when
// its snapshot ends keeps its view's rows as they were in it. Not guarded against: a checkpoint
// that another process makes while writing (at 1,000 pages of log for plain SQLite, 8,192 for
// this store) during one snapshot of a file read in unchanging mode.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plat/types.h"
#include "store/facts.h"
#include "store/notepages.h"
#include "store/recall.h"
#include "store/sqlite.h"
#include "store/values.h"
#include "store/viewindex.h"

namespace sim::store {

constexpr int kFormatVersion = 1;

// The schema of a database file.
const char* schemaSql();

// A note's origin record: the replica ID of its file and its creation time, then the sequence
// number (1 for a new note) and time of its last change.
plat::OriginRecord originRecord(const plat::ReplicaRecord& replica, const plat::Timestamp& created,
                                const plat::Timestamp& modified);
// The record of a further change, at `modified`: its sequence number one on.
void nextSequence(plat::OriginRecord& origin, const plat::Timestamp& modified);

// A note as the file keeps it.
struct NoteRecord {
    plat::NoteId id = 0;
    std::uint16_t noteClass = plat::noteclass::kDocument;
    std::string profile;  // profile name (and "\n" user name) of a profile note, else empty
    plat::OriginRecord origin{};
    plat::Timestamp modified{};
    plat::Timestamp added{};
    values::ItemList items;
    // The file's data version when the items were read from it or last saved to it (none for
    // a file read without SQLite), and the names of the items written since, as hashes
    // (values::nameHash): a save that changes no item a view reads, of a file still at that
    // version, leaves the note's index rows as they are.
    std::optional<std::uint32_t> storedAt;
    static constexpr std::size_t kWrittenNames = 8;
    std::array<std::uint64_t, kWrittenNames> written{};
    std::uint8_t writtenCount = 0;
    // More names than kWrittenNames, or not counted: a note not read from the file has its
    // keys worked out at its first save whatever it writes.
    bool writtenMany = true;

    plat::Timestamp created() const;
    bool isDocument() const { return noteClass == plat::noteclass::kDocument && profile.empty(); }
    // An item of this name was set, added or removed.
    void wrote(std::string_view itemName);
    // The items are what the file holds at this version.
    void stored(std::optional<std::uint32_t> version) {
        storedAt = version;
        writtenCount = 0;
        writtenMany = false;
    }
};

// The rows of a table in ID order from a given ID on (its query selects the ID first and
// takes the ID to start from as ?1). Reads of ascending IDs within one read snapshot step it
// forward, which costs a fraction of a fresh lookup by ID; a position never outlives its
// snapshot, so a read cannot see a row that a later write replaced.
class IdCursor {
public:
    explicit IdCursor(const char* query) : query_(query) {}

    // Puts the cursor on row `id` (true) or on the first row after it, if any (false). Steps
    // forward when `id` is the current row or a few rows ahead in the same snapshot, else
    // seeks anew. Throws SqlException; the position is dropped then.
    bool moveTo(sql::Connection& conn, std::uint32_t id, std::uint64_t snapshot);
    bool isAt(std::uint32_t id, std::uint64_t snapshot) const { return snapshot_ == snapshot && snapshot != 0 && at_ == id; }
    // Forgets the position and ends the statement's read; every write, rollback and end of
    // the read snapshot comes here first.
    void drop();
    // Drops the position and the statement, for a change of connection.
    void forget() {
        drop();
        rows_ = sql::Statement();
    }
    const sql::Statement& row() const { return rows_; }

    // A step is taken only this far ahead (in IDs) and at most this many times per read.
    static constexpr std::uint32_t kReach = 64;
    static constexpr int kMaxSteps = 8;

private:
    bool seek(std::uint32_t id);
    bool settle(bool hasRow);

    const char* query_;
    sql::Statement rows_;
    std::uint64_t snapshot_ = 0;  // the snapshot of the position; 0: no position
    std::uint32_t at_ = 0;        // ID of the current row
};

class DatabaseFile;

// What a collection reads its view's index rows from: the file's read snapshot in which it was
// opened or last brought up to date, the one the note loads that follow read in too. When that
// snapshot ends (a write of this process, a collection brought up to date, a failure) while the collection
// is still open, it keeps the rows of its view as they were in it, so that it goes on reading
// what it was opened on.
struct Reader {
    // Index rows with their keys packed one after another in one string, so that a view of
    // many thousand entries costs no string (and no allocation) per row; rows one after another
    // with the same key (the documents of one mailbox, say) share it.
    struct Rows {
        struct Row {
            std::uint32_t key = 0;  // in keyStarts
            plat::NoteId note = 0;
        };
        std::vector<Row> rows;
        std::vector<std::uint32_t> keyStarts;  // where each key begins in keys
        std::string keys;
        std::size_t size() const { return rows.size(); }
        std::string_view key(std::size_t i) const {
            const std::uint32_t k = rows[i].key;
            const std::size_t end = k + 1 < keyStarts.size() ? keyStarts[k + 1] : keys.size();
            return std::string_view(keys).substr(keyStarts[k], end - keyStarts[k]);
        }
        plat::NoteId note(std::size_t i) const { return rows[i].note; }
        void add(std::string_view key, plat::NoteId note);
        // Every row of a view, from a statement over view_entries that takes the view as its
        // parameter and answers key and note in index order; no room is left over.
        void readAll(sql::Statement& all, plat::NoteId view);
        // The first row for which `after` holds, when it holds for a tail of the rows.
        template <class After>
        std::size_t first(After after) const {
            std::size_t low = 0, high = rows.size();
            while (low < high) {
                const std::size_t mid = low + (high - low) / 2;
                if (after(key(mid), note(mid)))
                    high = mid;
                else
                    low = mid + 1;
            }
            return low;
        }
    };
    DatabaseFile* file = nullptr;
    plat::NoteId view = 0;
    std::uint64_t version = 0;   // the view's version when the snapshot was taken
    std::uint64_t snapshot = 0;  // the file's read snapshot it reads in; 0 once that has ended
    // The view's rows for that snapshot once read or kept (or the writing process's copy of
    // them, DatabaseFile::viewCopy); the only source once the snapshot has ended.
    std::shared_ptr<const Rows> held;
    // Why the rows could not be kept when the snapshot ended (or a new one begun), and SQLite's code.
    std::string failed;
    int failedCode = SQLITE_IOERR;
    // True when rows() answers without reading the file.
    bool holds() const;
    // The rows of the view in the snapshot, read from the file the first time. Throws SqlException.
    const Rows& rows();
    // The rows after (key, note) in index order, at most limit + 1 of them, from the snapshot
    // (kept for one walk; the caller steps it and resets it). Throws SqlException.
    sql::Statement& stepAfter(std::string_view key, std::int64_t note, std::uint64_t limit);
    // The first row of that key (letter case aside) and how many rows have it. Throws SqlException.
    std::uint32_t matches(std::string_view key, std::string& firstKey, plat::NoteId& firstNote);
};

class DatabaseFile {
public:
    // Opens the file (or shares the one this process has open). kFileMissing, kDatabaseDamaged
    // (detail says why), or the open status the file was made with.
    static plat::Status open(const std::filesystem::path& file, const std::string& relative,
                             std::shared_ptr<DatabaseFile>& out, std::string* detail = nullptr, bool retrying = false);
    // Reads only the facts, for the directory listing; nullopt for a file that is damaged.
    static std::optional<Facts> readFacts(const std::filesystem::path& file);
    // The same through an SQLite connection of its own, whatever the file's pages would answer.
    static std::optional<Facts> readFactsThroughSql(const std::filesystem::path& file);

    ~DatabaseFile();
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    const Facts& facts() const { return facts_; }
    const std::filesystem::path& file() const { return file_; }
    const std::string& relative() const { return relative_; }

    plat::Status loadNote(plat::NoteId id, NoteRecord& out) { return read(id, out, true); }
    // Items aside, as loadNote; a note loaded in the current read snapshot is answered from
    // what that load read, which is what the read would answer again.
    plat::Status loadHeader(plat::NoteId id, NoteRecord& out);
    // What a change by another program (the router, a user's client) brings beside the note:
    // stored objects the note gets (object type, size in bytes; each adds an object item at the
    // end) and the file's facts as the change leaves them (its size, say).
    struct Change {
        std::vector<std::pair<std::uint16_t, std::uint32_t>> objects;
        std::optional<Facts> facts;
    };
    // Stores a note in one transaction and keeps the view indexes up to date; a new note
    // (id 0) gets its ID here. With a change, its objects and facts go in the same transaction.
    plat::Status saveNote(NoteRecord& note, const Change* change = nullptr);
    plat::Status deleteNote(plat::NoteId id, const Change* change = nullptr);
    plat::Status findDesign(const std::string& name, std::uint16_t noteClass, plat::NoteId& id);
    plat::Status findProfile(const std::string& key, plat::NoteId& id);
    plat::Status objectSize(std::uint32_t objectId, std::uint16_t objectType, std::uint32_t& size);

    // Notes in ID order, a batch at a time, for searches: IDs after `after`, at most limit. The
    // rows `out` holds already are reused for the batch.
    struct Row {
        plat::NoteId id;
        std::uint16_t noteClass;
        bool profile;
        plat::Timestamp modified;
        values::ItemList items;             // only when wanted
        std::vector<std::uint8_t> summary;  // the summary buffer of its summary items, when wanted
    };
    // What a scan reads of each note beside its header.
    enum class ScanItems { none, items, summary };
    plat::Status scan(plat::NoteId after, int limit, bool withItems, std::vector<Row>& out) {
        return scan(after, limit, withItems ? ScanItems::items : ScanItems::none, out);
    }
    plat::Status scan(plat::NoteId after, int limit, ScanItems what, std::vector<Row>& out);

    // View designs of the file (loaded once) and the index versions this process has seen.
    const ViewDesign* view(plat::NoteId id);
    std::vector<const ViewDesign*> views();
    std::uint64_t viewVersion(plat::NoteId id) const;
    plat::Status rebuildView(plat::NoteId id);

    // A reader of a view for a collection, in the file's read snapshot under way (begun now if
    // none is): the reads before it and the note loads that follow see the same state of the
    // file. Throws SqlException.
    std::unique_ptr<Reader> borrowReader(plat::NoteId view);
    void returnReader(std::unique_ptr<Reader> reader);
    // The rows of a view of a file this process writes, kept in the process once key lookups
    // keep coming while the view stays as it is. They answer for the index as last committed
    // while this process has not changed the view since they were read and no other
    // connection has committed to the file since; nothing when the lookups should go to the
    // index instead. Checked within the snapshot of the collection that asks.
    std::shared_ptr<const Reader::Rows> viewCopy(plat::NoteId view);
    // Ends the file's read snapshot and begins a fresh one for a reader that is out, which the
    // reads after it share. Throws SqlException.
    void renewSnapshot(Reader& reader);

    // Answers the status for a failed statement and remembers why for the tools.
    plat::Status failure(const sql::SqlException& e);

private:
    friend struct Reader;
    DatabaseFile() = default;
    // Readers out that read in the current snapshot; each keeps its view's rows before the
    // snapshot ends (every end of a read comes here first).
    std::vector<Reader*> attached_;
    void detachReaders();
    // The rows of a view in the current snapshot, read once per data version of the file (a
    // later snapshot at the same version sees the same rows). Throws SqlException.
    std::shared_ptr<const Reader::Rows> snapshotRows(plat::NoteId view);
    bool holdsRows(plat::NoteId view) const;
    // Keeps the rows read so far when the current snapshot is at their data version, else drops
    // them. Throws SqlException.
    void checkViewRows();
    std::unordered_map<plat::NoteId, std::shared_ptr<const Reader::Rows>> viewRows_;
    std::uint64_t viewRowsSnapshot_ = 0;            // the snapshot they were last checked in
    std::optional<std::uint32_t> viewRowsVersion_;  // the data version they were read at
    void forgetViewRows() {
        viewRows_.clear();
        viewRowsSnapshot_ = 0;
        viewRowsVersion_.reset();
    }
    plat::Status read(plat::NoteId id, NoteRecord& out, bool withItems);
    plat::Status readRow(const NoteColumns& c, plat::NoteId id, bool withItems, NoteRecord& out);
    // Fills row `filled` of a scan (added when out has no such row yet), with what is asked
    // for of its items, and counts it.
    plat::Status addRow(const NoteColumns& c, ScanItems what, std::vector<Row>& out, std::size_t& filled);
    std::vector<values::ItemView> scanItems_;          // a record's items, for its summary
    std::vector<const values::ItemView*> scanChosen_;  // those in its summary
    plat::Status absence(plat::NoteId id);  // kNoteDeleted or kNoteMissing
    void ensureRead();
    void endRead();
    void loadViews();
    // Runs body in one write transaction and commits it when body answers no error.
    plat::Status writeTransaction(const std::function<plat::Status()>& body);
    plat::NoteId nextNoteId();
    // Writes a change's objects (their items go to the end of items) and facts; inside a write
    // transaction. Throws SqlException.
    void writeChange(const Change& change, plat::NoteId note, values::ItemList* items);
    std::uint32_t dataVersion();  // changes with every commit to the file, this process's or another's
    // PRAGMA data_version of the connection: changes when another connection has committed to
    // the file, not with this connection's own commits. Throws SqlException.
    std::int64_t othersVersion();
    // A view's rows as read, and what they were read under; lookups counted while there is no
    // copy decide when one is read.
    struct ViewCopy {
        std::shared_ptr<const Reader::Rows> rows;
        std::uint64_t version = 0;       // viewVersion() when read, or when the lookups were counted from
        std::int64_t othersVersion = 0;  // othersVersion() of the snapshot they were read in
        std::uint64_t lookups = 0;
        std::size_t rowsLastRead = 0;
    };
    std::unordered_map<plat::NoteId, ViewCopy> viewCopies_;
    // Brings the note's view entries in line with its items; answers the views that changed.
    std::vector<plat::NoteId> updateViewEntries(const NoteRecord& note, bool isNew);
    using ViewEntry = std::pair<plat::NoteId, std::string>;
    std::vector<ViewEntry> entriesBefore_, entriesAfter_;  // room kept from save to save
    sql::Statement& stmt(const char* sql);

    std::filesystem::path file_;
    std::string relative_;
    Facts facts_;
    std::unique_ptr<sql::Connection> conn_;
    // A file that nobody had open for writing when it was opened is read through SQLite's
    // unchanging mode (no -wal and -shm made and removed, no locks) until this process first
    // writes it, or finds at the start of a read or a reader that its state on disk is no
    // longer the one it was opened in; it then takes an ordinary connection for good.
    bool unchanging_ = false;
    FileState openedIn_;       // the state the unchanging reads rely on
    // A shared lock of the file, taken at the first snapshot in unchanging mode and held while
    // the mode lasts: no other process's closing checkpoint copies its log into the file under
    // those reads.
    int guard_ = -1;
    void releaseGuard();
    void leaveUnchanging();    // throws SqlException
    void leaveUnchangingIfChanged();
    // At the start of a snapshot of a file in unchanging mode: takes the lock (once) and leaves
    // the mode when the file is no longer as opened, or when the lock is refused. Throws SqlException.
    void beginUnchangingSnapshot();
    // The connection of a file in unchanging mode is made at its first read: a file opened only
    // for its facts and recalled lookups needs none. Throws SqlException.
    void connect();
    // What the file answered to lookups in unchanging mode, from an earlier open in the same
    // state or recorded now; kept in recallCache() when the file is closed unchanged.
    std::optional<Recall> recall_;
    bool recallChecked_ = false;  // the file's state was checked before the first recalled answer
    std::string key_;
    // True while the recall answers: the file was not found changed. Throws SqlException.
    bool recallHolds();
    // The recalled lookup, once the file is known not to have changed. Throws SqlException.
    const Recall::Lookup* recalled(const std::string& name, bool profile, std::uint16_t noteClass);
    // The recalled note, once the file is known not to have changed. Throws SqlException.
    const Recall::Note* recalledNote(plat::NoteId id);
    bool reading_ = false;
    // Notes of a file in unchanging mode are read from its pages, without SQLite, while they
    // can vouch for their answer; a read snapshot of the pages alone needs no connection.
    std::unique_ptr<NotePages> pages_;
    bool pagesRefused_ = false;  // the file's pages are not this reader's to read
    bool pagesReading_ = false;  // the snapshot of the pages is taken (the file's state checked)
    // The pages when they may answer (nullptr: read through SQLite). Throws SqlException.
    NotePages* direct();
    std::map<const char*, sql::Statement> statements_;
    // Every write, rollback and end of the read snapshot drops both cursors first.
    void dropCursors() {
        cursor_.drop();
        objects_.drop();
    }
    IdCursor cursor_{"SELECT id, class, profile, origin, modified, added, items FROM notes WHERE id >= ?1 ORDER BY id"};
    // A survey asks for attachments in the order of their notes, mostly the order they were stored in.
    IdCursor objects_{"SELECT id, type, size FROM objects WHERE id >= ?1 ORDER BY id"};
    std::optional<std::vector<ViewDesign>> views_;
    std::unordered_map<plat::NoteId, std::uint64_t> versions_;
    // The next note ID as last worked out (0: not known) and the data version it holds for.
    plat::NoteId nextId_ = 0;
    std::uint32_t nextIdVersion_ = 0;
    bool unmapped_ = false;  // the map given up at the first write
    // The data version the current snapshot or transaction sees, none in unchanging mode: it
    // moves with every commit to the file, this connection's own included.
    std::optional<std::uint32_t> contentsVersion();
    // Whether a save of a document leaves its index rows as they are (see NoteRecord).
    bool keysStand(const NoteRecord& note);
    // Read snapshots begun so far; a header remembered under an earlier one is not used.
    std::uint64_t snapshot_ = 0;
    struct RememberedHeader {
        std::uint64_t snapshot = 0;  // 0: empty
        NoteRecord header;           // without items
    };
    static constexpr std::size_t kRememberedHeaders = 64;
    // Made at the first note read: an open answered from its recall reads none.
    std::vector<RememberedHeader> headers_;
    RememberedHeader& headerSlot(plat::NoteId id) {
        if (headers_.empty()) headers_.resize(kRememberedHeaders);
        return headers_[(id / 4) % kRememberedHeaders];
    }
};

// The reason the last open or statement failed, for the tools ("" when none).
const std::string& lastFailure();

// The facts and schema of a new file; the builder fills it.
void writeFacts(sql::Connection& conn, const Facts& facts, plat::NoteId nextNoteId, std::uint32_t nextObjectId);

}  // namespace sim::store
