// One snapshot per read: a view's rows, a search's list and the notes they name come from one
// state of the file, whatever other connections commit between this process's reads, until
// this process writes or brings a collection up to date. The other connection's commits are
// placed between the reads, as another process's would land.
#include <sqlite3.h>

#include <functional>

#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Note;
using store_test::Server;
namespace fs = std::filesystem;

json taggedFixture() {
    json docs = json::array();
    for (const char* id : {"300", "304", "308", "30C"})
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Tagged"}, {"Tag", std::string("t") + id}}}});
    return {{"databases",
             {{"people.nsf",
               {{"views", json::array({{{"name", "Tags"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}}})},
                {"documents", docs}}}}}};
}

// Runs SQL through a connection of its own that is closed afterwards (it checkpoints then, when
// it can), as a short-lived writer process would.
void commitElsewhere(const fs::path& file, const std::string& sql) { store_test::execute(file, sql); }

std::string addTagged(plat::NoteId id, plat::NoteId view) {
    const std::string n = std::to_string(id);
    return "INSERT INTO notes(id, class, profile, origin, modified, added, items) SELECT " + n +
           ", class, profile, origin, modified, added, items FROM notes WHERE id = 768; "
           "INSERT INTO view_entries(view, key, note) VALUES (" + std::to_string(view) + ", 'new', " + n + ");";
}

std::string deleteNote(plat::NoteId id) {
    const std::string n = std::to_string(id);
    return "DELETE FROM view_entries WHERE note = " + n + "; DELETE FROM notes WHERE id = " + n +
           "; INSERT INTO deleted_notes(id) VALUES (" + n + ");";
}

std::vector<plat::NoteId> viewIds(plat::DbHandle db, plat::NoteId view) {
    plat::CollectionHandle coll = 0;
    EXPECT_EQ(plat::collectionOpen(db, db, view, 0, 0, &coll), 0);
    std::vector<plat::NoteId> ids;
    plat::CollectionPosition pos{};
    std::uint16_t signal = 0;
    do {
        plat::MemHandle buffer = 0;
        std::uint32_t count = 0;
        EXPECT_EQ(plat::collectionRead(coll, &pos, plat::kNavNext, 1, plat::kNavNext, 0xFFFFFFFF, plat::kReturnNoteId,
                                       &buffer, nullptr, nullptr, &count, &signal),
                  0);
        if (!buffer) break;
        auto* p = static_cast<const plat::NoteId*>(plat::memLock(buffer));
        ids.insert(ids.end(), p, p + count);
        plat::memUnlock(buffer);
        plat::memFree(buffer);
    } while (signal & plat::kSignalMore);
    plat::collectionClose(coll);
    return ids;
}

void saveSubject(plat::DbHandle db, plat::NoteId id) {
    Note n(db, id);
    ASSERT_EQ(n.status, 0);
    ASSERT_EQ(plat::itemSetText(n.handle, "Subject", "x", 1), 0);
    ASSERT_EQ(plat::noteUpdate(n.handle, 0), 0);
}

// How the file stands when the reads begin: only read so far (nobody writes it), just written
// by this process, or held open by another process (its log beside it).
struct Start {
    const char* what;
    bool otherHoldsIt;
    bool read;  // a read since this process's last write: a snapshot is under way
    std::function<void(plat::DbHandle)> before;  // what this process has done in the file
};

const Start kStarts[] = {
    {"read only", false, true, [](plat::DbHandle db) { Note n(db, 0x300); }},
    {"written by this process", false, false, [](plat::DbHandle db) { saveSubject(db, 0x30C); }},
    {"read while another process holds it", true, true, [](plat::DbHandle db) { Note n(db, 0x300); }},
    {"written while another process holds it", true, false, [](plat::DbHandle db) { saveSubject(db, 0x30C); }},
};

// Holds the file open with a read done, so that it has a -wal and -shm beside it.
struct Holder {
    sqlite3* db = nullptr;
    explicit Holder(const fs::path& file, bool hold) {
        if (!hold) return;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Holder() {
        if (db) sqlite3_close(db);
    }
};

// The file opened after the start's holder took it, and brought to the start.
struct Started {
    Server server{taggedFixture()};
    fs::path file = server.data() / "people.nsf";
    Holder holder;
    Db db{"people.nsf"};
    plat::NoteId view = 0;
    explicit Started(const Start& start) : holder(file, start.otherHoldsIt) {
        EXPECT_EQ(db.status, 0);
        EXPECT_EQ(plat::designFind(db.handle, "Tags", plat::noteclass::kView, "-G40n^", 0, &view), 0);
        start.before(db.handle);
    }
};

// A note committed elsewhere before a collection is opened is in its rows when no snapshot was
// under way, and from the next snapshot on when one was; every note the rows name loads.
TEST(OneSnapshot, TheNotesOfAViewReadAfterAnotherCommitAllLoad) {
    const std::vector<plat::NoteId> before{0x300, 0x304, 0x308, 0x30C}, after{0x400, 0x300, 0x304, 0x308, 0x30C};
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.what);
        Started s(start);
        commitElsewhere(s.file, addTagged(0x400, s.view));
        std::vector<plat::NoteId> ids = viewIds(s.db.handle, s.view);
        EXPECT_EQ(ids, start.read ? before : after);
        for (plat::NoteId id : ids) EXPECT_EQ(Note(s.db.handle, id).status, 0) << std::hex << id;
        EXPECT_EQ(Note(s.db.handle, 0x400).status, start.read ? plat::status::kNoteMissing : 0);
        // A collection brought up to date ends the snapshot: the commit is seen from then on.
        plat::CollectionHandle coll = 0;
        ASSERT_EQ(plat::collectionOpen(s.db.handle, s.db.handle, s.view, 0, 0, &coll), 0);
        ASSERT_EQ(plat::collectionUpdate(coll), 0);
        plat::collectionClose(coll);
        ids = viewIds(s.db.handle, s.view);
        EXPECT_EQ(ids, after);
        for (plat::NoteId id : ids) EXPECT_EQ(Note(s.db.handle, id).status, 0) << std::hex << id;
    }
}

// A note deleted elsewhere after a view or a search listed it still loads until this process
// writes; after the write it is deleted, as for any later read.
TEST(OneSnapshot, ANoteDeletedElsewhereAfterTheListingLoadsUntilThisProcessWrites) {
    enum class Listing { view, search };
    for (Listing listing : {Listing::view, Listing::search}) {
        for (const Start& start : kStarts) {
            SCOPED_TRACE(std::string(start.what) + (listing == Listing::view ? ", a view" : ", a search"));
            Started s(start);
            const plat::DbHandle db = s.db.handle;
            std::vector<plat::NoteId> ids = listing == Listing::view
                                                ? viewIds(db, s.view)
                                                : store_test::searchIds(db, 0, plat::noteclass::kDocument);
            ASSERT_EQ(ids.size(), 4u);
            commitElsewhere(s.file, deleteNote(0x304));
            for (plat::NoteId id : ids) EXPECT_EQ(Note(db, id).status, 0) << std::hex << id;
            saveSubject(db, 0x300);
            EXPECT_EQ(Note(db, 0x304).status, plat::status::kNoteDeleted);
            EXPECT_EQ(viewIds(db, s.view), (std::vector<plat::NoteId>{0x300, 0x308, 0x30C}));
        }
    }
}

std::string tagOf(plat::DbHandle db, plat::NoteId id) {
    Note n(db, id);
    if (n.status != 0) return "status " + std::to_string(n.status);
    char tag[64] = {};
    plat::itemGetText(n.handle, "Tag", tag, sizeof tag);
    return tag;
}

// A file opened while nobody writes it is read without SQLite's log; a change through another
// connection is seen by the first note load of the next snapshot, whether that connection has
// closed since or still holds the file.
TEST(OneSnapshot, AChangeToAFileReadInUnchangingModeIsSeenAtTheNextLoad) {
    struct Case {
        const char* what;
        bool keepOpen;     // the other connection still holds the file
        int boundary;      // 0: nothing read before the change; 1: a collection brought up to date; 2: a save
    };
    const Case cases[] = {
        {"nothing read before, connection closed", false, 0}, {"nothing read before, connection open", true, 0},
        {"a collection updated since", false, 1},             {"a collection updated since, connection open", true, 1},
        {"a save since", false, 2},                           {"a save since, connection open", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server(taggedFixture());
        const fs::path file = server.data() / "people.nsf";
        Db db("people.nsf");
        ASSERT_EQ(db.status, 0);
        // Any read begins the snapshot that the reads up to the next boundary share.
        if (c.boundary != 0) {
            EXPECT_EQ(tagOf(db.handle, 0x300), "t300");
        }
        ASSERT_FALSE(fs::exists(file.string() + "-wal")) << "the file is not read in unchanging mode";
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "UPDATE notes SET items = (SELECT items FROM notes WHERE id = 776) WHERE id = 768",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        if (!c.keepOpen) sqlite3_close(other);
        if (c.boundary != 0) {
            EXPECT_EQ(tagOf(db.handle, 0x300), "t300") << "the snapshot stays as it began";
        }
        if (c.boundary == 1) {
            plat::NoteId view = 0;
            ASSERT_EQ(plat::designFind(db.handle, "Tags", plat::noteclass::kView, "-G40n^", 0, &view), 0);
            plat::CollectionHandle coll = 0;
            ASSERT_EQ(plat::collectionOpen(db.handle, db.handle, view, 0, 0, &coll), 0);
            EXPECT_EQ(tagOf(db.handle, 0x300), "t300") << "a collection opens in the snapshot under way";
            ASSERT_EQ(plat::collectionUpdate(coll), 0);
            plat::collectionClose(coll);
        }
        if (c.boundary == 2) saveSubject(db.handle, 0x30C);
        EXPECT_EQ(tagOf(db.handle, 0x300), "t308");
        if (c.keepOpen) sqlite3_close(other);
    }
}

}  // namespace
